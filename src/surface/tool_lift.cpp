// The tool lift calculators, their forwarders and dispatchers, the tool check and
// its switches.
//
// The two calculators share one scan, a template over a variant that says how
// the element calculator differs from the triangle one: type 13 lifts as a ball,
// the taper cone can be tested too (and widens the reach box), and a flat end
// on a vertical axis stops the scan at the tip's own height.
#include "surface/tool_lift.h"

#include "geometry/trilist.h"
#include "macros/link_macro_angle.h"
#include "surface/box_tree.h"
#include "surface/bucket_grid.h"
#include "surface/contact.h"
#include "surface/surf_model.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace {

struct ToolCheckSwitches {
  std::atomic<int> anyContactElem{0};
  std::atomic<int> anyContactTri{0};
};
ToolCheckSwitches checkSwitches;


// XY box swept by the tool between the tip and the retreated tip.
struct ReachBox {
  double xLo, xHi, yLo, yHi;

  bool overlaps(const Vec3& lo, const Vec3& hi) const {
    return hi.x > xLo && lo.x < xHi && hi.y > yLo && lo.y < yHi;
  }
};

ReachBox reachBox(const Vec3& tip, const Vec3& back, double reach) {
  return ReachBox{std::fmin(tip.x, back.x) - reach, std::fmax(tip.x, back.x) + reach,
                  std::fmin(tip.y, back.y) - reach, std::fmax(tip.y, back.y) + reach};
}

struct ElemVariant {
  static constexpr bool kBallAlt = true;       // type 13 lifts as a ball
  static constexpr bool kCone = true;          // taper cone test and reach
  static constexpr bool kFlatVerticalStop = true;
};

struct TriVariant {
  static constexpr bool kBallAlt = false;
  static constexpr bool kCone = false;
  static constexpr bool kFlatVerticalStop = false;
};

using Kernel = int16_t (*)(ContactQuery*);

template <class V>
Kernel kernelFor(int16_t type) {
  switch (type) {
    case kToolBall:
      return triLiftBall;
    case kToolFlat:
      return triLiftFlat;
    case kToolTorus:
      return triLiftTorus;
    case kToolBallAlt:
      return V::kBallAlt ? triLiftBall : nullptr;
    default:
      return nullptr;  // cone segment and unknown types: no contact
  }
}

// One element of a set against `tool`, for calculator `calc` of variant V.
template <class V>
int liftSetElement(const CompExp5xData& calc, const ToolShape& tool, const SurfGeometry& set,
                   int32_t i, double* value, Vec3* contact) {
  Kernel kernel = kernelFor<V>(tool.type);
  if (!kernel) return 0;
  ContactQuery q;
  q.position = calc.retreatedTip;
  q.best = *value;
  q.contact = calc.retreatedTip;
  q.radius = q.ringRadius = tool.radius;
  if (tool.type == kToolTorus) q.radius = q.ringRadius = tool.radius - tool.cornerRadius;
  q.cornerRadius = tool.cornerRadius;
  q.contactKind = 0;
  q.direction = calc.direction;
  const bool cone = V::kCone && calc.coneOn;
  const double* cv = calc.coneValues;
  bool touched = false, face = false;
  auto one = [&]() {
    int code = kernel(&q);
    if (cone && triLiftCone(&q, cv[0], cv[1], cv[2], cv[3])) code = 1;
    touched |= code != 0;
    face |= code == kContactFace;
  };
  if (set.kind == kSurfKindTriangles) {
    contactSetTriangle(&q, set.triangles->data[i]);
    one();
  } else {
    contactSetFacetFirst(&q, set.elements[i]);
    one();
    contactSetFacetSecond(&q, set.elements[i]);
    one();
  }
  if (!touched) return 0;
  *value = q.best;
  *contact = q.contact;
  return face ? 2 : 1;
}

// Where the scan of a set stops early: with the tool axis pointing up, at the
// first element whose top lies below `level` (elements are stored top first,
// facets up to the slack of their sort, which the scans allow for).
// A lift of 1e-5 along an axis tilted by phi raises the tool by only
// 1e-5 cos(phi), so the level lies that much above the tool's lowest point: an
// element below it cannot need a lift that counts.
struct EarlyStop {
  bool on;
  double level;
};

