// .3df polyhedron files: both readers (triangles and four-corner facets) and
// the mesh loaders over them, with the diagonal boxes of the facet loader.
#include <cstdint>
#include <cstdlib>

#include "datafiles/facet_3df.h"
#include "datafiles/facet_mesh.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzzWriteInput(data, size, "part.3df");
  FacetMeshNode* triangles = facetLoadTriangleMesh(path, "part", 1);
  if (triangles && (!triangles->mesh || triangles->mesh->count <= 0)) std::abort();
  facetMeshListFree(triangles);
  FacetQuadMeshNode* quads = facetLoadQuadMesh(path, "part", 2, 1);
  if (quads && (!quads->mesh || quads->mesh->count <= 0 || !quads->diagMin)) std::abort();
  facetQuadMeshListFree(quads);
  facet3dfResetRun();
  return 0;
}
