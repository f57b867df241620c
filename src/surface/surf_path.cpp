// The surface path calculator: its module settings, the drops over a model's
// elements or triangles, the per-point routine and the single-point drops.
#include "surface/surf_path.h"

#include "framework/messages.h"
#include "geometry/guide_clip.h"
#include "geometry/guide_curve.h"
#include "geometry/toolpath.h"
#include "surface/bucket_grid.h"
#include "surface/contact.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

SurfCalcSettings defaultSettings() {
  SurfCalcSettings s;
  std::memset(&s, 0, sizeof s);
  s.guideVertices = 1;
  s.zLow = -10000.0;
  s.zHigh = 10000.0;
  s.angleStep = 5.0;
  s.cos2a = 0.985;
  s.cosa = 0.996;
  return s;
}

struct SurfPathState {
  SurfCalcSettings settings = defaultSettings();
};
SurfPathState surfPath;

}  // namespace

// ---- module settings --------------------------------------------------------------

const SurfCalcSettings* surfCalcSettings() { return &surfPath.settings; }

void surfPathResetRun() { surfPath.settings = defaultSettings(); }

namespace {

void settingsTakeModel(const QuadFacet* elements, int32_t count, const TriList* triangles, const Vec3* boxMax,
                       const Vec3* boxMin, const void* presorted, double zLow, double zHigh, int32_t keep) {
  SurfCalcSettings& s = surfPath.settings;
  s.elements = elements;
  s.elementCount = count;
  s.triangles = triangles;
  s.elemBoxMax = boxMax;
  s.elemBoxMin = boxMin;
  s.presorted = presorted;
  s.zLow = zLow;
  s.zHigh = zHigh;
  s.keepUntouched = keep;
}

}  // namespace

void surfCalcSetQuadModel(const QuadFacet* elements, int32_t count, const Vec3* boxMax, const Vec3* boxMin,
                          const void* presorted, double zLow, double zHigh, int32_t keep) {
  settingsTakeModel(elements, count, nullptr, boxMax, boxMin, presorted, zLow, zHigh, keep);
}

void surfCalcSetTriModel(const TriList* triangles, const Vec3* boxMax, const Vec3* boxMin, const void* presorted,
                         double zLow, double zHigh, int32_t keep) {
  settingsTakeModel(nullptr, triangles ? triangles->count : 0, triangles, boxMax, boxMin, presorted, zLow, zHigh,
                    keep);
}

void surfModelPublish(const SurfaceModel* model, int32_t keep) {
  if (!model) return;
  if (model->kind == kSurfKindTriangles)
    surfCalcSetTriModel(model->triangles, model->elemBoxMax, model->elemBoxMin, model->presorted, model->boxMin.z,
                        model->boxMax.z, keep);
  else
    surfCalcSetQuadModel(model->elements, model->elementCount, model->elemBoxMax, model->elemBoxMin,
                         model->presorted, model->boxMin.z, model->boxMax.z, keep);
}

int32_t surfPathSetGuideVertices(int32_t on) { return surfPath.settings.guideVertices = on; }
int32_t surfPathGetCheckPass() { return surfPath.settings.checkPass; }
int32_t surfPathSetCheckPass(int32_t value) { return surfPath.settings.checkPass = value; }

int32_t surfCalcSetTool(int32_t on, const ToolShape* tool) {
  surfPath.settings.toolOverrideOn = on;
  if (tool) surfPath.settings.overrideTool = *tool;
  return on;
}
int32_t surfCalcGetTool(ToolShape* out) {
  if (out) *out = surfPath.settings.overrideTool;
  return surfPath.settings.toolOverrideOn;
}
int32_t surfCalcSetToolOverride(int32_t on, const ToolShape* tool) { return surfCalcSetTool(on, tool); }
int32_t surfCalcGetToolOverride(ToolShape* out) { return surfCalcGetTool(out); }

void surfPathSetRadiusReduction(double value) {
  surfPath.settings.radiusReduction = value;
  surfPath.settings.radiusReductionOn = std::fabs(value) >= 1e-5 ? 1 : 0;
}

void surfPathSetTaper(int32_t on) {
  const TaperParams* t = toolTaperParams();
  SurfCalcSettings& s = surfPath.settings;
  s.taperOn = on;
  s.taper[0] = t->tangentRadius;
  s.taper[1] = t->topRadius;
  s.taper[2] = t->tangentHeight;
  s.taper[3] = t->topHeight;
  s.taper[4] = t->growth;
}

