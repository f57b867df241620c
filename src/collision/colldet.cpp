#include "collision/colldet.h"

#include "framework/mem.h"
#include "geometry/qeptrace.h"

#include <cmath>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const char* const kTraceSource = "wcolldetect";
constexpr int kTraceLineRecord = 1686;
constexpr int kTraceLineNodes = 1704;
constexpr int kTraceLineBuilder = 1721;

// ---- four-lane float boxes ----------------------------------------------------------
// A box corner as four floats, lanes 0-2 the coordinates and lane 3 zero. The
// float adds and compares are the scalar ones lane by lane.

#if defined(__SSE2__)
using F4 = __m128;
inline F4 load3(const float* p) {
  return _mm_and_ps(_mm_loadu_ps(p), _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0)));
}
inline F4 loadRow(const float* p) { return _mm_load_ps(p); }  // lane 3 is 0
inline void storeRow(float* p, F4 v) { _mm_store_ps(p, v); }
inline F4 set3(float x, float y, float z) { return _mm_setr_ps(x, y, z, 0.0f); }
inline F4 add4(F4 a, F4 b) { return _mm_add_ps(a, b); }
inline F4 min4(F4 a, F4 b) { return _mm_min_ps(a, b); }
inline F4 max4(F4 a, F4 b) { return _mm_max_ps(a, b); }
inline void store3(float* p, F4 v) {
  _mm_storel_pi(reinterpret_cast<__m64*>(p), v);
  _mm_store_ss(p + 2, _mm_movehl_ps(v, v));
}
// Boxes (lo, hi) apart on some axis: strictly, touching boxes overlap.
inline bool apart(F4 aLo, F4 aHi, F4 bLo, F4 bHi) {
  return _mm_movemask_ps(_mm_or_ps(_mm_cmplt_ps(aHi, bLo), _mm_cmplt_ps(bHi, aLo))) != 0;
}
#else
struct F4 {
  float v[4];
};
inline F4 load3(const float* p) { return F4{{p[0], p[1], p[2], 0.0f}}; }
inline F4 loadRow(const float* p) { return F4{{p[0], p[1], p[2], 0.0f}}; }
inline void storeRow(float* p, F4 v) { p[0] = v.v[0], p[1] = v.v[1], p[2] = v.v[2], p[3] = 0.0f; }
inline F4 set3(float x, float y, float z) { return F4{{x, y, z, 0.0f}}; }
inline F4 add4(F4 a, F4 b) { return F4{{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], 0.0f}}; }
inline F4 min4(F4 a, F4 b) {
  return F4{{a.v[0] < b.v[0] ? a.v[0] : b.v[0], a.v[1] < b.v[1] ? a.v[1] : b.v[1], a.v[2] < b.v[2] ? a.v[2] : b.v[2], 0}};
}
inline F4 max4(F4 a, F4 b) {
  return F4{{a.v[0] > b.v[0] ? a.v[0] : b.v[0], a.v[1] > b.v[1] ? a.v[1] : b.v[1], a.v[2] > b.v[2] ? a.v[2] : b.v[2], 0}};
}
inline void store3(float* p, F4 v) { p[0] = v.v[0], p[1] = v.v[1], p[2] = v.v[2]; }
inline bool apart(F4 aLo, F4 aHi, F4 bLo, F4 bHi) {
  for (int k = 0; k < 3; ++k)
    if (aHi.v[k] < bLo.v[k] || bHi.v[k] < aLo.v[k]) return true;
  return false;
}
#endif

bool frameIsIdentity(const Mat4& m) {
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c)
      if (m.m[r][c] != (r == c ? 1.0 : 0.0)) return false;
  return true;
}

// The stored boxes serve as they are when they were fitted under the current
// frame or when the frame's diagonal is exactly (1, 1, 1).
bool storedBoxesServe(const CollDetObject* o) {
  return o->boxesInFrame || (o->frame.m[0][0] == 1.0 && o->frame.m[1][1] == 1.0 && o->frame.m[2][2] == 1.0);
}

