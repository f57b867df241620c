// Loading a surface model from an exchange-file polyhedron, an STL file or a
// binary facet file, and merging a second file into it.
//
// Every loader brings the corners into working coordinates and leaves the
// elements sorted by their highest corner, highest first, with a box per
// element and the overall box.
#include "surface/surf_model.h"

#include "datafiles/facet_bin.h"
#include "datafiles/facet_mesh.h"
#include "datafiles/kbx_record.h"
#include "datafiles/stl.h"
#include "framework/mem.h"
#include "geometry/frame.h"
#include "geometry/mirror.h"

#include <climits>
#include <cmath>
#include <cstring>

namespace {

// Fills a surface model from a polyhedron, STL or binary facet file, chosen by file name, and can
// join a second file's elements to it. surfModelLoad clears the geometry pointers and calls one
// loader per format and kind, triangles or four-corner facets. The STL and facet loaders hang
// their arrays on the model at once, bring each corner into working coordinates and end in
// finishTriangles or finishFacets, which sort first and then box, so that box i belongs to element
// i. Mirror and frame settings are read during the load and must be set before it.
constexpr int kMirrorFacetKind = 1;

// Geometry values of the loaders that no operation of the system changes: the z
// shift of a model pair.
struct LoadState {
  double pairShiftZ;
};
// At 0.0 the 1e-5 test in surfModelLoadPair is not met, so the second model keeps its heights.
const LoadState loadState = {0.0};

inline void toWorking(Vec3* p) {
  // Without a ready frame the point stays as read, so file coordinates then serve as working
  // coordinates.
  if (frameReady()) frameWorldToTool(p);
}

// Heights of two corners closer than 1e-4 both become the higher one.
inline void snapPair(Vec3* a, Vec3* b) {
  // Heights 5.00000 and 5.00006 both become 5.00006, which makes a nearly level edge exactly
  // level.
  if (std::fabs(a->z - b->z) < 1e-4) {
    double z = a->z > b->z ? a->z : b->z;
    a->z = z;
    b->z = z;
  }
}

// A triangle of a triangle model: working coordinates, z snapping, highest
// corner first.
inline void prepareTriangle(Triangle3* t) {
  // The corners are transformed before the snapping, because the frame can change which heights
  // are close to each other.
  for (Vec3& p : t->p) toWorking(&p);
  // The pairs run one after another, so a snap can carry over: heights 0, 0.00008 and 0.00016
  // become 0.00008, 0.00008, 0.00016 after the first pair and all 0.00016 after the third.
  snapPair(&t->p[0], &t->p[1]);
  snapPair(&t->p[0], &t->p[2]);
  snapPair(&t->p[1], &t->p[2]);
  // Comes after the snapping, which may have changed the heights that decide the top corner.
  triangleTopVertexFirst(t);
}

void boxOfTriangle(const Triangle3& t, Vec3* lo, Vec3* hi) {
  *lo = *hi = t.p[0];
  boxExtend(t.p[1], lo, hi);
  boxExtend(t.p[2], lo, hi);
}

void boxOfFacet(const QuadFacet& f, Vec3* lo, Vec3* hi) {
  *lo = *hi = quadFacetCorner(f, 0);
  for (int i = 1; i < 4; ++i) boxExtend(quadFacetCorner(f, i), lo, hi);
}

// The count is 64 bits wide so that a doubled facet count can be passed in unwrapped. A count out
// of range gives null, which the loaders report as out of memory.
Vec3* allocBoxes(int64_t n) {
  if (n <= 0 || n > int64_t(INT32_MAX)) return nullptr;
  return static_cast<Vec3*>(memAllocZero(size_t(n) * sizeof(Vec3)));
}

// Shrinks a box array to n entries (kept as it is when that fails).
Vec3* shrinkBoxes(Vec3* boxes, int32_t n) {
  // A size of zero is never passed to the reallocation; the array then stays as it is.
  if (n <= 0) return boxes;
  void* b = memRealloc(boxes, size_t(n) * sizeof(Vec3));
  return b ? static_cast<Vec3*>(b) : boxes;
}

// Element boxes and model box of a triangle model from its list.
void finishTriangles(SurfaceModel* model) {
  TriList* list = model->triangles;
  // The sort has to come before the boxes are filled, otherwise box i would describe another
  // triangle than element i.
  triListSortByTop(list);
  for (int32_t i = 0; i < list->count; ++i)
    boxOfTriangle(list->data[i], &model->elemBoxMin[i], &model->elemBoxMax[i]);
  model->boxMin = list->boxMin;
  model->boxMax = list->boxMax;
}

// Sorts, then fills the element boxes from elementCount, which must be set by now. The overall box
// is not touched here: loaders grow it while reading, and surfModelMerge extends it afterwards.
void finishFacets(SurfaceModel* model) {
  quadFacetSortByTop(model->elementCount, model->elements);
  for (int32_t i = 0; i < model->elementCount; ++i)
    boxOfFacet(model->elements[i], &model->elemBoxMin[i], &model->elemBoxMax[i]);
}

// Frees whatever the loader has already attached to the model and passes the code through, so a
// loader can leave at any point with a single return.
int failLoad(SurfaceModel* model, int code) {
  surfModelFreeGeometry(model);
  return code;
}

// ---- exchange-file polyhedra ----------------------------------------------------

int loadKbxTri(SurfaceModel* model, const char* file) {
  FacetMeshNode* node = facetLoadTriangleMesh(file, "POLY", 1);
  // Any failure of the mesh reader, whatever its cause, is reported as -2.
  if (!node) return -2;
  model->triangles = node->mesh;
  model->elemBoxMin = node->elemBoxMin;
  model->elemBoxMax = node->elemBoxMax;
  model->boxMin = node->mesh->boxMin;
  model->boxMax = node->mesh->boxMax;
  // The model has taken over the mesh and the box arrays without copying. The node's pointers are
  // cleared so that freeing the node does not release them too.
  node->mesh = nullptr;
  node->elemBoxMin = node->elemBoxMax = nullptr;
  facetMeshListFree(node);
  return 0;
}

int loadKbxQuad(SurfaceModel* model, const char* file) {
  FacetQuadMeshNode* node = facetLoadQuadMesh(file, "POLY", 1, 0);
  if (!node) return -2;
  QuadFacetList* mesh = node->mesh;
  model->elements = mesh->data;
  model->elementCount = mesh->count;
  model->elemBoxMin = node->elemBoxMin;
  model->elemBoxMax = node->elemBoxMax;
  model->boxMin = mesh->boxMin;
  model->boxMax = mesh->boxMax;
  // Only the facet array moves to the model; the list record around it stays with the node and is
  // released with it.
  mesh->data = nullptr;
  mesh->count = 0;
  node->elemBoxMin = node->elemBoxMax = nullptr;
  facetQuadMeshListFree(node);
  return 0;
}

// ---- STL -----------------------------------------------------------------------

// The STL triangles, or the failure code: -2 unreadable or without facets.
int readStl(const char* file, TriList** out) {
  if (!file || !*file) return -2;
  TriList* stl = stlRead(file);
  if (!stl) return -2;
  if (stl->count <= 0) {  // an STL without facets is no model
    // The list passes to the caller only with result 0, so it is released here.
    triListFree(stl);
    return -2;
  }
  *out = stl;
  return 0;
}

// Mirror (when on for facet models) and working coordinates of an STL triangle.
inline void stlToWorking(Triangle3* t) {
  // The mirror works on file coordinates and so comes before the frame; in the other order the
  // part would in general end up elsewhere.
  if (mirrorKindEnabled(kMirrorFacetKind)) mirrorTriangle(t);
  for (Vec3& p : t->p) toWorking(&p);
}

int loadStlTri(SurfaceModel* model, const char* file) {
  TriList* stl = nullptr;
  int r = readStl(file, &stl);
  // Nothing is attached to the model yet, so the code is returned without failLoad.
  if (r != 0) return r;
  int32_t n = stl->count;
  model->triangles = triListCreate(n);
  model->elemBoxMin = allocBoxes(n);
  model->elemBoxMax = allocBoxes(n);
  if (!model->triangles || !model->elemBoxMin || !model->elemBoxMax) {
    // The STL list belongs to this function and not to the model, so failLoad does not reach it
    // and each exit must free it.
    triListFree(stl);
    return failLoad(model, -1);
  }
  for (int32_t i = 0; i < n; ++i) {
    Triangle3 t = stl->data[i];
    if (mirrorKindEnabled(kMirrorFacetKind)) mirrorTriangle(&t);
    prepareTriangle(&t);
    // Corners finite in working coordinates: a huge one can overflow in the frame transform.
    int fail = !triangleIsFinite(t) ? -2 : triListAppend(model->triangles, t) < 0 ? -1 : 0;
    // The finite test is made before the append, so a bad corner never enters the list.
    if (fail) {
      triListFree(stl);
      return failLoad(model, fail);
    }
  }
  triListFree(stl);
  finishTriangles(model);
  return 0;
}

int loadStlQuad(SurfaceModel* model, const char* file) {
  TriList* stl = nullptr;
  int r = readStl(file, &stl);
  if (r != 0) return r;
  int32_t n = stl->count;
  model->elements = static_cast<QuadFacet*>(memAllocZero(size_t(n) * sizeof(QuadFacet)));
  model->elemBoxMin = allocBoxes(n);
  model->elemBoxMax = allocBoxes(n);
  if (!model->elements || !model->elemBoxMin || !model->elemBoxMax) {
    triListFree(stl);
    return failLoad(model, -1);
  }
  for (int32_t i = 0; i < n; ++i) {
    Triangle3 t = stl->data[i];
    // Unlike the triangle path, this one does not snap close heights.
    stlToWorking(&t);
    if (!triangleIsFinite(t)) {
      triListFree(stl);
      return failLoad(model, -2);
    }
    triangleTopVertexFirst(&t);
    QuadFacet f = quadFacetFromTriangle(t, 0);
    // The count grows with each stored facet and equals n when finishFacets reads it.
    model->elements[model->elementCount++] = f;
    // The overall box starts as a single point of the first facet, so values left in the model
    // from before do not widen it.
    if (i == 0) model->boxMin = model->boxMax = t.p[0];
    for (int k = 0; k < 4; ++k) boxExtend(quadFacetCorner(f, k), &model->boxMin, &model->boxMax);
  }
  triListFree(stl);
  finishFacets(model);
  return 0;
}

// ---- binary facet files ------------------------------------------------------------

// One open binary facet file of either format.
struct FacetFile {
  int format = 0;
  // Set only after a successful open, so close does nothing on a file that was never opened.
  bool open = false;
  int32_t count = 0;

