// The box tree: built by median splits of the element centres along the
// longest side, four elements a leaf at most, so its depth stays below 40 for
// any count an int32 holds.
#include "surface/box_tree.h"

#include "framework/mem.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int32_t kLeafSize = 4;
constexpr int kMaxDepth = 64;

double axisOf(const Vec3& v, int k) { return k == 0 ? v.x : k == 1 ? v.y : v.z; }

bool finiteBox(const Vec3& lo, const Vec3& hi) {
  return std::isfinite(lo.x) && std::isfinite(lo.y) && std::isfinite(lo.z) && std::isfinite(hi.x) &&
         std::isfinite(hi.y) && std::isfinite(hi.z);
}

// An element while the tree is built: twice the centre of its box, and its index.
struct Item {
  double c[3];
  int32_t index;
};

struct Builder {
  const Vec3* boxMin;
  const Vec3* boxMax;
  BoxTree* tree;
  Item* items;  // split in place, so each node's elements stay contiguous

  // Builds the node for items[first, first + n) at the next free slot; its
  // box is that of its elements (a leaf) or of its two children.
  void build(int32_t first, int32_t n) {
    const int32_t self = tree->nodeCount++;
    if (n <= kLeafSize) {
      BoxTreeNode& node = tree->nodes[self];
      for (int k = 0; k < 3; ++k) {
        node.lo[k] = INFINITY;
        node.hi[k] = -INFINITY;
      }
      for (int32_t j = first; j < first + n; ++j) {
        const int32_t i = items[j].index;
        tree->order[j] = i;
        for (int k = 0; k < 3; ++k) {
          node.lo[k] = std::min(node.lo[k], axisOf(boxMin[i], k));
          node.hi[k] = std::max(node.hi[k], axisOf(boxMax[i], k));
        }
      }
      node.start = first;
      node.count = n;
      return;
    }
    double clo[3] = {INFINITY, INFINITY, INFINITY}, chi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (int32_t j = first; j < first + n; ++j)
      for (int k = 0; k < 3; ++k) {
        clo[k] = std::min(clo[k], items[j].c[k]);
        chi[k] = std::max(chi[k], items[j].c[k]);
      }
    int axis = 0;
    for (int k = 1; k < 3; ++k)
      if (chi[k] - clo[k] > chi[axis] - clo[axis]) axis = k;
    const int32_t half = n / 2;
    Item* begin = items + first;
    // Ties in a fixed order, so the tree never depends on the sort's whims.
    std::nth_element(begin, begin + half, begin + n, [axis](const Item& a, const Item& b) {
      return a.c[axis] < b.c[axis] || (a.c[axis] == b.c[axis] && a.index < b.index);
    });
    build(first, half);
    const int32_t right = tree->nodeCount;
    build(first + half, n - half);
    BoxTreeNode& node = tree->nodes[self];
    const BoxTreeNode& l = tree->nodes[self + 1];
    const BoxTreeNode& r = tree->nodes[right];
    for (int k = 0; k < 3; ++k) {
      node.lo[k] = std::min(l.lo[k], r.lo[k]);
      node.hi[k] = std::max(l.hi[k], r.hi[k]);
    }
    node.start = right;
    node.count = 0;
  }
};

}  // namespace

BoxTree* boxTreeBuild(int32_t n, const Vec3* boxMin, const Vec3* boxMax) {
  if (n <= 0 || !boxMin || !boxMax) return nullptr;
  BoxTree* tree = static_cast<BoxTree*>(memAllocZero(sizeof(BoxTree)));
  if (!tree) return nullptr;
  tree->elementCount = n;
  tree->boxMin = boxMin;
  tree->boxMax = boxMax;
  tree->order = static_cast<int32_t*>(memAllocZero(size_t(n) * sizeof(int32_t)));
  tree->loose = static_cast<int32_t*>(memAllocZero(size_t(n) * sizeof(int32_t)));
  tree->runMin = static_cast<double*>(memAllocZero(size_t(n) * sizeof(double)));
  tree->nodes = static_cast<BoxTreeNode*>(memAllocZero(2 * size_t(n) * sizeof(BoxTreeNode)));
  if (!tree->order || !tree->loose || !tree->runMin || !tree->nodes) {
    boxTreeFree(tree);
    return nullptr;
  }
  int32_t finite = 0;
  double low = INFINITY;
  for (int32_t i = 0; i < n; ++i) {
    if (boxMax[i].z < low) low = boxMax[i].z;
    tree->runMin[i] = low;
    if (finiteBox(boxMin[i], boxMax[i])) {
      tree->order[finite++] = i;
      for (const Vec3* v : {&boxMin[i], &boxMax[i]})
        tree->extent = std::max({tree->extent, std::fabs(v->x), std::fabs(v->y), std::fabs(v->z)});
    } else {
      tree->loose[tree->looseCount++] = i;
    }
  }
  if (finite > 0) {
    Item* items = static_cast<Item*>(memAllocZero(size_t(finite) * sizeof(Item)));
    if (!items) {
      boxTreeFree(tree);
      return nullptr;
    }
    for (int32_t j = 0; j < finite; ++j) {
      const int32_t i = tree->order[j];
      items[j].index = i;
      for (int k = 0; k < 3; ++k) items[j].c[k] = axisOf(boxMin[i], k) + axisOf(boxMax[i], k);
    }
    Builder b{boxMin, boxMax, tree, items};
    b.build(0, finite);
    memFree(items);
  }
  return tree;
}

