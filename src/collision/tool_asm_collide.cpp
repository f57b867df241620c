/*
 * Decides whether the tool assembly touches obstacles or the part at a tool position, and searches
 * for a free position near a blocked one. The five-axis test turns and moves the calling thread's
 * own slot objects, while the vertical test works on copies in the unturned frame; the tilt search
 * builds on the first, the lift search on the second. Negative results mean contact, non-negative
 * ones free. Threads share the last collision point, the flag behind a once-per-run message and
 * the vertical hook. A set-up has to run first, because a thread without a slot gets a collision
 * result.
 */
#include "collision/tool_asm_collide.h"

#include "collision/colldet.h"
#include "collision/tool_asm.h"
#include "collision/tool_asm_solid.h"
#include "framework/messages.h"
#include "geometry/growlist.h"
#include "geometry/mat4.h"
#include "geometry/trilist.h"
#include "surface/contact.h"
#include "surface/surf_model.h"
#include "surface/tool_lift.h"

#include <atomic>
#include <cmath>

namespace {

constexpr double kTol = 1e-5;
constexpr int kMsgTryAvoid = 6011;
constexpr double kTiltStep = 0.01;
constexpr double kTiltBisect = 0.001;
constexpr double kLiftBisect = 0.01;

LastCollPoint lastPoint{};
// Atomic, so that among threads starting to avoid at once a single one sends the message.
std::atomic<int32_t> triedToAvoid{0};
ToolAsmVerticalHookFn verticalHook = nullptr;

// The translation part stays that of the identity: position travels separately, through
// collDetSetOffset.
Mat4 frameOf(const Vec3 rows[3]) {
  Mat4 f;
  mat4Identity(&f);
  for (int r = 0; r < 3; ++r) {
    f.m[r][0] = rows[r].x;
    f.m[r][1] = rows[r].y;
    f.m[r][2] = rows[r].z;
  }
  return f;
}

// One obstacle against one part object; 1 on contact: a triangle that
// crosses the part's mesh, or else one inside the part's solid or through an
// open end of it (the mesh alone misses both). The hit index gets the
// obstacle triangle of the first pair, or the first such triangle; the pair
// list is cleared again.
int touches(const CollDetObject* obstacle, const CollDetObject* part, const AsmSolid* solid, ToolAsmSlot* slot,
            int32_t* hitIndex) {
  if (!obstacle || !part) return 0;
  if (!collDetCollide(obstacle, part, 0, slot->pairs)) return asmSolidHitsObstacle(solid, part, obstacle, hitIndex);
  // The obstacle goes into collDetCollide first, so member a of a pair is the obstacle's triangle.
  if (hitIndex && slot->pairs && slot->pairs->count > 0) *hitIndex = slot->pairs->data[0].a;
  pairListClear(slot->pairs);
  return 1;
}

// The obstacle mesh whose triangle a result names, or null.
const TriListF* hitMesh(int32_t result) {
  const ToolAsmModel& m = *toolAsmModel();
  switch (result) {
    case kAsmCommon: return m.obstacleMesh[kObstCommon];
    case kAsmHolderHit: return m.obstacleMesh[kObstHolder];
    case kAsmHeadHit: return m.obstacleMesh[kObstHead];
    case kAsmExtraHit: return m.obstacleMesh[kObstExtra];
    // Results without a mesh here give no corner, so callers keep the point they already have.
    default: return nullptr;
  }
}

// First corner of the hit triangle of the result's obstacle mesh; false (out
// untouched) without one or for an index outside the mesh.
bool hitCorner(int32_t result, int32_t index, Vec3* out) {
  const TriListF* mesh = hitMesh(result);
  if (!mesh || index < 0 || index >= mesh->count) return false;
  const Vec3F& c = mesh->data[index].p[0];
  *out = Vec3{double(c.x), double(c.y), double(c.z)};
  return true;
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool isFree(const Vec3& point, const Vec3& axis) { return toolAsmCollides(point, axis, nullptr) >= 0; }

// The part-test grid lists, per cell, the elements within the tool's reach
// at tilts up to the assembly's largest tilt (at least 0.001 rad, as the grid
// is built). An axis tilted further reaches past its cell: it is tested
// against every element.
const BucketGrid* partGridFor(const ToolAsmModel& m, const Vec3& a) {
  // The tilt is compared with the same floor the grid was built with. With maxTilt 0.5, an axis
  // tilted 0.6 gets null and so the full element search.
  const double covered = std::fabs(m.maxTilt) < kTol ? 0.001 : m.maxTilt;
  const double tilt = std::atan2(std::hypot(a.x, a.y), a.z);
  return tilt <= covered ? m.partTestGrid : nullptr;
}

// A limit that is not finite becomes 0, which switches off the search for larger tilts; the cap at
// pi keeps that 0.01 rad scan to a few hundred steps at most.
double tiltLimit(double t) {
  if (!std::isfinite(t)) return 0.0;
  return t > kPi ? kPi : t;
}

}  // namespace

// ---- last collision point ----------------------------------------------------------

void lastCollPointSet(const Vec3& point) {
#pragma omp critical(kb_last_coll_point)
  {
    // Point and flag change under one named lock, shared with the reader and the run reset, so
    // nobody sees a half-written vector or a flag that belongs to another point.
    lastPoint.point = point;
    lastPoint.recorded = 1;
  }
}

int32_t lastCollPointGet(Vec3* point) {
  int32_t recorded = 0;
#pragma omp critical(kb_last_coll_point)
  {
    *point = lastPoint.point;
    recorded = lastPoint.recorded;
  }
  return recorded;
}

// ---- frames -----------------------------------------------------------------------------

int toolAsmAxisFrame(const Vec3& a, Vec3 rows[3]) {
  Vec3 x;
  // An axis parallel to z has no cross product with z, so y steps in: (0,0,1) gives x = (-1,0,0)
  // and y = (0,1,0). A zero axis defeats both and returns -1.
  if (vec3UnitCross(a, Vec3{0, 0, 1}, &x) < 0 && vec3UnitCross(a, Vec3{0, 1, 0}, &x) < 0) return -1;
  Vec3 y;
  if (vec3UnitCross(x, a, &y) < 0) return -1;
  rows[0] = y;
  rows[1] = x;
  // The axis is stored as passed, so the rows are orthonormal only when the caller gives a unit
  // vector.
  rows[2] = a;
  return 0;
}

void toolAsmSlotResetFrames(ToolAsmSlot* slot) {
  if (!slot) return;
  Mat4 identity;
  mat4Identity(&identity);
  for (CollDetObject* o : slot->objects) {
    if (!o) continue;
    // Only the frame goes back to identity; the offset stays. The refit has to follow each frame
    // change.
    collDetSetFrame(o, identity);
    collDetRefit(o);
  }
  slot->moved = 0;
}

// ---- the five-axis test --------------------------------------------------------------

int32_t toolAsmTestAt(const Vec3& p, const Vec3& a, int32_t* hitIndex, int32_t allParts) {
  if (hitIndex) *hitIndex = -1;
  ToolAsmSlot* slot = toolAsmSlotCurrent();
  // A non-finite point or axis cannot be placed (its boxes would miss
  // everything): a collision, never free.
  if (!slot || !finite(p) || !finite(a)) return kAsmDegenerate;
  const ToolAsmModel& m = *toolAsmModel();
  const bool all = allParts != 0;
  const Vec3 o = vec3Add(p, vec3Scale(m.axialOffset, a));
  CollDetObject** obj = slot->objects;
  for (int part = 0; part < kAsmPartCount; ++part) {
    // Without allParts the tool and the extra part keep their old placement, which is harmless
    // because none of the tests below then uses them.
    const bool moves = all || (part != kAsmTool && part != kAsmExtra);
    if (moves) collDetSetOffset(obj[part], float(o.x), float(o.y), float(o.z));
  }
  Vec3 rows[3];
  if (toolAsmAxisFrame(a, rows) < 0) return kAsmDegenerate;
  const Mat4 frame = frameOf(rows);
  for (int part = 0; part < kAsmPartCount; ++part) {
    const bool moves = all || (part != kAsmTool && part != kAsmExtra);
    if (!moves || !obj[part]) continue;
    collDetSetFrame(obj[part], frame);
    collDetRefit(obj[part]);
  }
  // Tells the vertical test, which assumes unturned objects, to reset the frames before it copies
  // them.
  slot->moved = 1;

  // The slot's code is written on contact only; after a free result it still holds an earlier
  // value, so read it together with a hit.
  auto hit = [&](int obstacle, int part, int32_t code) {
    if (!touches(m.obstacle[obstacle], obj[part], m.partSolid[part], slot, hitIndex)) return false;
    slot->hitCode = code;
    return true;
  };
  // A common obstacle replaces the per-part ones: just head and holder are tested against it, and
  // control then goes on to the part test.
  if (m.obstacle[kObstCommon]) {
    if (hit(kObstCommon, kAsmHead, kCollHead)) return kAsmCommon;
    if (hit(kObstCommon, kAsmHolder, kCollHolder)) return kAsmCommon;
  } else {
    if (all && hit(kObstTool, kAsmTool, kCollTool)) return kAsmToolHit;
    if (hit(kObstHead, kAsmHead, kCollHead)) return kAsmHeadHit;
    if (hit(kObstHolder, kAsmHolder, kCollHolder)) return kAsmHolderHit;
    if (hit(kObstExtension, kAsmExtension, kCollExtension)) return kAsmExtensionHit;
    if (m.partCheck == 0) return kAsmFree;
    if (all && hit(kObstExtra, kAsmExtra, kCollPart)) return kAsmExtraHit;
  }
  if (m.partCheck != 1 || !m.partTest || !all) return kAsmFree;
  const BucketGrid* grid = partGridFor(m, a);
  // A negative answer counts only while partTestValid is 1; otherwise the taper cone test still
  // gets its turn.
  if (surfModelCheckTool(m.partTest, o, a, m.partTestLength, grid, m.maxTilt) < 0 &&
      m.partTestValid == 1) {
    slot->hitCode = kCollPart;
    return kAsmPartHit;
  }
  const ToolShape* tool = m.partTest->tool;
  if (tool && tool->taperOn &&
      coneHitsModelGrid(m.partTest, o, vec3Scale(-1.0, a), m.partTestLength, m.maxTilt, grid, 1,
                        m.coneStartRadius, m.coneEndRadius, m.coneStartZ, m.coneEndZ) != 0) {
    slot->hitCode = kCollToolCone;
    return kAsmPartHit;
  }
  return kAsmFree;
}

int32_t toolAsmCollides(const Vec3& point, const Vec3& axis, int32_t* hitIndex) {
  return toolAsmTestAt(point, axis, hitIndex, 1);
}

int32_t toolAsmCollidesHolder(const Vec3& point, const Vec3& axis, int32_t* hitIndex) {
  return toolAsmTestAt(point, axis, hitIndex, 0);
}

// hitPoint starts as the tested point and changes to an obstacle corner only if the hit names a
// triangle; the last collision point is recorded in that case alone.
int32_t toolAsmCollidesGetHit(const Vec3& point, const Vec3& axis, Vec3* hitPoint) {
  int32_t index = -1;
  if (hitPoint) *hitPoint = point;
  const int32_t r = toolAsmCollides(point, axis, &index);
  Vec3 corner;
  if (hitCorner(r, index, &corner)) {
    if (hitPoint) *hitPoint = corner;
    lastCollPointSet(corner);
  }
  return r;
}

// ---- the vertical test -------------------------------------------------------------------

void toolAsmSetVerticalHook(ToolAsmVerticalHookFn hook) { verticalHook = hook; }

// Without a hook the answer is 1, which callers read as free.
int32_t toolAsmVerticalHook(const Vec3& point, int32_t* code) {
  return verticalHook ? verticalHook(point, code, 1) : 1;
}

// Any contact returns kAsmCommon; the part that touched is told by code alone. Unlike the
// five-axis test, this one does not add axialOffset.
int32_t toolAsmTestVertical(const Vec3& p, int32_t allParts, int32_t* code) {
  int32_t c = 0;
  if (code) *code = 0;
  ToolAsmSlot* slot = toolAsmSlotCurrent();
  if (!slot || !finite(p)) return kAsmCommon;
  if (slot->moved) toolAsmSlotResetFrames(slot);
  const ToolAsmModel& m = *toolAsmModel();
  const bool all = allParts != 0;
  // Copies share the trees and meshes; only their offsets change, so the
  // slot's own objects keep theirs.
  CollDetObject copy[kAsmPartCount];
  const CollDetObject* obj[kAsmPartCount] = {};
  for (int part = 0; part < kAsmPartCount; ++part) {
    if (!slot->objects[part]) continue;
    copy[part] = *slot->objects[part];
    const bool moves = all || (part != kAsmTool && part != kAsmExtra);
    if (moves) collDetSetOffset(&copy[part], float(p.x), float(p.y), float(p.z));
    obj[part] = &copy[part];
  }
  auto hit = [&](int obstacle, int part) {
    if (!m.obstacle[obstacle] || !obj[part]) return false;
    return collDetCollide(m.obstacle[obstacle], obj[part], 0, nullptr) ||
           asmSolidHitsObstacle(m.partSolid[part], obj[part], m.obstacle[obstacle], nullptr);
  };
  if (m.obstacle[kObstCommon]) {
    if (hit(kObstCommon, kAsmHead)) c = kCollHead;
    else if (hit(kObstCommon, kAsmHolder)) c = kCollHolder;
  } else {
    if (all && hit(kObstTool, kAsmTool)) c = kCollTool;
    else if (hit(kObstHead, kAsmHead)) c = kCollHead;
    else if (hit(kObstHolder, kAsmHolder)) c = kCollHolder;
    else if (hit(kObstExtension, kAsmExtension)) c = kCollExtension;
  }
  if (code) *code = c;
  // Contact leaves before the slot's hit code is written; toolAsmCollidesVertical stores it
  // afterwards from code.
  if (c != 0) return kAsmCommon;
  slot->hitCode = c;
  // The hook runs only once the assembly itself is free, and its result and code then replace the
  // ones found here.
  if (verticalHook) {
    const int32_t r = verticalHook(p, &c, allParts);
    if (code) *code = c;
    slot->hitCode = c;
    return r;
  }
  return kAsmFree;
}

int32_t toolAsmCollidesVertical(const Vec3& point) {
  int32_t code = 0;
  const int32_t r = toolAsmTestVertical(point, 1, &code);
  if (ToolAsmSlot* slot = toolAsmSlotCurrent()) slot->hitCode = code;
  return r;
}

// ---- avoidance by tilting ----------------------------------------------------------------

void toolAsmTiltAxis(Vec3* axis, const Vec3& d, double tilt) {
  // The result has unit length only if d is a horizontal unit vector; d.z is ignored.
  const double s = std::sin(tilt);
  *axis = Vec3{s * d.x, s * d.y, std::cos(tilt)};
}

// Returns 0 when the axis is already free, -2 when no free tilt was found, else the mode that
// applied, with the new axis written. On failure the axis is unchanged.
int32_t toolAsmAvoidByTilt(const Vec3& p, Vec3* axis, int32_t tryAvoid, int32_t mode) {
  int32_t index = -1;
  const int32_t r = toolAsmCollides(p, *axis, &index);
  if (r >= 0) return 0;
  // Uses the result and index of the first test, so the recorded point belongs to the original
  // axis, not to a tilt tried later.
  auto fail = [&]() {
    Vec3 corner;
    if (r <= kAsmCommon && r >= kAsmExtraHit && hitCorner(r, index, &corner)) lastCollPointSet(corner);
    return int32_t(-2);
  };
  if (!tryAvoid) return fail();
  if (triedToAvoid.exchange(1) == 0) msgSendValue(9, kMsgTryAvoid, "* Try to avoid", 0.0);

  const Vec3 a = *axis;
  const double s = mathAcosClamped(a.z);
  if (std::fabs(s) < kTol) return fail();
  Vec3 n, d;
  // d is the horizontal direction of the axis: (0.6,0,0.8) gives n = (0,1,0) and d = (1,0,0).
  // Every candidate thus stays in the plane of z and the axis; a vertical axis has no such plane
  // and failed above.
  if (vec3UnitCross(Vec3{0, 0, 1}, a, &n) < 0 || vec3UnitCross(n, Vec3{0, 0, 1}, &d) < 0) return fail();
  auto freeAt = [&](double t) {
    Vec3 c;
    toolAsmTiltAxis(&c, d, t);
    return isFree(p, c);
  };

  double best = -1.0;
  bool found = false;
  auto tryTilt = [&](double t) {
    if (found || !freeAt(t)) return;
    best = t;
    found = true;
  };
  if (mode != 2) {
    const double c = toolAsmModel()->coneAngle;
    if (c >= 0) {
      tryTilt(c);
      tryTilt((c + s) / 2);
    }
    // For s = 0.4 the tilts tried are 0, 0.2, 0.3, 0.25 and 0.1; the first free one ends the
    // trials.
    for (double f : {0.0, 0.5, 0.75, 0.625, 0.25}) tryTilt(s * f);
  }
  // Fixed before the wider searches, so with mode 0 a tilt found below reports 2, and one found
  // above reports 1.
  const int32_t resultMode = mode != 0 ? mode : (found ? 1 : 2);
  const double T = tiltLimit(toolAsmModel()->maxTilt);
  // Tilts beyond the original: with s = 0.4 and T = 0.8 these are 0.8, 0.6 and 0.5, then 0.41,
  // 0.42 and so on below T.
  if (!found && T > s) {
    tryTilt(T);
    tryTilt((T + s) / 2);
    tryTilt(T * 0.25 + s * 0.75);
    for (int k = 1; !found; ++k) {
      const double t = s + k * kTiltStep;
      if (!(t < T)) break;
      tryTilt(t);
    }
  }
  for (int k = 1; !found; ++k) {
    const double t = s - k * kTiltStep;
    if (!(t > 0)) break;
    tryTilt(t);
  }
  if (!found) return fail();
  double e = best, sc = s;
  // Moves back towards the original axis to change it as little as possible. e is a tilt tested
  // free throughout, sc the blocked side; from 0.2 and 0.4 eight halvings bring the gap under
  // 0.001.
  while (std::fabs(e - sc) > kTiltBisect) {
    const double mid = (e + sc) / 2;
    if (freeAt(mid)) e = mid;
    else sc = mid;
  }
  toolAsmTiltAxis(axis, d, e);
  return resultMode;
}

// ---- lift search ------------------------------------------------------------------------

int32_t toolAsmLiftSearch(const Vec3& p, double* lift) {
  // lift is read as the starting height above p and overwritten only when a search succeeds; a
  // start that is already free returns 1 with it unchanged.
  Vec3 q{p.x, p.y, p.z + *lift};
  if (!finite(q)) return -1;
  if (toolAsmCollidesVertical(q) >= 0) return 1;
  const ToolAsmModel& m = *toolAsmModel();
  const TriListF* ref = m.obstacleMesh[kObstCommon];
  if (!ref) ref = m.obstacleMesh[kObstHolder];
  if (!ref) ref = m.obstacleMesh[kObstHead];
  if (!ref || ref->count <= 0) return -1;
  double top = -HUGE_VAL;
  for (int32_t i = 0; i < ref->count; ++i)
    for (const Vec3F& c : ref->data[i].p) top = std::fmax(top, double(c.z));
  // Starts above the highest obstacle corner: top 50 and radius 5 give 56. If that still collides,
  // one more try is made 100 higher.
  double hi = top + m.toolRadius + 1.0;
  q.z = hi;
  if (toolAsmCollidesVertical(q) < 0) {
    hi += 100.0;
    q.z = hi;
    if (toolAsmCollidesVertical(q) < 0) return -1;
  }
  double lo = p.z + *lift;
  // lo collides and hi is free at each step, so the lift taken from hi has been tested, not
  // interpolated.
  while (hi - lo > kLiftBisect) {
    q.z = (lo + hi) / 2;
    if (toolAsmCollidesVertical(q) < 0) lo = q.z;
    else hi = q.z;
  }
  *lift = hi - p.z;
  return 1;
}

// Clears the hook too, so a run that needs one has to set it after this call.
void toolAsmCollideResetRun() {
#pragma omp critical(kb_last_coll_point)
  lastPoint = LastCollPoint{};
  triedToAvoid.store(0);
  verticalHook = nullptr;
}