  // -2 name, version or open failure; -4 unknown format, header or zero records.
  int start(const char* file) {
    if (!file || !*file) return -2;
    double version;
    if (facetBinReadVersion(file, &version) != 1) return -2;
    // Range first: converting a float outside int's range (or NaN) is undefined.
    if (!(version >= 1.0 && version < 3.0)) return -4;
    // The fraction is cut off: 1.0 up to just below 2 is format 1, and 2.7 is format 2.
    format = int(version);
    unsigned char header[kFacetBinHeader2];
    if (format == 1) {
      if (facetBinOpen(file, kFacetBinRead) != 1) return -2;
      // Set before the header is read, so that a bad header still leads to the file being closed.
      open = true;
      if (facetBinReadHeader(1, header) != 0) return -4;
    } else {
      if (facetBin2Open(file, kFacetBinRead) != 1) return -2;
      open = true;
      if (facetBin2ReadHeader(1, header) != 0) return -4;
    }
    // The header readers have checked the count against the file's size.
    count = facetBinHeaderCount(header);
    if (count <= 0) return -4;
    return 0;
  }
  bool read(QuadFacet* f) {
    return (format == 1 ? facetBinReadRecord(1, f) : facetBin2ReadRecord(1, f)) == 0;
  }
  void close() {
    if (!open) return;
    if (format == 1)
      facetBinClose(1);
    else
      facetBin2Close(1);
    open = false;
  }
  // Closes the file on the early failure returns of the loaders as well.
  ~FacetFile() { close(); }
};

inline void facetToWorking(QuadFacet* f) {
  // The whole facet is mirrored first; then each corner is fetched, transformed and written back.
  if (mirrorKindEnabled(kMirrorFacetKind)) mirrorTriangle(f);
  for (int i = 0; i < 4; ++i) {
    Vec3 p = quadFacetCorner(*f, i);
    toWorking(&p);
    quadFacetSetCorner(f, i, p);
  }
}

int loadFacetTri(SurfaceModel* model, const char* file) {
  FacetFile in;
  int r = in.start(file);
  if (r != 0) return failLoad(model, r);
  // A facet yields up to two triangles. With 1,500,000,000 facets the room would be 3,000,000,000,
  // beyond a 32-bit count, and the file is refused with -4.
  int64_t room = 2 * int64_t(in.count);
  if (room > INT32_MAX) return failLoad(model, -4);
  model->triangles = triListCreate(int32_t(room));
  model->elemBoxMin = allocBoxes(room);
  model->elemBoxMax = allocBoxes(room);
  if (!model->triangles || !model->elemBoxMin || !model->elemBoxMax) return failLoad(model, -1);
  for (int32_t i = 0; i < in.count; ++i) {
    QuadFacet f;
    if (!in.read(&f)) return failLoad(model, -4);
    if (mirrorKindEnabled(kMirrorFacetKind)) mirrorTriangle(&f);
    // A nonzero result means that the first three corners cover the facet, so the second triangle
    // is left out below.
    int repeated = quadFacetRepeatToLast(&f);
    Triangle3 t{{quadFacetCorner(f, 0), quadFacetCorner(f, 1), quadFacetCorner(f, 2)}};
    prepareTriangle(&t);
    if (!triangleIsFinite(t)) return failLoad(model, -4);
    if (triListAppend(model->triangles, t) < 0) return failLoad(model, -1);
    if (!repeated) {
      // The facet is split along the diagonal from corner 0 to corner 2. Here f still holds
      // untransformed corners, since prepareTriangle changed only the copy t, so u needs its own
      // preparation.
      Triangle3 u{{quadFacetCorner(f, 0), quadFacetCorner(f, 2), quadFacetCorner(f, 3)}};
      prepareTriangle(&u);
      if (!triangleIsFinite(u)) return failLoad(model, -4);
      if (triListAppend(model->triangles, u) < 0) return failLoad(model, -1);
    }
  }
  in.close();
  finishTriangles(model);
  // The arrays had room for two triangles per facet. With 1000 facets of which 400 were split,
  // 1400 of the 2000 entries are in use and the rest is given back.
  model->elemBoxMin = shrinkBoxes(model->elemBoxMin, model->triangles->count);
  model->elemBoxMax = shrinkBoxes(model->elemBoxMax, model->triangles->count);
  return 0;
}

int loadFacetQuad(SurfaceModel* model, const char* file) {
  FacetFile in;
  int r = in.start(file);
  if (r != 0) return failLoad(model, r);
  model->elements = static_cast<QuadFacet*>(memAllocZero(size_t(in.count) * sizeof(QuadFacet)));
  model->elemBoxMin = allocBoxes(in.count);
  model->elemBoxMax = allocBoxes(in.count);
  if (!model->elements || !model->elemBoxMin || !model->elemBoxMax) return failLoad(model, -1);
  for (int32_t i = 0; i < in.count; ++i) {
    QuadFacet f;
    if (!in.read(&f)) return failLoad(model, -4);
    facetToWorking(&f);
    if (!quadFacetIsFinite(f)) return failLoad(model, -4);
    model->elements[i] = f;
    if (i == 0) model->boxMin = model->boxMax = quadFacetCorner(f, 0);
    for (int k = 0; k < 4; ++k) boxExtend(quadFacetCorner(f, k), &model->boxMin, &model->boxMax);
  }
  in.close();
  // Set only once every record has been read; finishFacets sorts and boxes this many elements.
  model->elementCount = in.count;
  finishFacets(model);
  return 0;
}

}  // namespace

