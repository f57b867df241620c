/*
 * Turns a pair of end points into a series of rapid and feed outputs, testing the way with drops
 * of the model's tool before anything is sent. link3xMove picks one of four moves. Each move runs
 * its ends through escapeEnd, settles its heights or via points, and only then outputs, so a
 * collision answer leaves no partial move behind. Segment tests build on point tests and drop
 * paths; the detour search builds on segment tests and falls back to the plane link when it finds
 * nothing. Output functions return a negative code at the first failure, and the moves pass it on
 * at once. Besides the model and settings, the code relies on shared state elsewhere: the output
 * hooks, the holder lift and the length optimiser.
 */
#include "macros/link3x.h"

#include "collision/holder_mode.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_len_opt.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "geometry/guide_curve.h"
#include "geometry/toolpath.h"
#include "macros/link_checks.h"
#include "macros/link_output.h"
#include "macros/owned.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr Vec3 kVertical{0.0, 0.0, 1.0};

// A negative collisionCheck counts as off here, while the plain truth tests in link3xPointFree and
// link3xPointLift take it as on.
bool holderCheckOn(const PathSettings* settings) { return settings->collisionCheck > 0; }

// The drop height of the model's tool at p's plan position, never below p.z.
double dropHeight(const SurfaceModel* model, const Vec3& p, bool* failed = nullptr) {
  Vec3 d = p, contact{};
  int32_t touched = 0;
  const int r = surfModelDropPoint(model, &d, &contact, &touched);
  if (failed) *failed = r < 0;
  // A miss (0) and a failure (negative) both give p.z back, so a caller that must tell a failed
  // drop from free space has to pass `failed`.
  return r > 0 ? std::max(d.z, p.z) : p.z;
}

// A copy of the model (sharing its geometry) with its tool widened by the
// escape radius; null when out of memory.
SurfaceModel* wideCopy(const SurfaceModel* model) {
  // The caller owns the copy. Widening it leaves the original model's radius alone, which the
  // moves still need for sample steps and end checks.
  SurfaceModel* m = surfModelCopy(model);
  if (m) surfModelAddRadius(m, kLink3xEscapeRadius);
  return m;
}

Vec3 lowered(const Vec3& p) { return Vec3{p.x, p.y, p.z - kLink3xZMargin}; }
Vec3 atHeight(const Vec3& p, double z) { return Vec3{p.x, p.y, z}; }

// Outputs stop at the first failure: every step of a move returns through it.
#define LINK3X_OUT(call)       \
  do {                         \
    const int out_ = (call);   \
    if (out_ < 0) return -3;   \
  } while (0)

// The holder-check answer at an end point: the model's tool dropped there must
// not rest above it.
bool endCollides(SurfaceModel* model, const PathSettings* settings, const Vec3& p) {
  // Every answer of the drop test other than 1 counts as a collision, so an error there also stops
  // the move.
  if (!holderCheckOn(settings)) return false;
  Vec3 contact{};
  return toolDropCollides(model, p, &contact) != 1;
}

}  // namespace

// ---- output ----------------------------------------------------------------------------

int link3xOutputMove(int kind, double value, const Vec3& point) {
  // The optimiser is fed before the writer is looked up, so the point reaches it even when the
  // output then fails.
  toolLenOptFeed(point, kVertical, 0, 0);
  const Link3xMoveWriter writer = linkOutputHooks().link3x.moveWriter;
  if (!writer) return -3;
  return writer(kind, value, point) < 0 ? -3 : 0;
}

int link3xPlaneOutput(const Vec3& point, double height, double safety, int mode) {
  if (mode != 0) return linkOutputPoint(point, 1) < 0 ? -3 : 0;
  const LinkLastOutput& last = linkLastOutput();
  // Before anything was output there is no last point to rise from.
  if (last.lastKind != -1) LINK3X_OUT(linkOutputPoint(atHeight(last.lastPoint, height), 0));
  LINK3X_OUT(linkOutputPoint(atHeight(point, height), 0));
  // The rapid stops short of the point and the rest is fed. With height 50, point.z 10 and safety
  // 2 it ends at 12; with safety 60 the minimum keeps it at 50, so it never climbs above the
  // plane.
  LINK3X_OUT(linkOutputPoint(atHeight(point, std::min(height, point.z + safety)), 0));
  LINK3X_OUT(linkOutputPoint(point, 1));
  return 0;
}

// ---- point and segment tests ----------------------------------------------------------