template <class V>
EarlyStop earlyStopOf(const CompExp5xData& calc, const ToolShape& tool, const Vec3& tip,
                      bool flatCase) {
  const Vec3& d = calc.direction;
  const double up = -d.z, across = mathSqrtClamped(1.0 - d.z * d.z);
  const double margin = kLiftMin * up;
  EarlyStop s{d.z < -1e-5, tip.z - tool.radius + margin};
  // A flat end on a vertical axis reaches no lower than its bottom disc, which
  // an axis leaning by less than the test's 1e-5 still tips by R sin(phi).
  if (V::kFlatVerticalStop && flatCase && tool.type == kToolFlat && std::fabs(d.x) < 1e-5 &&
      std::fabs(d.y) < 1e-5)
    s.level = tip.z - tool.radius * across + margin;
  if (V::kCone && calc.coneOn) {
    // The taper cone may reach lower than the cutter: on a steep axis its
    // wide top rim dips below the tip by more than the radius. Its lowest point
    // lies on one of its two rims (heights h along the axis, radii r).
    const double* cv = calc.coneValues;
    double low = std::min(cv[2] * up - cv[0] * across, cv[3] * up - cv[1] * across);
    s.level = std::min(s.level, tip.z + low + margin);
  }
  return s;
}

template <class V>
double coneReachOf(const CompExp5xData& calc) {
  return V::kCone ? calc.coneReach : 0.0;
}

// Largest lift over the listed elements of a set (all elements when `candidates`
// is null); raises *lift and sets *contact; 1 when any element needs 1e-5.
// Once some element needs 1e-5, the next ones start from the largest lift so
// far, which lets the kernels pass over what cannot beat it; an element that
// only equals it does not replace it either way.
template <class V>
int scanMax(const CompExp5xData& calc, const ToolShape& tool, const SurfGeometry& set,
            const int32_t* candidates, int32_t count, const ReachBox& box, const EarlyStop& stop,
            double* lift, Vec3* contact) {
  if (set.count <= 0) return 0;  // no geometry: nothing to index
  if (!candidates) count = set.count;
  const double level = stop.level - surfOrderSlack(set);
  int result = 0;
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = candidates ? candidates[k] : k;
    if (stop.on && set.boxMax[i].z < level) break;
    if (!box.overlaps(set.boxMin[i], set.boxMax[i])) continue;
    double value = *lift >= kLiftMin ? *lift - calc.retreat : -calc.retreat;
    Vec3 at;
    if (!liftSetElement<V>(calc, tool, set, i, &value, &at)) continue;
    double l = calc.retreat + value;
    if (!(l >= kLiftMin)) continue;
    result = 1;
    if (l > *lift) {
      *lift = l;
      *contact = at;
    }
  }
  return result;
}

// First listed element of a set whose lift reaches `threshold`.
template <class V>
bool scanFirst(const CompExp5xData& calc, const ToolShape& tool, const SurfGeometry& set,
               const int32_t* candidates, int32_t count, const ReachBox& box,
               const EarlyStop& stop, double threshold, Vec3* contact) {
  if (set.count <= 0) return false;
  if (!candidates) count = set.count;
  const double level = stop.level - surfOrderSlack(set);
  for (int32_t k = 0; k < count; ++k) {
    const int32_t i = candidates ? candidates[k] : k;
    if (stop.on && set.boxMax[i].z < level) break;
    if (!box.overlaps(set.boxMin[i], set.boxMax[i])) continue;
    double value = -calc.retreat;
    Vec3 at;
    if (!liftSetElement<V>(calc, tool, set, i, &value, &at)) continue;
    if (calc.retreat + value >= threshold) {
      *contact = at;
      return true;
    }
  }
  return false;
}

// With the cone option, the taper cone of the tool a set is scanned with: taken
// from that tool on every query (never from values another query or thread
// computed).
template <class V>
void coneFromTool(CompExp5xData& calc, const ToolShape& tool) {
  if (!V::kCone || !calc.coneOn) return;
  TaperParams t = toolTaperValues(&tool);
  calc.coneValues[0] = t.tangentRadius;
  calc.coneValues[1] = t.topRadius;
  calc.coneValues[2] = t.tangentHeight;
  calc.coneValues[3] = t.topHeight;
  calc.coneReach = t.growth;
}

// ---- candidates from the box tree -------------------------------------------------
//
// A lift that counts (at least 1e-5) comes from a point of an element that the
// tool, moved back along its axis by that lift, touches: a point within R of
// the axis line and no more than R below the tip along the axis. An element
// whose box, grown by R, the axis ray from R below the tip never meets cannot
// raise the lift, whatever the kernel, so the scan may pass over it. The
// candidates keep the scan's order (ascending indices) and end where the scan
// would stop early, so the scan over them finds the same lift and, on ties,
// the same contact as over every element. The list lives in a buffer of the
// calling thread, which grows to the largest list once and is reused.

std::vector<int32_t>& candidateBuffer() {
  thread_local std::vector<int32_t> buffer;
  return buffer;
}

