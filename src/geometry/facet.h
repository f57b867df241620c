// Triangle and facet records shared by the mesh readers, the surface models and
// the collision meshes.
#pragma once

#include "geometry/vec.h"

#include <cstdint>
#include <cstring>

// Three corners of three doubles: x0 y0 z0 x1 y1 z1 x2 y2 z2.
struct Triangle3 {
  Vec3 p[3];
};
static_assert(sizeof(Triangle3) == 9 * sizeof(double), "Triangle3 is nine doubles");

// Three corners of three floats, same order.
struct Triangle3F {
  Vec3F p[3];
};
static_assert(sizeof(Triangle3F) == 9 * sizeof(float), "Triangle3F is nine floats");

constexpr int16_t kQuadFacetNewGroup = 8;  // flag bit: first facet of a new patch

// Packed 98-byte facet: 16-bit flags, then four corners of three doubles; a
// triangle repeats its third corner as the fourth. The same layout in memory and
// in binary facet files (little-endian). The corners are unaligned: read and
// write them through quadFacetCorner / quadFacetSetCorner, never by reference.
#pragma pack(push, 1)
struct QuadFacet {
  int16_t flags;
  double corner[4][3];
};
#pragma pack(pop)
static_assert(sizeof(QuadFacet) == 98, "QuadFacet is the packed 98-byte record");

inline Vec3 quadFacetCorner(const QuadFacet& f, int i) {
  Vec3 v;
  std::memcpy(&v, reinterpret_cast<const unsigned char*>(&f) + 2 + 24 * i, sizeof v);
  return v;
}

inline void quadFacetSetCorner(QuadFacet* f, int i, const Vec3& v) {
  std::memcpy(reinterpret_cast<unsigned char*>(f) + 2 + 24 * i, &v, sizeof v);
}

// A triangle as a facet: the third corner repeated.
inline QuadFacet quadFacetFromTriangle(const Triangle3& t, int16_t flags) {
  QuadFacet f;
  f.flags = flags;
  for (int i = 0; i < 3; ++i) quadFacetSetCorner(&f, i, t.p[i]);
  quadFacetSetCorner(&f, 3, t.p[2]);
  return f;
}