int link3xPointFree(SurfaceModel* model, PathSettings* settings, const Vec3& p, int lower) {
  const Vec3 q = lower ? lowered(p) : p;
  bool failed = false;
  const double h = dropHeight(model, q, &failed);
  // dropHeight never answers below q.z, so this compares the rise with the tolerance. With `lower`
  // set, the tool must fit 0.4 below the real point, which leaves that much vertical room less the
  // tolerance.
  if (failed || h > q.z + model->tolerance) return 0;
  if (settings->collisionCheck && toolAsmCollidesVertical(q) != 1) return 0;
  return 1;
}

void link3xPointLift(SurfaceModel* model, PathSettings* settings, Vec3* p) {
  const Vec3 q = lowered(*p);
  // The result is never below the old height. For p.z = 10 the drop starts at 9.6: a rest height
  // of 9.8 gives 10.2, while nothing in the way gives 10 again. A failed drop also leaves the
  // height as it was.
  p->z = dropHeight(model, q) + kLink3xZMargin;
  if (settings->collisionCheck) {
    double lift = 0.0;
    if (toolAsmLiftSearch(*p, &lift) == 1) p->z += lift;
  }
}

int link3xSamplesFree(SurfaceModel* model, PathSettings* settings, const Vec3& a, const Vec3& b, int n) {
  for (int i = 1; i <= n; ++i) {
    // Dividing by n + 1 leaves out both ends: n = 2 tests at one third and two thirds of the
    // segment.
    const double t = double(i) / double(n + 1);
    if (!link3xPointFree(model, settings, vec3Add(a, vec3Scale(t, vec3Sub(b, a))), 0)) return 0;
  }
  return 1;
}

ToolPath* link3xDropPath(SurfaceModel* model, const Vec3& a, const Vec3& b, double* rise) {
  const double plan = std::hypot(b.x - a.x, b.y - a.y);
  if (rise) *rise = 0.0;
  if (plan < kLink3xMinLength) {
    // A vertical move (or none): the tool at the lower end decides.
    const Vec3 low = a.z <= b.z ? a : b;
    // There is no plan direction to build a guide from, so the path is a single point at the drop
    // height with parameter 0.
    ToolPath* path = pathCreate(1, 1);
    if (!path) return nullptr;
    const double h = dropHeight(model, low);
    const double up = h - low.z;
    pathAppend(path, 0.0, atHeight(low, h), 0, kVertical, 0);
    if (up > model->tolerance) {
      if (!rise) {
        pathFree(path);
        return nullptr;
      }
      *rise = up;
    }
    return path;
  }
  GuideCurve* guide = guideCurveFromTwoPoints(a, b);
  SurfaceModel* copy = guide ? surfModelCopy(model) : nullptr;
  // Room for one point per tolerance of plan length plus ten. The limit of 1e9 is applied while
  // the value is still a double, so a long segment with a tiny tolerance cannot overflow the cast.
  const int64_t room = static_cast<int64_t>(std::min(plan / std::max(model->tolerance, 1e-5), 1e9)) + 10;
  ToolPath* path = copy ? pathCreate(static_cast<int32_t>(std::min<int64_t>(room, PATH_MAX_CAPACITY)), 1) : nullptr;
  int r = -1;
  if (path) {
    copy->guide = guide;
    // A short segment gets a step of a tenth of its length, so it is still sampled along the way
    // when the model's own step is longer than the segment.
    copy->step = std::min(0.1 * vec3Distance(a, b), model->step);
    r = copy->kind == kSurfKindTriangles ? surfPathComputeTri(copy, path) : surfPathComputeQuad(copy, path);
  }
  // The guide was made here and is released separately, after the copy that points at it. These
  // calls are also reached with null when an earlier allocation failed.
  surfModelFree(copy);
  guideCurveListFree(guide);
  if (r < 0 || !path || path->count < 1) {
    pathFree(path);
    return nullptr;
  }
  double most = 0.0;
  for (int i = 0; i < path->count; ++i) {
    // The parameter is taken as plan distance from a, so t gives the height of the straight line
    // under each path point. For a.z = 10, b.z = 20 and t = 0.5 the line is at 15, and a path
    // point at 17 counts as a rise of 2.
    const double t = std::clamp(path->params[i] / plan, 0.0, 1.0);
    const double up = path->points[i].z - (a.z + t * (b.z - a.z));
    if (up > model->tolerance) most = std::max(most, up);
  }
  if (rise) {
    *rise = most;
  } else if (most > 0.0) {
    pathFree(path);
    return nullptr;
  }
  return path;
}

