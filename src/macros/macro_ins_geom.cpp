/*
 * Tests approach and retract macros against a surface model, builds them from the macro definition
 * and the module options, and reshapes links that rise too far above their guide curve. A drop
 * turns the macro into a guide curve and runs the drop-cutter calculation along it on a copy of
 * the model, whose radius and step can then be adapted to the test at hand. The builders create a
 * macro, let such a drop or a start search judge it, and switch to a simpler shape when it is
 * refused. Options, the allowed rise and the extend flag sit in one module-wide state, so they
 * have to be set after the run reset and before the first build. The Owned wrappers hold
 * intermediate models, paths and curves until a result is released to the caller.
 */
#include "macros/macro_ins_geom.h"

#include "collision/holder_mode.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "flank/path_settings.h"
#include "geometry/guide_curve.h"
#include "geometry/path_reduce.h"
#include "geometry/toolpath.h"
#include "geometry/trilist.h"
#include "macros/macro_def.h"
#include "macros/macro_path.h"
#include "macros/owned.h"
#include "surface/bucket_grid.h"
#include "surface/contact.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

struct MacroInsGeomState {
  // Replaced as a whole by macroInsSetOptions, but macroInsBuildMacro also writes to it. userStart
  // is a pointer, so its target must live as long as macros are built with it.
  MacroInsOptions options{};
  // Height by which a dropped point may exceed the guide before macroInsDropMacro reports the
  // macro as blocked.
  double allowedRise = kMacroInsRise;
  // Nonzero lets macroInsSlideToHeight move on past the first clear position it finds.
  int32_t extend = 1;
};
MacroInsGeomState ins;

constexpr Vec3 kVertical{0.0, 0.0, 1.0};

bool holderCheckOn(const PathSettings* settings) { return settings->collisionCheck > 0; }
// The holder forms of the checks need the tool assembly; without it the shank forms.
bool holderPresent() { return toolAsmModel()->threads != nullptr; }

// The radius reduction of the path calculator, set for one drop and restored
// on every return.
struct RadiusReduction {
  double previous;
  explicit RadiusReduction(double value) {
    const SurfCalcSettings* s = surfCalcSettings();
    // A reduction that is switched off is remembered as 0, so the destructor does not bring a
    // stored but inactive value into effect.
    previous = s->radiusReductionOn ? s->radiusReduction : 0.0;
    surfPathSetRadiusReduction(value);
  }
  ~RadiusReduction() { surfPathSetRadiusReduction(previous); }
  RadiusReduction(const RadiusReduction&) = delete;
  RadiusReduction& operator=(const RadiusReduction&) = delete;
};

// Holds the user-start rise for one scope. The destructor sets the default and not the value it
// found, so two of these must not be nested: the inner one would end the outer one's effect.
struct AllowedRise {
  AllowedRise() { ins.allowedRise = kMacroInsUserRise; }
  ~AllowedRise() { ins.allowedRise = kMacroInsRise; }
  AllowedRise(const AllowedRise&) = delete;
  AllowedRise& operator=(const AllowedRise&) = delete;
};

double toolRadius(const SurfaceModel* model) { return model->tool ? model->tool->radius : 0.0; }

// Drop of the model's tool at p's plan position: the rest height, or false
// when nothing is touched (or the drop failed).
bool restHeight(const SurfaceModel* model, const Vec3& p, double* height, Vec3* contact = nullptr) {
  Vec3 d = p, c{};
  int32_t touched = 0;
  const int r = surfCalcDropPoint(model, &d, &c, &touched);
  // The outputs are written only past this line, so a caller has to test the result before it
  // reads the height or the contact.
  if (r <= 0 || touched <= 0) return false;
  *height = d.z;
  if (contact) *contact = c;
  return true;
}

// Turns p about the centre in plan and keeps its z; a positive t is counter-clockwise seen from
// above. About (0,0), the point (1,0) turned by a quarter circle lands on (0,1).
Vec3 rotateAbout(const Vec3& centre, const Vec3& p, double t) {
  const double c = std::cos(t), s = std::sin(t), dx = p.x - centre.x, dy = p.y - centre.y;
  return Vec3{centre.x + c * dx - s * dy, centre.y + s * dx + c * dy, p.z};
}

// A guide with z values through the points in order; null on failure.
GuideCurve* curveThrough(const Vec3* points, int count) {
  if (count < 1) return nullptr;
  // The macro is a temporary carrier, because guideCurveFromPath takes its points from a macro;
  // its capacity is the exact number of points.
  OwnedMacro m(macroAlloc(kMacroRetract, 0, count, false));
  if (!m.get()) return nullptr;
  for (int i = 0; i < count; ++i) macroAppendPoint(m.get(), points[i]);
  return guideCurveFromPath(m.get());
}

// Estimates the point capacity as one point per tolerance of length plus 10, within
// PATH_MAX_CAPACITY: length 20 at tolerance 0.5 gives 50. The quotient is compared with the cap
// before the cast, since converting a huge or infinite double to an integer is undefined; a
// tolerance of 0 therefore ends at the cap.
int32_t pathRoom(double length, double tolerance) {
  const double q = tolerance > 0.0 ? std::fabs(length) / tolerance : HUGE_VAL;
  const int64_t room = (q < double(PATH_MAX_CAPACITY) ? static_cast<int64_t>(q) : int64_t(PATH_MAX_CAPACITY)) + 10;
  return static_cast<int32_t>(std::min<int64_t>(room, PATH_MAX_CAPACITY));
}

// The drop-cutter path of `model` along `guide` into a new path; null on failure.
ToolPath* computeAlong(SurfaceModel* model, GuideCurve* guide, int32_t room) {
  ToolPath* path = pathCreate(room, 1);
  if (!path) return nullptr;
  GuideCurve* was = model->guide;
  // The guide is lent to the model for this one computation. The model's own guide is put back
  // before the result is looked at, so the failure return leaves it in place too.
  model->guide = guide;
  const int r = model->kind == kSurfKindTriangles ? surfPathComputeTri(model, path) : surfPathComputeQuad(model, path);
  model->guide = was;
  // An empty path counts as a failure, which lets callers index the first and last point without a
  // test of their own.
  if (r < 0 || path->count < 1) {
    pathFree(path);
    return nullptr;
  }
  return path;
}

