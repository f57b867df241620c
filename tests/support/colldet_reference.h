// Independent references for the mesh collision test, sharing no code with src/:
//  - an all-pairs test whose triangle test is geometric (two closed triangles
//    meet when an edge of one comes within a tiny distance of the other), with
//    the two degenerate-corner rules of the system;
//  - a plain recursive model of the box-tree descent: its own bottom-up tree,
//    recursive box fit, box rules and 17-axis triangle test, giving the
//    system's answers and its first contact pair.
// Meshes are float triangles, poses a row-vector frame (p' = p * M) plus a
// float offset added after it.
#pragma once

#include "support/lift_oracle.h"

#include <utility>
#include <vector>

namespace collref {

using oracle::V3;

struct TriF {
  float v[9];  // x0 y0 z0 x1 y1 z1 x2 y2 z2
};

struct Pose {
  double m[4][4];  // row-vector frame
  float off[3];
};

Pose identityPose();
// Rotation by `angle` about the unit `axis` (Rodrigues), then the offset.
Pose rotationPose(V3 axis, double angle, float ox, float oy, float oz);

// World corners: widened, frame applied (x m0 + y m1 + z m2 + m3), then the
// widened offset added.
void worldCorners(const TriF& t, const Pose& pose, V3 out[3]);

// Geometric contact of two triangles in world position: 1 when they meet within
// `eps` (touching counts); 0 for the degenerate cases (three corners coincide
// within 1e-5 per coordinate, or both have two coinciding corners).
int triTouch(const V3 P[3], const V3 Q[3], double eps = 1e-9);
// Distance between two closed triangles (0 when they meet).
double triDistance(const V3 P[3], const V3 Q[3]);

// Every (triangle of a, triangle of b) pair that touches, in index order.
std::vector<std::pair<int, int>> allPairs(const std::vector<TriF>& a, const Pose& pa, const std::vector<TriF>& b,
                                          const Pose& pb);

// The recursive model. Nodes: leaves first, then each level's parents.
struct Node {
  int left = -1, right = -1;
  float box[6] = {0, 0, 0, 0, 0, 0};
  int tri = -1;
};

struct Tree {
  std::vector<TriF> tris;
  std::vector<Node> nodes;
  int root = -1;
  Pose pose;            // current frame and offset
  bool fitted = false;  // boxes were fitted under the current frame
};

// Bottom-up pairing over the triangles, boxes fitted under the identity (not
// marked fitted, as after creation).
Tree buildTree(const std::vector<TriF>& tris);
// New frame: the boxes are no longer marked fitted.
void setFrame(Tree* t, const double m[4][4]);
// Recursive box fit under the current frame; marks the boxes fitted.
void refit(Tree* t);
void setOffset(Tree* t, float x, float y, float z);

struct Result {
  int hit = 0;
  std::vector<std::pair<int, int>> pairs;  // first pair, or all pairs in descent order
};
// The recursive descent with the box rules and the 17-axis triangle test.
Result collide(const Tree& a, const Tree& b, bool collectAll);
// The 17-axis triangle test alone.
int satTriTri(const V3 P[3], const V3 Q[3]);

}  // namespace collref