int link3xSegmentFree(const Vec3& a, const Vec3& b, SurfaceModel* model, PathSettings* settings, int lower) {
  const Vec3 p = lower ? lowered(a) : a;
  const Vec3 q = lower ? lowered(b) : b;
  // The two samples can reject a blocked segment before the whole drop path is computed.
  if (!link3xSamplesFree(model, settings, p, q, 2)) return 0;
  // With no rise asked for, null means either an obstacle or a failed computation; both count as
  // not free.
  OwnedPath path(link3xDropPath(model, p, q, nullptr));
  if (!path) return 0;
  if (holderCheckOn(settings) && holderCollCheckPathByMode(model, settings, path.get(), 0, 0.0) <= 0) return 0;
  return 1;
}

int link3xTraverseLift(const Vec3& start, PathSettings* settings, const Vec3& end, SurfaceModel* model,
                       double* h) {
  // The traverse is tested one margin low and the rise is added to the untouched *h, which keeps
  // the margin above the obstacle. With *h = 50 the level is 49.6; an obstacle at 51.6 gives a
  // rise of 2 and a new height of 52, 0.4 above it. This needs *h to be no lower than either end,
  // as link3xPlaneLink ensures.
  const double level = std::max({*h, start.z, end.z}) - kLink3xZMargin;
  double rise = 0.0;
  OwnedPath path(link3xDropPath(model, atHeight(start, level), atHeight(end, level), &rise));
  if (!path) return -1;
  if (holderCheckOn(settings)) {
    // The real traverse runs at one height, so the holder is checked on a flat path at the raised
    // level and not on the contour of the drop path.
    for (int i = 0; i < path->count; ++i) path->points[i].z = level + rise;
    // The lift is kept outside this function, so it is cleared first; otherwise a value from an
    // earlier check could be added to this rise.
    holderCollSetLift(0.0);
    holderCollCheckPathByMode(model, settings, path.get(), 4, 0.0);
    rise += holderCollGetLift();
  }
  *h += rise;
  return 1;
}

void link3xOptimiserSamples(double step, const Vec3& a, const Vec3& b) {
  int64_t n = 2;
  if (step > 1e-5) {
    const double q = vec3Distance(a, b) / step;
    // The comparison comes before the cast, so a huge quotient never reaches the integer
    // conversion. A distance of 10 with step 3 gives 3 + 2 = 5 intervals, hence six points with
    // both ends included.
    n = (q < double(kLink3xMaxSamples) ? static_cast<int64_t>(q) : kLink3xMaxSamples) + 2;
  }
  n = std::min<int64_t>(n, kLink3xMaxSamples);
  for (int64_t i = 0; i <= n; ++i) {
    const double t = double(i) / double(n);
    toolLenOptFeed(vec3Add(vec3Scale(1.0 - t, a), vec3Scale(t, b)), kVertical, 0, 0);
  }
}

int link3xTwoPointPath(ToolPath* path, double height, const Vec3& a, const Vec3& b) {
  if (!path) return -1;
  // The path is reused: old points are dropped but the caller's storage stays.
  path->count = 0;
  const Vec3 up{0.0, 0.0, height};
  if (pathAppend(path, 0.0, vec3Add(a, up), 0, kVertical, 0) < 0) return -1;
  if (vec3Distance(a, b) >= 1e-5 && pathAppend(path, vec3Distance(a, b), vec3Add(b, up), 0, kVertical, 0) < 0)
    return -1;
  return 1;
}

// ---- the escape ------------------------------------------------------------------------