// Candidates of a set for the tool at the tip along the calculator's
// direction, or null when the set has no usable tree (or the query is one the
// tree cannot answer: the taper cone, a non-unit or non-finite axis or tip).
template <class V>
const int32_t* treeCandidates(const CompExp5xData& calc, const BoxTree* tree, const SurfGeometry& set,
                              const ToolShape& tool, const Vec3& tip, const EarlyStop& stop, int32_t* count) {
  if (V::kCone && calc.coneOn) return nullptr;
  if (set.count <= 0 || !boxTreeFits(tree, set.count, set.boxMin, set.boxMax)) return nullptr;
  const Vec3 axis = vec3Scale(-1.0, calc.direction);
  const double R = tool.radius;
  if (!std::isfinite(tip.x) || !std::isfinite(tip.y) || !std::isfinite(tip.z) || !std::isfinite(R) || !(R >= 0.0))
    return nullptr;
  const double len2 = vec3Dot(axis, axis);
  if (!(std::fabs(len2 - 1.0) < 1e-9)) return nullptr;
  // Room for rounding in the kernels and in the ray test, in proportion to the
  // tool and to the coordinates.
  const double scale = std::max({tree->extent, std::fabs(tip.x), std::fabs(tip.y), std::fabs(tip.z), R});
  const double margin = 1e-6 * std::max(1.0, R) + 1e-9 * scale;
  const int32_t limit = stop.on ? boxTreeCountAbove(tree, stop.level - surfOrderSlack(set)) : set.count;
  std::vector<int32_t>& buffer = candidateBuffer();
  boxTreeRayCandidates(tree, tip, axis, -(R + 2.0 * margin), R + 2.0 * margin, limit, &buffer);
  static const int32_t kNone = 0;
  *count = int32_t(buffer.size());
  return buffer.empty() ? &kNone : buffer.data();
}

template <class V>
int calcMaxLift(CompExp5xData& calc, const SurfaceModel* model, const int32_t* candidates,
                int32_t count, const Vec3& tip, double* lift, Vec3* contact) {
  *lift = 0.0;
  if (!model || !model->tool) return -1;
  const ToolShape& tool = *model->tool;
  coneFromTool<V>(calc, tool);
  ReachBox box = reachBox(tip, calc.retreatedTip, tool.radius + coneReachOf<V>(calc));
  EarlyStop stop = earlyStopOf<V>(calc, tool, tip, true);
  const SurfGeometry set = surfGeometryOf(model);
  if (!candidates) candidates = treeCandidates<V>(calc, model->tree, set, tool, tip, stop, &count);
  return scanMax<V>(calc, tool, set, candidates, count, box, stop, lift, contact);
}

template <class V>
int calcFirstLift(CompExp5xData& calc, const SurfaceModel* model, const int32_t* candidates,
                  int32_t count, const Vec3& tip, Vec3* contact) {
  if (!model || !model->tool) return -1;
  const ToolShape& tool = *model->tool;
  coneFromTool<V>(calc, tool);
  ReachBox box = reachBox(tip, calc.retreatedTip, tool.radius + coneReachOf<V>(calc));
  EarlyStop stop = earlyStopOf<V>(calc, tool, tip, false);
  if (scanFirst<V>(calc, tool, surfGeometryOf(model), candidates, count, box, stop,
                   model->tolerance, contact))
    return 1;
  for (const SurfaceSubModel* s = model->subModels; s; s = s->next) {
    coneFromTool<V>(calc, s->tool);
    if (scanFirst<V>(calc, s->tool, surfGeometryOf(s), nullptr, 0, box, stop, model->tolerance,
                     contact))
      return 1;
  }
  return 0;
}

// The further models of maxLiftAll: every element, no early stop, each model's
// own tool and reach.
template <class V>
int calcFurtherMax(CompExp5xData& calc, const SurfaceModel* model, const Vec3& tip, double* lift,
                   Vec3* contact) {
  int result = 0;
  const EarlyStop none{false, 0.0};
  for (const SurfaceSubModel* s = model->subModels; s; s = s->next) {
    coneFromTool<V>(calc, s->tool);
    ReachBox box = reachBox(tip, calc.retreatedTip, s->tool.radius + coneReachOf<V>(calc));
    const SurfGeometry set = surfGeometryOf(s);
    int32_t count = 0;
    const int32_t* candidates = treeCandidates<V>(calc, s->tree, set, s->tool, tip, none, &count);
    if (scanMax<V>(calc, s->tool, set, candidates, count, box, none, lift, contact)) result = 1;
  }
  return result;
}

}  // namespace

// ---- the calculators ---------------------------------------------------------------