// The macro drop shared by macroInsDropMacro and macroInsDropCheck: guide
// through the macro, a copy of the model without further models whose tool
// is narrowed by `narrow`, the step from the first two macro points, the
// radius reduction for the computation. The guide is handed out when asked.
ToolPath* dropAlongMacro(const SurfaceModel* model, const MacroPath* macro, double reduction, double narrow,
                         GuideCurve** guideOut) {
  if (!macro || macro->count < 1 || !model->tool) return nullptr;
  OwnedCurve curve(guideCurveFromPath(macro));
  OwnedModel copy(surfModelCopy(model));
  if (!curve || !copy.get()) return nullptr;
  surfModelFreeNodes(copy.get());
  copy->subModels = nullptr;
  if (narrow != 0.0) surfModelAddRadius(copy.get(), -narrow);
  // The step follows the macro's first segment but not below 0.1, and it can only refine the copy.
  // With points 0.05 apart and a model step of 1, the step becomes 0.1 and the tolerance at most
  // 0.05. A macro of one point has no segment and uses 1.0.
  double step = macro->count > 1 ? std::max(vec3Distance(macro->points[0], macro->points[1]), 0.1) : 1.0;
  if (step < copy->step) {
    copy->step = step;
    copy->tolerance = std::min(copy->tolerance, step / 2.0);
  }
  ToolPath* path;
  {
    // The block ends the reduction right after the computation, before the result is tested.
    RadiusReduction hold(reduction);
    path = computeAlong(copy.get(), curve.get(), pathRoom(guideCurveLength(curve.get()), model->tolerance));
  }
  if (!path) return nullptr;
  // Point 0 of the macro is where it meets the machining path: the last dropped point of an
  // approach, the first of a retract. It is written back exactly, so the drop cannot open a gap at
  // the joint.
  const int end = macro->type == kMacroApproach ? path->count - 1 : 0;
  path->points[end] = macro->points[0];
  // Ownership of the curve passes to the caller only on success; on every earlier return the
  // caller's pointer keeps its value.
  if (guideOut) *guideOut = curve.release();
  return path;
}

// Sound stop of a scan over elements sorted highest first.
double sortSlack(const SurfaceModel* model) { return surfOrderSlack(surfGeometryOf(model)); }

}  // namespace

// ---- options ---------------------------------------------------------------------------

void macroInsSetOptions(const MacroInsOptions& options) { ins.options = options; }
const MacroInsOptions& macroInsOptions() { return ins.options; }
double macroInsAllowedRise() { return ins.allowedRise; }
int32_t macroInsExtend() { return ins.extend; }
void macroInsSetExtend(int32_t on) { ins.extend = on; }
// This clears the options as well, so macroInsSetOptions has to come after it.
void macroInsGeomResetRun() { ins = MacroInsGeomState(); }

// ---- point and macro tests --------------------------------------------------------------

namespace {

// Gives 1 for a free point and 0 for a blocked one. The rest height must exceed the point by more
// than the tolerance and by more than the allowance to block it: at z 5 with tolerance 0.01 and
// allowance 0.2, a rest height of 5.1 passes and 5.3 does not.
int pointTest(SurfaceModel* model, PathSettings* settings, const Vec3& point, double allowance) {
  double h;
  // When nothing is touched h stays unset; the order of the && terms keeps it from being read.
  if (restHeight(model, point, &h) && h > point.z + model->tolerance && h > point.z + allowance) return 0;
  if (holderCheckOn(settings)) {
    const int r = holderPresent() ? holderCollCheckPoint(model, settings, point)
                                  : shankCollCheckPoint(model, settings, point);
    if (r < 0) return 0;
  }
  return 1;
}

}  // namespace

int macroInsPointFree(SurfaceModel* model, PathSettings* settings, const Vec3& point) {
  return pointTest(model, settings, point, 0.0);
}

int macroInsPointFreeReduced(SurfaceModel* model, PathSettings* settings, const Vec3& point, double allowance) {
  return pointTest(model, settings, point, allowance);
}

int macroInsMacroFree(const MacroPath* macro, SurfaceModel* model, PathSettings* settings) {
  if (!macro) return 0;
  // A macro with notes, such as one read from a user macro file, is accepted as written and skips
  // both checks.
  if (macro->notes) return 1;
  // Both end points are left out. Point 0 lies on the machining path, and macroInsDropApproach
  // tests the last point itself with an allowance of its own.
  for (int i = 1; i + 1 < macro->count; ++i)
    if (!macroInsPointFree(model, settings, macro->points[i])) return 0;
  if (!holderCheckOn(settings)) return 1;
  // The holder checks work on a tool path, so the macro is copied into one with running length as
  // parameter and a vertical tool axis.
  OwnedPath path(pathCreate(std::max(macro->count, 1), 1));
  if (!path.get()) return 0;
  double length = 0.0;
  for (int i = 0; i < macro->count; ++i) {
    if (i > 0) length += vec3Distance(macro->points[i - 1], macro->points[i]);
    if (pathAppend(path.get(), length, macro->points[i], 0, kVertical, 0) < 0) return 0;
  }
  const int r = holderPresent() ? holderCollCheckPathByMode(model, settings, path.get(), 0, 0.0)
                                : shankCollCheckPathByMode(model, settings, path.get(), 0, 0.0);
  // The path check needs a positive result, whereas pointTest turns down only a negative one.
  return r > 0 ? 1 : 0;
}