int surfModelLoad(SurfaceModel* model, const char* fileName) {
  // The old pointers are dropped, not freed, so the caller must release any geometry the model
  // owns before loading.
  model->elemBoxMin = nullptr;
  model->elemBoxMax = nullptr;
  model->grid = nullptr;
  model->tree = nullptr;
  const bool tri = model->kind == kSurfKindTriangles;
  if (tri) {
    model->triangles = nullptr;
  } else {
    model->elements = nullptr;
    model->elementCount = 0;
  }
  model->subModels = nullptr;
  int r;
  // A name with neither known extension is read as a binary facet file, whose version check then
  // decides.
  if (fileName && kbxHasExtension(fileName))
    r = tri ? loadKbxTri(model, fileName) : loadKbxQuad(model, fileName);
  else if (stlHasExtension(fileName))
    r = tri ? loadStlTri(model, fileName) : loadStlQuad(model, fileName);
  else
    r = tri ? loadFacetTri(model, fileName) : loadFacetQuad(model, fileName);
  model->subModels = nullptr;
  // Catches a polyhedron file that was read but gave no elements; the other loaders refuse an
  // empty file themselves.
  if (r == 0 && surfModelCount(model) <= 0) r = failLoad(model, -2);
  return r;
}

// Moves the corners only. Element boxes, grid and tree keep the old heights, so the caller has to
// rebuild them; surfModelLoadPair shifts before the merge, which fills the element boxes anew.
void surfModelShiftZ(double dz, SurfaceModel* model) {
  if (model->kind == kSurfKindTriangles) {
    if (!model->triangles) return;
    for (int32_t i = 0; i < model->triangles->count; ++i)
      for (Vec3& p : model->triangles->data[i].p) p.z += dz;
    return;
  }
  for (int32_t i = 0; i < model->elementCount; ++i)
    for (int k = 0; k < 4; ++k) {
      Vec3 p = quadFacetCorner(model->elements[i], k);
      p.z += dz;
      quadFacetSetCorner(&model->elements[i], k, p);
    }
}