inline Vec3 widen(const Vec3F& p) { return {p.x, p.y, p.z}; }

inline double min3(double a, double b, double c) {
  double m = b < a ? b : a;
  return c < m ? c : m;
}
inline double max3(double a, double b, double c) {
  double m = b > a ? b : a;
  return c > m ? c : m;
}
// Per-axis min and max of three corners, rounded to floats (rounding keeps the
// order, so this equals the min of the rounded values).
inline void boxOfCorners(const Vec3 c[3], float box[6]) {
  box[0] = float(min3(c[0].x, c[1].x, c[2].x));
  box[1] = float(min3(c[0].y, c[1].y, c[2].y));
  box[2] = float(min3(c[0].z, c[1].z, c[2].z));
  box[3] = float(max3(c[0].x, c[1].x, c[2].x));
  box[4] = float(max3(c[0].y, c[1].y, c[2].y));
  box[5] = float(max3(c[0].z, c[1].z, c[2].z));
}

// Corners of triangle t widened to doubles and transformed by the frame.
inline void triangleInFrame(const CollDetObject* o, const Mat4& frame, int32_t t, Vec3 c[3]) {
  const Triangle3F& tri = o->triangles->data[t];
  for (int k = 0; k < 3; ++k) mat4ApplyPoint(widen(tri.p[k]), frame, &c[k]);
}

// ---- the query layout -----------------------------------------------------------

// Levels of the bottom-up tree (leaves first), each starting on an even slot.
void planLevels(CollDetQuery* q, int32_t n) {
  int32_t node = 0, slot = 0, size = n;
  q->levels = 0;
  for (;;) {
    q->levelNode[q->levels] = node;
    q->levelSlot[q->levels] = slot;
    q->levelSize[q->levels] = size;
    ++q->levels;
    node += size;
    slot += size + (size & 1);
    if (size <= 1) break;
    size = (size + 1) / 2;
  }
  q->slots = slot;
}

// Query slot of node index i.
int32_t slotOf(const CollDetQuery& q, int32_t i) {
  for (int l = q.levels - 1; l >= 0; --l)
    if (i >= q.levelNode[l]) return i - q.levelNode[l] + q.levelSlot[l];
  return -1;
}

bool allocQuery(CollDetObject* o) {
  CollDetQuery* q = &o->query;
  planLevels(q, o->triangles->count);
  const size_t slots = size_t(q->slots);
  q->block = memAllocZero(slots * (sizeof *q->box + sizeof *q->kids) + 64);
  if (!q->block) return false;
  uintptr_t at = (reinterpret_cast<uintptr_t>(q->block) + 63) & ~uintptr_t(63);
  q->box = reinterpret_cast<float(*)[8]>(at);
  q->kids = reinterpret_cast<int32_t(*)[2]>(at + slots * sizeof *q->box);
  for (size_t s = 0; s < slots; ++s) q->kids[s][0] = q->kids[s][1] = -1;
  return true;
}

void freeShared(CollDetQuery* q) {
  memFree(q->triVertex);
  memFree(q->vertexModel);
  memFree(q->vertexWorld);
  memFree(q->vertexRow);
  q->triVertex = nullptr;
  q->vertexModel = nullptr;
  q->vertexWorld = nullptr;
  q->vertexRow = nullptr;
  q->vertexCount = 0;
}

