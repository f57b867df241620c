// Bounding-box tree over the element boxes of a model: lets a lift query visit
// only the elements whose box comes near the tool's axis, in place of a scan
// over every element.
//
// The tree is built once after the model is loaded (with its grids) and only
// read afterwards. A query collects, in ascending index order, every element
// whose box grown by a reach meets a ray; elements with a non-finite box
// coordinate are always collected. The scans then run over that list exactly
// as over the whole model, so they find the same lift and contact.
#pragma once

#include "geometry/vec.h"

#include <cstdint>
#include <vector>

struct BoxTreeNode {
  double lo[3], hi[3];
  int32_t start;  // leaf: first entry of the tree's order; inner: its right child
  int32_t count;  // leaf: number of elements (> 0); inner: 0 (left child follows)
};

struct BoxTree {
  int32_t elementCount;  // elements it was built over
  const Vec3* boxMin;    // the box arrays it was built from
  const Vec3* boxMax;
  double extent;         // largest coordinate magnitude of any finite box
  int32_t nodeCount;
  BoxTreeNode* nodes;
  int32_t* order;        // element indices, leaf by leaf
  int32_t looseCount;    // elements with a non-finite box, always candidates
  int32_t* loose;
  double* runMin;        // runMin[i]: lowest top (box max z) of elements 0 .. i
};

// Tree over n element boxes; null when n <= 0 or out of memory.
BoxTree* boxTreeBuild(int32_t n, const Vec3* boxMin, const Vec3* boxMax);
void boxTreeFree(BoxTree* tree);

// Whether the tree was built over these box arrays and this count.
inline bool boxTreeFits(const BoxTree* tree, int32_t n, const Vec3* boxMin, const Vec3* boxMax) {
  return tree && tree->elementCount == n && tree->boxMin == boxMin && tree->boxMax == boxMax;
}

// Number of leading elements before the first whose top lies below `level`
// (a top that is not a number never counts as below).
int32_t boxTreeCountAbove(const BoxTree* tree, double level);

// Indices below `limit` (ascending, into *out, which is cleared first) of the
// elements whose box grown by `reach` on every side meets the ray tip + s axis,
// s >= s0, and of every element with a non-finite box.
void boxTreeRayCandidates(const BoxTree* tree, const Vec3& tip, const Vec3& axis, double s0, double reach,
                          int32_t limit, std::vector<int32_t>* out);
