// Mesh-against-mesh collision detection: a binary tree of axis-aligned float
// boxes over a float triangle mesh, a rotation frame and a position offset per
// object. Two objects are tested by descending both trees at once; box pairs
// that do not overlap are pruned and leaf pairs get an exact separating-axis
// triangle test.
//
// Speed without changing any answer: the query layout beside the node array
// keeps the boxes of sibling nodes in structure-of-arrays blocks with their
// links, a refit transforms every distinct corner once and the leaf tests
// reuse them, and the descent is iterative on a fixed stack in the recursive
// order, so the first contact pair is the one the plain recursion finds. A
// query allocates nothing.
//
// An object is read by many threads at once only while nobody moves it: frame,
// offset and refit change it in place, and after a refit under a turned frame
// the tests complete its boxes as they need them, so a moved object belongs to
// one thread (as every moved object of the tool assembly does). A by-value
// copy of the record shares the tree, the boxes and the transformed corners;
// only its offset may be set.
#pragma once

#include "geometry/growlist.h"
#include "geometry/mat4.h"
#include "geometry/trilist.h"

#include <cstdint>

// A node of the tree. After a refit under a turned frame its box is computed
// when a test first needs it (collDetFitBoxes computes all at once).
struct CollDetNode {
  CollDetNode* right;  // null when absent
  CollDetNode* left;   // null when absent; a node with both null is a leaf
  float box[6];        // min x, y, z, max x, y, z under the object's frame
  int32_t triangle;    // index into the triangle list (leaves)
};

constexpr int kCollDetMaxLevels = 40;
constexpr int32_t kCollDetPadding = INT32_MIN;  // the link of a padding slot

// Two sibling nodes of the query layout in one cache line, their boxes in
// structure-of-arrays order so that four-lane compares test two siblings
// against two others at once. A node's link is the block of its two children
// (the second may be a padding slot with an empty box), or -1 - triangle for a
// leaf.
struct alignas(64) CollDetPairBlock {
  float loXY[4];    // min x of node 0, node 1, min y of node 0, node 1
  float loZ[2];     // min z of node 0, node 1
  int32_t link[2];  // node 0, node 1
  float hiXY[4];
  float hiZ[2];
  float zero[2];
};
static_assert(sizeof(CollDetPairBlock) == 64, "one cache line per sibling pair");

// Query layout of one object's tree, beside the node array: the nodes level by
// level in sibling blocks (each level starts on an even slot; an odd level
// ends with a padding slot), and for a moved mesh its corners shared between
// triangles, transformed once per refit.
struct CollDetQuery {
  CollDetPairBlock* block;  // slot s is side s & 1 of block s >> 1
  void* blockAlloc;
  int32_t slots;
  int32_t rootSlot;
  int32_t leafCount;
  int32_t levels;
  int32_t levelNode[kCollDetMaxLevels];  // first node index of each level
  int32_t levelSlot[kCollDetMaxLevels];  // its query slot (even)
  int32_t levelSize[kCollDetMaxLevels];
  int32_t sharedState;  // shared corners: 0 not built yet, 1 built, -1 no room (per triangle)
  int32_t vertexCount;
  int32_t (*triVertex)[3];  // per triangle: its three corners' vertex numbers
  Vec3F* vertexModel;       // the distinct corners of the mesh
  Vec3* vertexWorld;        // under the current frame, offset excluded
  float (*vertexRow)[4];    // the same rounded to floats, fourth lane 0
  int32_t cornersValid;     // 1 when vertexWorld holds the current frame's corners
  int32_t frameIdentity;    // 1 when every element of the frame is the identity's
  // Boxes on demand after a refit under a turned frame: a block's two boxes are
  // computed from their nodes' corners when a test first needs them, so a
  // query fits only the part of a moved tree that comes near the other one.
  int32_t* blockNode;    // per block: node index of its first slot
  int32_t* vertexBegin;  // per slot: its corners' range in vertexList (nodes above the leaves)
  int32_t* vertexList;   // distinct vertex numbers of each node's triangles, ascending
  uint32_t* blockStamp;  // per block: the refit generation its boxes belong to
  uint32_t generation;
  int32_t lazy;  // 1 while blocks of an older generation wait to be computed
};