int link3xEscape(SurfaceModel* model, PathSettings* settings, Vec3* p, const Vec3* ref) {
  OwnedModel wide(wideCopy(model));
  // Without memory for the widened copy the search goes on with the model's own tool, so the extra
  // 0.2 of room is then not tested.
  SurfaceModel* m = wide ? wide.get() : model;
  if (link3xPointFree(m, settings, *p, 1)) return 0;
  // The search starts in the direction pointing away from ref, or along +x when ref is missing or
  // directly above or below p. With ref (0, 0) and p (10, 0), direction 0 leads to (10.22, 0) and
  // direction 2 to (10, 0.22).
  double ux = 1.0, uy = 0.0;
  if (ref) {
    const double dx = p->x - ref->x, dy = p->y - ref->y, len = std::hypot(dx, dy);
    if (len >= 1e-5) ux = dx / len, uy = dy / len;
  }
  Vec3 candidate[kLink3xEscapeDirections];
  double lowest = HUGE_VAL;
  for (int k = 0; k < kLink3xEscapeDirections; ++k) {
    const double a = k * (2.0 * kPi / kLink3xEscapeDirections), c = std::cos(a), s = std::sin(a);
    const double dx = c * ux - s * uy, dy = s * ux + c * uy;
    // Starting 0.8 lower lets the candidates differ: the lift only raises them as far as the part
    // demands, so a roomier side ends up lower. Starting at p.z would make all sides that need no
    // rise above it look equal.
    candidate[k] = Vec3{p->x + kLink3xEscapeDistance * dx, p->y + kLink3xEscapeDistance * dy, p->z - 0.8};
    link3xPointLift(m, settings, &candidate[k]);
    lowest = std::min(lowest, candidate[k].z);
  }
  // The first direction in order that is no more than 1e-5 above the lowest.
  int chosen = 0;
  while (candidate[chosen].z > lowest + 1e-5) ++chosen;
  // The chosen side may lie below p, but the escape never goes down, so its height is brought up
  // to p's at least.
  const Vec3 s = atHeight(candidate[chosen], std::max(candidate[chosen].z, p->z));
  const double before = p->z;
  // When the sideways step is blocked, the plan position stays and only the height of the chosen
  // candidate is taken over.
  if (link3xSegmentFree(*p, s, m, settings, 0)) p->x = s.x, p->y = s.y;
  p->z = std::max(s.z, before);
  return 1;
}

// ---- the moves --------------------------------------------------------------------------

namespace {

// Returns the collision code so that a move can report and leave in one statement. 5502 is used
// for an approach and 5501 for the other moves.
int sendCollision(int number) {
  msgSendValue(9, number, number == 5502 ? "* Error startpoint in collision" : "* Collision error", 0.0);
  return -2;
}

// The escape of one end with its holder checks: 1 done (moved says whether it
// moved), 0 a collision at the end or at the moved point.
int escapeEnd(SurfaceModel* model, PathSettings* settings, const Vec3& end, const Vec3* ref, Vec3* moved,
              bool* escaped) {
  *moved = end;
  // The end is checked with the model's own tool before the escape, since the path has to reach
  // that point whatever the escape finds. A second check is needed only if the point has moved.
  if (endCollides(model, settings, end)) return 0;
  *escaped = link3xEscape(model, settings, moved, ref) == 1;
  if (*escaped && endCollides(model, settings, *moved)) return 0;
  return 1;
}

}  // namespace

int link3xApproach(SurfaceModel* model, PathSettings* settings, const Vec3& to, const Vec3* toRef) {
  Vec3 moved;
  bool escaped = false;
  if (!escapeEnd(model, settings, to, toRef, &moved, &escaped)) return sendCollision(5502);
  if (!escaped) return 1;
  // An escape that had to climb over the clearance height is treated as a collision, not as a
  // higher approach.
  if (moved.z > settings->clearanceHeight) return sendCollision(5502);
  LINK3X_OUT(link3xOutputMove(1, kLink3xEscapeFeed, to));
  return 1;
}

int link3xRetract(SurfaceModel* model, PathSettings* settings, const Vec3& from, const Vec3* fromRef) {
  Vec3 moved;
  bool escaped = false;
  if (!escapeEnd(model, settings, from, fromRef, &moved, &escaped)) return sendCollision(5501);
  if (escaped) LINK3X_OUT(link3xOutputMove(1, kLink3xEscapeFeed, moved));
  ncOutElementBegin(128);
  // The result is held back instead of returning through LINK3X_OUT, so that element 128 is closed
  // even when the output fails. The maximum keeps the retract from going down when the escaped
  // point already lies above the clearance height.
  const int r = link3xOutputMove(0, 0.0, atHeight(moved, std::max(settings->clearanceHeight, moved.z)));
  ncOutElementEnd(128);
  return r < 0 ? -3 : 1;
}

