#include "collision/colldet.h"

#include "framework/mem.h"
#include "geometry/qeptrace.h"

#include <cmath>
#include <cstring>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const char* const kTraceSource = "wcolldetect";
constexpr int kTraceLineRecord = 1686;
constexpr int kTraceLineNodes = 1704;
constexpr int kTraceLineBuilder = 1721;

// Pairs waiting in the descent: depth first, each level of the pair tree
// leaves at most three siblings waiting (both trees have fewer than 32
// levels), plus room for the branch-free pushes that write past the top.
constexpr int kDescentStack = 256;

// ---- four float lanes ---------------------------------------------------------------
// The lane operations of the box code: SSE where the target has it, else the
// same operations lane by lane. Float adds and compares are the scalar ones.

#if defined(__SSE2__)
using F4 = __m128;
inline F4 load4(const float* p) { return _mm_load_ps(p); }
inline F4 loadU4(const float* p) { return _mm_loadu_ps(p); }
inline void store4(float* p, F4 v) { _mm_store_ps(p, v); }
inline void storeU4(float* p, F4 v) { _mm_storeu_ps(p, v); }
inline void storeLow2(float* p, F4 v) { _mm_storel_pi(reinterpret_cast<__m64*>(p), v); }
inline void storeLane0(float* p, F4 v) { _mm_store_ss(p, v); }
inline F4 set1(float x) { return _mm_set1_ps(x); }
inline F4 setr(float a, float b, float c, float d) { return _mm_setr_ps(a, b, c, d); }
inline F4 add4(F4 a, F4 b) { return _mm_add_ps(a, b); }
inline F4 min4(F4 a, F4 b) { return _mm_min_ps(a, b); }
inline F4 max4(F4 a, F4 b) { return _mm_max_ps(a, b); }
inline F4 less4(F4 a, F4 b) { return _mm_cmplt_ps(a, b); }
inline F4 or4(F4 a, F4 b) { return _mm_or_ps(a, b); }
inline unsigned signs4(F4 m) { return unsigned(_mm_movemask_ps(m)); }
inline F4 unpackLo(F4 a, F4 b) { return _mm_unpacklo_ps(a, b); }  // a0 b0 a1 b1
inline F4 unpackHi(F4 a, F4 b) { return _mm_unpackhi_ps(a, b); }  // a2 b2 a3 b3
inline F4 lowHalves(F4 a, F4 b) { return _mm_movelh_ps(a, b); }   // a0 a1 b0 b1
inline F4 highHalves(F4 a, F4 b) { return _mm_movehl_ps(b, a); }  // a2 a3 b2 b3
template <int i0, int i1, int i2, int i3>
inline F4 pick(F4 a, F4 b) {  // a[i0] a[i1] b[i2] b[i3]
  return _mm_shuffle_ps(a, b, _MM_SHUFFLE(i3, i2, i1, i0));
}
inline F4 lane2(F4 v) { return _mm_movehl_ps(v, v); }  // lane 2 first
#else
struct F4 {
  float v[4];
};
inline F4 load4(const float* p) { return F4{{p[0], p[1], p[2], p[3]}}; }
inline F4 loadU4(const float* p) { return load4(p); }
inline void store4(float* p, F4 a) { p[0] = a.v[0], p[1] = a.v[1], p[2] = a.v[2], p[3] = a.v[3]; }
inline void storeU4(float* p, F4 a) { store4(p, a); }
inline void storeLow2(float* p, F4 a) { p[0] = a.v[0], p[1] = a.v[1]; }
inline void storeLane0(float* p, F4 a) { p[0] = a.v[0]; }
inline F4 set1(float x) { return F4{{x, x, x, x}}; }
inline F4 setr(float a, float b, float c, float d) { return F4{{a, b, c, d}}; }
template <class Op>
inline F4 each(F4 a, F4 b, Op op) {
  return F4{{op(a.v[0], b.v[0]), op(a.v[1], b.v[1]), op(a.v[2], b.v[2]), op(a.v[3], b.v[3])}};
}
inline F4 add4(F4 a, F4 b) {
  return each(a, b, [](float x, float y) { return x + y; });
}
inline F4 min4(F4 a, F4 b) {
  return each(a, b, [](float x, float y) { return x < y ? x : y; });
}
inline F4 max4(F4 a, F4 b) {
  return each(a, b, [](float x, float y) { return x > y ? x : y; });
}
inline F4 less4(F4 a, F4 b) {
  return each(a, b, [](float x, float y) { return x < y ? -1.0f : 0.0f; });
}
inline F4 or4(F4 a, F4 b) {
  return each(a, b, [](float x, float y) { return x != 0.0f || y != 0.0f ? -1.0f : 0.0f; });
}
inline unsigned signs4(F4 m) {
  return unsigned(m.v[0] != 0) | unsigned(m.v[1] != 0) << 1 | unsigned(m.v[2] != 0) << 2 | unsigned(m.v[3] != 0) << 3;
}
inline F4 unpackLo(F4 a, F4 b) { return F4{{a.v[0], b.v[0], a.v[1], b.v[1]}}; }
inline F4 unpackHi(F4 a, F4 b) { return F4{{a.v[2], b.v[2], a.v[3], b.v[3]}}; }
inline F4 lowHalves(F4 a, F4 b) { return F4{{a.v[0], a.v[1], b.v[0], b.v[1]}}; }
inline F4 highHalves(F4 a, F4 b) { return F4{{a.v[2], a.v[3], b.v[2], b.v[3]}}; }
template <int i0, int i1, int i2, int i3>
inline F4 pick(F4 a, F4 b) {
  return F4{{a.v[i0], a.v[i1], b.v[i2], b.v[i3]}};
}
inline F4 lane2(F4 a) { return F4{{a.v[2], a.v[3], a.v[2], a.v[3]}}; }
#endif