struct CollDetObject {
  TriListF* triangles;    // the mesh the tree was built over
  CollDetNode* nodes;     // node slots, one allocation
  CollDetNode* root;      // inside `nodes`
  int32_t nodeCount;      // node slots allocated
  Mat4 frame;             // identity after creation; only its rotation rows are set
  float offset[3];        // added to every point after the frame
  int32_t ownsTriangles;  // collDetFree also frees the mesh when set (creation: 0)
  int32_t boxesInFrame;   // 1 when the boxes were computed with the current frame
  CollDetQuery query;
};

// Node slots for n triangles: a = n, i = n; repeat i = (i + 1) / 2, a += i while
// i > 1. 1 -> 2, 2 -> 3, 3 -> 6. 0 for n < 1.
int64_t collDetSlotCount(int64_t n);

// Tree over the mesh (bottom-up pairing), boxes under the identity frame. Null
// for a null or empty mesh, a failed allocation or a mesh whose node slots do
// not fit int32; failures are recorded in the geometry trace ("wcolldetect",
// line 1686 record, 1704 nodes, 1721 builder). The trace is reset on entry.
CollDetObject* collDetCreate(TriListF* triangles);
// Frees the nodes, the mesh when owned, and the record; null accepted.
void collDetFree(CollDetObject* object);
// Copies the frame, clears boxes-in-frame; the stored matrix, or null for a
// null object.
Mat4* collDetSetFrame(CollDetObject* object, const Mat4& frame);
// Boxes (and the transformed corners) under the current frame; sets
// boxes-in-frame. Null accepted. Under a turned frame the corners are
// transformed here and each box is computed when first needed.
void collDetRefit(CollDetObject* object);
// Stores the offset; returns the object (null accepted and returned).
CollDetObject* collDetSetOffset(CollDetObject* object, float x, float y, float z);
// 1 when the meshes touch, else 0. With collectAll 0 the first contact ends the
// test and its pair (triangle of a, triangle of b) is appended to `pairs`; with
// collectAll set every contact pair is appended in descent order. A failed
// append (or no list with collectAll set) stops the descent and counts as
// contact. Neither mesh nor pose changes (a moved object may get boxes it had
// left to compute).
int32_t collDetCollide(const CollDetObject* a, const CollDetObject* b, int32_t collectAll, PairList* pairs);

// ---- internals, exposed for the tests -----------------------------------------

// Bottom-up builder: leaves 0..n-1 hold triangles 0..n-1, each level paired in
// order (an odd last node gets a parent with only a left child); 1.
int collDetBuildPairs(CollDetObject* object);
// Every box from the root under the current frame (children before parents),
// all at once.
void collDetFitBoxes(CollDetObject* object);
// Box of triangle `index` under the frame, rounded to floats (no offset).
void collDetLeafBox(const CollDetObject* object, int32_t index, float box[6]);
// out = per-axis union of a and b; out may alias either.
void collDetBoxUnion(const float a[6], const float b[6], float out[6]);
// Box of a stored box's eight corners under the object's frame, as floats.
void collDetNodeBox(const CollDetObject* object, const float stored[6], float out[6]);
// 1 when node p of a and node q of b are disjoint after the box rules (stored
// box when boxes-in-frame or the frame's diagonal is exactly 1, else the
// transformed box; then the object's offset; strict per-axis test).
int collDetBoxesDisjoint(const CollDetObject* a, int32_t p, const CollDetObject* b, int32_t q);
// Simultaneous descent from nodes p of a and q of b; returns 1 when it stopped
// (contact with collectAll 0, or a failed append).
int collDetDescend(const CollDetObject* a, int32_t p, const CollDetObject* b, int32_t q, int32_t collectAll,
                   PairList* pairs);
// Triangle ta of a against tb of b in world position (frame, then offset).
int collDetLeafTest(const CollDetObject* a, int32_t ta, const CollDetObject* b, int32_t tb);
// Exact triangle test: 1 for contact (touching counts), 0 for none or for the
// degenerate cases (a triangle whose three corners coincide within 1e-5 per
// coordinate; two triangles that each have two coinciding corners).
int collDetTriTri(const Vec3 P[3], const Vec3 Q[3]);
// 1 when the axis separates the projections strictly (P relative to its first
// corner, so its first projection is 0). A zero axis never separates.
int collDetAxisSeparates(const Vec3& axis, const Vec3 P[3], const Vec3 Q[3]);