// Finds the band of heights in which the tool at this plan position cuts the triangle. The drop
// from above gives the upper end and the drop onto the mirrored triangle the lower end, each drawn
// in by 1e-5 so that touching is no hit. With q.best 7 and m.best -3, z 5 intersects while 7 and 2
// do not.
int triToolIntersects(const Triangle3& triangle, const ToolShape& tool, const Vec3& point) {
  const double zLo = std::min({triangle.p[0].z, triangle.p[1].z, triangle.p[2].z});
  const double zHi = std::max({triangle.p[0].z, triangle.p[1].z, triangle.p[2].z});
  ContactQuery q{};
  contactSetTriangle(&q, triangle);
  q.radius = tool.radius;
  // Radius of the circle on which the rounded corner is centred: 0 for a ball end, the full radius
  // when there is no corner radius.
  q.ringRadius = tool.radius - tool.cornerRadius;
  q.cornerRadius = tool.cornerRadius;
  q.direction = Vec3{0.0, 0.0, -1.0};
  q.best = -HUGE_VAL;
  q.position = Vec3{point.x, point.y, point.z + 1.0 + (zHi - zLo)};
  if (!triDropTorus(&q) || point.z + 1e-5 > q.best) return 0;
  // The upper half of the torus: the tool dropped onto the triangle mirrored in z.
  ContactQuery m = q;
  for (int k = 0; k < 3; ++k) {
    const Vec3& c = triangle.p[k];
    (k == 0 ? m.p0 : k == 1 ? m.p1 : m.p2) = Vec3{c.x, c.y, -c.z};
  }
  m.best = -HUGE_VAL;
  // The point is mirrored along with the triangle. Mirroring keeps the triangle's height, so zHi -
  // zLo serves here as well.
  m.position = Vec3{point.x, point.y, -point.z + 1.0 + (zHi - zLo)};
  if (!triDropTorus(&m)) return 0;
  return point.z >= -m.best + 1e-5 ? 1 : 0;
}

int toolPointFree(const SurfaceModel* model, const Vec3& point) {
  if (!model->tool) return 1;
  const ToolShape& tool = *model->tool;
  const SurfGeometry g = surfGeometryOf(model);
  // With a grid cell, only the elements listed there are tested; without one the scan runs over
  // the whole model.
  const BucketCell* cell = bucketGridCell(model->grid, point.x, point.y);
  const int32_t n = cell ? cell->count : g.count;
  // Lowest box top that can still matter. At z 10 with corner radius 2 and slack 0.5 it is 7.5,
  // and the first element whose top is lower ends the scan. That break relies on the highest-first
  // order; with unsorted elements it would skip possible hits.
  const double floor = point.z - tool.cornerRadius - sortSlack(model);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = cell ? cell->indices[k] : k;
    if (i < 0 || i >= g.count) continue;
    const Vec3& lo = g.boxMin[i];
    const Vec3& hi = g.boxMax[i];
    if (hi.z < floor) break;
    if (lo.x > point.x + tool.radius || hi.x < point.x - tool.radius || lo.y > point.y + tool.radius ||
        hi.y < point.y - tool.radius)
      continue;
    if (g.kind == kSurfKindTriangles) {
      if (triToolIntersects(g.triangles->data[i], tool, point)) return 0;
    } else {
      const QuadFacet& f = g.elements[i];
      // A quad facet is tested as two triangles that share the diagonal from corner 0 to corner 2;
      // a hit on either one blocks the point.
      const Triangle3 first{{quadFacetCorner(f, 0), quadFacetCorner(f, 1), quadFacetCorner(f, 2)}};
      const Triangle3 second{{quadFacetCorner(f, 0), quadFacetCorner(f, 2), quadFacetCorner(f, 3)}};
      if (triToolIntersects(first, tool, point) || triToolIntersects(second, tool, point)) return 0;
    }
  }
  return 1;
}

// ---- drops ---------------------------------------------------------------------------------

ToolPath* macroInsDropMacro(SurfaceModel* model, const MacroPath* macro, int* blocked) {
  // The guide is requested only when the caller passes `blocked`. That flag is set to 1 here but
  // not cleared, so the caller starts it at 0 and can then tell the two null results apart: still
  // 0 means the drop failed, 1 means the path rose too high.
  GuideCurve* guide = nullptr;
  OwnedPath path(dropAlongMacro(model, macro, kMacroInsDropReduction, 0.0, blocked ? &guide : nullptr));
  OwnedCurve curve(guide);
  if (!path.get()) return nullptr;
  if (blocked) {
    // Leaves out the point that meets the machining path, and index 0 in either case. Of 10 points
    // an approach tests 1 to 8 and a retract 1 to 9.
    const int n = path->count - (macro->type == kMacroApproach ? 1 : 0);
    for (int i = 1; i <= n - 1; ++i) {
      Vec2 xy;
      double z = 0.0;
      if (guideCurveEval(curve.get(), path->params[i], &xy, &z) < 0) continue;
      if (path->points[i].z > z + ins.allowedRise) {
        *blocked = 1;
        return nullptr;
      }
    }
  }
  return path.release();
}

ToolPath* macroInsDropCheck(const MacroPath* macro, double radiusLimit, SurfaceModel* model) {
  if (!macro || !model->tool) return nullptr;
  const ToolShape& tool = *model->tool;
  // Half a percent of the radius for tools below radius 10, for example 0.02 at radius 4.
  const double reduction = tool.radius < 10.0 ? 0.005 * tool.radius : kMacroInsDropReduction;
  // The limit acts as a diameter: the drop runs with a tool narrowed to half of it. Radius 5 and
  // limit 6 give r = 2, so the drop uses radius 3. A limit of 0 keeps the full tool.
  const double r = radiusLimit != 0.0 ? tool.radius - radiusLimit / 2.0 : 0.0;
  OwnedPath path(dropAlongMacro(model, macro, reduction, r, nullptr));
  // Without narrowing, or with a flat tool, the drop is the whole test. Otherwise the path came
  // from a narrowed tool, and the full tool still has to fit at its points.
  if (!path || !(r > 1e-5) || tool.type == kToolFlat) return path.release();
  if (tool.type == kToolBall) {
    const int meets = macro->type == kMacroApproach ? path->count - 1 : 0;
    for (int i = 0; i < path->count; ++i) {
      // The joint with the machining path is expected to touch the surface, so it is not searched
      // for near facets.
      if (i == meets) continue;
      Vec3 near;
      // A nonzero result means no facet is near. The search radius is less than the tool radius by
      // the tolerance, which lets a tool that merely touches pass.
      const int none = model->kind == kSurfKindTriangles
                           ? surfModelFindNearTri(model, path->points[i], tool.radius - model->tolerance, &near)
                           : surfModelFindNearQuad(model, path->points[i], tool.radius - model->tolerance, &near);
      if (!none) return nullptr;
    }
    return path.release();
  }
  OwnedModel reduced(surfModelCopy(model));
  if (!reduced.get()) return nullptr;
  reduced->tool->radius -= reduction;
  for (int i = 0; i < path->count; ++i)
    if (!toolPointFree(reduced.get(), path->points[i])) return nullptr;
  return path.release();
}

