/*
 * Builds and owns the one module-wide collision model of a tool assembly: obstacle meshes,
 * revolved part meshes with their solids, a reduced copy of the part for the tool test, and
 * per-thread working slots. A set-up first frees the previous model, then turns dimensions or
 * contour files into profiles, enlarges them by clearances where it takes any, meshes them and
 * finally wraps the meshes in collision objects. The setters store values that a later set-up
 * reads, so they have to be called before it. Queries and slot lookups read the finished model,
 * and a failed set-up leaves its partial model for the next free.
 */
#include "collision/tool_asm.h"

#include "collision/colldet.h"
#include "collision/tool_asm_solid.h"
#include "collision/tool_holder_dims.h"
#include "collision/trace.h"
#include "flank/path_settings.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "geometry/contour_file.h"
#include "geometry/growlist.h"
#include "geometry/mat4.h"
#include "geometry/rot_profile.h"
#include "geometry/trilist.h"
#include "platform/file.h"
#include "surface/bucket_grid.h"
#include "surface/surf_model.h"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr int kMsgLevel = 9;
constexpr int kTraceLevel = 3;
// The shank piece of the full set-up also reports a failed offset under this number; it has none
// of its own.
constexpr int kMsgHolderOffset = 777;
constexpr int kMsgExtensionOffset = 778;
constexpr int kMsgHeadOffset = 779;
constexpr int kMsgMissingMesh = 5200;
// Lengths below this count as zero or not given, and diameters closer than this count as equal.
constexpr double kTol = 1e-5;

// Everything starts at zero or null except these three values. Both program load and
// toolAsmResetRun go through here, so a field with another starting value has to be set in this
// function to survive a reset.
ToolAsmModel loadValues() {
  ToolAsmModel m{};
  m.partTestValid = 1;
  m.partCheck = 1;
  m.code3Tolerance = 0.01;
  return m;
}

// Shared by all threads without a lock: set-ups, setters and toolAsmFree must not run while other
// threads read it. The parts a thread may change on its own are in its slot of the thread table.
ToolAsmModel asmModel = loadValues();

const char kNoName[] = "";

bool emptyName(const char* name) { return !name || name[0] == '\0'; }

// Written so that a NaN tolerance fails the comparison and becomes the minimum as well.
double floorTolerance(double t) { return t >= kToolAsmMinTolerance ? t : kToolAsmMinTolerance; }

// Returns -1 so that a caller can trace and fail in one return statement. Nothing is released
// here; what is already stored in asmModel waits for toolAsmFree.
int failAlloc(const char* what) {
  msgTraceInt(kTraceLevel, what, 0);
  return -1;
}

// ---- meshes of surface models ---------------------------------------------------

// One model or further model as the mesher reads it.
struct ElementSet {
  // Selects which of the two arrays below is read: triangles for kSurfKindTriangles, elements for
  // other kinds. The set only borrows its pointers.
  int32_t kind;
  const TriList* triangles;
  const QuadFacet* elements;
  int32_t count;
  const BucketGrid* grid;
};

// Meshes hold single precision, so the narrowing happens here, after the geometry has been worked
// out in double.
Triangle3F toFloat(const Vec3& a, const Vec3& b, const Vec3& c) {
  Triangle3F t;
  const Vec3* p[3] = {&a, &b, &c};
  for (int i = 0; i < 3; ++i) t.p[i] = Vec3F{float(p[i]->x), float(p[i]->y), float(p[i]->z)};
  return t;
}

// A facet's two triangles (c0, c1, c2) and (c0, c2, c3); 1, or -1 when an
// append fails.
int toolAsmMeshQuadFacet(const QuadFacet& f, TriListF* mesh) {
  // Both triangles share the diagonal from c0 to c2 and keep the corner order of the facet, so
  // they face the same way.
  const Vec3 c0 = quadFacetCorner(f, 0), c1 = quadFacetCorner(f, 1);
  const Vec3 c2 = quadFacetCorner(f, 2), c3 = quadFacetCorner(f, 3);
  if (triListFAppend(mesh, toFloat(c0, c1, c2)) < 0) return -1;
  return triListFAppend(mesh, toFloat(c0, c2, c3)) < 0 ? -1 : 1;
}

int toolAsmMeshTriangle(const Triangle3& t, TriListF* mesh) {
  return triListFAppend(mesh, toFloat(t.p[0], t.p[1], t.p[2])) < 0 ? -1 : 1;
}

int meshElement(const ElementSet& set, int32_t i, TriListF* mesh) {
  return set.kind == kSurfKindTriangles ? toolAsmMeshTriangle(set.triangles->data[i], mesh)
                                        : toolAsmMeshQuadFacet(set.elements[i], mesh);
}

