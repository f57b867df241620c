#include "macros/link5x_move.h"

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_len_opt.h"
#include "flank/path_settings.h"
#include "framework/feed.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "macros/link5x_search.h"
#include "macros/link_checks.h"
#include "macros/link_macro_elem.h"
#include "macros/link_macro_tri.h"
#include "macros/link_output.h"
#include "surface/surf_model.h"
#include "surface/tool_lift.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTol = 1e-5;
constexpr double kDegrees = 57.29577951308232;
constexpr double kRadians = 0.017453292519943295;
// Smallest tilt of an end axis that the plane angle limit leaves.
constexpr double kMinEndTilt = 0.00174528;

constexpr int kMsgRetract = 5501;   // "* Unsolvable retract collision"
constexpr int kMsgStart = 5502;     // "* Starpoint in collision"
constexpr int kMsgLinkEnd = 6103;   // "* Unsolvable retract collision" (end of a direct link)
constexpr int kNoMessage = 0;

Vec3 along(const Vec3& p, double d, const Vec3& axis) { return vec3Add(p, vec3Scale(d, axis)); }
Vec3 atHeight(const Vec3& p, double z) { return Vec3{p.x, p.y, z}; }

// The ends of a link over the plane.
struct Ends {
  Vec3 start;      // the run end, lifted along its axis
  Vec3 target;     // S from the next start (along its axis, or up)
  Vec3 lifted;     // the target lifted along its axis
  bool finalFeed;  // the next start is fed from the target
};

// What every move reads of the model and the settings.
struct Move {
  SurfaceModel* model;
  const PathSettings* s;
  double R;      // tool radius
  double S;      // safety distance
  double L;      // stick-out: length of the pull-out tests
  double clear;  // clearance height
  int64_t hitsAtStart;

  Move(SurfaceModel* m, const PathSettings* settings)
      : model(m),
        s(settings),
        R(m->tool->radius),
        S(settings->safetyDistance),
        L(settings->holderDims.stickOut),
        clear(settings->clearanceHeight),
        hitsAtStart(link5xSweepHitCount()) {}

  int out(const Vec3& p, const Vec3& axis, int kind) const { return link5xOutputMove(model->kind, kind, axis, p); }

  // A search that found nothing: -1 passes on; a stop gives -2 without a
  // message; otherwise the message (when the move names one), the hit point
  // of the sweep that ended it as the last collision point, and -2.
  int giveUp(int result, int number, const char* label) const {
    if (result == -1) return -1;
    if (signalPoll()) return -2;
    if (number != kNoMessage) msgSendValue(9, number, label, 0.0);
    if (link5xSweepHitCount() != hitsAtStart) lastCollPointSet(linkOutputHooks().lastCollisionObstacle);
    return -2;
  }
  bool safetyOffset() const { return std::fabs(S) >= kTol; }

  // The clearance point T raised by the lift h that the search found along
  // the axis is written raised in z: for a tilted axis that position is
  // tested here as well. 1 free (T raised), -2.
  int raisedFree(Vec3* T, const Vec3& axis, double h) const {
    const Vec3 tested = along(*T, h, axis);
    T->z += h;
    if (tested.x == T->x && tested.y == T->y && tested.z == T->z) return 1;
    return link5xPositionFree(*T, axis) == 1 ? 1 : -2;
  }

  // With *CHECK_ZLIFT both ends are lifted along their axes (in multiples of
  // `step`) until the rise to the clearance height is free, the lifts beyond
  // the pull-outs tested as well: 1, or the result of giving up.
  int liftEnds(const Vec3& from, const Vec3& to, const Vec3& fromAxis, const Vec3& toAxis, double step,
               Ends* e) const {
    const bool lift = s->liftCheck != 0;
    int r;
    double l0 = 0.0, l1 = 0.0;
    if (lift && ((r = link5xZLift(s, clear, step, &l0, from, fromAxis)) != 1 ||
                 (r = axisLiftFree(from, fromAxis, l0, step)) != 1))
      return giveUp(r, kNoMessage, nullptr);
    e->start = along(from, l0, fromAxis);
    e->target = to;
    e->finalFeed = false;
    if (s->clearanceMovement == 2 && safetyOffset()) {
      e->target = along(to, S, toAxis);
      e->finalFeed = true;
    }
    if (lift && ((r = link5xZLift(s, clear, step, &l1, e->target, toAxis)) != 1 ||
                 (r = axisLiftFree(e->target, toAxis, l1, step)) != 1))
      return giveUp(r, kNoMessage, nullptr);
    e->lifted = along(e->target, l1, toAxis);
    if (s->clearanceMovement == 1 && std::fabs(l1) < kTol && safetyOffset()) {
      e->target.z += S;
      e->lifted = e->target;
      e->finalFeed = true;
    }
    return 1;
  }