// A corner box (x, y, z, 0) of three floats.
inline F4 load3(const float* p) { return setr(p[0], p[1], p[2], 0.0f); }
inline void store3(float* p, F4 v) {
  storeLow2(p, v);
  storeLane0(p + 2, lane2(v));
}

// ---- frames and corners -----------------------------------------------------------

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

// Corners of triangle t widened to doubles and transformed by the frame.
inline void triangleInFrame(const CollDetObject* o, int32_t t, Vec3 c[3]) {
  const Triangle3F& tri = o->triangles->data[t];
  for (int k = 0; k < 3; ++k) mat4ApplyPoint(widen(tri.p[k]), o->frame, &c[k]);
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

inline int32_t linkOf(const CollDetPairBlock* blocks, int32_t slot) { return blocks[slot >> 1].link[slot & 1]; }

// The stored box of a slot as six floats.
inline void slotBox(const CollDetPairBlock* blocks, int32_t slot, float box[6]) {
  const CollDetPairBlock& b = blocks[slot >> 1];
  const int s = slot & 1;
  box[0] = b.loXY[s], box[1] = b.loXY[2 + s], box[2] = b.loZ[s];
  box[3] = b.hiXY[s], box[4] = b.hiXY[2 + s], box[5] = b.hiZ[s];
}

// A block whose two slots are padding: empty boxes that overlap nothing.
const CollDetPairBlock& emptyBlock() {
  static const CollDetPairBlock empty = {
      {HUGE_VALF, HUGE_VALF, HUGE_VALF, HUGE_VALF},     {HUGE_VALF, HUGE_VALF},   {kCollDetPadding, kCollDetPadding},
      {-HUGE_VALF, -HUGE_VALF, -HUGE_VALF, -HUGE_VALF}, {-HUGE_VALF, -HUGE_VALF}, {0.0f, 0.0f}};
  return empty;
}

bool allocQuery(CollDetObject* o) {
  CollDetQuery* q = &o->query;
  planLevels(q, o->triangles->count);
  const size_t blocks = size_t(q->slots) / 2;
  q->blockAlloc = memAllocZero(blocks * sizeof(CollDetPairBlock) + 64);
  if (!q->blockAlloc) return false;
  uintptr_t at = (reinterpret_cast<uintptr_t>(q->blockAlloc) + 63) & ~uintptr_t(63);
  q->block = reinterpret_cast<CollDetPairBlock*>(at);
  for (size_t b = 0; b < blocks; ++b) q->block[b] = emptyBlock();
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

void freeNodeCorners(CollDetQuery* q) {
  memFree(q->blockNode);
  memFree(q->vertexBegin);
  memFree(q->vertexList);
  memFree(q->blockStamp);
  q->blockNode = nullptr;
  q->vertexBegin = nullptr;
  q->vertexList = nullptr;
  q->blockStamp = nullptr;
  q->lazy = 0;
}

// Ascending distinct union of two ascending lists; the count.
int32_t mergeUnique(const int32_t* a, int32_t na, const int32_t* b, int32_t nb, int32_t* out) {
  int32_t i = 0, j = 0, k = 0;
  while (i < na || j < nb) {
    int32_t v;
    if (j >= nb || (i < na && a[i] < b[j]))
      v = a[i++];
    else if (i >= na || b[j] < a[i])
      v = b[j++];
    else
      v = a[i++], ++j;
    if (k == 0 || out[k - 1] != v) out[k++] = v;
  }
  return k;
}

// Per node above the leaves the distinct vertices of its triangles, from its
// children's (slot by slot upward, so the children's lists come first); per
// block the node of its first slot. False when there is no room (the boxes
// are then fitted all at once).
bool buildNodeCorners(CollDetObject* o) {
  CollDetQuery* q = &o->query;
  const int32_t blocks = q->slots / 2;
  q->blockNode = static_cast<int32_t*>(memAllocZero(size_t(blocks) * sizeof(int32_t)));
  q->blockStamp = static_cast<uint32_t*>(memAllocZero(size_t(blocks) * sizeof(uint32_t)));
  q->vertexBegin = static_cast<int32_t*>(memAllocZero((size_t(q->slots) + 1) * sizeof(int32_t)));
  int64_t capacity = 4 * int64_t(q->vertexCount) + 64, used = 0;
  int32_t* list = static_cast<int32_t*>(memAllocZero(size_t(capacity) * sizeof(int32_t)));
  q->vertexList = list;
  if (!q->blockNode || !q->blockStamp || !q->vertexBegin || !list) return false;
  for (int l = 0; l < q->levels; ++l)
    for (int32_t k = 0; 2 * k < q->levelSize[l]; ++k) q->blockNode[q->levelSlot[l] / 2 + k] = q->levelNode[l] + 2 * k;
  const int32_t firstInner = q->levels > 1 ? q->levelSlot[1] : q->slots;
  for (int32_t s = firstInner; s < q->slots; ++s) {
    q->vertexBegin[s] = int32_t(used);
    const int32_t link = linkOf(q->block, s);
    if (link < 0) continue;  // padding: above the leaves every node has children
    int32_t corners[2][3];
    int32_t size[2] = {0, 0};
    for (int c = 0; c < 2; ++c) {
      const int32_t child = 2 * link + c, childLink = linkOf(q->block, child);
      if (childLink >= 0) {
        size[c] = q->vertexBegin[child + 1] - q->vertexBegin[child];
      } else if (childLink != kCollDetPadding) {  // a leaf: its triangle's corners ascending
        int32_t v[3] = {q->triVertex[-1 - childLink][0], q->triVertex[-1 - childLink][1],
                        q->triVertex[-1 - childLink][2]};
        for (int i = 0; i < 2; ++i)
          for (int j = 0; j + 1 < 3 - i; ++j)
            if (v[j + 1] < v[j]) std::swap(v[j], v[j + 1]);
        size[c] = mergeUnique(v, 3, nullptr, 0, corners[c]);
      }
    }
    if (used + size[0] + size[1] > capacity) {
      while (capacity < used + size[0] + size[1]) capacity *= 2;
      auto* grown =
          capacity <= INT32_MAX ? static_cast<int32_t*>(memRealloc(list, size_t(capacity) * sizeof(int32_t))) : nullptr;
      if (!grown) return false;
      q->vertexList = list = grown;
    }
    const int32_t* part[2];
    for (int c = 0; c < 2; ++c) {
      const int32_t child = 2 * link + c;
      part[c] = linkOf(q->block, child) >= 0 ? list + q->vertexBegin[child] : corners[c];
    }
    used += mergeUnique(part[0], size[0], part[1], size[1], list + used);
  }
  q->vertexBegin[q->slots] = int32_t(used);
  return true;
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
      uint64_t h =
          (bits[0] * 0x9E3779B97F4A7C15ull) ^ (bits[1] * 0xC2B2AE3D27D4EB4Full) ^ (bits[2] * 0x165667B19E3779F9ull);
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
  // Without the per-node corners the boxes are fitted all at once.
  if (ok && !buildNodeCorners(o)) freeNodeCorners(q);
  return ok;
}

// Every distinct corner under the frame: x' = x m00 + y m10 + z m20 + m30 and
// so on, the operations of mat4ApplyPoint in its order, x and y side by side;
// then rounded to floats for the boxes. Their per-axis min and max is the
// root's box (every vertex belongs to a triangle).
void transformShared(CollDetQuery* q, const Mat4& m, F4* rootLo, F4* rootHi) {
  F4 lo = set1(HUGE_VALF), hi = set1(-HUGE_VALF);
#if defined(__SSE2__)
  const __m128d c0 = _mm_setr_pd(m.m[0][0], m.m[0][1]), c1 = _mm_setr_pd(m.m[1][0], m.m[1][1]);
  const __m128d c2 = _mm_setr_pd(m.m[2][0], m.m[2][1]), c3 = _mm_setr_pd(m.m[3][0], m.m[3][1]);
  const double z0 = m.m[0][2], z1 = m.m[1][2], z2 = m.m[2][2], z3 = m.m[3][2];
  const Vec3F* const model = q->vertexModel;
  Vec3* const world = q->vertexWorld;
  float(*const rows)[4] = q->vertexRow;
  const int32_t count = q->vertexCount;
  for (int32_t v = 0; v < count; ++v) {
    const double x = model[v].x, y = model[v].y, z = model[v].z;
    const __m128d xy = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(x), c0), _mm_mul_pd(_mm_set1_pd(y), c1)),
                                             _mm_mul_pd(_mm_set1_pd(z), c2)),
                                  c3);
    const double wz = x * z0 + y * z1 + z * z2 + z3;
    _mm_storeu_pd(&world[v].x, xy);
    world[v].z = wz;
    const F4 row = _mm_movelh_ps(_mm_cvtpd_ps(xy), _mm_cvtpd_ps(_mm_set_sd(wz)));
    _mm_store_ps(rows[v], row);
    lo = min4(lo, row);
    hi = max4(hi, row);
  }