CompExp5xData::CompExp5xData()
    : retreatedTip{0, 0, 0},
      retreat(100.0),
      direction{0, 0, -1},
      coneOn(0),
      coneValues{0, 0, 0, 0},
      coneReach(0.0) {}

void CompExp5xData::setConeCheck(int32_t on) {
  coneOn = on;
  const TaperParams* t = toolTaperParams();
  coneValues[0] = t->tangentRadius;
  coneValues[1] = t->topRadius;
  coneValues[2] = t->tangentHeight;
  coneValues[3] = t->topHeight;
  coneReach = on ? t->growth : 0.0;
}

void CompExp5xData::beginQuery(const Vec3& tip, const Vec3& dir, double back) {
  retreatedTip = vec3Sub(tip, vec3Scale(back, dir));
  retreat = back;
  direction = dir;
}

int CompExp5xData_q::maxLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                             const Vec3& tip, const Vec3& dir, double back, double* lift,
                             Vec3* contact) {
  beginQuery(tip, dir, back);
  return calcMaxLift<ElemVariant>(*this, model, candidates, count, tip, lift, contact);
}

int CompExp5xData_q::firstLift(const SurfaceModel* model, const int32_t* candidates,
                               int32_t count, const Vec3& tip, const Vec3& dir, double back,
                               Vec3* contact) {
  beginQuery(tip, dir, back);
  return calcFirstLift<ElemVariant>(*this, model, candidates, count, tip, contact);
}

int CompExp5xData_q::maxLiftAll(const SurfaceModel* model, const int32_t* candidates,
                                int32_t count, const Vec3& tip, const Vec3& dir, double back,
                                double* lift, Vec3* contact) {
  int result = maxLift(model, candidates, count, tip, dir, back, lift, contact);
  if (result < 0 || !model->subModels) return result;
  if (calcFurtherMax<ElemVariant>(*this, model, tip, lift, contact)) result = 1;
  return result;
}

int CompExp5xData_q::liftElementAt(const ToolShape& tool, const SurfaceModel* model,
                                   int32_t index, double* value, Vec3* contact) const {
  return liftSetElement<ElemVariant>(*this, tool, surfGeometryOf(model), index, value, contact);
}

int CompExp5xData_t::maxLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                             const Vec3& tip, const Vec3& dir, double back, double* lift,
                             Vec3* contact) {
  beginQuery(tip, dir, back);
  return calcMaxLift<TriVariant>(*this, model, candidates, count, tip, lift, contact);
}

int CompExp5xData_t::firstLift(const SurfaceModel* model, const int32_t* candidates,
                               int32_t count, const Vec3& tip, const Vec3& dir, double back,
                               Vec3* contact) {
  beginQuery(tip, dir, back);
  return calcFirstLift<TriVariant>(*this, model, candidates, count, tip, contact);
}

int CompExp5xData_t::maxLiftAll(const SurfaceModel* model, const int32_t* candidates,
                                int32_t count, const Vec3& tip, const Vec3& dir, double back,
                                double* lift, Vec3* contact) {
  int result = maxLift(model, candidates, count, tip, dir, back, lift, contact);
  if (result < 0 || !model->subModels) return result;
  if (calcFurtherMax<TriVariant>(*this, model, tip, lift, contact)) result = 1;
  return result;
}

int CompExp5xData_t::liftElement(const ToolShape& tool, const SurfaceModel* model, int32_t index,
                                 double* value, Vec3* contact) const {
  return liftSetElement<TriVariant>(*this, tool, surfGeometryOf(model), index, value, contact);
}

// ---- forwarders ------------------------------------------------------------------------

int surfQuadMaxLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                    const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                    Vec3* contact) {
  CompExp5xData_q calc;
  return calc.maxLift(model, candidates, count, tip, direction, retreat, lift, contact);
}

int surfQuadFirstLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                      const Vec3& tip, const Vec3& direction, double retreat, Vec3* contact) {
  CompExp5xData_q calc;
  return calc.firstLift(model, candidates, count, tip, direction, retreat, contact);
}

int surfQuadMaxLiftAll(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                       const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                       Vec3* contact) {
  CompExp5xData_q calc;
  return calc.maxLiftAll(model, candidates, count, tip, direction, retreat, lift, contact);
}

int surfTriMaxLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                   const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                   Vec3* contact) {
  CompExp5xData_t calc;
  return calc.maxLift(model, candidates, count, tip, direction, retreat, lift, contact);
}

int surfTriFirstLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                     const Vec3& tip, const Vec3& direction, double retreat, Vec3* contact) {
  CompExp5xData_t calc;
  return calc.firstLift(model, candidates, count, tip, direction, retreat, contact);
}