  // The vertical stretch at P from the clearance height (or P, when higher)
  // up to the traverse height z, with the axis kept, as the z-lift tests its
  // rise: 1 free (or nothing to test), -2.
  int riseFree(const Vec3& P, const Vec3& axis, double z, double step) const {
    const double from = std::max(clear, P.z);
    if (!(z - from > kTol)) return 1;
    return link5xSweepTestWritten(along(atHeight(P, from), -S, axis), axis, axis, step / 2.0,
                                  along(atHeight(P, z), -S, axis), atHeight(P, from), atHeight(P, z));
  }
  // The lift by l along the axis at P beyond the pull-out over L that tested
  // its start: 1 free (or nothing beyond it), -2.
  int axisLiftFree(const Vec3& P, const Vec3& axis, double l, double step) const {
    if (!(l - L > kTol)) return 1;
    return link5xSweepTestWritten(along(P, L - S, axis), axis, axis, step, along(P, l - S, axis), along(P, L, axis),
                                  along(P, l, axis));
  }
  // The turn from axis a0 to a1 at the position P: 1 free, -2.
  int turnFree(const Vec3& P, const Vec3& a0, const Vec3& a1, double step) const {
    return link5xSweepTestWritten(along(P, -S, a0), a0, a1, step, along(P, -S, a1), P, P);
  }
};

bool usesClearanceFeed(const PathSettings* s, const Vec3& a, const Vec3& b) {
  return !link5xAxesEqual(a, b) && std::fabs(s->clearanceFeed) >= kTol;
}

}  // namespace

// ---- output ------------------------------------------------------------------------------

int link5xOutputMove(int modelKind, int kind, const Vec3& axis, const Vec3& point) {
  toolLenOptFeed(point, axis, 0, 0);
  if (modelKind == kSurfKindTriangles) return linkMacroTriOutputPointAxis(point, axis, kind);
  return linkMacroElemOutputPointAxis(point, axis, kind);
}

int link5xOutputTraverse(const Vec3& p0, const Vec3& a0, const Vec3& p1, const Vec3& a1, int kind, double cosStep,
                         int modelKind) {
  const double angle = mathAcosClamped(vec3Dot(a0, a1));
  const double c = std::isfinite(cosStep) ? mathAcosClamped(cosStep) : 0.0;
  int64_t n;
  if (std::fabs(c) < kTol) {
    n = std::fabs(angle) < kTol ? 1 : 100;
  } else {
    const double q = angle / c;
    n = q < 100.0 ? static_cast<int64_t>(std::trunc(q)) + 1 : 100;
  }
  int result = 0;
  for (int64_t i = 1; i <= n; ++i) {
    const double t = static_cast<double>(i) / static_cast<double>(n);
    Vec3 axis;
    link5xTurnAxis(&axis, a0, a1, t * angle);
    result = link5xOutputMove(modelKind, kind, axis, vec3Add(vec3Scale(1.0 - t, p0), vec3Scale(t, p1)));
    if (result < 0) return result;
  }
  return result;
}

int link5xFeedSet(double value, int alias) { return feedSet(value, alias); }
int link5xFeedRestore() { return feedRestore(); }

void Link5xClearanceFeed::begin(double value) {
  if (!use_) return;
  feedSetSaveMode(kFeedSaveCurrent);
  modeSet_ = true;
  set_ = link5xFeedSet(value, kFeedAliasClearance) > 0;
}

void Link5xClearanceFeed::end() {
  if (set_) link5xFeedRestore();
  if (modeSet_) feedSetSaveMode(kFeedSaveNone);
  set_ = modeSet_ = false;
}

// ---- the moves -------------------------------------------------------------------------------

int link5xMove(SurfaceModel* model, const PathSettings* settings, const Vec3* from, const Vec3* to,
               const Vec3& fromAxis, const Vec3& toAxis) {
  if (!from && !to) return 0;
  if (!model || !model->tool || !settings) return -1;
  const int32_t partCheck = linkStrictChecksBegin();
  int r;
  if (!from) {
    r = link5xApproach(model, settings, *to, toAxis);
  } else if (!to) {
    r = link5xRetract(model, settings, *from, fromAxis);
  } else if (settings->directLink == 1 && vec3Distance(*to, *from) <= settings->maxDirectLinkDistance &&
             mathAcosClamped(vec3Dot(fromAxis, toAxis)) * kDegrees <= settings->maxLinkAxisAngleDeg) {
    r = link5xDirect(model, settings, *from, *to, fromAxis, toAxis);
  } else {
    r = link5xFullLink(model, settings, *from, *to, fromAxis, toAxis);
  }
  linkStrictChecksEnd(partCheck);
  return r;
}