int macroInsMacroDroppable(double radiusLimit, const MacroPath* macro, SurfaceModel* model) {
  // A missing macro and one with notes count as droppable, as there is nothing to be decided by a
  // drop.
  if (!macro || macro->notes) return 1;
  OwnedPath path(macroInsDropCheck(macro, radiusLimit, model));
  if (!path.get()) return 0;
  // Here 1 from toolAsmCollidesVertical is the result that lets a point pass; anything else
  // rejects the macro.
  if (ins.options.verticalAsmCheck)
    for (int i = 0; i < path->count; ++i)
      if (toolAsmCollidesVertical(path->points[i]) != 1) return 0;
  return 1;
}

int macroInsSideStart(SurfaceModel* model, PathSettings* settings, const MacroPath* macro, Vec3* start) {
  if (!macro || macro->count < 1) return 0;
  const Vec3& first = macro->points[0];
  const Vec3& last = macro->points[macro->count - 1];
  const double dx = first.x - last.x, dy = first.y - last.y, len = std::hypot(dx, dy);
  if (len < 1e-5) return 0;
  const double reach = 2.0 * kMacroInsRadiusFraction * toolRadius(model);
  const double up = macro->type == kMacroApproach ? settings->macroDef.approachRadius : settings->macroDef.retractRadius;
  // The first candidate lies beyond the macro's first point, on the side away from its last one,
  // and is raised by the radius setting of the macro's type.
  const Vec3 candidate{first.x + reach * dx / len, first.y + reach * dy / len, first.z + up};
  // Tries the straight direction first, then growing turns to both sides, so the smallest turn
  // that is free wins. Turns stay below 1 radian: a turn of 0.25 would give 0, 0.25, -0.25, 0.5,
  // -0.5, 0.75, -0.75.
  for (int k = 0; k * kMacroInsSideTurn < 1.0; ++k)
    for (int sign : {1, -1}) {
      if (k == 0 && sign < 0) continue;
      const Vec3 c = rotateAbout(first, candidate, sign * k * kMacroInsSideTurn);
      if (macroInsPointFree(model, settings, c)) {
        *start = c;
        return 1;
      }
    }
  return 0;
}

ToolPath* macroInsDropApproach(MacroPath* macro, PathSettings* settings, SurfaceModel* model, int* changed) {
  if (!macro || macro->count < 1 || !model->tool) return nullptr;
  int unchanged = 0;
  const int shape = macro->shape;
  const Vec3 first = macro->points[0];
  const Vec3 last = macro->points[macro->count - 1];
  // These shapes, and a macro whose ends coincide in plan, go to the drop without the tests and
  // the straightening below.
  const bool asIs = shape == kMacroLineUp || shape == kMacroHelix || shape == kMacroLineUpRamp ||
                    shape == kMacroRampAlongPath || shape == kMacroRampOnPath || shape == kMacroLineAlongAxis ||
                    std::hypot(first.x - last.x, first.y - last.y) < 1e-5;
  if (!asIs) {
    // A tenth of the radius, at most 0.2: radius 1 gives 0.1 and radius 5 gives 0.2.
    const double p = ins.options.zeroAllowance ? 0.0 : std::min(0.2, 0.1 * toolRadius(model));
    bool ok = macro->notes != nullptr;
    if (!ok) {
      OwnedModel wide(surfModelCopy(model));
      if (!wide.get()) return nullptr;
      surfModelAddRadius(wide.get(), p);
      // The tool is wider by p for this test, which can raise its rest height; the last point is
      // granted the same p in height, while the inner points get no allowance.
      ok = macroInsPointFreeReduced(wide.get(), settings, last, p) && macroInsMacroFree(macro, wide.get(), settings);
    }
    if (ok) {
      unchanged = 1;
    } else if (macro->count > 1) {
      // A refused macro becomes a straight line from its first point, with the same number of
      // points at even spacing. It leads to a free side position, or straight to the last point's
      // height above the first when none is found.
      Vec3 target{first.x, first.y, last.z};
      Vec3 side;
      if (macroInsSideStart(model, settings, macro, &side)) target = side;
      const int n = macro->count;
      for (int k = 1; k < n; ++k)
        macro->points[k] = vec3Add(first, vec3Scale(double(k) / double(n - 1), vec3Sub(target, first)));
      // Cuts the line before its first blocked point. The scan starts at 1, so at least the first
      // point remains.
      for (int k = 1; k < n; ++k)
        if (!macroInsPointFree(model, settings, macro->points[k])) {
          macro->count = k;
          break;
        }
    }
  }
  OwnedModel narrow(surfModelCopy(model));
  if (!narrow.get()) return nullptr;
  surfModelAddRadius(narrow.get(), -model->tolerance);
  OwnedPath path(macroInsDropMacro(narrow.get(), macro, nullptr));
  if (!path.get()) return nullptr;
  if (settings->linkMarkMode == 2) pathMarkLinks(path.get(), 2);
  // Links are turned into regular points before the reduction, so it does not meet them as a
  // separate kind.
  for (int i = 0; i < path->count; ++i)
    if (pathPointKind(path.get(), i) == PATH_KIND_LINK) pathSetPointKind(path.get(), i, PATH_KIND_REGULAR);
  pathReducePoints(path.get(), settings->maxStep, settings->minStep);
  pathRemoveMarked(path.get());
  if (changed) *changed = unchanged ? 0 : 1;
  return path.release();
}

// ---- building macros -------------------------------------------------------------------------

namespace {

const MacroInsStartBlock* userBlock(int type) {
  const MacroInsUserStart* us = ins.options.userStart;
  if (!us) return nullptr;
  return type == kMacroApproach ? &us->approach : &us->retract;
}

// The fallback of a start search: a line up for a retract, a flat ramp along
// the path for an approach.
MacroPath* fallbackMacro(int type, const Vec3& point, const Vec3& secondPoint, const PathSettings* settings,
                         int side, ToolPath* path, int startIndex, const Vec3* axis) {
  // Works on a copy of the definition, which leaves the caller's settings with their configured
  // shape.
  MacroDef def = settings->macroDef;
  if (type == kMacroApproach) {
    def.approachShape = kMacroRampAlongPath;
    def.approachTilt = kMacroInsRampAngle;
  } else {
    def.retractShape = kMacroLineUp;
  }
  return macroCreate(type, point, secondPoint, &def, side, path, startIndex, axis);
}

}  // namespace