// The distinct corners of the mesh (equal bit patterns are one vertex, so a
// shared transform gives every triangle exactly its own transformed corners).
// Built once, at the first refit under a turned frame; false when there is no
// room, and the refits then transform per triangle.
bool buildShared(CollDetObject* o) {
  CollDetQuery* q = &o->query;
  const int32_t n = o->triangles->count;
  const int64_t corners = int64_t(n) * 3;
  int64_t tableSize = 16;
  while (tableSize < 2 * corners) tableSize *= 2;
  auto* table = static_cast<int32_t*>(memAllocZero(size_t(tableSize) * sizeof(int32_t)));
  q->triVertex = static_cast<int32_t(*)[3]>(memAllocZero(size_t(n) * sizeof *q->triVertex));
  q->vertexModel = static_cast<Vec3F*>(memAllocZero(size_t(corners) * sizeof(Vec3F)));
  bool ok = table && q->triVertex && q->vertexModel;
  int32_t count = 0;
  for (int32_t t = 0; ok && t < n; ++t)
    for (int k = 0; k < 3; ++k) {
      const Vec3F& p = o->triangles->data[t].p[k];
      uint32_t bits[3];
      std::memcpy(bits, &p, sizeof bits);
      uint64_t h = (bits[0] * 0x9E3779B97F4A7C15ull) ^ (bits[1] * 0xC2B2AE3D27D4EB4Full) ^ (bits[2] * 0x165667B19E3779F9ull);
      h ^= h >> 29;
      int64_t at = int64_t(h & uint64_t(tableSize - 1));
      for (;;) {
        int32_t id = table[at] - 1;
        if (id < 0) {
          table[at] = count + 1;
          q->vertexModel[count] = p;
          id = count++;
        } else if (std::memcmp(&q->vertexModel[id], &p, sizeof p) != 0) {
          at = (at + 1) & (tableSize - 1);
          continue;
        }
        q->triVertex[t][k] = id;
        break;
      }
    }
  memFree(table);
  if (ok) {
    q->vertexCount = count;
    q->vertexWorld = static_cast<Vec3*>(memAllocZero(size_t(count) * sizeof(Vec3)));
    q->vertexRow = static_cast<float(*)[4]>(memAllocZero(size_t(count) * sizeof *q->vertexRow));
    ok = q->vertexWorld && q->vertexRow;
  }
  if (!ok) freeShared(q);
  q->sharedState = ok ? 1 : -1;
  return ok;
}

// A box in both layouts: node i's six floats and query slot s's row.
inline void storeBoxes(CollDetObject* o, int32_t i, int32_t s, F4 lo, F4 hi) {
  store3(o->nodes[i].box, lo);
  store3(o->nodes[i].box + 3, hi);
  storeRow(o->query.box[s], lo);
  storeRow(o->query.box[s] + 4, hi);
}

// World corners of triangle t of o: frame, then offset.
inline void worldTriangle(const CollDetObject* o, int32_t t, Vec3 out[3]) {
  const double ox = o->offset[0], oy = o->offset[1], oz = o->offset[2];
  const CollDetQuery& q = o->query;
  Vec3 c[3];
  if (q.cornersValid) {
    for (int k = 0; k < 3; ++k) c[k] = q.vertexWorld[q.triVertex[t][k]];
  } else if (q.frameIdentity) {
    const Triangle3F& tri = o->triangles->data[t];
    for (int k = 0; k < 3; ++k) c[k] = widen(tri.p[k]);  // the identity's products add only zeros
  } else {
    triangleInFrame(o, o->frame, t, c);
  }
  for (int k = 0; k < 3; ++k) out[k] = {c[k].x + ox, c[k].y + oy, c[k].z + oz};
}

// ---- the triangle test ------------------------------------------------------------

inline bool sameCorner(const Vec3& a, const Vec3& b) {
  return std::fabs(a.x - b.x) < kGeomTol && std::fabs(a.y - b.y) < kGeomTol && std::fabs(a.z - b.z) < kGeomTol;
}

// 2 when the three corners coincide, 1 when two do, else 0.
inline int coincidingCorners(const Vec3 t[3]) {
  bool ab = sameCorner(t[0], t[1]), ac = sameCorner(t[0], t[2]), bc = sameCorner(t[1], t[2]);
  if (ab && ac && bc) return 2;
  return ab || ac || bc ? 1 : 0;
}