// Every element of the set, or with a grid every element it lists, once, in
// grid order (columns, then rows, then cell order). 1, or -1 when an append
// fails.
int meshElementSet(const ElementSet& set, TriListF* mesh) {
  if (set.count <= 0) return 1;
  unsigned char* seen = set.grid ? static_cast<unsigned char*>(memAllocZero(size_t(set.count))) : nullptr;
  // Reached without a grid, and also when the marker array cannot be allocated. Plain array order
  // then replaces grid order, so low memory changes the order of the mesh but does not fail it.
  if (!seen) {
    for (int32_t i = 0; i < set.count; ++i)
      if (meshElement(set, i, mesh) < 0) return -1;
    return 1;
  }
  const BucketGrid* g = set.grid;
  int result = 1;
  for (int32_t c = 0; c < g->columns && result > 0; ++c)
    for (int32_t r = 0; r < g->rows && result > 0; ++r) {
      const BucketCell& cell = g->cellRows[r][c];
      for (int32_t k = 0; k < cell.count && result > 0; ++k) {
        const int32_t i = cell.indices[k];
        // An element that reaches over several cells can be listed in each of them; the marker
        // lets it into the mesh once. Indices outside the set are skipped before they are used to
        // address the marker.
        if (i < 0 || i >= set.count || seen[i]) continue;
        seen[i] = 1;
        result = meshElement(set, i, mesh);
      }
    }
  memFree(seen);
  return result;
}

ElementSet elementsOf(int32_t kind, const TriList* triangles, const QuadFacet* elements, int32_t elementCount,
                      const BucketGrid* grid) {
  ElementSet set{kind, triangles, elements, 0, grid};
  // An absent array leaves the count at 0, which meshElementSet takes as nothing to do and not as
  // a failure.
  const bool present = kind == kSurfKindTriangles ? triangles != nullptr : elements != nullptr;
  if (present) set.count = surfModelCount(kind, triangles, elementCount);
  return set;
}

// The model's and its further models' elements in a list of `capacity`.
TriListF* meshModel(const SurfaceModel* model, int64_t capacity) {
  // Tested before the capacity is narrowed to 32 bits below.
  if (capacity > kToolAsmMaxMeshTriangles) {
    msgTraceValue(kTraceLevel, "* tool assembly: %.0lf elements too many for a collision mesh", double(capacity));
    return nullptr;
  }
  TriListF* mesh = triListFCreate(int32_t(capacity));
  if (!mesh) return nullptr;
  int result = meshElementSet(
      elementsOf(model->kind, model->triangles, model->elements, model->elementCount, model->grid), mesh);
  for (const SurfaceSubModel* s = model->subModels; s && result > 0; s = s->next)
    result = meshElementSet(elementsOf(s->kind, s->triangles, s->elements, s->elementCount, s->grid), mesh);
  // The count is tested again because the capacity is the caller's estimate, which
  // toolAsmMeshFromFile makes without the further models.
  if (result < 0 || mesh->count > kToolAsmMaxMeshTriangles) {
    triListFFree(mesh);
    return nullptr;
  }
  return mesh;
}

// ---- building blocks of the set-ups ------------------------------------------------

// The obstacle mesh of a named file; no name: none. A named file that is
// missing or does not load fails with message 5200 and its name.
int loadObstacle(const char* name, int index) {
  if (emptyName(name)) return 1;
  // Passes toolRadius on to the loader, so a set-up has to store the radius before it loads
  // obstacles. The slot is null at this point because the set-up has called toolAsmFree, which
  // makes the test on the next line a test of this load.
  if (toolAsmFileExists(name)) asmModel.obstacleMesh[index] = toolAsmMeshFromFile(name, 0.0, asmModel.toolRadius);
  if (asmModel.obstacleMesh[index]) return 1;
  msgSendText(kMsgLevel, kMsgMissingMesh, "* Error: Missing Polymesh file %s", name);
  return -1;
}

// The profile of a named contour; no file name, or a readable file without
// that contour: no profile (the part is not modelled). A file that cannot be
// read fails with message 5200 and its name.
int contourProfile(const char* fileName, const char* name, double tolerance, double startHeight, RotProfile** out) {
  *out = nullptr;
  if (emptyName(fileName)) return 1;
  int status = -1;
  *out = profFromContourFile(fileName, name, tolerance, startHeight, kProfHolder, &status);
  // Success includes a null profile. meshPart then makes no mesh, and lastEndZ hands on the height
  // the missing part would have started at.
  if (status >= 0) return 1;
  if (status == -1)
    msgSendText(kMsgLevel, kMsgMissingMesh, "* Error: Missing Polymesh file %s", fileName);
  else
    msgTraceInt(kTraceLevel, "* tool assembly: contour beyond range or out of memory", 0);
  return -1;
}

// An offset of a part's profile; a failure sends the part's message (once per
// part) and fails the set-up, which goes on.
void offsetPart(RotProfile* profile, double d, int message, int* result, bool* sent) {
  // Since the set-up goes on after a failed offset, it can return -1 with a completely built
  // model. The sent flag is shared by the two offsets a part may get, so one part gives one
  // message.
  if (profOffset(profile, d) >= 0) return;
  if (!*sent) msgSendValue(kMsgLevel, message, "* Error computing offset", 0.0);
  *sent = true;
  *result = -1;
}

// Stacks the parts: in a profile x is the radius and y the height, so y2 of the last segment is
// where the next part begins. An absent or empty profile passes the given height through.
double lastEndZ(const RotProfile* profile, double otherwise) {
  return profile && profile->count > 0 ? profile->segments[profile->count - 1].y2 : otherwise;
}