#else
  for (int32_t v = 0; v < q->vertexCount; ++v) {
    Vec3& w = q->vertexWorld[v];
    mat4ApplyPoint(widen(q->vertexModel[v]), m, &w);
    float* row = q->vertexRow[v];
    row[0] = float(w.x), row[1] = float(w.y), row[2] = float(w.z), row[3] = 0.0f;
    lo = min4(lo, load4(row));
    hi = max4(hi, load4(row));
  }
#endif
  *rootLo = lo, *rootHi = hi;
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
    triangleInFrame(o, t, c);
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

// ---- box fitting ----------------------------------------------------------------------

// The block of two sibling nodes from their boxes (lanes 0-2 of lo and hi; the
// fourth lanes are not used).
inline void storeBlock(CollDetPairBlock* k, F4 lo0, F4 hi0, F4 lo1, F4 hi1) {
  store4(k->loXY, unpackLo(lo0, lo1));
  storeLow2(k->loZ, unpackHi(lo0, lo1));
  store4(k->hiXY, unpackLo(hi0, hi1));
  storeLow2(k->hiZ, unpackHi(hi0, hi1));
}

// A node's six floats: min x, y, z (and a fourth lane, overwritten next), then
// max x, y, z up to the triangle field.
inline void storeNodeBox(CollDetNode* n, F4 lo, F4 hi) {
  storeU4(n->box, lo);
  store3(n->box + 3, hi);
}
// A node's box as (min x, y, z, *) and (max x, y, z, *).
inline void loadNodeBox(const CollDetNode* n, F4* lo, F4* hi) {
  *lo = loadU4(n->box);
  *hi = loadU4(n->box + 3);
}