inline void range3(double a, double b, double c, double* lo, double* hi) {
  *lo = a, *hi = a;
  if (b < *lo) *lo = b;
  if (b > *hi) *hi = b;
  if (c < *lo) *lo = c;
  if (c > *hi) *hi = c;
}

// Strict: touching projections do not separate.
inline bool rangesApart(double pLo, double pHi, double qLo, double qHi) { return pLo > qHi || pHi < qLo; }

// The axis test with P relative to its first corner (projection 0) and its
// other corners a2, a3; Q's corners b relative to the same point.
inline bool separates(const Vec3& axis, const Vec3& a2, const Vec3& a3, const Vec3 b[3]) {
  double pLo, pHi, qLo, qHi;
  range3(0.0, vec3Dot(a2, axis), vec3Dot(a3, axis), &pLo, &pHi);
  range3(vec3Dot(b[0], axis), vec3Dot(b[1], axis), vec3Dot(b[2], axis), &qLo, &qHi);
  return rangesApart(pLo, pHi, qLo, qHi);
}

// ---- box rules and the descent ------------------------------------------------------

// The box a pair test sees for a stored box of object o, offset included.
void testBox(const CollDetObject* o, const float lo[3], const float hi[3], float out[6]) {
  const float stored[6] = {lo[0], lo[1], lo[2], hi[0], hi[1], hi[2]};
  if (storedBoxesServe(o))
    std::memcpy(out, stored, sizeof stored);
  else
    collDetNodeBox(o, stored, out);
  for (int k = 0; k < 6; ++k) out[k] = out[k] + o->offset[k % 3];
}

bool testBoxesApart(const CollDetObject* a, const float* aLo, const float* aHi, const CollDetObject* b,
                    const float* bLo, const float* bHi) {
  float A[6], B[6];
  testBox(a, aLo, aHi, A);
  testBox(b, bLo, bHi, B);
  for (int k = 0; k < 3; ++k)
    if (A[k + 3] < B[k] || B[k + 3] < A[k]) return true;
  return false;
}

struct DescentPair {
  int32_t p, q;
};

// Both objects' stored boxes serve: the query rows plus the offsets.
struct StoredBoxes {
  const float (*A)[8];
  const float (*B)[8];
  F4 offA, offB;
  StoredBoxes(const CollDetObject* a, const CollDetObject* b)
      : A(a->query.box),
        B(b->query.box),
        offA(set3(a->offset[0], a->offset[1], a->offset[2])),
        offB(set3(b->offset[0], b->offset[1], b->offset[2])) {}
  bool apartPair(int32_t p, int32_t q) const {
    return apart(add4(loadRow(A[p]), offA), add4(loadRow(A[p] + 4), offA), add4(loadRow(B[q]), offB),
                 add4(loadRow(B[q] + 4), offB));
  }
  // Bits 0-3: (pl, ql), (pl, qr), (pr, ql), (pr, qr) apart; all four present.
  unsigned apartChildren(int32_t pl, int32_t pr, int32_t ql, int32_t qr) const {
    const F4 lLo = add4(loadRow(A[pl]), offA), lHi = add4(loadRow(A[pl] + 4), offA);
    const F4 rLo = add4(loadRow(A[pr]), offA), rHi = add4(loadRow(A[pr] + 4), offA);
    const F4 sLo = add4(loadRow(B[ql]), offB), sHi = add4(loadRow(B[ql] + 4), offB);
    const F4 tLo = add4(loadRow(B[qr]), offB), tHi = add4(loadRow(B[qr] + 4), offB);
    return unsigned(apart(lLo, lHi, sLo, sHi)) | unsigned(apart(lLo, lHi, tLo, tHi)) << 1 |
           unsigned(apart(rLo, rHi, sLo, sHi)) << 2 | unsigned(apart(rLo, rHi, tLo, tHi)) << 3;
  }
};