// Meshes the profile as the part, with its solid where the mesh is not
// empty; then frees the profile. 1, or -1 when either cannot be made.
int meshWithSolid(RotProfile* profile, double tolerance, int part) {
  // Mesh and solid are stored in the model at once, so after a failure toolAsmFree releases them;
  // the profile is freed here on success and on failure.
  asmModel.partMesh[part] = toolAsmMeshProfile(profile, tolerance);
  if (asmModel.partMesh[part] && asmModel.partMesh[part]->count > 0)
    asmModel.partSolid[part] = asmSolidCreate(profile, tolerance);
  profFree(profile);
  const TriListF* mesh = asmModel.partMesh[part];
  return mesh && (mesh->count == 0 || asmModel.partSolid[part]) ? 1 : -1;
}

// Widens the cone angle (when asked), takes the extents of a non-empty
// profile and meshes it as the part; then frees the profile. 1, or -1 when
// the mesh cannot be made. No profile: nothing.
int meshPart(RotProfile* profile, double tolerance, int part, bool widenCone) {
  if (!profile) return 1;
  // The angle only grows here. The set-ups start it from the dimensions, so the result is the
  // widest of that and the profiles meshed with widenCone.
  if (widenCone) asmModel.coneAngle = std::max(asmModel.coneAngle, profMaxConeAngle(profile));
  if (profile->count > 0) {
    // Each non-empty part overwrites the extents, so the last one meshed decides them. In the
    // set-ups that is the head when there is one, with its offset and shift already included.
    asmModel.extentRadius = profile->maxR;
    asmModel.extentHeight = profile->maxZ;
  }
  return meshWithSolid(profile, tolerance, part);
}

// The holder outline of the dimensions (with the extra part's outline below
// it when that mode is on); null when memory runs out.
RotProfile* holderProfileFromDims(const ToolHolderDims& dims) {
  RotProfile* profile = profHolderFromDims(dims);
  // The holder set-up calls profHolderFromDims directly, so the extra part reaches only
  // toolAsmSetupTool and toolAsmMeshHolderFromDims.
  if (profile && asmModel.extraPartMode != 0) profile = profPrependTool(profile, dims, asmModel.extraPartAxial);
  return profile;
}

// An object over a non-empty mesh; an empty or missing mesh gives none (that
// part is not tested). -1 when a non-empty mesh gets no object.
int makeObject(TriListF* mesh, CollDetObject** out) {
  *out = nullptr;
  if (!mesh || mesh->count < 1) return 1;
  *out = collDetCreate(mesh);
  return *out ? 1 : -1;
}

// The shared obstacle objects, the thread table and in every slot one object
// per part mesh.
int buildObjects() {
  // Has to run after all meshes are stored, because a mesh added later would get no object.
  // Obstacle objects exist once for all threads, while each slot gets its own part objects so that
  // threads do not share them.
  for (int i = 0; i < kObstCount; ++i)
    if (makeObject(asmModel.obstacleMesh[i], &asmModel.obstacle[i]) < 0)
      return failAlloc("* tool assembly: obstacle object not built");
  // The maximum team size at this moment fixes the number of slots. toolAsmTeamSize later keeps
  // teams within it, even if the thread setting has been raised since.
  asmModel.threads = toolAsmThreadTableCreate(omp_get_max_threads());
  if (!asmModel.threads) return failAlloc("* tool assembly: thread table not built");
  for (int32_t s = 0; s < asmModel.threads->count; ++s)
    for (int p = 0; p < kAsmPartCount; ++p)
      if (makeObject(asmModel.partMesh[p], &asmModel.threads->slots[s].objects[p]) < 0)
        return failAlloc("* tool assembly: part object not built");
  return 1;
}

// The kind decides which length the test uses, where the taper values come from, and whether the
// further models take over the main tool.
enum class PartTestKind { kPartOnly, kHolder, kFull };

