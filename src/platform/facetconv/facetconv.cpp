// Stand-in of the facet conversion library: reads an exchange-file polyhedron
// file (or an STL file, told by its name) with the module's own readers and
// writes its triangles as a binary facet file of format 1 (a 256-byte header,
// then one 98-byte record per triangle, the third corner repeated).
#include "platform/facetconv/facetconv_api.h"

#include "datafiles/facet_3df.h"
#include "datafiles/stl.h"
#include "geometry/facet.h"
#include "geometry/trilist.h"
#include "surface/surf_model.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

void put(std::string& out, const void* bytes, size_t n) {
  out.append(static_cast<const char*>(bytes), n);
}
void putF64(std::string& out, double v) { put(out, &v, sizeof v); }
void putVec(std::string& out, const Vec3& v) {
  putF64(out, v.x);
  putF64(out, v.y);
  putF64(out, v.z);
}

bool readTriangles(const char* input, std::vector<Triangle3>* out) {
  if (stlHasExtension(input)) {
    TriList* list = stlRead(input);
    if (!list) return false;
    out->assign(list->data, list->data + list->count);
    triListFree(list);
    return true;
  }
  FacetPolyhedron* polys = nullptr;
  int r = facetReadTriangles(input, &polys);
  for (FacetPolyhedron* p = polys; p; p = p->next) out->insert(out->end(), p->faces, p->faces + p->faceCount);
  facetPolyListFree(polys);
  return r == kFacetReadOk;
}

// Format-1 file bytes of the triangles (little-endian, as the module reads them).
std::string facetFileBytes(const std::vector<Triangle3>& tris) {
  Vec3 lo{DBL_MAX, DBL_MAX, DBL_MAX}, hi{-DBL_MAX, -DBL_MAX, -DBL_MAX};
  for (const Triangle3& t : tris)
    for (const Vec3& p : t.p) {
      lo = {std::fmin(lo.x, p.x), std::fmin(lo.y, p.y), std::fmin(lo.z, p.z)};
      hi = {std::fmax(hi.x, p.x), std::fmax(hi.y, p.y), std::fmax(hi.z, p.z)};
    }
  std::string out;
  float version = 1.0f;
  put(out, &version, sizeof version);
  putVec(out, lo);
  putVec(out, hi);
  putVec(out, lo);
  putVec(out, hi);
  putVec(out, Vec3{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2});
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) putF64(out, r == c ? 1.0 : 0.0);
  int32_t count = int32_t(tris.size());
  put(out, &count, sizeof count);
  for (size_t i = 0; i < tris.size(); ++i) {
    QuadFacet f = quadFacetFromTriangle(tris[i], i == 0 ? kQuadFacetNewGroup : 0);
    put(out, &f, sizeof f);
  }
  return out;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int facet_kbx_file(const char* input,
                                                                     double tolerance,
                                                                     const char* output,
                                                                     int level) {
  if (!input || !*input || !output || !*output || !(tolerance >= 0.0) ||
      level != KB_FACETCONV_LEVEL)
    return kFacetConvBadArguments;
  std::vector<Triangle3> tris;
  if (!readTriangles(input, &tris) || tris.empty() || tris.size() > size_t(INT32_MAX))
    return kFacetConvUnreadable;
  std::string bytes = facetFileBytes(tris);
  FILE* f = std::fopen(output, "wb");
  if (!f) return kFacetConvUnwritable;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::remove(output);
    return kFacetConvUnwritable;
  }
  return kFacetConvOk;
}