// Any other case: the full box rules per test.
struct RuleBoxes {
  const CollDetObject* a;
  const CollDetObject* b;
  bool apartPair(int32_t p, int32_t q) const {
    const float *x = a->query.box[p], *y = b->query.box[q];
    return testBoxesApart(a, x, x + 4, b, y, y + 4);
  }
  unsigned apartChildren(int32_t pl, int32_t pr, int32_t ql, int32_t qr) const {
    return unsigned(apartPair(pl, ql)) | unsigned(apartPair(pl, qr)) << 1 | unsigned(apartPair(pr, ql)) << 2 |
           unsigned(apartPair(pr, qr)) << 3;
  }
};

// The children of a waiting pair that pass the box test, in the recursion's
// order: (pl, ql), (pl, qr), (pr, ql), (pr, qr), where a leaf stands for
// itself and absent children drop out.
struct Expansion {
  DescentPair c[4];
  unsigned keep;  // bit i: c[i] overlaps
};

inline bool isLeaf(const int32_t kids[2]) { return kids[0] < 0 && kids[1] < 0; }

template <class Boxes>
inline void expand(const Boxes& boxes, const int32_t (*kidsA)[2], const int32_t (*kidsB)[2], DescentPair s,
                   Expansion* e) {
  int32_t pl = kidsA[s.p][0], pr = kidsA[s.p][1], ql = kidsB[s.q][0], qr = kidsB[s.q][1];
  if (pl < 0 && pr < 0) pl = s.p, pr = -1;
  if (ql < 0 && qr < 0) ql = s.q, qr = -1;
  const unsigned valid = unsigned(pl >= 0 && ql >= 0) | unsigned(pl >= 0 && qr >= 0) << 1 |
                         unsigned(pr >= 0 && ql >= 0) << 2 | unsigned(pr >= 0 && qr >= 0) << 3;
  const unsigned apartBits =
      boxes.apartChildren(pl < 0 ? 0 : pl, pr < 0 ? 0 : pr, ql < 0 ? 0 : ql, qr < 0 ? 0 : qr);
  e->keep = valid & ~apartBits;
  e->c[0] = {pl, ql};
  e->c[1] = {pl, qr};
  e->c[2] = {pr, ql};
  e->c[3] = {pr, qr};
}

// Pushed in reverse, so the first child is popped first; branch-free.
inline void pushExpansion(const Expansion& e, DescentPair* stack, int* top) {
  for (int i = 3; i >= 0; --i) {
    stack[*top] = e.c[i];
    *top += int(e.keep >> i & 1u);
  }
}

// Depth-first in the recursive order: every waiting pair overlaps, and the
// leaf pairs are tested in the order of the plain recursion. Expanding a pair
// only box-tests, so the two topmost waiting pairs are expanded together (the
// lower one's children pushed first, where its expansion would have put them
// later): two independent chains of loads for the processor to overlap. The
// waiting pairs stay sorted by depth with at most eight per depth of the pair
// tree (under 62 levels), so the stack cannot overflow.
constexpr int kDescentStack = 512;

template <class Boxes>
int descend(const CollDetObject* a, int32_t p0, const CollDetObject* b, int32_t q0, int32_t collectAll,
            PairList* pairs, const Boxes& boxes) {
  if (p0 < 0 || q0 < 0 || boxes.apartPair(p0, q0)) return 0;
  const int32_t(*const kidsA)[2] = a->query.kids;
  const int32_t(*const kidsB)[2] = b->query.kids;
  DescentPair stack[kDescentStack];
  int top = 0;
  stack[top++] = {p0, q0};
  while (top > 0) {
    const DescentPair s = stack[--top];
    if (isLeaf(kidsA[s.p]) && isLeaf(kidsB[s.q])) {
      const int32_t ta = -1 - kidsA[s.p][0], tb = -1 - kidsB[s.q][0];
      if (collDetLeafTest(a, ta, b, tb)) {
        IndexPair pair{ta, tb};
        int appended = pairs ? pairListAppend(pairs, &pair) : -1;
        if (!collectAll || appended < 0) return 1;
      }
      continue;
    }
    Expansion first;
    if (top > 0) {
      const DescentPair t = stack[top - 1];
      if (!(isLeaf(kidsA[t.p]) && isLeaf(kidsB[t.q]))) {
        --top;
        Expansion second;
        expand(boxes, kidsA, kidsB, s, &first);
        expand(boxes, kidsA, kidsB, t, &second);
        pushExpansion(second, stack, &top);
        pushExpansion(first, stack, &top);
        continue;
      }
    }
    expand(boxes, kidsA, kidsB, s, &first);
    pushExpansion(first, stack, &top);
  }
  return 0;
}

}  // namespace