// The two boxes of block k after a refit under a turned frame, computed from
// the transformed corners of their nodes' triangles when first needed.
void completeBlock(CollDetObject* o, int32_t k) {
  CollDetQuery& q = o->query;
  const float(*const rows)[4] = q.vertexRow;
  auto nodeBox = [&](int s, F4* lo, F4* hi) {
    const int32_t slot = 2 * k + s, link = q.block[k].link[s];
    F4 l = set1(HUGE_VALF), h = set1(-HUGE_VALF);
    if (link != kCollDetPadding) {
      const int32_t* v = link < 0 ? q.triVertex[-1 - link] : q.vertexList + q.vertexBegin[slot];
      const int32_t* end = link < 0 ? v + 3 : q.vertexList + q.vertexBegin[slot + 1];
      for (; v < end; ++v) {
        const F4 c = load4(rows[*v]);
        l = min4(l, c);
        h = max4(h, c);
      }
      storeNodeBox(&o->nodes[q.blockNode[k] + s], l, h);
    }
    *lo = l, *hi = h;
  };
  F4 lo0, hi0, lo1, hi1;
  nodeBox(0, &lo0, &hi0);
  nodeBox(1, &lo1, &hi1);
  storeBlock(&q.block[k], lo0, hi0, lo1, hi1);
  q.blockStamp[k] = q.generation;
}

inline void ensureBlock(CollDetObject* o, int32_t k) {
  if (o->query.lazy && o->query.blockStamp[k] != o->query.generation) completeBlock(o, k);
}

// ---- box rules ----------------------------------------------------------------------

// The box a pair test sees for a stored box of object o, offset included.
void testBox(const CollDetObject* o, const float stored[6], float out[6]) {
  if (storedBoxesServe(o))
    std::memcpy(out, stored, 6 * sizeof(float));
  else
    collDetNodeBox(o, stored, out);
  for (int k = 0; k < 6; ++k) out[k] = out[k] + o->offset[k % 3];
}