int link5xApproach(SurfaceModel* model, const PathSettings* settings, const Vec3& to, const Vec3& toAxis) {
  if (!model || !model->tool || !settings) return -1;
  const Move m(model, settings);
  const ToolShape& tool = *model->tool;
  // The tool length is the shaft-diameter field of the tool.
  const double step = tool.taperAngle > kTol && tool.shaftDiameter > kTol ? tool.shaftDiameter / 4.0 : m.R / 2.0;
  Vec3 q = to;
  bool finalFeed = false;
  if (settings->clearanceMovement == 2 && m.safetyOffset()) {
    q = along(to, m.S, toAxis);
    finalFeed = true;
  }
  int r = link5xRetractFree(model, m.L, to, toAxis);
  if (r != 1) return m.giveUp(r, kMsgStart, "* Starpoint in collision");
  double l = 0.0;
  if (settings->liftCheck != 0 && ((r = link5xZLift(settings, m.clear, step, &l, q, toAxis)) != 1 ||
                                   (r = m.axisLiftFree(q, toAxis, l, step)) != 1))
    return m.giveUp(r, kNoMessage, nullptr);
  Vec3 P = l > kTol ? along(q, l, toAxis) : q;
  if (settings->clearanceMovement == 1 && std::fabs(l) < kTol && m.safetyOffset()) {
    q.z += m.S;
    P = q;
    finalFeed = true;
  }
  Vec3 T = atHeight(P, std::max(m.clear, P.z));
  if (settings->checkPlane != 0) {
    double h = 0.0;
    if ((r = link5xLiftBisect(settings, toAxis, T, step, &h)) != 1) return m.giveUp(r, kNoMessage, nullptr);
    if ((r = m.raisedFree(&T, toAxis, h)) != 1) return m.giveUp(r, kNoMessage, nullptr);
  }
  if ((r = m.out(T, toAxis, 0)) < 0 || (r = m.out(P, toAxis, 0)) < 0 || (r = m.out(q, toAxis, 0)) < 0) return r;
  if (finalFeed && (r = m.out(to, toAxis, 1)) < 0) return r;
  return 1;
}

int link5xRetract(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& fromAxis) {
  if (!model || !model->tool || !settings) return -1;
  const Move m(model, settings);
  double step = m.R / 2.0;
  if (step < 0.0) step = 0.1;
  int r = link5xRetractFree(model, m.L, from, fromAxis);
  bool vertical = false;
  if (r == -1) return -1;
  if (r != 1) {
    const double top = settings->liftCheck != 0 ? m.clear : from.z;
    r = link5xRetractFreeVertical(m.L, model, from, fromAxis, top);
    if (r != 1) return m.giveUp(r, kMsgRetract, "* Unsolvable retract collision");
    vertical = true;
  }
  Vec3 P = from;
  if (settings->liftCheck != 0 && !vertical) {
    double d = 0.0;
    if ((r = link5xZLift(settings, m.clear, step, &d, from, fromAxis)) != 1 ||
        (r = m.axisLiftFree(from, fromAxis, d, step)) != 1)
      return m.giveUp(r, kNoMessage, nullptr);
    P = along(from, d, fromAxis);
  }
  if ((r = m.out(P, fromAxis, 0)) < 0) return r;
  Vec3 T = atHeight(P, std::max(m.clear, P.z));
  if (settings->checkPlane != 0) {
    double h = 0.0;
    if ((r = link5xLiftBisect(settings, fromAxis, T, step, &h)) != 1) return m.giveUp(r, kNoMessage, nullptr);
    if ((r = m.raisedFree(&T, fromAxis, h)) != 1) return m.giveUp(r, kNoMessage, nullptr);
  }
  ncOutElementBegin(kNcElemLinkPending);
  r = m.out(T, fromAxis, 0);
  ncOutElementEnd(kNcElemLinkPending);
  return r < 0 ? r : 1;
}

