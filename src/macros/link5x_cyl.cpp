#include "macros/link5x_cyl.h"

#include "collision/tool_asm_collide.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "geometry/toolpath.h"
#include "macros/clear_cylinder.h"
#include "macros/link5x_move.h"
#include "macros/link5x_search.h"
#include "macros/link_checks.h"
#include "macros/link_output.h"
#include "macros/owned.h"
#include "surface/surf_model.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTol = 1e-5;
constexpr int kArcRoom = 1000;     // points the arc path is created with (it grows)
constexpr int kMsgRetract = 5501;  // "* Unsolvable retract collision"

Vec3 along(const Vec3& p, double d, const Vec3& axis) { return vec3Add(p, vec3Scale(d, axis)); }
Vec3 atHeight(const Vec3& p, double z) { return Vec3{p.x, p.y, z}; }
bool finite3(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// A point's radial point at `radius` about the clearance axis, and how much
// further out it lies than the point (the gain from the point's foot).
struct Radial {
  Vec3 point;
  double gain;
};
Radial radialOf(const Vec3& p, double radius) {
  Vec3 axis, out, foot;
  macroClearAxisGet(&axis);
  macroRadialPoint(axis, radius, p, &out, &foot);
  return Radial{out, macroDistGain(p, out, foot)};
}

// The opened link element, closed again on every return.
class LinkElement {
 public:
  LinkElement() { ncOutElementBegin(kNcElemLink); }
  ~LinkElement() { ncOutElementEnd(kNcElemLink); }
  LinkElement(const LinkElement&) = delete;
  LinkElement& operator=(const LinkElement&) = delete;
};

// What every move reads of the model and the settings.
struct Cyl {
  SurfaceModel* model;
  const PathSettings* s;
  double S;      // safety distance
  double clear;  // clearance radius
  double r;      // retract radius, at most the clearance radius

  Cyl(SurfaceModel* m, const PathSettings* settings)
      : model(m),
        s(settings),
        S(settings->safetyDistance),
        clear(settings->clearanceHeight),
        r(std::min(settings->retractRadius, settings->clearanceHeight)) {}

  // -1 without a model, its tool or the settings; -2 for a clearance radius
  // of at most 1e-5 (no cylinder to travel on); 1 otherwise.
  static int usable(const SurfaceModel* m, const PathSettings* settings) {
    if (!m || !m->tool || !settings) return -1;
    return settings->clearanceHeight > kTol && std::isfinite(settings->clearanceHeight) ? 1 : -2;
  }
  // 0, -3 (a failed output) or -1 (a triangle model).
  int out(const Vec3& p, const Vec3& axis, int kind) const { return link5xOutputMove(model->kind, kind, axis, p); }
  // The rise to or descent from a fixed height: 1 free; -2 blocked (the hit
  // point the last collision point unless a stop ended the test).
  int heightMove(const Vec3& p0, const Vec3& axis, const Vec3& p1) const {
    if (link5xSweepHalfRadius(model, p0, axis, p1) == 1) return 1;
    if (!signalPoll()) lastCollPointSet(linkOutputHooks().lastCollisionObstacle);
    return -2;
  }
  // The travel radius of the link: the retract radius with *ZUST_EILGANG 1
  // when one is set, else the clearance radius.
  double travelRadius() const {
    return s->cylinderDirectLink == 1 && s->retractRadius > kTol ? s->retractRadius : clear;
  }
  // The arc's moves: feed with *ZUST_EILGANG 1 unless the radial moves are rapid.
  int arcKind() const { return s->cylinderDirectLink == 1 && s->clearanceMode != 2 ? 1 : 0; }
};

// Every point of the arc with its own axis and the kind: 0, or the failed output's result.
int outputArc(const Cyl& c, const ToolPath* arc, int kind) {
  int r = 0;
  for (int i = 0; i < arc->count && r >= 0; ++i) r = c.out(arc->points[i], arc->axes[i], kind);
  return r;
}

}  // namespace

int link5xSweepHalfRadius(const SurfaceModel* model, const Vec3& p0, const Vec3& axis, const Vec3& p1) {
  if (!model || !model->tool) return -2;
  return link5xSweepTest(p0, axis, axis, model->tool->radius / 2.0, p1) == 1 ? 1 : -2;
}