int64_t collDetSlotCount(int64_t n) {
  if (n < 1) return 0;
  int64_t a = n, i = n;
  do {
    i = (i + 1) / 2;
    a += i;
  } while (i > 1);
  return a;
}

CollDetObject* collDetCreate(TriListF* triangles) {
  qepTraceReset();
  if (!triangles || !triangles->data || triangles->count < 1) return nullptr;
  auto* o = static_cast<CollDetObject*>(memAllocZero(sizeof(CollDetObject)));
  if (!o) {
    qepTraceSet(-1, kTraceSource, kTraceLineRecord);
    return nullptr;
  }
  o->triangles = triangles;
  // The query layout adds one slot per level at most: refuse what int32 cannot index.
  int64_t slots = collDetSlotCount(triangles->count);
  if (slots + kCollDetMaxLevels <= INT32_MAX) {
    o->nodeCount = int32_t(slots);
    o->nodes = static_cast<CollDetNode*>(memAllocZero(size_t(slots) * sizeof(CollDetNode)));
  }
  if (!o->nodes || !allocQuery(o)) {
    qepTraceSet(-1, kTraceSource, kTraceLineNodes);
    collDetFree(o);
    return nullptr;
  }
  mat4Identity(&o->frame);
  o->query.frameIdentity = 1;
  int built = collDetBuildPairs(o);
  if (built < 0) {
    qepTraceSet(built, kTraceSource, kTraceLineBuilder);
    collDetFree(o);
    return nullptr;
  }
  return o;
}

void collDetFree(CollDetObject* object) {
  if (!object) return;
  memFree(object->nodes);
  memFree(object->query.block);
  freeShared(&object->query);
  if (object->ownsTriangles) triListFFree(object->triangles);
  memFree(object);
}

int collDetBuildPairs(CollDetObject* object) {
  const int32_t n = object->triangles->count;
  CollDetNode* nodes = object->nodes;
  CollDetQuery& q = object->query;
  for (int32_t i = 0; i < n; ++i) {
    nodes[i].triangle = i;
    q.kids[i][0] = -1 - i;
    q.kids[i][1] = -1;
  }
  int level = 0;
  int32_t lo = 0, hi = n;
  while (hi - lo > 1) {
    const int32_t count = hi - lo;
    for (int32_t k = 0; 2 * k < count; ++k) {
      const int32_t parent = hi + k, left = lo + 2 * k, right = left + 1 < hi ? left + 1 : -1;
      int32_t* kids = q.kids[q.levelSlot[level + 1] + k];
      nodes[parent].left = &nodes[left];
      kids[0] = q.levelSlot[level] + 2 * k;
      if (right >= 0) {
        nodes[parent].right = &nodes[right];
        kids[1] = kids[0] + 1;
      }
    }
    const int32_t next = hi + ((hi - lo - 1) >> 1) + 1;
    lo = hi;
    hi = next;
    ++level;
  }
  object->root = &nodes[lo];
  q.rootSlot = q.levelSlot[level];
  q.leafCount = n;
  collDetFitBoxes(object);
  return 1;
}

void collDetLeafBox(const CollDetObject* object, int32_t index, float box[6]) {
  Vec3 c[3];
  triangleInFrame(object, object->frame, index, c);
  boxOfCorners(c, box);
}