bool testBoxesApart(const CollDetObject* a, const float aBox[6], const CollDetObject* b, const float bBox[6]) {
  float A[6], B[6];
  testBox(a, aBox, A);
  testBox(b, bBox, B);
  for (int k = 0; k < 3; ++k)
    if (A[k + 3] < B[k] || B[k + 3] < A[k]) return true;
  return false;
}

// ---- the descent --------------------------------------------------------------------

struct DescentPair {
  int32_t p, q;
};

// One side of four pair tests: per axis the four lanes' minima and maxima.
struct Side {
  F4 lx, ly, lz, hx, hy, hz;
};

// Lane i apart (bit i) when the boxes are apart on some axis, strictly.
inline unsigned apartLanes(const Side& a, const Side& b) {
  F4 m = or4(less4(a.hx, b.lx), less4(b.hx, a.lx));
  m = or4(m, or4(less4(a.hy, b.ly), less4(b.hy, a.ly)));
  m = or4(m, or4(less4(a.hz, b.lz), less4(b.hz, a.lz)));
  return signs4(m);
}

// Both objects' stored boxes serve: the blocks plus the offsets. Lanes of a
// four-pair test: (l, l'), (l, r'), (r, l'), (r, r'), so the first object's
// siblings come as (l, l, r, r) and the second's as (l', r', l', r'). Without
// an offset of the first object (the obstacles) its adds are left out: x + 0
// is x.
template <bool OffsetA>
struct BlockBoxes {
  const CollDetPairBlock* A;
  const CollDetPairBlock* B;
  const CollDetNode* nodesA;
  const CollDetNode* nodesB;
  F4 offXYA, offZA, offXYB, offZB;    // (x, x, y, y) and (z, z, z, z)
  F4 offLoA, offHiA, offLoB, offHiB;  // (x, y, z, x) and (z, x, y, z)
  float offA[3], offB[3];
  CollDetObject* lazyA;  // an object whose boxes are completed on demand, else null
  CollDetObject* lazyB;
  const uint32_t* stampA;
  const uint32_t* stampB;
  uint32_t generationA, generationB;