int surfTriMaxLiftAll(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                      const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                      Vec3* contact) {
  CompExp5xData_t calc;
  return calc.maxLiftAll(model, candidates, count, tip, direction, retreat, lift, contact);
}

// ---- dispatchers ---------------------------------------------------------------------------

int surfModelMaxLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                     const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                     Vec3* contact) {
  if (!model) return -1;
  bool all = model->subModels != nullptr;
  if (model->kind == kSurfKindTriangles)
    return all ? surfTriMaxLiftAll(model, candidates, count, tip, direction, retreat, lift, contact)
               : surfTriMaxLift(model, candidates, count, tip, direction, retreat, lift, contact);
  return all ? surfQuadMaxLiftAll(model, candidates, count, tip, direction, retreat, lift, contact)
             : surfQuadMaxLift(model, candidates, count, tip, direction, retreat, lift, contact);
}

int surfModelFirstLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                       const Vec3& tip, const Vec3& direction, double retreat, Vec3* contact) {
  if (!model) return -1;
  if (model->kind == kSurfKindTriangles)
    return surfTriFirstLift(model, candidates, count, tip, direction, retreat, contact);
  return surfQuadFirstLift(model, candidates, count, tip, direction, retreat, contact);
}

// ---- tool check ------------------------------------------------------------------------------

namespace {

template <class Calc>
int checkTool(const SurfaceModel* model, const Vec3& tip, const Vec3& axis, double length,
              const BucketGrid* grid, double angle, const std::atomic<int>& anyContact) {
  if (!model) return -1;
  const int32_t* candidates = nullptr;
  int32_t count = 0;
  if (grid) {
    double s = length * 0.5 * std::sin(angle);
    const BucketCell* cell = bucketGridCell(grid, tip.x + s * axis.x, tip.y + s * axis.y);
    // An empty cell has no candidates (a null list would mean every element).
    static const int32_t kNoCandidate = 0;
    candidates = cell->indices ? cell->indices : &kNoCandidate;
    count = cell->indices ? cell->count : 0;
  }
  Calc calc;
  Vec3 dir = vec3Scale(-1.0, axis);
  double lift = 0.0;
  Vec3 contact = tip;
  int r = model->subModels ? calc.maxLiftAll(model, candidates, count, tip, dir, length, &lift, &contact)
                           : calc.maxLift(model, candidates, count, tip, dir, length, &lift, &contact);
  if (r < 0) return -1;
  if (r == 0 || lift < model->tolerance) return 1;
  if (anyContact.load(std::memory_order_relaxed)) return -2;
  return vec3Dot(vec3Sub(contact, tip), axis) >= 1e-5 ? -2 : 1;
}

}  // namespace

int surfQuadCheckTool(const SurfaceModel* model, const Vec3& tip, const Vec3& axis, double length,
                      const BucketGrid* grid, double angle) {
  return checkTool<CompExp5xData_q>(model, tip, axis, length, grid, angle,
                                    checkSwitches.anyContactElem);
}

int surfTriCheckTool(const SurfaceModel* model, const Vec3& tip, const Vec3& axis, double length,
                     const BucketGrid* grid, double angle) {
  return checkTool<CompExp5xData_t>(model, tip, axis, length, grid, angle,
                                    checkSwitches.anyContactTri);
}

int surfModelCheckTool(const SurfaceModel* model, const Vec3& tip, const Vec3& axis, double length,
                       const BucketGrid* grid, double angle) {
  if (!model) return -1;
  if (model->kind == kSurfKindTriangles)
    return surfTriCheckTool(model, tip, axis, length, grid, angle);
  return surfQuadCheckTool(model, tip, axis, length, grid, angle);
}

void surfCheckSetAnyContact(int on) { checkSwitches.anyContactElem.store(on, std::memory_order_relaxed); }
void surfCheckTriSetAnyContact(int on) { checkSwitches.anyContactTri.store(on, std::memory_order_relaxed); }
int surfCheckAnyContact() { return checkSwitches.anyContactElem.load(std::memory_order_relaxed); }
int surfCheckTriAnyContact() { return checkSwitches.anyContactTri.load(std::memory_order_relaxed); }

void linkSetAngleByKind(int32_t kind, double angleDeg, int32_t flag) {
  if (kind == kSurfKindTriangles)
    linkMacroTriSetCollAngle(angleDeg, flag);
  else
    linkMacroElemSetCollAngle(angleDeg, flag);
}

void toolLiftResetRun() {
  checkSwitches.anyContactElem.store(0);
  checkSwitches.anyContactTri.store(0);
}