void collDetBoxUnion(const float a[6], const float b[6], float out[6]) {
  for (int k = 0; k < 3; ++k) {
    float lo = a[k] < b[k] ? a[k] : b[k];
    float hi = a[k + 3] > b[k + 3] ? a[k + 3] : b[k + 3];
    out[k] = lo;
    out[k + 3] = hi;
  }
}

void collDetFitBoxes(CollDetObject* object) {
  CollDetQuery& q = object->query;
  const int32_t n = q.leafCount;
  const Mat4 frame = object->frame;  // a local copy that no store can alias
  q.frameIdentity = frameIsIdentity(frame) ? 1 : 0;
  q.cornersValid = 0;
  if (!q.frameIdentity && q.sharedState == 0) buildShared(object);
  if (!q.frameIdentity && q.sharedState == 1) {
    // Every distinct corner transformed once; the leaf tests reuse them.
    for (int32_t v = 0; v < q.vertexCount; ++v) {
      Vec3& w = q.vertexWorld[v];
      mat4ApplyPoint(widen(q.vertexModel[v]), frame, &w);
      float* row = q.vertexRow[v];
      row[0] = float(w.x), row[1] = float(w.y), row[2] = float(w.z), row[3] = 0.0f;
    }
    q.cornersValid = 1;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t* v = q.triVertex[object->nodes[i].triangle];
      const F4 c0 = load3(q.vertexRow[v[0]]), c1 = load3(q.vertexRow[v[1]]), c2 = load3(q.vertexRow[v[2]]);
      storeBoxes(object, i, i, min4(min4(c0, c1), c2), max4(max4(c0, c1), c2));
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      float box[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // room for the four-lane loads
      collDetLeafBox(object, object->nodes[i].triangle, box);
      storeBoxes(object, i, i, load3(box), load3(box + 3));
    }
  }
  // Parents level by level (children first).
  for (int l = 1; l < q.levels; ++l)
    for (int32_t k = 0; k < q.levelSize[l]; ++k) {
      const int32_t slot = q.levelSlot[l] + k, left = q.kids[slot][0], right = q.kids[slot][1];
      F4 lo = loadRow(q.box[left]), hi = loadRow(q.box[left] + 4);
      if (right >= 0) {
        lo = min4(lo, loadRow(q.box[right]));
        hi = max4(hi, loadRow(q.box[right] + 4));
      }
      storeBoxes(object, q.levelNode[l] + k, slot, lo, hi);
    }
}

Mat4* collDetSetFrame(CollDetObject* object, const Mat4& frame) {
  if (!object) return nullptr;
  object->frame = frame;
  object->boxesInFrame = 0;
  object->query.cornersValid = 0;
  object->query.frameIdentity = frameIsIdentity(frame) ? 1 : 0;
  return &object->frame;
}

void collDetRefit(CollDetObject* object) {
  if (!object) return;
  object->boxesInFrame = 1;
  collDetFitBoxes(object);
}

CollDetObject* collDetSetOffset(CollDetObject* object, float x, float y, float z) {
  if (!object) return nullptr;
  object->offset[0] = x;
  object->offset[1] = y;
  object->offset[2] = z;
  return object;
}

void collDetNodeBox(const CollDetObject* object, const float stored[6], float out[6]) {
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (int k = 0; k < 8; ++k) {
    Vec3 c{stored[(k & 1) ? 3 : 0], stored[(k & 2) ? 4 : 1], stored[(k & 4) ? 5 : 2]};
    mat4ApplyPoint(c, object->frame, &c);
    const double v[3] = {c.x, c.y, c.z};
    for (int a = 0; a < 3; ++a) {
      if (k == 0 || v[a] < lo[a]) lo[a] = v[a];
      if (k == 0 || v[a] > hi[a]) hi[a] = v[a];
    }
  }
  for (int a = 0; a < 3; ++a) {
    out[a] = float(lo[a]);
    out[a + 3] = float(hi[a]);
  }
}