// Decides in a fixed order: a user start block with a shape takes over completely, then the shape
// conversion, then the closed path section, then the creation, and last the drop check with its
// fallback. Each stage works on the definition as the one before left it. The caller owns the
// returned macro.
MacroPath* macroInsBuildMacro(SurfaceModel* model, int type, const Vec3& point, const Vec3& secondPoint,
                              PathSettings* settings, int side, ToolPath* path, int startIndex,
                              const Vec3* startPoint, double rampRadius) {
  (void)rampRadius;  // the ramps take the module's ramp radius
  const bool approach = type == kMacroApproach;
  const MacroInsStartBlock* block = userBlock(type);
  if (block && block->shape != 0)
    return macroInsUserStartMacro(model, type, point, secondPoint, settings, side, path, startIndex);
  MacroDef def = settings->macroDef;
  const Vec3* axis = startPoint;
  Vec3 offset;
  if (ins.options.conversionMode || (approach ? ins.options.convertApproach : ins.options.convertRetract)) {
    int16_t& shape = approach ? def.approachShape : def.retractShape;
    if (shape == kMacroLineUp || shape == kMacroTurnedLineRight)
      shape = kMacroLineAlongAxis;
    else if (shape == kMacroVerticalArc || shape == kMacroHorizontalArc)
      shape = kMacroArcTowardAxis;
    // A requested retract conversion holds for one build: the flag is cleared in the shared
    // options, so the next retract is converted only under conversionMode.
    if (!approach) ins.options.convertRetract = 0;
    // The contact direction replaces the caller's start point as axis only when a contact is
    // found.
    if (macroInsDropOffset(model, point, &offset)) axis = &offset;
  }
  OwnedPath section;
  if (ins.options.pathSection && approach &&
      (def.approachShape == kMacroRampAlongPath || def.approachShape == kMacroRampOnPath)) {
    // Null means that no closed section starts here; the ramp then keeps its shape and runs on the
    // original path.
    section.reset(macroInsPathSection(path, startIndex));
    if (section.get()) {
      pathReducePoints(section.get(), 10.0, model->tolerance);
      pathRemoveMarked(section.get());
      def.approachShape = kMacroRampOnPath;
    }
  }
  ToolPath* along = section ? section.get() : path;
  // The section was copied starting at startIndex, so the same point has index 0 in it.
  const int index = section.get() ? 0 : startIndex;
  MacroPath* macro = macroCreate(type, point, secondPoint, &def, side, along, index, axis);
  if (ins.options.dropCheck && macro && !macro->notes) {
    int blocked = 0;
    // The dropped path itself is not needed, only whether it rose above the macro.
    pathFree(macroInsDropMacro(model, macro, &blocked));
    if (blocked) {
      macroFree(macro);
      // The fallback starts again from the settings and the full path, without the converted shape
      // or the section, and is not dropped again.
      macro = fallbackMacro(type, point, secondPoint, settings, side, path, startIndex, axis);
    }
  }
  return macro;
}

MacroPath* macroInsUserStartMacro(SurfaceModel* model, int type, const Vec3& point, const Vec3& secondPoint,
                                  PathSettings* settings, int side, ToolPath* path, int startIndex) {
  const MacroInsUserStart* us = ins.options.userStart;
  if (!us) return nullptr;
  AllowedRise rise;
  const bool approach = type == kMacroApproach;
  // The shapes and lengths below are changed in a local copy, so the caller's settings stay as
  // they are.
  PathSettings local = *settings;
  MacroDef& def = local.macroDef;
  def.approachShape = def.retractShape = kMacroLineToTarget;
  // Keeps the start farther out than the length by which macroInsRotateStart widens the tool:
  // length 10 with a radius setting of 8 gives 11.
  def.approachRadius = std::max(def.approachRadius, 1.1 * us->approach.length);
  def.retractRadius = std::max(def.retractRadius, 1.1 * us->retract.length);
  Vec3 start;
  if (!macroInsRotateStart(model, &local, type, point, secondPoint, side, &start)) {
    // With a radius limit a failed search yields no macro at all; the standard shapes stand in
    // only when there is no limit.
    if (us->radiusLimit != 0.0) return nullptr;
    return fallbackMacro(type, point, secondPoint, settings, side, path, startIndex, nullptr);
  }
  // The arc to the start is preferred and kept only if it can be dropped.
  MacroDef arc = def;
  (approach ? arc.approachShape : arc.retractShape) = kMacroArcToTarget;
  (approach ? arc.approachDistance : arc.retractDistance) = -(approach ? def.approachRadius : def.retractRadius);
  MacroPath* macro = macroCreate(type, point, secondPoint, &arc, side, path, startIndex, &start);
  if (macro && macroInsMacroDroppable(us->radiusLimit, macro, model)) return macro;
  macroFree(macro);
  // The straight line is the shape macroInsTryStart has already tried for this start, before any
  // clearance lift, so it is returned without another drop.
  MacroDef line = def;
  return macroCreate(type, point, secondPoint, &line, side, path, startIndex, &start);
}