int link5xDirect(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& to,
                 const Vec3& fromAxis, const Vec3& toAxis) {
  if (!settings) return -1;
  if (settings->rapidLogic != 0) return link5xDirectAxes(model, settings, from, to, fromAxis, toAxis);
  return link5xDirectPlane(model, settings, from, to, fromAxis, toAxis);
}

int link5xFullLink(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& to,
                   const Vec3& fromAxis, const Vec3& toAxis) {
  if (!model || !model->tool || !settings) return -1;
  const Move m(model, settings);
  const double step = m.R / 2.0;
  const bool equalAxes = link5xAxesEqual(fromAxis, toAxis) == 1;
  link5xModelBoxMerge(model);
  const double maxPlane = settings->maxPlaneAngleDeg * kRadians;
  int r = link5xRetractFree(model, m.L, from, fromAxis);
  if (r == 1) r = link5xRetractFree(model, m.L, to, toAxis);
  if (r != 1) return m.giveUp(r, kMsgRetract, "* Unsolvable retract collision");
  Ends ends;
  if ((r = m.liftEnds(from, to, fromAxis, toAxis, step, &ends)) != 1) return r;
  const Vec3 C = ends.start, D = ends.target, E = ends.lifted;
  const bool finalFeed = ends.finalFeed;
  double h = std::max(m.clear, std::max(C.z, E.z));
  Vec3 T0 = fromAxis, T1 = toAxis;
  bool startTilted = false, endTilted = false;
  if (!equalAxes) {
    const Vec3 up{0.0, 0.0, 1.0};
    if (mathAcosClamped(fromAxis.z) > maxPlane) {
      link5xTurnAxis(&T0, up, fromAxis, maxPlane);
      startTilted = true;
    }
    if (mathAcosClamped(toAxis.z) > maxPlane) {
      link5xTurnAxis(&T1, up, toAxis, std::max(maxPlane, kMinEndTilt));
      endTilted = true;
    }
  }
  if (settings->checkPlane != 0 &&
      (r = link5xPlaneHeight(C, E, T1, model, settings, T0, startTilted || endTilted ? 1 : 0, step, &h)) != 1)
    return m.giveUp(r, kNoMessage, nullptr);
  // What the searches above leave untested: the z-lifts reach the clearance
  // height only, so the rise on to a higher traverse (over a part above the
  // plane) is tested at both ends; the traverse test holds the traverse axes,
  // so the turns to and from them at the traverse height are tested as well.
  if (settings->liftCheck != 0 &&
      ((r = m.riseFree(C, fromAxis, h, step)) != 1 || (r = m.riseFree(E, toAxis, h, step)) != 1))
    return m.giveUp(r, kNoMessage, nullptr);
  if (settings->checkPlane != 0 &&
      ((startTilted && (r = m.turnFree(atHeight(C, h), fromAxis, T0, step)) != 1) ||
       (endTilted && (r = m.turnFree(atHeight(E, h), T1, toAxis, step)) != 1)))
    return m.giveUp(r, kNoMessage, nullptr);
  if ((r = m.out(C, fromAxis, 0)) < 0 || (r = m.out(atHeight(C, h), fromAxis, 0)) < 0) return r;
  if (startTilted && (r = m.out(atHeight(C, h), T0, 0)) < 0) return r;
  if ((r = m.out(atHeight(E, h), T1, 0)) < 0) return r;
  if (endTilted && (r = m.out(atHeight(E, h), toAxis, 0)) < 0) return r;
  if ((r = m.out(E, toAxis, 0)) < 0 || (r = m.out(D, toAxis, 0)) < 0) return r;
  if (finalFeed && (r = m.out(to, toAxis, 1)) < 0) return r;
  return 1;
}