int surfModelMerge(SurfaceModel* model, const SurfaceModel* other) {
  const bool tri = model->kind == kSurfKindTriangles;
  // Only triangle against non-triangle matters, so two element models with different kind numbers
  // can still be merged.
  if (tri != (other->kind == kSurfKindTriangles)) return -1;
  int32_t m = surfModelCount(model), k = surfModelCount(other);
  if (k <= 0) return 0;
  // Added in 64 bits, so that 2,000,000,000 + 500,000,000 is seen as too large instead of
  // wrapping.
  int64_t total = int64_t(m) + k;
  if (total > INT32_MAX) return -1;
  if (tri) {
    TriList* list = triListCreate(int32_t(total));
    if (!list) return -1;
    for (int32_t i = 0; i < m; ++i) triListAppend(list, model->triangles->data[i]);
    // The old list is freed only after its triangles are in the new one; a failed creation above
    // leaves the model unchanged.
    triListFree(model->triangles);
    model->triangles = list;
  } else {
    void* e = memRealloc(model->elements, size_t(total) * sizeof(QuadFacet));
    if (!e) return -1;
    // Each grown block is stored at once, because the old address may no longer be valid. If a
    // later step fails, the model still owns every block and can be freed normally.
    model->elements = static_cast<QuadFacet*>(e);
  }
  void* lo = memRealloc(model->elemBoxMin, size_t(total) * sizeof(Vec3));
  if (!lo) return -1;
  model->elemBoxMin = static_cast<Vec3*>(lo);
  void* hi = memRealloc(model->elemBoxMax, size_t(total) * sizeof(Vec3));
  if (!hi) return -1;
  model->elemBoxMax = static_cast<Vec3*>(hi);
  if (tri) {
    for (int32_t i = 0; i < k; ++i)
      if (triListAppend(model->triangles, other->triangles->data[i]) < 0) return -1;
    finishTriangles(model);
  } else {
    // The facets are copied, so the other model keeps its own array and is freed separately.
    std::memcpy(model->elements + m, other->elements, size_t(k) * sizeof(QuadFacet));
    model->elementCount = int32_t(total);
    finishFacets(model);
    // finishFacets leaves the overall box alone, so the two extreme corners of the other model's
    // box extend it here.
    boxExtend(other->boxMin, &model->boxMin, &model->boxMax);
    boxExtend(other->boxMax, &model->boxMin, &model->boxMax);
  }
  return 0;
}

int surfModelLoadPair(SurfaceModel* model, const char* first, const char* second) {
  // The copy gives the second load the same kind and settings as the first.
  SurfaceModel* copy = surfModelCopy(model);
  if (!copy) return -1;
  surfModelFreeNodes(copy);  // the copy's geometry comes from the second file alone
  int r = surfModelLoad(model, first);
  // A failure of the first file fails the pair; a failure of the second still returns 0, so the
  // caller cannot tell from the result that it was left out.
  if (r != 0) {
    surfModelFree(copy);
    return r;
  }
  r = surfModelLoad(copy, second);
  if (r == 0 && std::fabs(loadState.pairShiftZ) >= 1e-5) surfModelShiftZ(loadState.pairShiftZ, copy);
  if (r != 0) {  // the model stands with the first file alone
    surfModelFree(copy);
    return 0;
  }
  int merged = surfModelMerge(model, copy);
  surfModelFreeGeometry(copy);
  surfModelFree(copy);
  if (merged != 0) {
    // A failed merge can leave partly grown arrays, so the first file's geometry is given up too.
    surfModelFreeGeometry(model);
    return -1;
  }
  return 0;
}