int macroInsRotateStart(SurfaceModel* model, PathSettings* settings, int type, const Vec3& point,
                        const Vec3& secondPoint, int side, Vec3* start) {
  const MacroInsStartBlock* block = userBlock(type);
  const MacroInsUserStart* us = ins.options.userStart;
  if (!block || !us) return 0;
  const double length = type == kMacroApproach ? settings->macroDef.approachRadius : settings->macroDef.retractRadius;
  const Vec3 away = vec3Sub(point, secondPoint);
  const double len = vec3Length(away);
  if (len < 1e-5) return 0;
  // The search begins on the line from the second point through the point, continued by the start
  // distance.
  const Vec3 candidate = vec3Add(point, vec3Scale(length / len, away));
  OwnedModel wide(surfModelCopy(model));
  if (!wide.get()) return 0;
  surfModelAddRadiusRetype(wide.get(), block->length);
  const double kHalfPi = kPi / 2.0;
  std::vector<double> turns{0.0};
  // Without a side both directions are tried up to a quarter circle, small turns first: a turn of
  // 0.5 would give 0, 0.5, -0.5, 1, -1, 1.5, -1.5. With a side only one direction is tried, up to
  // half a circle, and its sign is reversed for an approach.
  if (side == 0) {
    for (int k = 1; k * kMacroInsStartTurn <= kHalfPi; ++k) {
      turns.push_back(k * kMacroInsStartTurn);
      turns.push_back(-k * kMacroInsStartTurn);
    }
  } else {
    const double sign = (side > 0 ? 1.0 : -1.0) * (type == kMacroApproach ? -1.0 : 1.0);
    for (int k = 1; k * kMacroInsStartTurn <= kPi; ++k) turns.push_back(sign * k * kMacroInsStartTurn);
  }
  // All directions are tried strictly before the allowance comes into play, so a large turn
  // without allowance wins over a small one that needs it.
  for (double allowance : {0.0, block->allowance})
    for (double t : turns) {
      Vec3 c = rotateAbout(point, candidate, t);
      if (!macroInsTryStart(wide.get(), settings, type, point, &c, allowance, us->radiusLimit)) continue;
      *start = c;
      // The lift measures against the model with its own tool, not the widened one used in the
      // search.
      if (block->clearance != 0.0) macroInsLiftClear(model, block->clearance, start);
      return 1;
    }
  return 0;
}

int macroInsTryStart(SurfaceModel* model, PathSettings* settings, int type, const Vec3& point, Vec3* candidate,
                     double allowance, double radiusLimit) {
  double h = 0.0;
  const bool touched = restHeight(model, *candidate, &h);
  // Starts lower than the rest height by more than the allowance fail early, before the cost of
  // building and dropping a test macro.
  if (touched && candidate->z < h - allowance - 1e-5) return 0;
  MacroDef def = settings->macroDef;
  def.approachShape = def.retractShape = kMacroLineToTarget;
  OwnedMacro test(macroCreate(type, point, point, &def, 0, nullptr, 0, candidate));
  if (!test || !macroInsMacroDroppable(radiusLimit, test.get(), model)) return 0;
  // An accepted start is set onto the rest height, up or down: from z 11.9 with h 12 and allowance
  // 0.2 it rises to 12, and from 20 it sinks to 12. The test line above still used the old height.
  if (touched) candidate->z = h;
  return 1;
}

void macroInsLiftClear(SurfaceModel* model, double clearance, Vec3* point) {
  double h;
  // Can raise the point but not lower it, and leaves it alone when nothing is touched. At z 10
  // with clearance 2 and rest height 9 the result is 11.
  if (restHeight(model, Vec3{point->x, point->y, point->z - clearance}, &h))
    point->z = std::max(point->z, h + clearance);
}

int macroInsDropOffset(SurfaceModel* model, const Vec3& point, Vec3* direction) {
  OwnedModel wide(surfModelCopy(model));
  if (!wide.get()) return 0;
  surfModelAddRadius(wide.get(), std::min(0.5, kMacroInsRadiusFraction * toolRadius(model)));
  double h;
  Vec3 contact;
  if (!restHeight(wide.get(), point, &h, &contact)) return 0;
  // Shifts the contact by the distance between the rest position and the point, so the direction
  // is that of a tool touching at the point's own height.
  contact.z += point.z - h;
  const Vec3 d = vec3Sub(point, contact);
  const double len = vec3Length(d);
  if (len < 1e-5) return 0;
  *direction = vec3Scale(1.0 / len, d);
  return 1;
}

int macroInsLiftAboveCurve(ToolPath* path, const SurfaceModel* model, double lift) {
  const GuideCurve* guide = model->guide;
  // The comparison needs a guide with heights; without one, or with a lift of practically 0, the
  // path stays untouched. A negative lift is accepted and lowers the points.
  if (!path || std::fabs(lift) < 1e-5 || !guide || !guide->zValues) return 0;
  int moved = 0;
  for (int i = 0; i < path->count; ++i) {
    Vec2 xy;
    double z;
    if (guideCurveEval(guide, path->params[i], &xy, &z) < 0) continue;
    if (path->points[i].z > z + model->tolerance) {
      path->points[i].z += lift;
      moved = 1;
    }
  }
  return moved;
}

// ---- reshaped links ---------------------------------------------------------------------------

namespace {

bool curveZ(const GuideCurve* curve, double t, double* z) {
  Vec2 xy;
  return guideCurveEval(curve, t, &xy, z) >= 0;
}

// The drop height of the tool at p less h (-inf when nothing is touched).
double riseAbove(const SurfaceModel* model, const Vec3& p, double h) {
  double rest;
  return restHeight(model, p, &rest) ? rest - h : -HUGE_VAL;
}

double polylineLength(const ToolPath* path) {
  double len = 0.0;
  for (int i = 1; i < path->count; ++i) len += vec3Distance(path->points[i - 1], path->points[i]);
  return len;
}

// The point and parameter at arc length s along the path.
Vec3 pointAtLength(const ToolPath* path, double s, double* param) {
  double run = 0.0;
  for (int i = 1; i < path->count; ++i) {
    const double seg = vec3Distance(path->points[i - 1], path->points[i]);
    // Segments of length 0, from repeated points, are passed over because the ratio would divide
    // by 0. With segments of 3 and 5 and s = 5, the second one is hit at t = 0.4. A length beyond
    // the end falls through to the last point.
    if (run + seg >= s && seg > 0.0) {
      const double t = (s - run) / seg;
      *param = path->params[i - 1] + t * (path->params[i] - path->params[i - 1]);
      return vec3Add(path->points[i - 1], vec3Scale(t, vec3Sub(path->points[i], path->points[i - 1])));
    }
    run += seg;
  }
  *param = path->params[path->count - 1];
  return path->points[path->count - 1];
}

int recomputeWith(ToolPath* path, SurfaceModel* model, GuideCurve* guide, double step) {
  if (!guide) return -1;
  OwnedModel copy(surfModelCopy(model));
  if (!copy.get()) return -1;
  // A step of 0 keeps the model's own step.
  if (step > 0.0) copy->step = step;
  OwnedPath fresh(computeAlong(copy.get(), guide, pathRoom(guideCurveLength(guide), model->tolerance)));
  if (!fresh.get()) return -1;
  // The path is overwritten only now, after the new one has been computed, so a failed computation
  // leaves the old points.
  return pathCopy(path, fresh.get()) < 0 ? -1 : 1;
}

}  // namespace