// ---- calculators ------------------------------------------------------------------

void surfCalcInit(SurfPathCalc* calc) {
  calc->s = surfPath.settings;
  calc->pointCounter = 0;
  calc->randomStep = 0;
}

void surfCalcInitForSubModel(SurfPathCalc* sub, const SurfPathCalc* from, const SurfaceSubModel* model) {
  *sub = *from;
  sub->s.elements = model->elements;
  sub->s.elementCount = model->kind == kSurfKindTriangles ? (model->triangles ? model->triangles->count : 0)
                                                          : model->elementCount;
  sub->s.triangles = model->triangles;
  sub->s.elemBoxMax = model->elemBoxMax;
  sub->s.elemBoxMin = model->elemBoxMin;
  sub->s.presorted = nullptr;
}

// ---- drops ------------------------------------------------------------------------

namespace {

// Radius of the tool's reach in plan at (x, y) (a probe of no width: its own
// reach there).
double toolReach(const ToolShape* tool, double x, double y) {
  if (tool->type == kToolFlat && !(tool->radius > kDropProbeRadius)) return dropProbeReachAt(x, y);
  return tool->type == kToolCone ? tool->shaftDiameter / 2.0 : tool->radius;
}

// Height of the tool's lowest point when its reference point is at `best`.
double toolLevel(const ToolShape* tool, double best) {
  switch (tool->type) {
    case kToolBall: return best - tool->radius;
    case kToolTorus: return best - tool->cornerRadius;
    case kToolCone: return best + tool->taperHeight;
    default: return best;
  }
}

// One triangle: the kernel of the tool's type; *touched the kernel's touched
// output when it raised the best height.
int dropOnTriangle(ContactQuery* q, const ToolShape* tool, int32_t* touched) {
  int r = 0;
  switch (tool->type) {
    case kToolBall:
      r = triDropBall(q);
      if (r > 0) *touched = 1;
      return r;
    case kToolFlat: r = tool->radius > kDropProbeRadius ? triDropFlat(q) : triDropPoint(q); break;
    case kToolTorus: r = triDropTorus(q); break;
    case kToolCone:
      r = triDropCone(q, tool->radius, tool->shaftDiameter / 2.0, tool->taperHeight,
                      tool->taperHeight + tool->chamferLength);
      break;
    default: return 0;
  }
  if (r > 0) *touched = q->contactKind;
  return r;
}

enum class DropForm { Elements, Triangles };

int dropScan(const SurfPathCalc* calc, DropForm form, double x, double y, double h0, Vec3* point,
             const ToolShape* tool, const int32_t* candidates, int32_t count, Vec3* contact, int32_t* touched) {
  const SurfCalcSettings& s = calc->s;
  *touched = 0;
  const bool all = candidates == nullptr;
  int32_t n = all ? s.elementCount : count;
  const bool present = form == DropForm::Elements ? s.elements != nullptr : s.triangles != nullptr;
  if (!present || !s.elemBoxMax || !s.elemBoxMin || !tool) n = 0;
  // A triangle index never reaches past the list, whatever count the calculator took.
  const int32_t limit = form == DropForm::Triangles && s.triangles ? std::min(s.elementCount, s.triangles->count)
                                                                   : s.elementCount;
  if (all) n = std::min(n, limit);
  const double reach = toolReach(tool ? tool : &s.overrideTool, x, y);
  const double xLo = x - reach, xHi = x + reach, yLo = y - reach, yHi = y + reach;
  // A start above a box that a corner at infinity stretched (such elements
  // are passed over) would leave every height infinite or undefined: start
  // above the highest finite top instead.
  if (!std::isfinite(h0) && n > 0) {
    double top = -INFINITY;
    for (int32_t k = 0; k < n; ++k) {
      const int32_t i = all ? k : candidates[k];
      if (i >= 0 && i < limit && std::isfinite(s.elemBoxMax[i].z)) top = std::max(top, s.elemBoxMax[i].z);
    }
    h0 = top + (tool ? tool->radius : 0.0) + 1.0;
    if (!std::isfinite(h0)) n = 0;
  }

  ContactQuery q{};
  q.position = Vec3{x, y, h0};
  q.best = point->z;
  q.contact = Vec3{x, y, point->z};
  if (tool) {
    q.radius = tool->radius;
    q.ringRadius = tool->type == kToolTorus ? tool->radius - tool->cornerRadius : tool->radius;
    q.cornerRadius = tool->cornerRadius;
  }
  q.direction = Vec3{0.0, 0.0, -1.0};
  double level = tool ? toolLevel(tool, q.best) : q.best;
  bool any = false, face = false;
  for (int32_t k = 0; k < n; ++k) {
    const int32_t i = all ? k : candidates[k];
    if (i < 0 || i >= limit) continue;
    if (level > s.elemBoxMax[i].z) break;  // the rest lies lower still
    const Vec3& lo = s.elemBoxMin[i];
    const Vec3& hi = s.elemBoxMax[i];
    if (lo.x > xHi || hi.x < xLo || lo.y > yHi || hi.y < yLo) continue;
    int r;
    int32_t t = 0;
    if (form == DropForm::Elements) {
      const QuadFacet& f = s.elements[i];
      if (!quadFacetIsFinite(f)) continue;
      contactSetFacetFirst(&q, f);
      int r1 = dropOnTriangle(&q, tool, &t);
      contactSetFacetSecond(&q, f);
      int r2 = dropOnTriangle(&q, tool, &t);
      r = (r1 == 0 && r2 == 0) ? 0 : (r1 == 2 || r2 == 2) ? 2 : 1;
      // A torus resting on its flat bottom's circle: the contact below the axis.
      if (r > 0 && tool->type == kToolTorus && std::fabs(q.best - q.contact.z - tool->cornerRadius) < 1e-5) {
        q.contact.x = x;
        q.contact.y = y;
      }
    } else {
      if (!triangleIsFinite(s.triangles->data[i])) continue;
      contactSetTriangle(&q, s.triangles->data[i]);
      r = dropOnTriangle(&q, tool, &t);
    }
    if (r == 2 && q.best >= s.zLow && q.best <= s.zHigh) face = true;
    if (r > 0) {
      any = true;
      *touched = t;
      level = toolLevel(tool, q.best);
    }
  }
  point->z = q.best;
  if (any) {
    *contact = q.contact;
    return face ? 2 : 1;
  }
  if (!s.keepUntouched || !tool) return 0;
  *contact = Vec3{x, y, tool->type == kToolBall ? level - tool->radius : level};
  if (form == DropForm::Triangles && tool->type == kToolCone) return 0;
  return face ? 2 : 1;
}

}  // namespace