int link3xPlaneLink(SurfaceModel* model, PathSettings* settings, const Vec3& from, const Vec3* fromRef,
                    const Vec3& to, const Vec3* toRef, double height) {
  if (vec3Distance(from, to) < model->tolerance) return 1;
  Vec3 a, b;
  bool escA = false, escB = false;
  if (!escapeEnd(model, settings, from, fromRef, &a, &escA) || !escapeEnd(model, settings, to, toRef, &b, &escB))
    return sendCollision(5501);
  // The traverse must not lie below either escaped end, or the rise from a or the descent to b
  // would turn into its opposite.
  double h = std::max({height, a.z, b.z});
  if (settings->checkPlane) link3xTraverseLift(a, settings, b, model, &h);
  const double radius = model->tool ? model->tool->radius : 0.0;
  if (escA) LINK3X_OUT(link3xOutputMove(1, kLink3xEscapeFeed, a));
  LINK3X_OUT(link3xOutputMove(0, 0.0, atHeight(a, h)));
  LINK3X_OUT(link3xOutputMove(0, 0.0, atHeight(b, h)));
  // The writer only sees the corners of the move, so the points along the traverse are fed to the
  // optimiser here, spaced by at most the tool radius unless the sample limit is reached.
  link3xOptimiserSamples(radius, atHeight(a, h), atHeight(b, h));
  LINK3X_OUT(link3xOutputMove(0, 0.0, b));
  if (escB) LINK3X_OUT(link3xOutputMove(1, kLink3xEscapeFeed, to));
  return 1;
}

int link3xDirect(SurfaceModel* model, PathSettings* settings, const Vec3& from, const Vec3* fromRef,
                 const Vec3& to, const Vec3* toRef) {
  // Ends closer than the tolerance need no link: the move counts as done with no output.
  if (vec3Distance(from, to) < model->tolerance) return 1;
  Vec3 a, b;
  bool escA = false, escB = false;
  if (!escapeEnd(model, settings, from, fromRef, &a, &escA) || !escapeEnd(model, settings, to, toRef, &b, &escB))
    return sendCollision(5501);
  linkCount3xDirect();
  Vec3 vias[kLink3xMaxVias];
  // The detour is searched from the end back to the start; its via points
  // are output in the other order.
  const int found = link3xDetour(b, model, a, settings, vias);
  if (found < 0) {
    // Changes go to a local copy, so the caller's settings survive. The plane starts at the higher
    // end, and checkPlane makes the plane link raise it as far as the traverse needs. The original
    // ends are passed on because link3xPlaneLink runs the escape itself.
    PathSettings plane = *settings;
    plane.checkPlane = 1;
    plane.clearanceHeight = std::max(a.z, b.z);
    return link3xPlaneLink(model, &plane, from, fromRef, to, toRef, plane.clearanceHeight);
  }
  const int count = found;  // raised detours hold their raised ends too
  const double radius = model->tool ? model->tool->radius : 0.0;
  if (escA) LINK3X_OUT(link3xOutputMove(1, kLink3xEscapeFeed, a));
  Vec3 at = a;
  for (int i = count - 1; i >= 0; --i) {
    LINK3X_OUT(link3xOutputMove(0, 0.0, vias[i]));
    link3xOptimiserSamples(radius, at, vias[i]);
    at = vias[i];
  }
  LINK3X_OUT(link3xOutputMove(0, 0.0, b));
  link3xOptimiserSamples(radius, at, b);
  if (escB) LINK3X_OUT(link3xOutputMove(1, kLink3xEscapeFeed, to));
  return 1;
}