  BlockBoxes(const CollDetObject* a, const CollDetObject* b)
      : A(a->query.block),
        B(b->query.block),
        nodesA(a->nodes),
        nodesB(b->nodes),
        lazyA(a->query.lazy ? const_cast<CollDetObject*>(a) : nullptr),
        lazyB(b->query.lazy ? const_cast<CollDetObject*>(b) : nullptr),
        stampA(a->query.blockStamp),
        stampB(b->query.blockStamp),
        generationA(a->query.generation),
        generationB(b->query.generation) {
    for (int k = 0; k < 3; ++k) offA[k] = a->offset[k], offB[k] = b->offset[k];
    offXYA = setr(offA[0], offA[0], offA[1], offA[1]);
    offZA = set1(offA[2]);
    offLoA = setr(offA[0], offA[1], offA[2], offA[0]);
    offHiA = setr(offA[2], offA[0], offA[1], offA[2]);
    offXYB = setr(offB[0], offB[0], offB[1], offB[1]);
    offZB = set1(offB[2]);
    offLoB = setr(offB[0], offB[1], offB[2], offB[0]);
    offHiB = setr(offB[2], offB[0], offB[1], offB[2]);
  }
  // The siblings of block k as (l, l, r, r).
  Side firstPair(const CollDetPairBlock& k) const {
    F4 lo = load4(k.loXY), hi = load4(k.hiXY);
    const F4 lz = loadU4(k.loZ), hz = load4(k.hiZ);  // lanes 2 and 3 are links and zeros: not added
    if (!OffsetA)
      return {unpackLo(lo, lo), unpackHi(lo, lo), unpackLo(lz, lz),
              unpackLo(hi, hi), unpackHi(hi, hi), unpackLo(hz, hz)};
    lo = add4(lo, offXYA), hi = add4(hi, offXYA);
    return {unpackLo(lo, lo), unpackHi(lo, lo), add4(unpackLo(lz, lz), offZA),
            unpackLo(hi, hi), unpackHi(hi, hi), add4(unpackLo(hz, hz), offZA)};
  }
  // The siblings of block k as (l', r', l', r').
  Side secondPair(const CollDetPairBlock& k) const {
    const F4 lo = add4(load4(k.loXY), offXYB), hi = add4(load4(k.hiXY), offXYB);
    const F4 lz = loadU4(k.loZ), hz = load4(k.hiZ);
    return {lowHalves(lo, lo), highHalves(lo, lo), add4(lowHalves(lz, lz), offZB),
            lowHalves(hi, hi), highHalves(hi, hi), add4(lowHalves(hz, hz), offZB)};
  }
  // One slot in all four lanes.
  static Side one(const CollDetPairBlock* blocks, int32_t slot, const float off[3]) {
    float box[6];
    slotBox(blocks, slot, box);
    return {set1(box[0] + off[0]), set1(box[1] + off[1]), set1(box[2] + off[2]),
            set1(box[3] + off[0]), set1(box[4] + off[1]), set1(box[5] + off[2])};
  }
  // A leaf (slot and node i) in all four lanes, from its node's six floats:
  // (lx, ly, lz, hx) and (lz, hx, hy, hz), every lane a coordinate.
  template <bool Offset = true>
  static Side oneLeaf(const CollDetNode* nodes, int32_t i, F4 offLo, F4 offHi) {
    F4 lo = loadU4(nodes[i].box), hi = loadU4(nodes[i].box + 2);
    if (Offset) lo = add4(lo, offLo), hi = add4(hi, offHi);
    return {pick<0, 0, 0, 0>(lo, lo), pick<1, 1, 1, 1>(lo, lo), pick<2, 2, 2, 2>(lo, lo),
            pick<1, 1, 1, 1>(hi, hi), pick<2, 2, 2, 2>(hi, hi), pick<3, 3, 3, 3>(hi, hi)};
  }
  void readyA(int32_t k) const {
    if (lazyA && stampA[k] != generationA) completeBlock(lazyA, k);
  }
  void readyB(int32_t k) const {
    if (lazyB && stampB[k] != generationB) completeBlock(lazyB, k);
  }
  bool pair(int32_t p, int32_t q) const {
    readyA(p >> 1);
    readyB(q >> 1);
    return (apartLanes(one(A, p, offA), one(B, q, offB)) & 1u) != 0;
  }
  // Bits 0-3: the children of block cp against those of block cq.
  unsigned children(int32_t cp, int32_t cq) const {
    readyA(cp);
    readyB(cq);
    return apartLanes(firstPair(A[cp]), secondPair(B[cq]));
  }
  // Bits 0, 1: leaf p (its box is current: it passed a test) against the
  // children of block cq.
  unsigned leafFirst(int32_t p, int32_t cq) const {
    readyB(cq);
    return apartLanes(oneLeaf<OffsetA>(nodesA, p, offLoA, offHiA), secondPair(B[cq])) & 3u;
  }
  // Bits 0, 1: the children of block cp against leaf q.
  unsigned leafSecond(int32_t cp, int32_t q) const {
    readyA(cp);
    const unsigned m = apartLanes(firstPair(A[cp]), oneLeaf(nodesB, q, offLoB, offHiB));
    return (m & 1u) | (m >> 1 & 2u);
  }
};

// Any other case: the full box rules per pair; padding slots overlap nothing.
struct RuleBoxes {
  const CollDetObject* a;
  const CollDetObject* b;
  bool pair(int32_t p, int32_t q) const {
    if (linkOf(a->query.block, p) == kCollDetPadding || linkOf(b->query.block, q) == kCollDetPadding) return true;
    ensureBlock(const_cast<CollDetObject*>(a), p >> 1);
    ensureBlock(const_cast<CollDetObject*>(b), q >> 1);
    float x[6], y[6];
    slotBox(a->query.block, p, x);
    slotBox(b->query.block, q, y);
    return testBoxesApart(a, x, b, y);
  }
  unsigned children(int32_t cp, int32_t cq) const {
    const int32_t pl = 2 * cp, ql = 2 * cq;
    return unsigned(pair(pl, ql)) | unsigned(pair(pl, ql + 1)) << 1 | unsigned(pair(pl + 1, ql)) << 2 |
           unsigned(pair(pl + 1, ql + 1)) << 3;
  }
  unsigned leafFirst(int32_t p, int32_t cq) const {
    return unsigned(pair(p, 2 * cq)) | unsigned(pair(p, 2 * cq + 1)) << 1;
  }
  unsigned leafSecond(int32_t cp, int32_t q) const {
    return unsigned(pair(2 * cp, q)) | unsigned(pair(2 * cp + 1, q)) << 1;
  }
};