int surfCalcDrop(const SurfPathCalc* calc, double x, double y, double h0, Vec3* point, const ToolShape* tool,
                 const int32_t* candidates, int32_t count, Vec3* contact, int32_t* touched) {
  return dropScan(calc, DropForm::Elements, x, y, h0, point, tool, candidates, count, contact, touched);
}

int surfCalcDropTri(const SurfPathCalc* calc, double x, double y, double h0, Vec3* point, const ToolShape* tool,
                    const int32_t* candidates, int32_t count, Vec3* contact, int32_t* touched) {
  return dropScan(calc, DropForm::Triangles, x, y, h0, point, tool, candidates, count, contact, touched);
}

namespace {

int dropByKind(const SurfPathCalc* calc, int32_t kind, double x, double y, double h0, Vec3* point,
               const ToolShape* tool, const int32_t* candidates, int32_t count, Vec3* contact, int32_t* touched) {
  return kind == kSurfKindElements ? surfCalcDrop(calc, x, y, h0, point, tool, candidates, count, contact, touched)
                                   : surfCalcDropTri(calc, x, y, h0, point, tool, candidates, count, contact, touched);
}

// The candidates of the grid cell at (x, y), or all (null) without a grid.
const int32_t* cellCandidates(const BucketGrid* grid, double x, double y, int32_t* count) {
  const BucketCell* cell = bucketGridCell(grid, x, y);
  if (!cell) {
    *count = 0;
    return nullptr;
  }
  *count = cell->count;
  return cell->indices;
}

// The calculator takes the model's geometry.
void calcTakeModel(SurfPathCalc* calc, const SurfaceModel* model) {
  calc->s.elements = model->elements;
  calc->s.triangles = model->triangles;
  calc->s.elementCount = surfModelCount(model);
  calc->s.elemBoxMax = model->elemBoxMax;
  calc->s.elemBoxMin = model->elemBoxMin;
}

}  // namespace

// ---- the per-point routines ---------------------------------------------------------