void boxTreeFree(BoxTree* tree) {
  if (!tree) return;
  memFree(tree->order);
  memFree(tree->loose);
  memFree(tree->runMin);
  memFree(tree->nodes);
  memFree(tree);
}

int32_t boxTreeCountAbove(const BoxTree* tree, double level) {
  // runMin does not rise, so the first entry below the level is found by halving.
  const double* r = tree->runMin;
  return int32_t(std::partition_point(r, r + tree->elementCount, [&](double v) { return !(v < level); }) - r);
}

namespace {

// Whether the ray tip + s axis, s in [s0, inf), meets the box grown by reach.
// An axis component below 1e-200 counts as 0: over any length the ray can
// cover inside finite boxes it moves less than the callers' margins.
inline bool rayMeets(const double lo[3], const double hi[3], const double o[3], const double inv[3],
                     const bool flat[3], double s0, double reach) {
  double tmin = s0, tmax = INFINITY;
  for (int k = 0; k < 3; ++k) {
    const double a = lo[k] - reach, b = hi[k] + reach;
    if (flat[k]) {
      if (o[k] < a || o[k] > b) return false;
      continue;
    }
    double t1 = (a - o[k]) * inv[k], t2 = (b - o[k]) * inv[k];
    if (t1 > t2) std::swap(t1, t2);
    tmin = std::max(tmin, t1);
    tmax = std::min(tmax, t2);
    if (!(tmin <= tmax)) return false;
  }
  return true;
}

}  // namespace

void boxTreeRayCandidates(const BoxTree* tree, const Vec3& tip, const Vec3& axis, double s0, double reach,
                          int32_t limit, std::vector<int32_t>* out) {
  out->clear();
  if (tree->nodeCount > 0) {
    const double o[3] = {tip.x, tip.y, tip.z};
    const double a[3] = {axis.x, axis.y, axis.z};
    double inv[3];
    bool flat[3];
    for (int k = 0; k < 3; ++k) {
      flat[k] = !(std::fabs(a[k]) >= 1e-200);
      inv[k] = flat[k] ? 0.0 : 1.0 / a[k];
    }
    int32_t stack[kMaxDepth];
    int depth = 0;
    stack[depth++] = 0;
    while (depth > 0) {
      const BoxTreeNode& node = tree->nodes[stack[--depth]];
      if (!rayMeets(node.lo, node.hi, o, inv, flat, s0, reach)) continue;
      if (node.count > 0) {
        for (int32_t j = node.start; j < node.start + node.count; ++j) {
          const int32_t i = tree->order[j];
          const Vec3& l = tree->boxMin[i];
          const Vec3& h = tree->boxMax[i];
          const double lo[3] = {l.x, l.y, l.z}, hi[3] = {h.x, h.y, h.z};
          if (i < limit && rayMeets(lo, hi, o, inv, flat, s0, reach)) out->push_back(i);
        }
        continue;
      }
      const int32_t self = int32_t(&node - tree->nodes);
      stack[depth++] = node.start;  // right child
      stack[depth++] = self + 1;    // left child
    }
  }
  for (int32_t j = 0; j < tree->looseCount && tree->loose[j] < limit; ++j) out->push_back(tree->loose[j]);
  std::sort(out->begin(), out->end());
}
