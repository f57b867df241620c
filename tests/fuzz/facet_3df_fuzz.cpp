// .3df polyhedron files: both readers (triangles and four-corner facets) and
// the mesh loaders over them, with the diagonal boxes of the facet loader.
// Every loaded coordinate and box is finite.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "datafiles/facet_3df.h"
#include "datafiles/facet_mesh.h"
#include "fuzz_input.h"

namespace {
bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzzWriteInput(data, size, "part.3df");
  // A null list is accepted and skips the loop. A node, however, must hold at least one facet, so
  // a loader may not return a node with an empty mesh.
  FacetMeshNode* triangles = facetLoadTriangleMesh(path, "part", 1);
  for (const FacetMeshNode* n = triangles; n; n = n->next) {
    if (!n->mesh || n->mesh->count <= 0 || n->mesh->count > n->mesh->capacity) std::abort();
    for (int32_t k = 0; k < n->mesh->count; ++k) {
      for (const Vec3& p : n->mesh->data[k].p)
        if (!finite(p)) std::abort();
      if (!finite(n->elemBoxMin[k]) || !finite(n->elemBoxMax[k])) std::abort();
    }
  }
  // Each list is freed before the next step, and the second loader reads the same file again from
  // its path.
  facetMeshListFree(triangles);
  FacetQuadMeshNode* quads = facetLoadQuadMesh(path, "part", 2, 1);
  for (const FacetQuadMeshNode* n = quads; n; n = n->next) {
    if (!n->mesh || n->mesh->count <= 0 || n->mesh->count > n->mesh->capacity || !n->diagMin || !n->diagMax)
      std::abort();
    for (int32_t k = 0; k < n->mesh->count; ++k) {
      for (int c = 0; c < 4; ++c)
        if (!finite(quadFacetCorner(n->mesh->data[k], c))) std::abort();
      if (!finite(n->elemBoxMin[k]) || !finite(n->elemBoxMax[k])) std::abort();
      // The diagonal arrays hold two entries per facet, at 2k and 2k + 1: facet 3 uses entries 6
      // and 7.
      for (int i = 2 * k; i < 2 * k + 2; ++i)
        if (!std::isfinite(n->diagMin[i]) || !std::isfinite(n->diagMax[i])) std::abort();
    }
  }
  facetQuadMeshListFree(quads);
  // The fuzzer calls this function repeatedly in one process, so the reader's run state is reset
  // after both lists are gone, before the next input.
  facet3dfResetRun();
  return 0;
}