namespace {

// The candidates of a further model's grid cell at the point.
struct SubDrop {
  SurfPathCalc calc;
  const int32_t* candidates;
  int32_t count;
};
SubDrop subDropAt(const SurfPathCalc* from, const SurfaceSubModel* sub, const Vec2& xy) {
  SubDrop d;
  surfCalcInitForSubModel(&d.calc, from, sub);
  d.candidates = cellCandidates(sub->grid, xy.x, xy.y, &d.count);
  return d;
}

bool hasTriangles(const SurfaceSubModel* sub) { return sub->triangles && sub->triangles->count > 0; }

// Radius reduction of a triangle point lying above its guide: the model's tool
// (and each further model's) made smaller by the reduction is dropped again
// from below the guide; when it settles no higher than the guide (- 1e-5) and
// no higher than the point minus twice the reduction, the point takes that
// height (the guide test then makes it a gap at the guide), else it stays.
// The contact is not changed.
void triReduceRadius(const SurfPathCalc* calc, SurfPathPoint* pt, const SurfaceModel* model,
                     const int32_t* candidates, int32_t count) {
  if (!model->tool) return;
  const double value = calc->s.radiusReduction;
  ToolShape reduced = *model->tool;
  toolShapeAddRadius(&reduced, -value);
  Vec3 p{pt->xy.x, pt->xy.y, std::min(pt->guideZ - 1.0, model->boxMin.z)};
  Vec3 contact;
  int32_t touched = 0;
  bool any = surfCalcDropTri(calc, p.x, p.y, model->boxMax.z + model->tool->radius, &p, &reduced, candidates,
                             count, &contact, &touched) > 0;
  for (const SurfaceSubModel* sub = model->subModels; sub; sub = sub->next) {
    if (!hasTriangles(sub)) continue;
    SubDrop d = subDropAt(calc, sub, pt->xy);
    ToolShape subTool = sub->tool;
    toolShapeAddRadius(&subTool, -value);
    any |= surfCalcDropTri(&d.calc, p.x, p.y, sub->boxMax.z + subTool.radius, &p, &subTool, d.candidates, d.count,
                           &contact, &touched) > 0;
  }
  if (any && (p.z > pt->guideZ - 1e-5 || p.z > pt->point.z - 2.0 * value)) return;
  pt->point.z = p.z;
}

// The per-point routine of both model forms. The triangle form polls no stop,
// drops on the further models with triangles in one pass (a check model that
// raises the point by more than the tolerance makes it a gap), fails a point
// above z high and reduces the tool's radius over a point above its guide.
int calcPoint(SurfPathCalc* calc, SurfPathPoint* pt, const SurfaceModel* model, DropForm form) {
  const bool tri = form == DropForm::Triangles;
  if (!tri && ++calc->pointCounter > 10000) {
    calc->pointCounter = 0;
    if (signalPoll()) return -2;
  }
  pt->point = Vec3{pt->xy.x, pt->xy.y, calc->s.zLow};
  const int32_t* candidates = pt->candidates;
  int32_t count = pt->candidateCount;
  if (model->grid) candidates = cellCandidates(model->grid, pt->xy.x, pt->xy.y, &count);
  pt->touched = 0;
  pt->status = 0;
  pt->hit = 1;
  if (model->regionCheck && !clipBoundaryHasParam(model->boundary, pt->param)) {
    pt->status = 2;
    pt->hit = 0;
    return 0;
  }
  const ToolShape* tool = calc->s.toolOverrideOn ? &calc->s.overrideTool : model->tool;
  const double modelRadius = model->tool ? model->tool->radius : 0.0;
  int32_t touched = 0;
  int r = dropScan(calc, form, pt->xy.x, pt->xy.y, model->boxMax.z + modelRadius, &pt->point, tool, candidates,
                   count, &pt->contact, &touched);
  if (r > 0) pt->touched = 1;
  if (r == 2) pt->status = 1;
  if (r == 0) pt->hit = 0;

  // Further models. Elements: one pass, or with the check pass on the others
  // first and the check models after them. Triangles: those with triangles,
  // in one pass.
  const bool checkPass = !tri && calc->s.checkPass;
  const int passes = checkPass ? 2 : 1;
  for (int pass = 0; pass < passes; ++pass) {
    for (const SurfaceSubModel* sub = model->subModels; sub; sub = sub->next) {
      if (tri ? !hasTriangles(sub) : checkPass && (pass == 0) == (sub->checkModel == 1)) continue;
      const ToolShape* subTool = calc->s.toolOverrideOn ? &calc->s.overrideTool : &sub->tool;
      SubDrop d = subDropAt(calc, sub, pt->xy);
      const double before = pt->point.z;
      Vec3 contact;
      int32_t subTouched = 0;
      const double h0 = sub->boxMax.z + sub->tool.radius;
      int rs = tri ? surfCalcDropTri(&d.calc, pt->xy.x, pt->xy.y, h0, &pt->point, subTool, d.candidates, d.count,
                                     &contact, &subTouched)
                   : dropByKind(&d.calc, sub->kind, pt->xy.x, pt->xy.y, h0, &pt->point, subTool, d.candidates,
                                d.count, &contact, &subTouched);
      if (rs > 0 && subTouched > 0) {
        pt->contact = contact;
        pt->touched = 1;
        pt->hit = 1;
      }
      if (tri) {
        if (sub->checkModel == 1 && pt->point.z - before > model->tolerance) pt->status = 2;
      } else if (pass == 0) {
        pt->status = 0;
      } else if (pt->point.z - before > model->tolerance / 2.0) {
        pt->status = 2;
      }
    }
  }

  int result = 1;
  if (calc->s.zLow > pt->point.z) {
    pt->point.z = calc->s.zLow;
    pt->hit = 0;
    result = 2;
  } else if (pt->point.z > calc->s.zHigh + 1e-5) {
    pt->status = 2;
    if (tri) pt->hit = 0;
    result = 1;
  }
  const bool guideHasZ = model->guide && model->guide->zValues;
  if (tri && guideHasZ && calc->s.radiusReductionOn && pt->guideZ + 1e-5 < pt->point.z)
    triReduceRadius(calc, pt, model, candidates, count);
  if (guideHasZ && pt->guideZ - 1e-5 > pt->point.z) {
    pt->point.z = pt->guideZ;
    pt->status = 2;
    pt->hit = 0;
    return 0;
  }
  if (model->contactInRegion == 1 && pt->status != 2 && pt->hit == 1 &&
      !surfCalcContactInRegion(model->boundary, tool, pt->contact, pt->point, pt->param, model->guide)) {
    pt->status = 4;
    return 3;
  }
  return result;
}

}  // namespace