int macroInsHighestAboveCurve(const ToolPath* path, const GuideCurve* curve, double threshold) {
  if (!path || !curve || !curve->zValues || curve->count < 1) return -1;
  const double top = *std::max_element(curve->zValues, curve->zValues + curve->count);
  int best = -1;
  // Starting at the threshold means that a point must rise by more than this to be chosen at all;
  // of equal rises the first is kept.
  double most = threshold;
  for (int i = 0; i < path->count; ++i) {
    if (pathPointKind(path, i) != PATH_KIND_TEMP) continue;
    double z;
    if (!curveZ(curve, path->params[i], &z)) continue;
    const double rise = path->points[i].z - z;
    if (rise > most) most = rise, best = i;
  }
  // The risen point must stay below the curve's top plus the threshold.
  return best >= 0 && path->points[best].z < top + threshold ? best : -1;
}

// Moves q sideways until the tool rests no more than tol above height h there. Gives 1 with q
// free, or -1 when no direction or no clear place is found. A q that moved takes z = h; one that
// was already clear keeps its z.
int macroInsSlideToHeight(SurfaceModel* model, double h, double tol, Vec3 dir, Vec3* q) {
  double rest = 0.0;
  Vec3 contact{};
  const bool touched = restHeight(model, Vec3{q->x, q->y, q->z - 1.0}, &rest, &contact);
  // A zero direction asks for the way out: in plan, from the contact towards q. That needs a
  // contact off the tool's centre, so this fails where nothing is touched, while a given direction
  // then succeeds at once.
  if (dir.x == 0.0 && dir.y == 0.0) {
    const double dx = q->x - contact.x, dy = q->y - contact.y, len = std::hypot(dx, dy);
    if (!touched || len < 1e-5) return -1;
    dir = Vec3{dx / len, dy / len, 0.0};
  }
  if (!touched || rest - h < tol) return 1;
  auto clears = [&](const Vec3& p) { return riseAbove(model, p, h) <= tol; };
  // Looks for a clear place one tool radius away and halves the distance up to ten times: 8, 4, 2
  // and so on.
  double s = toolRadius(model);
  Vec3 far{};
  bool found = false;
  for (int k = 0; k < 10 && !found; ++k) {
    far = Vec3{q->x + s * dir.x, q->y + s * dir.y, h};
    if (clears(far))
      found = true;
    else
      s /= 2.0;
  }
  if (!found) return -1;
  Vec3 near{q->x, q->y, h};
  // Bisection between a blocked near point and a clear far point. far is replaced only by a
  // position that clears, so it is valid whenever the loop ends; from a distance of 8 it takes 13
  // halvings.
  while (s > 0.001) {
    s /= 2.0;
    const Vec3 mid = vec3Scale(0.5, vec3Add(near, far));
    (clears(mid) ? far : near) = mid;
  }
  // Goes the same distance again plus 0.1 if that place is clear too: a slide of 2 becomes 4.1.
  // Otherwise the bisection result stays.
  if (ins.extend) {
    const double push = std::hypot(q->x - far.x, q->y - far.y) + 0.1;
    const Vec3 more{far.x + push * dir.x, far.y + push * dir.y, h};
    if (clears(more)) far = more;
  }
  *q = far;
  return 1;
}

int macroInsRecomputeThrough(ToolPath* path, SurfaceModel* model, const Vec3* points, int count) {
  OwnedCurve guide(curveThrough(points, count));
  return recomputeWith(path, model, guide.get(), 0.0);
}

int macroInsBlendThrough(ToolPath* path, SurfaceModel* model, const Vec3& a, const Vec3& b, const Vec3& c) {
  // At least three points, so that n - 1 is not 0 and a, b and c are all reached.
  const int n = std::max(path->count, 3);
  std::vector<Vec3> pts(n);
  for (int i = 0; i < n; ++i) {
    const double t = double(i) / double(n - 1);
    // Weights of the parabola that passes a at t = 0, b at 0.5 and c at 1. They add up to 1; at t
    // = 0.25 they are 0.375, 0.75 and -0.125.
    const double l0 = 2.0 * (t - 0.5) * (t - 1.0), l1 = -4.0 * t * (t - 1.0), l2 = 2.0 * t * (t - 0.5);
    pts[i] = vec3Add(vec3Add(vec3Scale(l0, a), vec3Scale(l1, b)), vec3Scale(l2, c));
    // Inner points are slid clear at their blended height. The two ends stay, as they join the
    // neighbouring path.
    if (i > 0 && i < n - 1 && macroInsSlideToHeight(model, pts[i].z, kMacroInsSlideTol, Vec3{}, &pts[i]) < 0)
      return -1;
  }
  OwnedPath blend(pathCreate(n, 1));
  if (!blend.get()) return -1;
  for (int i = 0; i < n; ++i)
    if (pathAppend(blend.get(), 0.0, pts[i], 0, kVertical, 0) < 0) return -1;
  // The points were appended with parameter 0, so arc lengths have to be set before the
  // resampling.
  pathSetArcParams(blend.get());
  if (pathResample(blend.get(), model->step / 2.0) < 0) return -1;
  return macroInsRecomputeThrough(path, model, blend->points, blend->count);
}

int macroInsFivePointCurve(ToolPath* path, const GuideCurve* curve, SurfaceModel* model) {
  if (!path || path->count < 2) return -1;
  const double length = polylineLength(path);
  if (length < 1e-5) return -1;
  // The outer samples lie one tolerance inside the ends, given as a fraction of the length: length
  // 10 and tolerance 0.01 give 0.001 and 0.999.
  const double b = std::min(model->tolerance, length / 2.0) / length;
  const double at[5] = {b, 0.25, 0.5, 0.75, 1.0 - b};
  Vec3 pts[5];
  for (int k = 0; k < 5; ++k) {
    double param = 0.0, z = 0.0;
    pts[k] = pointAtLength(path, at[k] * length, &param);
    // The sample goes down to the curve's height where the curve has one, and is then slid aside
    // until the tool fits there.
    if (curveZ(curve, param, &z)) pts[k].z = z;
    if (macroInsSlideToHeight(model, pts[k].z, kMacroInsSlideTol, Vec3{}, &pts[k]) < 0) return -1;
  }
  OwnedCurve guide(curveThrough(pts, 5));
  if (!guide.get()) return -1;
  const double curveLength = guideCurveLength(guide.get());
  // A curve shorter than two steps would get hardly any points, so the step is limited to 50
  // tolerances: step 1, tolerance 0.01 and curve length 1.5 give 0.5. Otherwise 0 leaves the
  // model's step.
  const double step = 2.0 * model->step > curveLength ? std::min(model->step, 50.0 * model->tolerance) : 0.0;
  return recomputeWith(path, model, guide.get(), step);
}