int link5xClearSlide(const Vec3& axis, const Vec3& start, const SurfaceModel* model, const PathSettings* settings,
                     double* slide, double least) {
  const int use = Cyl::usable(model, settings);
  if (use != 1) return use;
  const double step = 0.1 * model->tool->radius;
  const double clear = settings->clearanceHeight, S = settings->safetyDistance;
  *slide = 0.0;
  if (radialOf(start, clear).gain < 0.0) return 1;  // already outside the cylinder
  if (!(step > kTol) || !std::isfinite(step) || !finite3(start) || !finite3(axis)) return -2;
  // No slide is longer than the clearance radius, nor than any search lifts.
  const double longest = std::min(clear, kLink5xMaxLift);
  // The slides tried: `least` first (when positive), then the whole steps beyond it.
  least = std::isfinite(least) && least > 0.0 ? least : 0.0;
  double b = 0.0;
  Vec3 P = start;
  bool free = false;
  for (int64_t k = 0; (b = static_cast<double>(k) * step) < longest; ++k) {
    if (b < least) {
      if (k > 0) continue;
      b = least;
    }
    if (signalPoll()) return -2;
    P = along(start, b, axis);
    const Radial C = radialOf(P, clear);
    if (C.gain < 0.0) return -2;  // slid out of the cylinder without a free move
    if (link5xSweepTest(along(P, -S, axis), axis, axis, step, along(C.point, -S, axis)) == 1) {
      free = true;
      break;
    }
  }
  if (!free) return -2;
  if (b > kTol) {
    // The slide itself must be free (the radial tests start S short of its
    // end), then the pull-out beyond it over the stick-out.
    int r = link5xRetractFree(model, b, start, axis);
    if (r == 1) r = link5xRetractFree(model, settings->holderDims.stickOut, along(P, -S, axis), axis);
    if (r == -1) return -1;
    if (r != 1) {
      if (signalPoll()) return -2;
      msgSendValue(9, kMsgRetract, "* Unsolvable retract collision", 0.0);
      return -2;
    }
  }
  *slide = b;
  return 1;
}

int link5xAlongAxis(SurfaceModel* model, const PathSettings* settings, const Vec3* from, const Vec3* to,
                    const Vec3& fromAxis, const Vec3& toAxis, double offset) {
  if (!from && !to) return 0;
  const int use = Cyl::usable(model, settings);
  if (use != 1) return use;
  const int32_t partCheck = linkStrictChecksBegin();
  int r;
  if (!from)
    r = link5xAxisApproach(model, settings, *to, toAxis, offset);
  else if (!to)
    r = link5xAxisRetract(model, settings, *from, fromAxis, offset);
  else
    r = link5xAxisLink(model, settings, *from, *to, fromAxis, toAxis, offset);
  linkStrictChecksEnd(partCheck);
  return r;
}

int link5xAxisApproach(SurfaceModel* model, const PathSettings* settings, const Vec3& to, const Vec3& toAxis,
                       double offset) {
  int r = Cyl::usable(model, settings);
  if (r != 1) return r;
  const Cyl c(model, settings);
  const LinkElement element;
  double slide = 0.0;
  // The way in comes at least S down the axis: the radial move tested is the one written.
  if ((r = link5xClearSlide(toAxis, to, model, settings, &slide, c.S)) != 1) return r;
  slide = std::max(slide, c.S);
  const Vec3 q = slide >= kTol ? along(to, slide, toAxis) : to;
  const bool fixedStart = settings->startEndHeightSwitch != 0;
  Vec3 A{};
  if (fixedStart) {
    A = atHeight(radialOf(q, c.clear - offset).point, settings->startEndHeight);
    if ((r = c.out(A, toAxis, 0)) < 0) return r;
  }
  const Vec3 C = radialOf(q, c.clear).point;
  if (fixedStart && (r = c.heightMove(A, toAxis, C)) != 1) return r;
  if ((r = c.out(C, toAxis, 0)) < 0) return r;
  const Radial Rr = radialOf(q, c.r);
  if (Rr.gain > kTol && c.r > kTol) {
    if ((r = c.out(Rr.point, toAxis, 0)) < 0 || (r = c.out(q, toAxis, 1)) < 0) return r;
  } else if ((r = c.out(q, toAxis, 0)) < 0) {
    return r;
  }
  if (slide > kTol && (r = c.out(to, toAxis, 1)) < 0) return r;
  return 1;
}