int surfCalcPoint(SurfPathCalc* calc, SurfPathPoint* pt, const SurfaceModel* model) {
  return calcPoint(calc, pt, model, DropForm::Elements);
}

int surfCalcTriPoint(SurfPathCalc* calc, SurfPathPoint* pt, const SurfaceModel* model) {
  return calcPoint(calc, pt, model, DropForm::Triangles);
}

// When contact and point differ, whether the boundary contains the contact's
// XY. Otherwise the tool did not really touch: a flat end (reach R) or torus
// (R - r) counts as inside when the guide points a reach ahead and behind and
// the points a reach to either side of the guide all lie inside; any other
// tool, a reach of 1e-5 or less or a failed evaluation counts as outside.
int surfCalcContactInRegion(const ClipBoundary* boundary, const ToolShape* tool, const Vec3& contact,
                            const Vec3& point, double param, const GuideCurve* guide) {
  if (std::fabs(contact.x - point.x) >= 1e-5 || std::fabs(contact.y - point.y) >= 1e-5 ||
      std::fabs(contact.z - point.z) >= 1e-5)
    return clipBoundaryContains(boundary, Vec2{contact.x, contact.y});
  if (!tool) return 0;
  double a;
  if (tool->type == kToolFlat)
    a = tool->radius;
  else if (tool->type == kToolTorus)
    a = tool->radius - tool->cornerRadius;
  else
    return 0;
  if (a <= 1e-5) return 0;
  Vec2 ahead, behind, at, dir;
  if (guideCurveEval(guide, param + a, &ahead, nullptr) < 0 || guideCurveEval(guide, param - a, &behind, nullptr) < 0 ||
      guideCurveEval(guide, param, &at, nullptr) < 0 || guideCurveTangent(guide, param, &dir) < 0)
    return 0;
  const Vec2 left{at.x - a * dir.y, at.y + a * dir.x}, right{at.x + a * dir.y, at.y - a * dir.x};
  for (const Vec2& p : {ahead, behind, left, right})
    if (!clipBoundaryContains(boundary, p)) return 0;
  return 1;
}