// The tool-against-part test on a copy of the part model.
int preparePartTest(SurfaceModel* part, const ToolHolderDims& d, PartTestKind kind) {
  // L is the tool length the grid has to cover. Outside the part-only kind the tip length replaces
  // the stick-out only when the shaft is wider than the cutter: with toolRadius 5, tip 20 and
  // stick-out 60, a shaft of 12 gives L = 20 and a shaft of 10 gives 60.
  const double A = part->stockAllowance;
  double L = d.stickOut;
  if (kind == PartTestKind::kPartOnly) {
    if (std::fabs(d.tipLength) >= kTol) L = d.tipLength;
  } else if (std::fabs(d.tipLength) >= kTol && 2.0 * asmModel.toolRadius < d.shaftDiameter - kTol) {
    L = d.tipLength;
  }
  if (!surfModelIsEmpty(part)) {
    // Built over the part itself with the current maxTilt. The holder and full set-ups do not set
    // that tilt, so it must come from toolAsmSetMaxTilt beforehand. An empty part gets no grid but
    // is still copied.
    asmModel.partTestGrid = surfModelGridForCone(part, L, asmModel.maxTilt);
    if (!asmModel.partTestGrid) return failAlloc("* tool assembly: part-test grid not built");
  }
  asmModel.partTest = surfModelCopy(part);
  if (!asmModel.partTest) return failAlloc("* tool assembly: part-test model not built");
  // The tool is copied by value into each further model before the radius of the test model is
  // changed below.
  if (kind == PartTestKind::kFull && asmModel.partTest->tool)
    for (SurfaceSubModel* s = asmModel.partTest->subModels; s; s = s->next) s->tool = *asmModel.partTest->tool;
  // The status is stored, not tested: a failure here does not fail the set-up, and users of the
  // test model have to look at partTestValid.
  asmModel.partTestValid = surfModelAddRadius(asmModel.partTest, -A);
  asmModel.partTestLength = L;
  // The grid keeps the shorter L while the stored length goes back to the stick-out: in the
  // example of 20 and 60, the grid is built for 20 and partTestLength becomes 60.
  if (kind == PartTestKind::kFull && L < d.stickOut) asmModel.partTestLength = d.stickOut;

  const ToolShape* tool = part->tool;
  if (tool && tool->taperOn) {
    // The part-only set-up takes the cutter from the tool and the taper from
    // the dimensions, the others the other way round (the same values).
    const bool own = kind == PartTestKind::kPartOnly;
    const int16_t type = own ? tool->type : d.type;
    const double R = own ? tool->radius : d.radius;
    const double r = own ? tool->cornerRadius : d.cornerRadius;
    const double angle = (own ? d.taperAngle : tool->taperAngle) * kPi / 180.0;
    const double height = own ? d.tipLength : tool->taperHeight;
    // t is the edge rounding left after the allowance, and the cone starts where it touches that
    // rounding, with heights counted from the rounding's centre. A torus with R = 5, r = 2, A = 0
    // and 30 degrees has t = 2, so the cone starts at height -1 with radius 3 + 1.732 = 4.732; at
    // height 10 its radius is 0.577 * 11 + 4.732, about 11.08. Other cutter types have t = 0 and
    // start at height 0 with radius R.
    const double t = type == kToolBall ? R - A : type == kToolTorus ? r - A : 0.0;
    asmModel.coneStartZ = -t * std::sin(angle);
    asmModel.coneEndZ = height;
    asmModel.coneStartRadius = (R - t) + t * std::cos(angle);
    asmModel.coneEndRadius = std::tan(angle) * (asmModel.coneEndZ - asmModel.coneStartZ) + asmModel.coneStartRadius;
  }
  return 1;
}

}  // namespace

// ---- setters and queries ------------------------------------------------------------

void toolAsmSetExtraPart(int32_t mode, double axialValue, double code3Tolerance) {
  // Like the other stored settings, these survive toolAsmFree and so hold for every later set-up
  // until toolAsmResetRun.
  asmModel.extraPartMode = mode;
  asmModel.extraPartAxial = axialValue;
  asmModel.code3Tolerance = code3Tolerance;
}

// The part-only and tool set-ups overwrite this with their own tilt.
void toolAsmSetMaxTilt(double angle) { asmModel.maxTilt = angle; }

// Read by the holder set-up alone. A value below 1e-5 in size means not given, and the tolerance
// derived from the clearance is used.
void toolAsmSetMeshTol(double holderTolerance, double headTolerance) {
  asmModel.holderMeshTol = holderTolerance;
  asmModel.headMeshTol = headTolerance;
}

// Consulted by the holder set-up; the full set-up goes by the thickShaft of the dimensions
// instead.
void toolAsmSetThickShaft(int32_t flag) { asmModel.thickShaft = flag; }

// Returns the former value so that a caller can switch the check for a while and put it back.
int32_t toolAsmSetPartCheck(int32_t on) {
  const int32_t previous = asmModel.partCheck;
  asmModel.partCheck = on;
  return previous;
}

void toolAsmSetAltObstacle(int32_t choice) {
  // Without an alternative model the choice is dropped, not remembered for later.
  if (asmModel.altModel) asmModel.altObstacle = choice;
}

// Returns the new value, unlike toolAsmSetPartCheck, so it cannot be used to restore the old one.
int32_t toolAsmSetContactCheck(int32_t on) {
  asmModel.contactCheck = on;
  return on;
}

double* toolAsmGetExtent(double* height, double* radius) {
  *height = asmModel.extentHeight;
  *radius = asmModel.extentRadius;
  return height;
}

// The view stays valid, but the pointers inside it end with the next toolAsmFree, and every set-up
// that rebuilds the model calls that.
const ToolAsmModel* toolAsmModel() { return &asmModel; }

// ---- slots ----------------------------------------------------------------------------

int toolAsmSlotIndex() {
  // Teams of one thread are skipped, and the outermost real team gives the slot. Thread 2 of an
  // outer team of 4 has slot 2; if it opens an inner team, that team's thread 0 keeps slot 2 and
  // its other threads get -1, because they would share the slot with thread 0. Serial code gets
  // slot 0.
  const int level = omp_get_level();
  int index = 0;
  bool outer = false;
  for (int l = 1; l <= level; ++l) {
    if (omp_get_team_size(l) <= 1) continue;
    const int t = omp_get_ancestor_thread_num(l);
    if (!outer) {
      index = t;
      outer = true;
    } else if (t != 0) {
      return -1;
    }
  }
  return index;
}

ToolAsmSlot* toolAsmSlotAt(int index) {
  const ToolAsmThreadTable* table = asmModel.threads;
  // Also catches the -1 of toolAsmSlotIndex, so a thread without a slot receives null and callers
  // have to test for it.
  if (!table || index < 0 || index >= table->count) {
    msgTraceInt(kTraceLevel, "* tool assembly: no slot for thread %ld", index);
    return nullptr;
  }
  return &table->slots[index];
}

ToolAsmSlot* toolAsmSlotCurrent() { return toolAsmSlotAt(toolAsmSlotIndex()); }

