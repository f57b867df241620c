/*
 * Reflects points and facets through one matrix built from up to two planes. Creation composes the
 * plane reflections, derives the inverse and an orientation sign, and stores the result in a
 * single module-wide pointer. The global calls forward to the functions taking an explicit
 * instance and fall back to neutral results while that pointer is null. Creation and freeing
 * change the pointer without a lock, so neither may overlap with readers.
 */
#include "geometry/mirror.h"

#include "framework/mem.h"

#include <cmath>

namespace {

struct MirrorState {
  MirrorTransform* current = nullptr;
};

MirrorState mirror;

bool isNull(const Vec3& n) {
  return std::fabs(n.x) < kGeomTol && std::fabs(n.y) < kGeomTol && std::fabs(n.z) < kGeomTol;
}

}  // namespace

// The identity is written first, so a plane that yields 0 still leaves a neutral factor for
// mirrorInit to multiply.
int mirrorPlaneMatrices(const Vec3& position, const Vec3& normal, Mat4* out) {
  mat4Identity(out);
  if (isNull(normal)) return 0;
  Mat4 F, Finv;
  if (mat4FromOriginAxis(position, normal, &F, &Finv) != 1) return 0;
  Mat4 flip, tmp;
  mat4Identity(&flip);
  flip.m[2][2] = -1.0;
  mat4Multiply(Finv, flip, &tmp);
  mat4Multiply(tmp, F, out);
  return 1;
}

void mirrorInit(MirrorTransform* m, const Vec3& pos1, const Vec3& normal1, const Vec3& pos2, const Vec3& normal2) {
  Mat4 p1, p2;
  int r1 = mirrorPlaneMatrices(pos1, normal1, &p1);
  int r2 = mirrorPlaneMatrices(pos2, normal2, &p2);
  // Order matters: for planes z = 0 then z = 5, z = 1 goes to -1 and then 11; swapped, it goes to
  // 9 and then -9. The product is therefore not its own inverse in general.
  mat4Multiply(p1, p2, &m->point);
  if (mat4Invert(m->point, &m->inverse) != 0) mat4Identity(&m->inverse);
  // Two reflections cancel each other's change of handedness, so only a single active plane gives
  // -1.
  m->sign = ((r1 == 1) != (r2 == 1)) ? -1 : 1;
  uint8_t on = (r1 == 1 || r2 == 1) ? 1 : 0;
  for (uint8_t& k : m->kindOn) k = on;
}

int mirrorCreate(const Vec3& pos1, const Vec3& normal1, const Vec3& pos2, const Vec3& normal2) {
  // Runs before the checks, so even a 0 or -1 result invalidates pointers obtained earlier from
  // mirrorCurrent.
  mirrorFree();
  if (isNull(normal1) && isNull(normal2)) return 0;
  auto* m = static_cast<MirrorTransform*>(memAllocZero(sizeof(MirrorTransform)));
  if (!m) return -1;
  mirrorInit(m, pos1, normal1, pos2, normal2);
  mirror.current = m;
  return 1;
}

void mirrorFree() {
  memFree(mirror.current);
  mirror.current = nullptr;
}

const MirrorTransform* mirrorCurrent() { return mirror.current; }

int mirrorKindFlag(const MirrorTransform& m, int kind) {
  if (kind < 1 || kind > 5) return 0;
  return m.kindOn[kind - 1];
}

void mirrorKindFlagSet(MirrorTransform* m, int kind, int flag) {
  if (kind < 1 || kind > 5) return;
  m->kindOn[kind - 1] = flag ? 1 : 0;
}

void mirrorApplyPoint(const MirrorTransform& m, Vec3* p) { mat4ApplyPoint(*p, m.point, p); }
void mirrorApplyInverse(const MirrorTransform& m, Vec3* p) { mat4ApplyPoint(*p, m.inverse, p); }

// Corner order is kept, so a sign of -1 means the facet's winding is reversed.
void mirrorApplyTriangle(const MirrorTransform& m, QuadFacet* facet) {
  for (int i = 0; i < 4; ++i) {
    Vec3 c = quadFacetCorner(*facet, i);
    mat4ApplyPoint(c, m.point, &c);
    quadFacetSetCorner(facet, i, c);
  }
}

void mirrorApplyTriangle(const MirrorTransform& m, Triangle3* triangle) {
  for (Vec3& c : triangle->p) mat4ApplyPoint(c, m.point, &c);
}

int mirrorKindEnabled(int kind) { return mirror.current ? mirrorKindFlag(*mirror.current, kind) : 0; }

void mirrorKindSet(int kind, int flag) {
  if (mirror.current) mirrorKindFlagSet(mirror.current, kind, flag);
}

// The kind bytes are not consulted here; callers check mirrorKindEnabled themselves.
int mirrorPoint(Vec3* p) {
  if (!mirror.current) return 0;
  mirrorApplyPoint(*mirror.current, p);
  return 1;
}

int mirrorPointInverse(Vec3* p) {
  if (!mirror.current) return 0;
  mirrorApplyInverse(*mirror.current, p);
  return 1;
}

int mirrorTriangle(QuadFacet* facet) {
  if (!mirror.current) return 0;
  mirrorApplyTriangle(*mirror.current, facet);
  return 1;
}

int mirrorTriangle(Triangle3* triangle) {
  if (!mirror.current) return 0;
  mirrorApplyTriangle(*mirror.current, triangle);
  return 1;
}

int mirrorOrientationSign() { return mirror.current ? mirror.current->sign : 1; }

void mirrorResetRun() { mirrorFree(); }