int surfCalcClearance(const SurfPathCalc*, const GuideCurve* guide, double param, const Vec3& point,
                      const Vec3& contact, double* value) {
  Vec2 t;
  if (guideCurveTangent(guide, param, &t) < 0) return 0;
  const double dz = contact.z - point.z;
  const double dn = (contact.y - point.y) * t.x - (contact.x - point.x) * t.y;
  const double n2 = dz * dz + dn * dn;
  if (std::fabs(n2) < 1e-5) return 0;
  *value = std::fabs(dz) / std::sqrt(n2);
  return 1;
}

// ---- single points ---------------------------------------------------------------------

int surfCalcDropModelPoint(SurfPathCalc* calc, const SurfaceModel* model, const ToolShape* tool, Vec3* point,
                           Vec3* contact, int32_t* touched) {
  calcTakeModel(calc, model);
  int32_t count = 0;
  const int32_t* candidates = cellCandidates(model->grid, point->x, point->y, &count);
  const double radius = model->tool ? model->tool->radius : 0.0;
  point->z = calc->s.zLow;
  return dropByKind(calc, model->kind, point->x, point->y, model->boxMax.z + radius + 1.0, point, tool, candidates,
                    count, contact, touched);
}

int surfCalcDropSubModelPoint(const SurfPathCalc* calc, const SurfaceSubModel* model, const ToolShape* tool,
                              Vec3* point, Vec3* contact, int32_t* touched) {
  SurfPathCalc sub;
  surfCalcInitForSubModel(&sub, calc, model);
  int32_t count = 0;
  const int32_t* candidates = cellCandidates(model->grid, point->x, point->y, &count);
  return dropByKind(&sub, model->kind, point->x, point->y, model->boxMax.z + model->tool.radius + 1.0, point, tool,
                    candidates, count, contact, touched);
}

int surfModelDropPointMain(const SurfaceModel* model, Vec3* point, Vec3* contact, int32_t* touched) {
  SurfPathCalc calc;
  surfCalcInit(&calc);
  return surfCalcDropModelPoint(&calc, model, model->tool, point, contact, touched);
}

namespace {

// The model with `tool` (or its own), then every further model with `tool` (or
// its own); the height carries over, a touching further model takes over the
// contact and the result.
int dropPointAll(const SurfaceModel* model, const ToolShape* tool, Vec3* point, Vec3* contact, int32_t* touched) {
  SurfPathCalc calc;
  surfCalcInit(&calc);
  int result = surfCalcDropModelPoint(&calc, model, tool ? tool : model->tool, point, contact, touched);
  for (const SurfaceSubModel* sub = model->subModels; sub; sub = sub->next) {
    SurfPathCalc fresh;
    surfCalcInit(&fresh);
    Vec3 c;
    int32_t t = 0;
    int r = surfCalcDropSubModelPoint(&fresh, sub, tool ? tool : &sub->tool, point, &c, &t);
    if (r > 0 && t > 0) {
      *contact = c;
      *touched = t;
      result = r;
    }
  }
  return result;
}

}  // namespace

int surfCalcDropPoint(const SurfaceModel* model, Vec3* point, Vec3* contact, int32_t* touched) {
  return dropPointAll(model, nullptr, point, contact, touched);
}
int surfModelDropPoint(const SurfaceModel* model, Vec3* point, Vec3* contact, int32_t* touched) {
  return surfCalcDropPoint(model, point, contact, touched);
}
int surfCalcDropPointTool(const SurfaceModel* model, const ToolShape* tool, Vec3* point, Vec3* contact,
                          int32_t* touched) {
  return dropPointAll(model, tool, point, contact, touched);
}

int surfPathDropColumn(SurfaceModel* model, ToolPath* path, double x, double y0, double length, double z) {
  GuideCurve* guide = guideCurveFromTwoPoints(Vec3{x, y0, z}, Vec3{x, y0 + length, z});
  if (!guide) return -1;
  model->guide = guide;
  const int r = model->kind == kSurfKindTriangles ? surfPathComputeTri(model, path) : surfPathComputeQuad(model, path);
  model->guide = nullptr;
  guideCurveListFree(guide);
  if (r != 1) return r == -2 ? -2 : -1;
  // The parameter search wants two free slots after the points.
  return pathReserve(path, path->count + 2) < 0 ? -1 : 1;
}