int toolAsmTeamSize(int wanted) {
  // Inside a running team the answer is 1, since the extra threads of a nested team would have no
  // slot. Otherwise the wish is held between 1 and the number of slots: 16 wanted with 8 slots
  // gives 8, and 0 gives 1.
  if (omp_in_parallel()) return 1;
  const int slots = asmModel.threads ? asmModel.threads->count : 1;
  return std::max(1, std::min(wanted, slots));
}

// ---- meshing ----------------------------------------------------------------------------

int64_t toolAsmSegmentSectors(const RotProfile* profile, int32_t i, double tolerance) {
  const Segment2& s = profile->segments[i];
  // Tool segments keep their own tolerance whatever the caller asks for. The larger end radius
  // decides, because there the chords of the polygon lie farthest from the circle.
  const double t = profile->codes[i] == kProfTool ? asmModel.code3Tolerance : floorTolerance(tolerance);
  return toolAsmSectors(std::max(std::fabs(s.x1), std::fabs(s.x2)), t);
}

int64_t toolAsmSectors(double r, double t) {
  t = floorTolerance(t);
  r = std::fabs(r);
  // a is half the sector angle at which a chord lies t inside the circle, from r (1 - cos a) = t.
  // The full turn divided by 2a is cut to a whole number and one is added, so the tolerance is
  // kept: r = 10 and t = 0.1 give a = 0.1415, a quotient of 22.2 and 23 sectors.
  const double a = mathAcosClamped((r - t) / r);
  const double n = 1.0 - std::trunc(-2.0 * kPi / (2.0 * a));
  // Negated so that NaN, and the infinity of a zero angle, also end at the maximum instead of
  // reaching the integer conversion.
  if (!(n < double(kToolAsmMaxSectors))) return kToolAsmMaxSectors;
  return int64_t(n);
}

TriListF* toolAsmMeshProfile(const RotProfile* profile, double tolerance) {
  const double tol = floorTolerance(tolerance);
  const int32_t count = profile ? profile->count : 0;
  // A missing, empty or practically flat profile gives an empty mesh; null is kept for failure,
  // and callers rely on the difference.
  if (count <= 0 || profile->minZ + kTol > profile->maxZ) return triListFCreate(0);
  double rmax = 0.0;
  int64_t total = 0;
  for (int32_t i = 0; i < count; ++i) {
    const Segment2& s = profile->segments[i];
    rmax = std::max(rmax, std::fabs(s.x2));
    // Counts exactly what the loop below appends, two triangles per sector, in 64 bits so that the
    // limit can be tested before anything is allocated.
    total += 2 * toolAsmSegmentSectors(profile, i, tol);
  }
  if (total > kToolAsmMaxMeshTriangles) {
    msgTraceValue(kTraceLevel, "* tool assembly: %.0lf triangles too many for a revolved profile", double(total));
    return nullptr;
  }
  const int64_t capacity = std::min<int64_t>(int64_t(count) * toolAsmSectors(rmax, tol) * 2, kToolAsmMaxMeshTriangles);
  TriListF* mesh = triListFCreate(int32_t(capacity));
  if (!mesh) return nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const Segment2& s = profile->segments[i];
    const int64_t n = toolAsmSegmentSectors(profile, i, tol);
    Mat4 R;
    mat4Rotation(kRotAboutZ, 2.0 * kPi / double(n), &R);
    // The segment is turned one sector at a time, each step starting from the last result. The sum
    // stays in double and only the stored corners are narrowed, so rounding does not build up in
    // single precision.
    Vec3 q{s.x1, 0.0, s.y1}, e{s.x2, 0.0, s.y2};
    for (int64_t k = 0; k < n; ++k) {
      Vec3 q2, e2;
      mat4ApplyPoint(q, R, &q2);
      mat4ApplyPoint(e, R, &e2);
      // The two triangles share the edge from e to q2. Where a segment end lies on the axis its
      // point does not move, and one of the two has no area; it is stored all the same, which
      // keeps the count above right.
      if (triListFAppend(mesh, toFloat(q, e, q2)) < 0 || triListFAppend(mesh, toFloat(q2, e, e2)) < 0) {
        triListFFree(mesh);
        return nullptr;
      }
      q = q2;
      e = e2;
    }
  }
  return mesh;
}

TriListF* toolAsmMeshHolderFromDims(const ToolHolderDims& dims, double tolerance) {
  RotProfile* profile = holderProfileFromDims(dims);
  if (!profile) return nullptr;
  TriListF* mesh = toolAsmMeshProfile(profile, tolerance);
  profFree(profile);
  return mesh;
}

TriListF* toolAsmMeshHeadFromDims(const ToolHolderDims& dims, double tolerance) {
  RotProfile* profile = profHeadFromDims(dims);
  if (!profile) return nullptr;
  TriListF* mesh = toolAsmMeshProfile(profile, tolerance);
  profFree(profile);
  return mesh;
}

// The sum is 64 bits wide so that meshModel can refuse a total beyond the range of a list.
int64_t toolAsmModelElementCount(const SurfaceModel* model) {
  int64_t n = surfModelCount(model);
  for (const SurfaceSubModel* s = model->subModels; s; s = s->next)
    n += surfModelCount(s->kind, s->triangles, s->elementCount);
  return n;
}