int link5xDirectPlane(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& to,
                      const Vec3& fromAxis, const Vec3& toAxis) {
  if (!model || !model->tool || !settings) return -1;
  const Move m(model, settings);
  double o = std::min(m.R / 2.0, m.S);
  // A safety distance of 0 or below would give no step (and looped the lift).
  if (!(o > kTol)) o = 10.0 * model->tolerance;
  Link5xClearanceFeed feed(usesClearanceFeed(settings, fromAxis, toAxis));
  int r = link5xRetractFree(model, m.L, from, fromAxis);
  if (r != 1) return m.giveUp(r, kMsgRetract, "* Unsolvable retract collision");
  if ((r = link5xRetractFree(model, m.L, to, toAxis)) != 1)
    return m.giveUp(r, kMsgLinkEnd, "* Unsolvable retract collision");
  Ends ends;
  if ((r = m.liftEnds(from, to, fromAxis, toAxis, o, &ends)) != 1) return r;
  const Vec3 A = ends.start, H = ends.target, Q = ends.lifted;
  const bool finalFeed = ends.finalFeed;
  double t = std::max(A.z, Q.z);
  if ((r = link5xPlaneBisect(fromAxis, o, &t, Q, A, toAxis, settings)) != 1) return m.giveUp(r, kNoMessage, nullptr);
  // A traverse raised above the clearance height: the rises on to it.
  if (settings->liftCheck != 0 &&
      ((r = m.riseFree(A, fromAxis, t, o)) != 1 || (r = m.riseFree(Q, toAxis, t, o)) != 1))
    return m.giveUp(r, kNoMessage, nullptr);
  if ((r = m.out(A, fromAxis, 0)) < 0) return r;
  feed.begin(settings->clearanceFeed);
  if ((r = m.out(atHeight(A, t), fromAxis, 0)) < 0) return r;
  if ((r = link5xOutputTraverse(atHeight(A, t), fromAxis, atHeight(Q, t), toAxis, feed.kind(),
                                settings->stepWindowCos, model->kind)) < 0)
    return r;
  link5xFeedOptimiser(m.R, toAxis, atHeight(Q, t), atHeight(A, t));
  if ((r = m.out(Q, toAxis, 0)) < 0) return r;
  feed.end();
  if ((r = m.out(H, toAxis, 0)) < 0) return r;
  if (finalFeed && (r = m.out(to, toAxis, 1)) < 0) return r;
  return 1;
}

int link5xDirectAxes(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& to,
                     const Vec3& fromAxis, const Vec3& toAxis) {
  if (!model || !model->tool || !settings) return -1;
  const Move m(model, settings);
  const double f = std::min(m.R / 2.0, model->step);
  Link5xClearanceFeed feed(usesClearanceFeed(settings, fromAxis, toAxis));
  int r = link5xRetractFree(model, m.L, from, fromAxis);
  if (r == 1) r = link5xRetractFree(model, m.L, to, toAxis);
  if (r != 1) return m.giveUp(r, kMsgRetract, "* Unsolvable retract collision");
  Vec3 target = to;
  bool finalFeed = false;
  if (settings->clearanceMovement == 2 && m.safetyOffset()) {
    target = along(to, m.S, toAxis);
    finalFeed = true;
  } else if (settings->clearanceMovement == 1 && m.safetyOffset()) {
    target.z = to.z + m.S;
    finalFeed = true;
  }
  double l0 = 0.0, l1 = 0.0;
  Vec3 via{}, viaAxis{};
  bool hasVia = false;
  if (settings->rapidLogic == 1) {
    r = link5xCommonLift(settings, from, target, f, &l0, &l1, fromAxis, toAxis);
  } else {
    r = link5xShortenByVia(settings, from, target, f, &l0, &l1, &via, &viaAxis, toAxis, fromAxis);
    hasVia = r == 1;
    if (r == 0) r = 1;
  }
  if (r != 1) return m.giveUp(r, kNoMessage, nullptr);
  // The searches test the traverse between the lifted ends; the lifts along
  // the axes up to them are tested here where they exceed the pull-outs.
  if ((r = m.axisLiftFree(from, fromAxis, l0, f)) != 1 || (r = m.axisLiftFree(target, toAxis, l1, f)) != 1)
    return m.giveUp(r, kNoMessage, nullptr);
  Vec3 B = from, BAxis = fromAxis;
  if (std::fabs(l0) >= kTol) {
    B = along(from, l0, fromAxis);
    if ((r = m.out(B, fromAxis, 0)) < 0) return r;
  }
  feed.begin(settings->clearanceFeed);
  if (hasVia) {
    if ((r = link5xOutputTraverse(B, fromAxis, via, viaAxis, feed.kind(), settings->stepWindowCos, model->kind)) < 0)
      return r;
    link5xFeedOptimiser(m.R, viaAxis, via, B);
    B = via;
    BAxis = viaAxis;
  }
  const Vec3 lifted = along(target, l1, toAxis);
  if ((r = link5xOutputTraverse(B, BAxis, lifted, toAxis, feed.kind(), settings->stepWindowCos, model->kind)) < 0)
    return r;
  link5xFeedOptimiser(m.R, toAxis, lifted, B);
  feed.end();
  if (std::fabs(l1) >= kTol && (r = m.out(target, toAxis, 0)) < 0) return r;
  if (finalFeed && (r = m.out(to, toAxis, 1)) < 0) return r;
  return 1;
}
