// Facet meshes loaded from .3df files: one named mesh per file, its corners
// brought into working coordinates, its elements sorted by their highest corner
// (highest first) and boxed one by one.
#pragma once

#include <cstdint>

#include "geometry/facet.h"
#include "geometry/trilist.h"
#include "geometry/vec.h"

// The TriList header over QuadFacet elements: capacity at least 2, box min
// +1e10 and max -1e10 until the first append.
struct QuadFacetList {
  int32_t count;
  int32_t capacity;
  Vec3 boxMin;
  Vec3 boxMax;
  QuadFacet* data;
};

QuadFacetList* quadFacetListCreate(int32_t capacity);
// Stores the facet and widens the box by its four corners; new count or -1.
int quadFacetListAppend(QuadFacetList* list, const QuadFacet& facet);
void quadFacetListFree(QuadFacetList* list);

constexpr int kFacetMeshName = 128;  // at most 127 characters

struct FacetMeshNode {
  TriList* mesh;
  Vec3* elemBoxMin;  // one per triangle
  Vec3* elemBoxMax;
  char name[kFacetMeshName];
  int32_t tag;
  FacetMeshNode* next;
};

struct FacetQuadMeshNode {
  QuadFacetList* mesh;
  Vec3* elemBoxMin;  // one per facet
  Vec3* elemBoxMax;
  // Per facet (u, v) minima and maxima, u = (x - y) / sqrt 2, v = (x + y) / sqrt 2;
  // only when requested, else null.
  double* diagMin;
  double* diagMax;
  char name[kFacetMeshName];
  int32_t tag;
  FacetQuadMeshNode* next;
};

// The facet scale vector, (1, 1, 1) at load and at each run start.
void facetSetScale(const Vec3& scale);
Vec3 facetScale();

// Reads a .3df file into one mesh: every corner through the inverse program
// frame, the facet scale and, when the tool frame is set, the facet mirror and
// the world-to-tool transform. Null when the file fails to read, holds no face,
// a corner is not finite in working coordinates, or memory runs out.
FacetMeshNode* facetLoadTriangleMesh(const char* path, const char* name, int32_t tag);
// The same into QuadFacets; with `withDiagonalBoxes` (and the tool frame set)
// each facet is also turned counter-clockwise in xy and gets its diagonal boxes.
FacetQuadMeshNode* facetLoadQuadMesh(const char* path, const char* name, int32_t tag, int withDiagonalBoxes);
void facetMeshListFree(FacetMeshNode* node);
void facetQuadMeshListFree(FacetQuadMeshNode* node);

// Rotates the corners cyclically (orientation kept) so the highest comes first;
// on equal heights the earlier corner stays first.
void triangleTopVertexFirst(Triangle3* triangle);
// Exchanges P1 and P3 when the facet runs clockwise in xy (judged on P0 P1 P2,
// or P1 P2 P3, or P2 P3 P0 when the earlier ones are degenerate).
void quadFacetOrientCcw(QuadFacet* facet);
// By highest corner z: 0 within 1e-5, 1 when `a` is lower, -1 otherwise.
int facetTriCompareTop(const Triangle3& a, const Triangle3& b);

// Run start: the facet scale back to (1, 1, 1).
void facetMeshResetRun();