int link5xAxisRetract(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& fromAxis,
                      double /*offset*/) {
  int r = Cyl::usable(model, settings);
  if (r != 1) return r;
  const Cyl c(model, settings);
  double slide = 0.0;
  if ((r = link5xClearSlide(fromAxis, from, model, settings, &slide)) != 1) return r;
  Vec3 q = from;
  if (std::fabs(slide) >= kTol) {
    q = along(from, slide, fromAxis);
    if ((r = c.out(q, fromAxis, 1)) < 0) return r;
  }
  const Radial Rr = radialOf(q, c.r);
  if (Rr.gain > kTol && c.r > kTol) {
    q = Rr.point;
    if ((r = c.out(q, fromAxis, 1)) < 0) return r;
  }
  if (c.clear - kTol > c.r) {
    q = radialOf(q, c.clear).point;
    if ((r = c.out(q, fromAxis, 0)) < 0) return r;
  }
  if (settings->startEndHeightSwitch == 0) return 1;
  const Vec3 E = atHeight(q, settings->startEndHeight);
  if ((r = c.heightMove(q, fromAxis, E)) != 1) return r;
  return (r = c.out(E, fromAxis, 0)) < 0 ? r : 1;
}

int link5xAxisLink(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& to,
                   const Vec3& fromAxis, const Vec3& toAxis, double /*offset*/) {
  int r = Cyl::usable(model, settings);
  if (r != 1) return r;
  const Cyl c(model, settings);
  const LinkElement element;
  const double lim = c.travelRadius();
  const int k = c.arcKind();

  // Both slides first: a blocked end writes nothing.
  double slideE = 0.0, slideS = 0.0;
  if ((r = link5xClearSlide(toAxis, to, model, settings, &slideE, c.S)) != 1) return r;
  slideE = std::max(slideE, c.S);
  const Vec3 G = slideE >= kTol ? along(to, slideE, toAxis) : to;
  if ((r = link5xClearSlide(fromAxis, from, model, settings, &slideS)) != 1) return r;

  // Out from the run's end: the slide, the retract radius, the travel radius.
  Vec3 P = from;
  if (std::fabs(slideS) >= kTol) {
    P = along(from, slideS, fromAxis);
    if ((r = c.out(P, fromAxis, 1)) < 0) return r;
  }
  const Radial Pr = radialOf(P, c.r);
  if (c.r > kTol && Pr.gain > kTol) {
    P = Pr.point;
    if ((r = c.out(P, fromAxis, 1)) < 0) return r;
  }
  const Radial Pl = radialOf(P, lim);
  if (c.clear - kTol > c.r && Pl.gain > kTol) {
    P = Pl.point;
    if ((r = c.out(P, fromAxis, 0)) < 0) return r;
  }

  // Around the axis. The arc holds neither end: its end always goes out.
  const OwnedPath arc(pathCreate(kArcRoom, 1));
  if (!arc) return -1;
  const Vec3 Q = radialOf(G, lim).point;
  Vec3 axis;
  macroClearAxisGet(&axis);
  const double angleStep = settings->macroDef.angleStep;
  if (settings->linkHeightSwitch != 0) {
    const Vec3 P1 = atHeight(P, settings->linkHeight);
    if ((r = c.heightMove(P, fromAxis, P1)) != 1) return r;
    if ((r = c.out(P1, fromAxis, 0)) < 0) return r;
    const Vec3 Q1 = atHeight(Q, settings->linkHeight);
    if (macroClearArc(arc.get(), axis, P1, Q1, fromAxis, toAxis, angleStep) < 0) return -1;
    Link5xClearanceFeed feed(k == 1);
    feed.begin(settings->clearanceFeed);
    if ((r = outputArc(c, arc.get(), k)) < 0) return r;
    feed.end();
    if ((r = c.out(Q1, toAxis, 0)) < 0) return r;
    // Down from the link height the way the rise went up.
    if ((r = c.heightMove(Q1, toAxis, Q)) != 1) return r;
  } else {
    if (P.z < Q.z) {
      P.z = Q.z;
      if ((r = c.out(P, fromAxis, 0)) < 0) return r;
    }
    if (macroClearArc(arc.get(), axis, P, Q, fromAxis, toAxis, angleStep) < 0) return -1;
    if ((r = outputArc(c, arc.get(), k)) < 0) return r;
  }
  if ((r = c.out(Q, toAxis, 0)) < 0) return r;

  // In to the next run's start.
  const Radial Gr = radialOf(G, c.r);
  if (Gr.gain > kTol && c.r > kTol) {
    if ((r = c.out(Gr.point, toAxis, 0)) < 0 || (r = c.out(G, toAxis, 1)) < 0) return r;
  } else if ((r = c.out(G, toAxis, 0)) < 0) {
    return r;
  }
  if (slideE > kTol && (r = c.out(to, toAxis, 1)) < 0) return r;
  return 1;
}
