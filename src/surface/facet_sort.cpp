// Helpers of the model loaders: the file-name test, the heapsorts by highest
// corner and the facet corner rules.
#include "surface/surf_model.h"

#include <cmath>
#include <cstring>

int stlHasExtension(const char* name) {
  if (!name) return 0;
  const char* dot = std::strrchr(name, '.');
  if (!dot || std::strlen(dot + 1) != 3) return 0;
  return (dot[1] == 's' || dot[1] == 'S') && (dot[2] == 't' || dot[2] == 'T') &&
                 (dot[3] == 'l' || dot[3] == 'L')
             ? 1
             : 0;
}

namespace {

// The sort keys: the highest corner, -infinity for an element with a corner
// that is not finite (a NaN top compares with nothing, and the heap would
// leave higher elements behind it).
inline double triangleTop(const Triangle3& t) {
  if (!triangleIsFinite(t)) return -HUGE_VAL;
  double z = t.p[0].z;
  if (t.p[1].z > z) z = t.p[1].z;
  if (t.p[2].z > z) z = t.p[2].z;
  return z;
}

inline double facetTop(const QuadFacet& f) {
  if (!quadFacetIsFinite(f)) return -HUGE_VAL;
  double z = quadFacetCorner(f, 0).z;
  for (int i = 1; i < 4; ++i) {
    double c = quadFacetCorner(f, i).z;
    if (c > z) z = c;
  }
  return z;
}

// Sift-down of a heap whose root holds the lowest triangle: the right child is
// taken only when strictly lower, and the sift stops at the first child that is
// not strictly lower.
void triSift(Triangle3* a, int32_t i, int32_t n) {
  for (;;) {
    int32_t child = 2 * i + 1;
    if (child >= n) return;
    if (child + 1 < n && triangleTop(a[child + 1]) < triangleTop(a[child])) ++child;
    if (!(triangleTop(a[child]) < triangleTop(a[i]))) return;
    Triangle3 t = a[i];
    a[i] = a[child];
    a[child] = t;
    i = child;
  }
}

// The same with the 1e-5 comparison of the facets: the right child is taken when
// the left one is higher by more than 1e-5, and a facet moves down only while it
// is higher than the child by more than 1e-5.
void facetSift(QuadFacet* a, int32_t i, int32_t n) {
  for (;;) {
    int32_t child = 2 * i + 1;
    if (child >= n) return;
    if (child + 1 < n && quadFacetCompareTop(a[child], a[child + 1]) == -1) ++child;
    if (quadFacetCompareTop(a[i], a[child]) != -1) return;
    QuadFacet t;
    std::memcpy(&t, &a[i], sizeof t);
    std::memcpy(&a[i], &a[child], sizeof t);
    std::memcpy(&a[child], &t, sizeof t);
    i = child;
  }
}

}  // namespace

int quadFacetCompareTop(const QuadFacet& a, const QuadFacet& b) {
  double ta = facetTop(a), tb = facetTop(b);
  if (ta == tb || std::fabs(ta - tb) < 1e-5) return 0;
  return ta < tb ? 1 : -1;
}

void triListSortByTop(TriList* list) {
  if (!list || list->count < 2) return;
  Triangle3* a = list->data;
  int32_t n = list->count;
  for (int32_t i = n / 2 - 1; i >= 0; --i) triSift(a, i, n);
  for (int32_t end = n - 1; end > 0; --end) {
    Triangle3 t = a[0];
    a[0] = a[end];
    a[end] = t;
    triSift(a, 0, end);
  }
}

void quadFacetSortByTop(int32_t count, QuadFacet* elements) {
  if (!elements || count < 2) return;
  for (int32_t i = count / 2 - 1; i >= 0; --i) facetSift(elements, i, count);
  for (int32_t end = count - 1; end > 0; --end) {
    QuadFacet t;
    std::memcpy(&t, &elements[0], sizeof t);
    std::memcpy(&elements[0], &elements[end], sizeof t);
    std::memcpy(&elements[end], &t, sizeof t);
    facetSift(elements, 0, end);
  }
}

double quadFacetSortSlack(int32_t count) {
  if (count < 2) return 0.0;
  // A sift stops at a child at most 1e-5 lower than its parent, chosen over a
  // sibling at most 1e-5 lower still: each level adds less than 2e-5 between
  // the heap's root and any element, and an element leaves the heap as its
  // root. One level more than the heap's depth is kept to spare.
  return 2e-5 * (std::floor(std::log2(static_cast<double>(count))) + 1.0);
}

int quadFacetRepeatToLast(QuadFacet* facet) {
  Vec3 c[4];
  for (int i = 0; i < 4; ++i) c[i] = quadFacetCorner(*facet, i);
  auto same = [](const Vec3& a, const Vec3& b) {
    return std::fabs(a.x - b.x) < 1e-5 && std::fabs(a.y - b.y) < 1e-5 && std::fabs(a.z - b.z) < 1e-5;
  };
  for (int i = 0; i < 3; ++i)
    for (int j = i + 1; j < 4; ++j) {
      if (!same(c[i], c[j])) continue;
      // The later corner of the pair goes to the fourth place, the others keep
      // their order.
      Vec3 repeated = c[j];
      for (int k = j; k < 3; ++k) c[k] = c[k + 1];
      c[3] = repeated;
      for (int k = 0; k < 4; ++k) quadFacetSetCorner(facet, k, c[k]);
      return 1;
    }
  return 0;
}

void boxExtend(const Vec3& p, Vec3* boxMin, Vec3* boxMax) {
  if (p.x < boxMin->x) boxMin->x = p.x;
  if (p.y < boxMin->y) boxMin->y = p.y;
  if (p.z < boxMin->z) boxMin->z = p.z;
  if (p.x > boxMax->x) boxMax->x = p.x;
  if (p.y > boxMax->y) boxMax->y = p.y;
  if (p.z > boxMax->z) boxMax->z = p.z;
}