int collDetBoxesDisjoint(const CollDetObject* a, int32_t p, const CollDetObject* b, int32_t q) {
  const float* x = a->nodes[p].box;
  const float* y = b->nodes[q].box;
  return testBoxesApart(a, x, x + 3, b, y, y + 3) ? 1 : 0;
}

int collDetDescend(const CollDetObject* a, int32_t p, const CollDetObject* b, int32_t q, int32_t collectAll,
                   PairList* pairs) {
  if (!a || !b) return 0;
  const int32_t sp = p < 0 ? -1 : slotOf(a->query, p), sq = q < 0 ? -1 : slotOf(b->query, q);
  if (storedBoxesServe(a) && storedBoxesServe(b))
    return descend(a, sp, b, sq, collectAll, pairs, StoredBoxes(a, b));
  return descend(a, sp, b, sq, collectAll, pairs, RuleBoxes{a, b});
}

int32_t collDetCollide(const CollDetObject* a, const CollDetObject* b, int32_t collectAll, PairList* pairs) {
  if (!a || !b || !a->root || !b->root) return 0;
  const int32_t before = collectAll && pairs ? pairs->count : 0;
  int stopped = collDetDescend(a, int32_t(a->root - a->nodes), b, int32_t(b->root - b->nodes), collectAll, pairs);
  if (stopped) return 1;
  return collectAll && pairs && pairs->count > before ? 1 : 0;
}

int collDetLeafTest(const CollDetObject* a, int32_t ta, const CollDetObject* b, int32_t tb) {
  Vec3 P[3], Q[3];
  worldTriangle(a, ta, P);
  worldTriangle(b, tb, Q);
  return collDetTriTri(P, Q);
}

int collDetAxisSeparates(const Vec3& axis, const Vec3 P[3], const Vec3 Q[3]) {
  double pLo, pHi, qLo, qHi;
  range3(vec3Dot(P[0], axis), vec3Dot(P[1], axis), vec3Dot(P[2], axis), &pLo, &pHi);
  range3(vec3Dot(Q[0], axis), vec3Dot(Q[1], axis), vec3Dot(Q[2], axis), &qLo, &qHi);
  return rangesApart(pLo, pHi, qLo, qHi) ? 1 : 0;
}

int collDetTriTri(const Vec3 P[3], const Vec3 Q[3]) {
  const int cp = coincidingCorners(P), cq = coincidingCorners(Q);
  if (cp == 2 || cq == 2 || (cp == 1 && cq == 1)) return 0;
  // Everything relative to P's first corner: its projection is 0 on every axis.
  const Vec3 a2 = vec3Sub(P[1], P[0]), a3 = vec3Sub(P[2], P[0]);
  const Vec3 b[3] = {vec3Sub(Q[0], P[0]), vec3Sub(Q[1], P[0]), vec3Sub(Q[2], P[0])};
  const Vec3 zero{0.0, 0.0, 0.0};
  const Vec3 e[3] = {vec3Sub(a2, zero), vec3Sub(a3, a2), vec3Sub(zero, a3)};
  const Vec3 d[3] = {vec3Sub(b[1], b[0]), vec3Sub(b[2], b[1]), vec3Sub(b[0], b[2])};
  const Vec3 n = vec3Cross(e[0], e[1]), m = vec3Cross(d[0], d[1]);
  if (separates(n, a2, a3, b) || separates(m, a2, a3, b)) return 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      if (separates(vec3Cross(e[i], d[j]), a2, a3, b)) return 0;
  for (int i = 0; i < 3; ++i)
    if (separates(vec3Cross(e[i], n), a2, a3, b)) return 0;
  for (int j = 0; j < 3; ++j)
    if (separates(vec3Cross(d[j], m), a2, a3, b)) return 0;
  return 1;
}