// Gives 0 when the link needs no reshaping or does not qualify, 1 when it was recomputed, -2 when
// the risen point cannot be slid clear, and -1 when the new path fails.
int macroInsReshapeLink(ToolPath* path, const GuideCurve* curve, SurfaceModel* model, PathSettings* settings,
                        const MacroDef* definition) {
  (void)settings;
  (void)definition;
  if (!ins.options.reshape || !path || path->count < 2 || !curve || !curve->zValues || curve->count < 1) return 0;
  double plan = 0.0;
  for (int i = 1; i < path->count; ++i)
    plan += std::hypot(path->points[i].x - path->points[i - 1].x, path->points[i].y - path->points[i - 1].y);
  const double radius = toolRadius(model);
  // Only links no longer in plan than the tool diameter are reshaped.
  if (plan > 2.0 * radius) return 0;
  const int index = macroInsHighestAboveCurve(path, curve, kMacroInsRadiusFraction * radius);
  if (index < 0) return 0;
  Vec3 found = path->points[index];
  // The target is the curve's height at the risen point; the point's own height stands in if the
  // curve cannot be evaluated there.
  double h = found.z;
  curveZ(curve, path->params[index], &h);
  const int variant = ins.options.reshapeVariant;
  // Variant 2 slides its own five samples and does not use this point.
  if (variant != 2 && macroInsSlideToHeight(model, h, kMacroInsSlideTol, Vec3{}, &found) < 0) return -2;
  // The ends take the curve's end heights before they are copied as fixed points. The returns of 0
  // and -2 lie above, so they leave the path unchanged.
  path->points[0].z = curve->zValues[0];
  path->points[path->count - 1].z = curve->zValues[curve->count - 1];
  const Vec3 first = path->points[0], last = path->points[path->count - 1];
  int r;
  if (variant == 1) {
    const Vec3 pts[3] = {first, found, last};
    r = macroInsRecomputeThrough(path, model, pts, 3);
  } else if (variant == 2) {
    r = macroInsFivePointCurve(path, curve, model);
  } else {
    r = macroInsBlendThrough(path, model, first, found, last);
  }
  return r < 0 ? -1 : 1;
}

// ---- closed path sections ---------------------------------------------------------------------

int macroInsFindRepeat(const ToolPath* path, int index, const Vec3& point) {
  if (!path) return -1;
  auto equal = [&](int i) {
    const Vec3& p = path->points[i];
    return std::fabs(p.x - point.x) <= kMacroInsRepeatTol && std::fabs(p.y - point.y) <= kMacroInsRepeatTol &&
           std::fabs(p.z - point.z) <= kMacroInsRepeatTol;
  };
  // Searches behind the index first and then from the start of the path, so the next pass over the
  // point is preferred. The index itself is left out, or a point would find itself.
  for (int i = index + 1; i < path->count; ++i)
    if (equal(i)) return i;
  for (int i = 0; i < index && i < path->count; ++i)
    if (equal(i)) return i;
  return -1;
}

int macroInsAppendRange(ToolPath* dest, const ToolPath* src, int first, int last) {
  if (!dest || !src || first < 0 || last >= src->count || first > last) return -1;
  for (int i = first; i <= last; ++i) {
    const Vec3& p = src->points[i];
    double param = 0.0;
    if (dest->count > 0) {
      const Vec3& q = dest->points[dest->count - 1];
      // A point that repeats the last stored one is dropped, which avoids a segment of length 0
      // where two ranges join.
      if (std::fabs(p.x - q.x) < 1e-5 && std::fabs(p.y - q.y) < 1e-5 && std::fabs(p.z - q.z) < 1e-5) continue;
      param = dest->params[dest->count - 1] + vec3Distance(p, q);
    }
    // Sources without axes or bytes get the vertical axis and 0, so the optional arrays are not
    // read when absent.
    const Vec3 axis = src->axes ? src->axes[i] : kVertical;
    const uint8_t byte = src->bytes ? src->bytes[i] : 0;
    if (pathAppend(dest, param, p, src->flags[i], axis, byte) < 0) return -1;
  }
  return 1;
}

// Follows the path from start to the next KEEP point, jumps to another pass over that same point,
// and goes on until the section returns to its beginning. For A B C D F C E A with KEEP at the
// first C, it copies A B C, jumps to the second C and ends with A B C E A. Null when the walk
// cannot be closed.
ToolPath* macroInsPathSection(const ToolPath* path, int start) {
  if (!path || start < 0 || start >= path->count) return nullptr;
  OwnedPath section(pathCreate(path->count, path->axes ? 1 : 0));
  if (!section.get()) return nullptr;
  // Marks each index already walked. Since none may be used twice, the loop below ends after at
  // most count ranges.
  std::vector<char> taken(path->count, 0);
  int i = start;
  for (;;) {
    int j = i + 1;
    while (j < path->count - 1 && pathPointKind(path, j) != PATH_KIND_KEEP) ++j;
    // When i is already the last index, i + 1 lies outside the path and is brought back.
    j = std::min(j, path->count - 1);
    for (int k = i; k <= j; ++k) {
      if (taken[k]) return nullptr;  // the walk came back: it could cycle
      taken[k] = 1;
    }
    if (macroInsAppendRange(section.get(), path, i, j) < 0) return nullptr;
    const ToolPath* s = section.get();
    // The count test keeps a section of one point from passing as closed, as its first and last
    // point are the same.
    if (s->count > 1 && vec3Distance(s->points[0], s->points[s->count - 1]) <= kMacroInsRepeatTol) break;
    const int next = macroInsFindRepeat(path, j, path->points[j]);
    if (next < 0) return nullptr;
    i = next;
  }
  return section.release();
}