// Depth first in the recursive order: a pair's children are box-tested and the
// overlapping ones pushed in reverse (branch-free), so the first is popped
// first and the leaf pairs are tested in the order of the plain recursion.
template <class Boxes>
int descend(const CollDetObject* a, int32_t p0, const CollDetObject* b, int32_t q0, int32_t collectAll, PairList* pairs,
            const Boxes& boxes) {
  if (p0 < 0 || q0 < 0 || boxes.pair(p0, q0)) return 0;
  const CollDetPairBlock* A = a->query.block;
  const CollDetPairBlock* B = b->query.block;
  DescentPair stack[kDescentStack];
  int top = 0;
  stack[top++] = {p0, q0};
  while (top > 0) {
    const DescentPair s = stack[--top];
    const int32_t cp = linkOf(A, s.p), cq = linkOf(B, s.q);
    if (cp >= 0 && cq >= 0) {
      const unsigned m = boxes.children(cp, cq);
      const int32_t pl = 2 * cp, ql = 2 * cq;
      stack[top] = {pl + 1, ql + 1};
      top += int(~m >> 3 & 1u);
      stack[top] = {pl + 1, ql};
      top += int(~m >> 2 & 1u);
      stack[top] = {pl, ql + 1};
      top += int(~m >> 1 & 1u);
      stack[top] = {pl, ql};
      top += int(~m & 1u);
    } else if (cq >= 0) {
      if (cp == kCollDetPadding) continue;
      const unsigned m = boxes.leafFirst(s.p, cq);
      stack[top] = {s.p, 2 * cq + 1};
      top += int(~m >> 1 & 1u);
      stack[top] = {s.p, 2 * cq};
      top += int(~m & 1u);
    } else if (cp >= 0) {
      if (cq == kCollDetPadding) continue;
      const unsigned m = boxes.leafSecond(cp, s.q);
      stack[top] = {2 * cp + 1, s.q};
      top += int(~m >> 1 & 1u);
      stack[top] = {2 * cp, s.q};
      top += int(~m & 1u);
    } else {
      if (cp == kCollDetPadding || cq == kCollDetPadding) continue;
      const int32_t ta = -1 - cp, tb = -1 - cq;
      if (collDetLeafTest(a, ta, b, tb)) {
        IndexPair pair{ta, tb};
        int appended = pairs ? pairListAppend(pairs, &pair) : -1;
        if (!collectAll || appended < 0) return 1;
      }
    }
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
  memFree(object->query.blockAlloc);
  freeShared(&object->query);
  freeNodeCorners(&object->query);
  if (object->ownsTriangles) triListFFree(object->triangles);
  memFree(object);
}

int collDetBuildPairs(CollDetObject* object) {
  const int32_t n = object->triangles->count;
  CollDetNode* nodes = object->nodes;
  CollDetQuery& q = object->query;
  for (int32_t i = 0; i < n; ++i) {
    nodes[i].triangle = i;
    q.block[i >> 1].link[i & 1] = -1 - i;
  }
  int level = 0;
  int32_t lo = 0, hi = n;
  while (hi - lo > 1) {
    const int32_t count = hi - lo;
    for (int32_t k = 0; 2 * k < count; ++k) {
      const int32_t parent = hi + k, left = lo + 2 * k, right = left + 1 < hi ? left + 1 : -1;
      nodes[parent].left = &nodes[left];
      if (right >= 0) nodes[parent].right = &nodes[right];
      // The children's block; a missing right child is its padding slot.
      const int32_t slot = q.levelSlot[level + 1] + k;
      q.block[slot >> 1].link[slot & 1] = q.levelSlot[level] / 2 + k;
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
  triangleInFrame(object, index, c);
  box[0] = float(min3(c[0].x, c[1].x, c[2].x));
  box[1] = float(min3(c[0].y, c[1].y, c[2].y));
  box[2] = float(min3(c[0].z, c[1].z, c[2].z));
  box[3] = float(max3(c[0].x, c[1].x, c[2].x));
  box[4] = float(max3(c[0].y, c[1].y, c[2].y));
  box[5] = float(max3(c[0].z, c[1].z, c[2].z));
}

void collDetBoxUnion(const float a[6], const float b[6], float out[6]) {
  for (int k = 0; k < 3; ++k) {
    float lo = a[k] < b[k] ? a[k] : b[k];
    float hi = a[k + 3] > b[k + 3] ? a[k + 3] : b[k + 3];
    out[k] = lo;
    out[k + 3] = hi;
  }
}

namespace {

// The corners under the current frame and, all at once or (after a refit
// under a turned frame, when the per-node corners exist) on demand, the boxes.
void fitBoxes(CollDetObject* object, bool onDemand) {
  CollDetQuery& q = object->query;
  CollDetNode* const nodes = object->nodes;
  q.frameIdentity = frameIsIdentity(object->frame) ? 1 : 0;
  q.cornersValid = 0;
  q.lazy = 0;
  if (!q.frameIdentity && q.sharedState == 0) buildShared(object);
  const bool shared = !q.frameIdentity && q.sharedState == 1;
  if (shared) {
    F4 rootLo, rootHi;
    transformShared(&q, object->frame, &rootLo, &rootHi);
    q.cornersValid = 1;
    if (onDemand && q.blockStamp) {
      if (++q.generation == 0) {  // after 2^32 refits the stamps start again
        std::memset(q.blockStamp, 0, size_t(q.slots / 2) * sizeof(uint32_t));
        q.generation = 1;
      }
      q.lazy = 1;
      // The root's block at once: the root beside a padding slot.
      storeNodeBox(object->root, rootLo, rootHi);
      storeBlock(&q.block[q.rootSlot / 2], rootLo, rootHi, set1(HUGE_VALF), set1(-HUGE_VALF));
      q.blockStamp[q.rootSlot / 2] = q.generation;
      return;
    }
  }
  // Leaf boxes: the per-axis min and max of the corners rounded to floats
  // (rounding keeps the order, so the min of the rounded corners is the
  // rounded min).
  const F4 inf = set1(HUGE_VALF), negInf = set1(-HUGE_VALF);
  const int32_t n = q.leafCount;
  if (shared) {
    const int32_t(*const tv)[3] = q.triVertex;
    const float(*const rows)[4] = q.vertexRow;
    for (int32_t i = 0; i < n; ++i) {
      const int32_t* v = tv[nodes[i].triangle];
      const F4 c0 = load4(rows[v[0]]), c1 = load4(rows[v[1]]), c2 = load4(rows[v[2]]);
      storeNodeBox(&nodes[i], min4(min4(c0, c1), c2), max4(max4(c0, c1), c2));
    }
  } else {
    for (int32_t i = 0; i < n; ++i) {
      float box[6];
      collDetLeafBox(object, nodes[i].triangle, box);
      storeNodeBox(&nodes[i], load3(box), load3(box + 3));
    }
  }
  // Level by level from the leaves: each pair of siblings fills its block and
  // gives its parent the union (a missing second sibling is an empty padding
  // slot, so a single child's box is copied).
  for (int l = 0; l + 1 < q.levels; ++l) {
    const int32_t size = q.levelSize[l];
    const CollDetNode* child = nodes + q.levelNode[l];
    CollDetNode* parent = nodes + q.levelNode[l + 1];
    CollDetPairBlock* block = q.block + q.levelSlot[l] / 2;
    for (int32_t k = 0; k + 1 < size; k += 2, child += 2, ++parent, ++block) {
      F4 lo0, hi0, lo1, hi1;
      loadNodeBox(child, &lo0, &hi0);
      loadNodeBox(child + 1, &lo1, &hi1);
      storeBlock(block, lo0, hi0, lo1, hi1);
      storeNodeBox(parent, min4(lo0, lo1), max4(hi0, hi1));
    }
    if (size & 1) {
      F4 lo0, hi0;
      loadNodeBox(child, &lo0, &hi0);
      storeBlock(block, lo0, hi0, inf, negInf);
      storeNodeBox(parent, lo0, hi0);
    }
  }
  // The root's block: the root beside a padding slot.
  F4 lo, hi;
  loadNodeBox(object->root, &lo, &hi);
  storeBlock(&q.block[q.rootSlot / 2], lo, hi, inf, negInf);
}

}  // namespace

void collDetFitBoxes(CollDetObject* object) { fitBoxes(object, false); }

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
  fitBoxes(object, true);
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
  ensureBlock(const_cast<CollDetObject*>(a), slotOf(a->query, p) >> 1);
  ensureBlock(const_cast<CollDetObject*>(b), slotOf(b->query, q) >> 1);
  return testBoxesApart(a, a->nodes[p].box, b, b->nodes[q].box) ? 1 : 0;
}

int collDetDescend(const CollDetObject* a, int32_t p, const CollDetObject* b, int32_t q, int32_t collectAll,
                   PairList* pairs) {
  if (!a || !b) return 0;
  const int32_t sp = p < 0 ? -1 : slotOf(a->query, p), sq = q < 0 ? -1 : slotOf(b->query, q);
  if (storedBoxesServe(a) && storedBoxesServe(b)) {
    if (a->offset[0] == 0.0f && a->offset[1] == 0.0f && a->offset[2] == 0.0f)
      return descend(a, sp, b, sq, collectAll, pairs, BlockBoxes<false>(a, b));
    return descend(a, sp, b, sq, collectAll, pairs, BlockBoxes<true>(a, b));
  }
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