TriListF* toolAsmMeshFromModel(const SurfaceModel* model) {
  const int64_t n = toolAsmModelElementCount(model);
  // A facet becomes two triangles, hence the doubling. The main model's kind decides this for the
  // further models too, so the figure is a starting capacity and not a count.
  return meshModel(model, model->kind == kSurfKindTriangles ? n : 2 * n);
}

TriListF* toolAsmMeshFromFile(const char* fileName, double capacitySwitch, double radius) {
  // The tool and the model live only for this call. The mesh receives its own copies of the
  // corners, so the geometry can be released on every path, a failed load included.
  ToolShape ball{};
  ball.type = kToolBall;
  ball.radius = radius;
  ball.cornerRadius = radius;
  SurfaceModel local;
  surfModelInit(&local, kSurfKindTriangles);
  local.tool = &ball;
  TriListF* mesh = nullptr;
  // The grids are built because meshElementSet follows them, which sets the triangle order of the
  // mesh.
  if (surfModelLoad(&local, fileName) >= 0 && surfModelBuildGrids(&local) >= 0) {
    const int64_t n = surfModelCount(&local);
    mesh = meshModel(&local, std::fabs(capacitySwitch) >= kTol ? 2 * n : n);
  }
  surfModelFreeGeometry(&local);
  return mesh;
}