// Tries the straight segment, then every chain with one via, then those with two, and takes the
// first that is free. Small offsets come first, so the detour stays near the segment, but it is
// not compared with others for length. Tests use the widened tool while the spacing follows the
// model's own radius.
int link3xDetour(const Vec3& from, SurfaceModel* model, const Vec3& to, PathSettings* settings, Vec3* vias) {
  OwnedModel wide(wideCopy(model));
  SurfaceModel* m = wide ? wide.get() : model;
  if (link3xSegmentFree(from, to, m, settings, 1)) return 0;
  const double d = vec3Distance(from, to);
  if (d < 1e-5) return -1;
  const double radius = model->tool ? model->tool->radius : 0.0;
  if (!(radius > kLink3xMinRadius)) return -2;
  const double q = d / radius;
  // The ratio is limited before the cast, then clamped to g offsets and mm spreads. For d = 30 and
  // radius 5 it is 6, so g = 6, mm = 5 and the sideways step is 5, reaching 30 at most; upward
  // steps are 30 / 10 = 3.
  const int n = q < 100.0 ? static_cast<int>(q) : 100;
  const int g = std::clamp(n, 2, 20), mm = std::clamp(n, 1, 5);
  const double step = d / g;
  const Vec3 mid = vec3Scale(0.5, vec3Add(from, to));
  const Vec3 along = vec3Scale(1.0 / d, vec3Sub(to, from));
  double lx = -(to.y - from.y), ly = to.x - from.x;
  const double ll = std::hypot(lx, ly);
  if (ll >= 1e-5) {
    lx /= ll, ly /= ll;
  } else {
    lx = 0.0, ly = 1.0;  // a vertical segment: any horizontal side
  }
  const Vec3 left{lx, ly, 0.0}, right{-lx, -ly, 0.0};
  // Raised variants lift the whole chain by the margin. As chainFree tests one margin lower, their
  // ends are then tested at the original heights of `from` and `to`.
  const Vec3 raise{0.0, 0.0, kLink3xZMargin};
  auto offset = [&](int variant, int i) {
    switch (variant) {
      case 0: return Vec3{0.0, 0.0, i * d / (2.0 * mm)};
      case 1: return vec3Scale(i * step, left);
      case 2: return vec3Scale(i * step, right);
      case 3: return vec3Add(vec3Scale(i * step, left), raise);
      default: return vec3Add(vec3Scale(i * step, right), raise);
    }
  };
  // Legs through the points in order, every point free (lowered) and every leg.
  auto chainFree = [&](const Vec3* pts, int count) {
    // The via points are tested alone first, which rejects a bad chain before any drop path is
    // computed. The two ends are covered only by the leg tests.
    for (int k = 1; k + 1 < count; ++k)
      if (!link3xPointFree(m, settings, pts[k], 1)) return false;
    for (int k = 0; k + 1 < count; ++k)
      if (!link3xSegmentFree(pts[k], pts[k + 1], m, settings, 1)) return false;
    return true;
  };
  for (int i = 1; i <= g; ++i)
    for (int variant = 0; variant < 5; ++variant) {
      const bool raised = variant >= 3;
      const Vec3 s = raised ? vec3Add(from, raise) : from, e = raised ? vec3Add(to, raise) : to;
      const Vec3 chain[3] = {s, vec3Add(mid, offset(variant, i)), e};
      if (!chainFree(chain, 3)) continue;
      if (!raised) {
        vias[0] = chain[1];
        return 1;
      }
      // The raised ends are part of the answer, because the move has to rise to them and come down
      // from them.
      for (int k = 0; k < 3; ++k) vias[k] = chain[k];
      return 3;
    }
  for (int i = 1; i <= g; ++i)
    for (int variant = 0; variant < 5; ++variant)
      for (int j = 1; j <= mm; ++j) {
        const bool raised = variant >= 3;
        const Vec3 s = raised ? vec3Add(from, raise) : from, e = raised ? vec3Add(to, raise) : to;
        // Spreads the two vias evenly about the middle. With d = 30 and mm = 5, j = 1 puts them
        // 2.5 to each side and j = 5 puts them 12.5 away; dividing by mm + 1 keeps them inside the
        // segment.
        const Vec3 spread = vec3Scale(j * d / (2.0 * (mm + 1)), along);
        const Vec3 off = offset(variant, i);
        const Vec3 chain[4] = {s, vec3Add(vec3Sub(mid, spread), off), vec3Add(vec3Add(mid, spread), off), e};
        if (!chainFree(chain, 4)) continue;
        if (!raised) {
          vias[0] = chain[1], vias[1] = chain[2];
          return 2;
        }
        for (int k = 0; k < 4; ++k) vias[k] = chain[k];
        return 4;
      }
  return -2;
}

int link3xMove(SurfaceModel* model, PathSettings* settings, const Vec3* from, const Vec3* fromRef,
               const Vec3* to, const Vec3* toRef) {
  if (!from && !to) return 0;
  if (!model || !model->tool || !settings) return -1;
  // From here to the matching end call there must be no early return, or the strict checks would
  // stay on for later work. The argument tests therefore come before it.
  const int32_t partCheck = linkStrictChecksBegin();
  int r;
  if (!from) {
    r = link3xApproach(model, settings, *to, toRef);
  } else if (!to) {
    // A distance equal to the limit still goes to the direct link; only a longer one, or the hook,
    // forces the plane.
    r = link3xRetract(model, settings, *from, fromRef);
  } else if (linkOutputHooks().link3x.forcePlane || vec3Distance(*from, *to) > settings->maxDirectLinkDistance) {
    r = link3xPlaneLink(model, settings, *from, fromRef, *to, toRef, settings->clearanceHeight);
  } else {
    r = link3xDirect(model, settings, *from, fromRef, *to, toRef);
  }
  linkStrictChecksEnd(partCheck);
  return r;
}