// Tests by opening for reading, so a file that exists but cannot be opened counts as missing.
int toolAsmFileExists(const char* name) {
  if (emptyName(name)) return 0;
  FILE* f = platformFileOpen(name, "rb");
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

ToolAsmThreadTable* toolAsmThreadTableCreate(int32_t count) {
  count = std::max<int32_t>(count, 1);
  ToolAsmThreadTable* table = static_cast<ToolAsmThreadTable*>(memAllocZero(sizeof(ToolAsmThreadTable)));
  if (!table) return nullptr;
  table->slots = static_cast<ToolAsmSlot*>(memAllocZero(sizeof(ToolAsmSlot) * size_t(count)));
  if (!table->slots) {
    memFree(table);
    return nullptr;
  }
  // Set before the pair lists are made, so that freeing a half-built table visits every slot and
  // releases the lists made so far. The slots come zeroed, which leaves null in those not yet
  // reached.
  table->count = count;
  for (int32_t i = 0; i < count; ++i) {
    table->slots[i].pairs = pairListCreate(kToolAsmPairCapacity);
    if (!table->slots[i].pairs) {
      toolAsmThreadTableFree(table);
      return nullptr;
    }
  }
  return table;
}

void toolAsmThreadTableFree(ToolAsmThreadTable* table) {
  if (!table) return;
  for (int32_t i = 0; i < table->count; ++i) {
    ToolAsmSlot& slot = table->slots[i];
    // Taken by reference so that the slot's own pointer is cleared. The objects belong to the
    // slots and go before the slot array does.
    for (CollDetObject*& object : slot.objects) {
      collDetFree(object);
      object = nullptr;
    }
    growListFree(slot.pairs);
    slot.pairs = nullptr;
  }
  memFree(table->slots);
  memFree(table);
}

// ---- set-ups -------------------------------------------------------------------------------

int toolAsmSetupPartOnly(SurfaceModel* partModel, const PathSettings* settings) {
  // An existing test model, from whichever set-up, is kept as it is, and the arguments are not
  // looked at. A caller with another part or other settings has to call toolAsmFree first.
  if (asmModel.partTest) return 1;
  toolAsmFree();
  asmModel.maxTilt = settings->maxTilt;
  // No part or obstacle meshes exist here, so buildObjects produces just the thread table with its
  // pair lists.
  if (preparePartTest(partModel, settings->holderDims, PartTestKind::kPartOnly) < 0 || buildObjects() < 0) return -1;
  traceCheckpoint();
  return 1;
}

int toolAsmSetupTool(SurfaceModel* partModel, const ToolHolderDims* dims, double tolerance, double maxTilt) {
  toolAsmFree();
  const ToolHolderDims& d = *dims;
  asmModel.toolRadius = d.radius;
  asmModel.coneAngle = d.coneAngle;
  asmModel.maxTilt = maxTilt;
  // Taken from the dimensions because meshWithSolid, unlike meshPart, leaves the extents alone.
  asmModel.extentRadius = std::max(d.radius, d.head2Diameter / 2.0);
  asmModel.extentHeight = std::max(d.stickOut, d.head2Top);
  // In this set-up the part itself is the obstacle, met by the holder and head; no reduced test
  // model is prepared.
  asmModel.obstacleMesh[kObstCommon] = toolAsmMeshFromModel(partModel);
  if (!asmModel.obstacleMesh[kObstCommon]) return failAlloc("* tool assembly: part mesh not built");
  RotProfile* holder = holderProfileFromDims(d);
  if (!holder || meshWithSolid(holder, tolerance, kAsmHolder) < 0)
    return failAlloc("* tool assembly: holder mesh not built");
  RotProfile* head = profHeadFromDims(d);
  if (!head || meshWithSolid(head, tolerance, kAsmHead) < 0) return failAlloc("* tool assembly: holder mesh not built");
  if (buildObjects() < 0) return -1;
  traceCheckpoint();
  return 1;
}

int toolAsmSetupHolder(SurfaceModel* partModel, const ToolHolderDims* dims, double x, const char* holderMesh,
                       const char* headMesh, const char* holderContour, const char* headContour, double Ch,
                       double Cd) {
  toolAsmFree();
  const ToolHolderDims& d = *dims;
  const double A = partModel->stockAllowance;
  // th is the tolerance for reading contours, head contour included; mh and md are the mesh
  // tolerances of holder and head. A clearance below the allowance is raised to it, and the mesh
  // tolerance then becomes the whole allowance: A = 0.4 and Ch = 0.2 give Ch = 0.4, th = 0.2 and
  // mh = 0.4.
  double th = Ch / 2.0, mh = Ch / 2.0, md = Cd / 2.0;
  if (A > Ch) {
    Ch = A;
    th = A / 2.0;
    mh = A;
  }
  if (A > Cd) {
    Cd = A;
    md = A;
  }
  asmModel.toolRadius = d.radius;
  asmModel.coneAngle = d.coneAngle;
  asmModel.extentRadius = d.radius;
  asmModel.extentHeight = d.stickOut;
  if (std::fabs(asmModel.holderMeshTol) >= kTol) mh = asmModel.holderMeshTol;
  if (std::fabs(asmModel.headMeshTol) >= kTol) md = asmModel.headMeshTol;
  if (loadObstacle(holderMesh, kObstHolder) < 0 || loadObstacle(headMesh, kObstHead) < 0) return -1;

  int result = 1;
  bool holderSent = false, headSent = false;
  const bool shift = std::fabs(x) >= kTol;
  RotProfile* holder = nullptr;
  if (!emptyName(holderContour)) {
    if (contourProfile(holderContour, "Holder", th, d.stickOut, &holder) < 0) return -1;
  } else if (!(holder = profHolderFromDims(d))) {
    return failAlloc("* tool assembly: holder profile not built");
  }
  // Applied before the shank piece is added, so x enlarges the holder outline alone, while the
  // clearance offset further down takes in both.
  if (shift) offsetPart(holder, x, kMsgHolderOffset, &result, &holderSent);
  const ToolShape* tool = partModel->tool;
  const int taperFlag = tool ? tool->taperOn : 0;
  // A tapered cutter without a chamfer gets no shank piece, unless the thick shaft flag asks for
  // one.
  const bool taperedWithoutChamfer =
      d.taperAngle != 0.0 && taperFlag && std::fabs(d.chamferLength) < kTol && asmModel.thickShaft == 0;
  if (d.shaftDiameter > 2.0 * asmModel.toolRadius + kTol && !taperedWithoutChamfer) {
    holder = profPrependShank(holder, d, 2.0 * asmModel.toolRadius, taperFlag);
    if (!holder) return failAlloc("* tool assembly: shank piece not built");
  }
  // Read before the clearance offset and the shift, so that a head contour starts at the holder's
  // real end and not at its enlarged one.
  const double zHead = lastEndZ(holder, d.stickOut);
  // Chords of the mesh cut inside the circle by up to the mesh tolerance, so the outline grows by
  // 1.2 times that on top of the clearance. With Ch = 1 and mh = 0.5 the offset is 1.6, and a
  // cylinder's facets still stay 1.1 outside the part.
  offsetPart(holder, Ch + 1.2 * mh, kMsgHolderOffset, &result, &holderSent);
  if (shift) profShiftZ(holder, x);
  if (meshPart(holder, mh, kAsmHolder, true) < 0) return failAlloc("* tool assembly: holder mesh not built");

  RotProfile* head = nullptr;
  if (!emptyName(headContour)) {
    if (contourProfile(headContour, "Head", th, zHead, &head) < 0) return -1;
  } else if (!(head = profHeadFromDims(d))) {
    return failAlloc("* tool assembly: head profile not built");
  }
  offsetPart(head, x + Cd + 1.2 * md, kMsgHeadOffset, &result, &headSent);
  if (shift) profShiftZ(head, x);
  if (meshPart(head, md, kAsmHead, false) < 0) return failAlloc("* tool assembly: head mesh not built");

  if (preparePartTest(partModel, d, PartTestKind::kHolder) < 0 || buildObjects() < 0) return -1;
  traceCheckpoint();
  // Still -1 when an offset failed earlier, although everything after it was built.
  return result;
}

int toolAsmSetupFull(SurfaceModel* partModel, const ToolHolderDims* dims, double x, ToolAsmSetupRec* rec) {
  toolAsmFree();
  const ToolHolderDims& d = *dims;
  const double A = partModel->stockAllowance;
  double Cs = rec->shankClearance, Ce = rec->extensionClearance, Ch = rec->holderClearance, Cd = rec->headClearance;
  double te = Ce / 2.0, me = Ce / 2.0, th = Ch / 2.0, mh = Ch / 2.0, td = Cd / 2.0, md = Cd / 2.0;
  double ms = Cs / 2.0;
  // The order matters, as each part that is too tight takes the clearance of the part before it,
  // already raised, and not the allowance itself. With A = 0.5, Cs = 0.8 and Ce = 0.3 the
  // extension gets 0.8, te = 0.4 and me = 0.4.
  if (A > Cs) {
    Cs = A;
    ms = A;
  }
  if (A > Ce) {
    Ce = Cs;
    te = Cs / 2.0;
    me = ms;
  }
  if (A > Ch) {
    Ch = Ce;
    th = Ce / 2.0;
    mh = me;
  }
  if (A > Cd) {
    Cd = Ch;
    td = Ch / 2.0;
    md = mh;
  }
  // The record is also output: the caller finds the clearances actually used, and an emptied head
  // mesh name when the head is not checked.
  rec->shankClearance = Cs;
  rec->extensionClearance = Ce;
  rec->holderClearance = Ch;
  rec->headClearance = Cd;
  if (!rec->checkHead) rec->headMesh = kNoName;
  asmModel.toolRadius = d.radius;
  asmModel.coneAngle = d.coneAngle;
  asmModel.extentRadius = d.radius;
  asmModel.extentHeight = d.stickOut;
  if (loadObstacle(rec->toolMesh, kObstTool) < 0 || loadObstacle(rec->extensionMesh, kObstExtension) < 0 ||
      loadObstacle(rec->holderMesh, kObstHolder) < 0 || loadObstacle(rec->headMesh, kObstHead) < 0)
    return -1;

  int result = 1;
  bool shankSent = false, extensionSent = false, holderSent = false, headSent = false;
  const bool shift = std::fabs(x) >= kTol;

  // The neck and shank (tool pieces). No profile when the shank is not wider
  // than the cutter or the reduced cutter does not fit inside it.
  RotProfile* shank = profShank(d, x);
  // A null shank is a failure only if a shank was due: the shaft is wide enough or marked thick,
  // and the reduced cutter fits inside it.
  if (!shank && !(d.shaftDiameter < 2.0 * d.radius + kTol && !d.thickShaft) && profShankFits(x, d))
    return failAlloc("* tool assembly: shank profile not built");
  offsetPart(shank, Cs + 1.2 * ms, kMsgHolderOffset, &result, &shankSent);
  if (shift) profShiftZ(shank, x);
  if (meshPart(shank, ms, kAsmTool, false) < 0) return failAlloc("* tool assembly: shank mesh not built");

  RotProfile* extension = nullptr;
  if (contourProfile(rec->contourFile, "Extension", te, d.stickOut, &extension) < 0) return -1;
  // The chain of start heights runs from the stick-out through the extension to the holder and
  // head. It is read before the clearance is added, and a part that is not in the file passes the
  // height on unchanged.
  double z = lastEndZ(extension, d.stickOut);
  if (shift) {
    offsetPart(extension, x, kMsgExtensionOffset, &result, &extensionSent);
    z = lastEndZ(extension, z);
  }
  offsetPart(extension, Ce + 1.2 * me, kMsgExtensionOffset, &result, &extensionSent);
  if (shift) profShiftZ(extension, x);
  if (meshPart(extension, me, kAsmExtension, true) < 0)
    return failAlloc("* tool assembly: extension mesh not built");

  RotProfile* holder = nullptr;
  if (contourProfile(rec->contourFile, "Holder", th, z, &holder) < 0) return -1;
  const double zHead = lastEndZ(holder, z);
  if (shift) offsetPart(holder, x, kMsgHolderOffset, &result, &holderSent);
  offsetPart(holder, Ch + 1.2 * mh, kMsgHolderOffset, &result, &holderSent);
  if (shift) profShiftZ(holder, x);
  if (meshPart(holder, mh, kAsmHolder, true) < 0) return failAlloc("* tool assembly: holder mesh not built");

  // Without the head check its mesh stays null, and buildObjects then gives the slots no head
  // object.
  if (rec->checkHead) {
    RotProfile* head = nullptr;
    if (contourProfile(rec->contourFile, "Head", td, zHead, &head) < 0) return -1;
    offsetPart(head, x + Cd + 1.2 * md, kMsgHeadOffset, &result, &headSent);
    if (shift) profShiftZ(head, x);
    if (meshPart(head, md, kAsmHead, false) < 0) return failAlloc("* tool assembly: head mesh not built");
  }

  if (preparePartTest(partModel, d, PartTestKind::kFull) < 0 || buildObjects() < 0) return -1;
  traceCheckpoint();
  return result;
}

// Releases what the model owns but keeps its plain values, so settings made before a set-up
// outlast the free at its start. Each pointer is cleared, which makes a second call harmless and
// lets a set-up start after one that failed halfway.
void toolAsmFree() {
  ToolAsmModel& m = asmModel;
  for (TriListF*& mesh : m.obstacleMesh) {
    triListFFree(mesh);
    mesh = nullptr;
  }
  for (TriListF*& mesh : m.partMesh) {
    triListFFree(mesh);
    mesh = nullptr;
  }
  for (AsmSolid*& solid : m.partSolid) {
    asmSolidFree(solid);
    solid = nullptr;
  }
  for (CollDetObject*& object : m.obstacle) {
    collDetFree(object);
    object = nullptr;
  }
  bucketGridFree(m.partTestGrid);
  m.partTestGrid = nullptr;
  bucketGridFree(m.altGrid);
  m.altGrid = nullptr;
  surfModelFree(m.partTest);
  m.partTest = nullptr;
  if (m.altModel) {
    surfModelFreeGeometry(m.altModel);
    surfModelFree(m.altModel);
    m.altModel = nullptr;
  }
  toolAsmThreadTableFree(m.threads);
  m.threads = nullptr;
}

void toolAsmResetRun() {
  // Must come first: the assignment below overwrites every pointer, and memory still held would be
  // lost.
  toolAsmFree();
  asmModel = loadValues();
}
