/*
 * Walks a path point by point, tests the tool assembly against the surface model as cylinders and
 * cones, and tilts a colliding axis or cuts the path. holderCheckPath drives the work:
 * holderCheckSections finds a hit and, with avoidCollision set, holderCheckAvoid searches for a
 * free axis by repeating that same test. Tool axes point up from the tip while the section test
 * takes the reversed direction, so callers negate the axis. The shared `sect` holds the switches
 * and links each point to the one before, so points must be handled in path order.
 */
#include "collision/holder_sections.h"

#include "collision/tool_holder_dims.h"
#include "collision/tool_len_opt.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "geometry/axis.h"
#include "geometry/seg3.h"
#include "geometry/toolpath.h"
#include "surface/contact.h"
#include "surface/surf_model.h"
#include "surface/tool_lift.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kTol = 1e-5;
constexpr double kRefine = 0.001;

struct HolderSectionsState {
  int32_t cutOnFail = 1;
  int32_t preTest = 0;
  int32_t triedToAvoid = 0;   // 6011 sent
  double largestAngle = 0;
  // Zero stands for no earlier axis; a horizontal axis has the same z and is therefore treated the
  // same way.
  double lastAxisZ = 0;
  double sectionLength = 0;   // never set by the system
  int32_t firstCylinder = 0;  // never set
  int32_t markAsLink = 0;     // never set
  int32_t guide = 0;          // never set (no guide polyline)
  double guideOffset = 0;
  double barrelZ = 0;
  int32_t shank = 1;
};

HolderSectionsState sect;

// Rounding can leave the z of a unit vector or a dot product just above 1, where acos would return
// NaN; 1.0000001 gives angle 0 here.
double clampedAcos(double c) { return std::acos(std::max(-1.0, std::min(1.0, c))); }

// A flat cylinder of radius r from h along the tool axis up to `top`: does a
// flat tool standing there need a lift? A section shorter than 1e-5 is no
// section.
bool cylinderHits(const SurfaceModel* model, const Vec3& point, const Vec3& dir, double h, double r, double top,
                  Vec3* contact) {
  // Written as a negated comparison so that a NaN length is rejected too.
  const double length = top - h;
  if (!(length >= kTol)) return false;
  // The model is const and its tool must stay as it is, so the flat tool is put into a copy. The
  // copy points at a local variable and must not outlive this call.
  SurfaceModel copy = *model;
  ToolShape flat{};
  if (model->tool) flat = *model->tool;
  flat.type = kToolFlat;
  flat.radius = r;
  flat.cornerRadius = 0;
  flat.taperOn = 0;
  copy.tool = &flat;
  // dir points down the tool, so subtracting moves the tip up: with dir (0,0,-1), h 30 and point z
  // 5 the flat tool stands at z 35.
  const Vec3 tip = vec3Sub(point, vec3Scale(h, dir));
  Vec3 c{0, 0, 0};
  const int hit = surfModelFirstLift(&copy, nullptr, 0, tip, dir, length, &c);
  if (hit > 0 && contact) *contact = c;
  return hit > 0;
}

// A cone hit gives back no contact, so after one the caller's contact still holds whatever it held
// before.
bool coneHits(const SurfaceModel* model, const Vec3& point, const Vec3& dir, double top, double r0, double r1,
              double z0, double z1) {
  return coneHitsModel(model, point, dir, top, r0, r1, z0, z1) != 0;
}

// The vertical turned toward the axis by t; false when it cannot be formed.
bool tilted(const Vec3& axis, double t, Vec3* out) {
  return axisRotateToward(out, Vec3{0, 0, 1}, axis, t) == 0;
}

bool sectionsFree(const SurfaceModel* model, const ToolHolderDims& dims, double length, const Vec3& point,
                  const Vec3& axis) {
  return holderCheckSections(model, dims, length, point, vec3Scale(-1.0, axis), nullptr) == kSectionFree;
}

}  // namespace

int holderCheckSections(const SurfaceModel* model, const ToolHolderDims& d, double length, const Vec3& point,
                        const Vec3& dir, Vec3* contact) {
  // Without a model (no set-up), or at a position or axis that is not
  // finite, nothing can be shown free.
  if (!model) return kSectionCylinder;
  if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z) || !std::isfinite(dir.x) ||
      !std::isfinite(dir.y) || !std::isfinite(dir.z))
    return kSectionCylinder;
  const double top = d.head2Top;
  bool preTest = sect.preTest != 0;
  // Holder or head: the lower section from h0 to h1 as a cylinder (when wider
  // than what lies below) and a cone to the upper section's width; when the
  // lower section exists it is done (the cone, swept up the axis, covers the
  // upper one), else the upper section from h1 to h2 as a cylinder (code 1).
  auto pair = [&](double h0, double h1, double d1, double d2, double below, double h2, int code) {
    // With h0 50, h1 80, d1 40, d2 60 and 10 below, a cylinder of radius 20 is tested from 50
    // upward, then a cone widening from 20 to 30 between 50 and 80. Both report the code passed
    // in.
    if (h0 + kTol < h1 && (d1 > kTol || d2 > kTol)) {
      if (d1 > below + kTol && cylinderHits(model, point, dir, h0, d1 / 2, top, contact)) return code;
      if (d1 + kTol < d2 && coneHits(model, point, dir, top, d1 / 2, d2 / 2, h0, h1)) return code;
      return int(kSectionFree);
    }
    // Reached only when the lower section has no height or no width; a hit then reports code 1,
    // whichever of holder or head is being tested.
    if (h1 + kTol < h2 && d2 > kTol && cylinderHits(model, point, dir, h1, d2 / 2, top, contact))
      return int(kSectionCylinder);
    return int(kSectionFree);
  };
  if (!sect.firstCylinder) {
    if (length > kTol && d.radius + kTol < d.tipLength) {
      // The length acts as a diameter here, hence the half. Once this cylinder is free, preTest is
      // raised for this call only, which moves the start of the shank test further down.
      if (cylinderHits(model, point, dir, 0.0, length / 2, top, contact)) return kSectionCylinder;
      preTest = true;
    }
    if (d.taperAngle > kTol) {
      // taperAngle is in degrees. Radius 5 and 30 degrees start the cone at radius 4.33 and height
      // -2.5, from where it widens to the shaft radius at tipLength.
      const double a = d.taperAngle * kPi / 180.0;
      if (coneHits(model, point, dir, top, d.radius * std::cos(a), d.shaftDiameter / 2, -d.radius * std::sin(a),
                   d.tipLength))
        return kSectionTaper;
    }
    if (d.tipLength + kTol < d.chamferLength && d.shaftDiameter > kTol) {
      const double r0 = length / 2 < kTol ? d.radius : length / 2;
      if (coneHits(model, point, dir, top, r0, d.shaftDiameter / 2, d.tipLength, d.chamferLength))
        return kSectionChamfer;
    }
    if (sect.shank && d.chamferLength + kTol < d.stickOut && d.shaftDiameter > kTol) {
      // With tipLength 20 and chamferLength 30 the shank cylinder starts at 20, or at 30 when the
      // pre-test is on. The stock allowance narrows it: shaft diameter 10 and allowance 0.2 give
      // radius 4.8.
      const double h = std::max(preTest ? d.chamferLength : 0.0, d.tipLength);
      Vec3 base = point;
      if (d.type == kToolHolderBarrel) base.z += sect.barrelZ;
      if (cylinderHits(model, base, dir, h, d.shaftDiameter / 2 - model->stockAllowance, top, contact))
        return kSectionShank;
    }
    const int holder = pair(d.stickOut, d.holder1Top, d.holder1Diameter, d.holder2Diameter, d.shaftDiameter,
                            d.holder2Top, kSectionHolder);
    if (holder) return holder;
  }
  return pair(d.holder2Top, d.head1Top, d.head1Diameter, d.head2Diameter, d.holder2Diameter, d.head2Top,
              kSectionHead);
}

int holderCheckAvoid(double length, Vec3* axis, int32_t mode, double limit, double* angle,
                     const SurfaceModel* model, const Vec3& point, const ToolHolderDims& dims) {
  const Vec3 a = *axis;
  const double s = clampedAcos(a.z);
  Vec3 found{0, 0, 0};
  bool haveFree = false;
  auto tryTilt = [&](double t) {
    Vec3 c;
    if (!tilted(a, t, &c)) return -1;
    if (!sectionsFree(model, dims, length, point, c)) return 0;
    found = c;
    haveFree = true;
    return 1;
  };
  // The previous axis' tilt is tried first, and if it is free the candidate list is skipped. A
  // tilt that cannot be formed ends the search, unlike one that collides.
  if (std::fabs(sect.lastAxisZ) >= kTol && tryTilt(clampedAcos(sect.lastAxisZ)) < 0) return -2;
  // The candidates in order; V is the vertical in mode 1, the limit tilt else.
  const double V = -1.0;  // marker
  // Tilts are radians from the vertical and are capped by the limit: s 0.3 and limit 0.5 give 0.4,
  // 0.5, 0.5, 0.5, 0.5, 0.35, 0.325 and so on. The marker cannot be mistaken for a tilt, as s is
  // never negative.
  const double order[] = {s + 0.1, s + 0.2, s + 0.3, s + 0.4, s + 0.5, s + 0.05, s + 0.025,
                          V,       s + 0.05, V,      s + 0.2, V,       V};
  const int count = int(sizeof(order) / sizeof(order[0]));
  for (int i = 0; i < count && !haveFree; ++i) {
    const bool isV = order[i] == V;
    const double t = isV ? (mode == 1 ? 0.0 : limit) : std::min(limit, order[i]);
    if (tryTilt(t) < 0) return -2;
    if (haveFree && isV && i == count - 1) mode = 2 - mode;
  }
  if (!haveFree) {
    const Vec3 up{0, 0, 1};
    // The vertical is the last resort; if it collides as well, the caller's axis has not been
    // touched yet.
    if (!sectionsFree(model, dims, length, point, up)) return -2;
    mode = 2;
    found = up;
  }
  // Back toward the axis as far as it stays free.
  const double w = clampedAcos(vec3Dot(a, found));
  // `best` is the smallest turn from the colliding axis found free and `lo` the largest found
  // colliding, beginning with the axis itself at 0. A turn of 0.2 is halved eight times, to
  // 0.00078. `kept` changes only after a free test, so leaving the loop early still yields a free
  // axis.
  double best = w, lo = 0, interval = w;
  Vec3 kept = found;
  while (interval > kRefine) {
    const double mid = (best + lo) / 2;
    Vec3 c;
    if (axisLimitToCone(&c, a, found, mid) < 0) break;
    if (sectionsFree(model, dims, length, point, c)) {
      best = mid;
      kept = c;
    } else {
      lo = mid;
    }
    interval /= 2;
  }
  *axis = kept;
  *angle = mode == 2 ? best : -best;
  return mode;
}

int holderCheckLiftAlong(const SurfaceModel* model, const ToolHolderDims& dims, double length, Vec3* point,
                         const Vec3& axis, const Vec3& start, double distance) {
  const Vec3 d = vec3Sub(*point, start);
  const double L = vec3Length(d);
  // Without a minimum length the direction below would come from a division by nearly zero.
  if (!(L >= kTol)) return -2;
  const Vec3 u = vec3Scale(1.0 / L, d);
  if (!sectionsFree(model, dims, length, vec3Add(start, vec3Scale(distance, u)), axis)) return -2;
  // The original point is taken as colliding and is not tested again. With distance 0 and L 10, a
  // free midpoint at 5 makes 7.5 the next trial; 14 halvings reach the tolerance.
  double freeBound = distance, hitBound = L;
  while (std::fabs(hitBound - freeBound) > kRefine) {
    // A stop request leaves the point unmoved, since it is written only after the bisection.
    if (signalPoll()) return -2;
    const double mid = (freeBound + hitBound) / 2;
    (sectionsFree(model, dims, length, vec3Add(start, vec3Scale(mid, u)), axis) ? freeBound : hitBound) = mid;
  }
  *point = vec3Add(start, vec3Scale(freeBound, u));
  return 1;
}

int holderCheckLiftGuided(const SurfaceModel* model, const ToolHolderDims& dims, double length, Vec3* point,
                          Vec3* axis, const Vec3* guide, int guideCount, double distance) {
  // Only the tilt angle comes from the previous axis; the heading comes from the current one.
  // Without a previous axis the lift is vertical.
  const double d = std::fabs(sect.lastAxisZ) < kTol ? 0.0 : clampedAcos(sect.lastAxisZ);
  Vec3 p{0, 0, 1};
  if (d > 0) axisRotateToward(&p, Vec3{0, 0, 1}, *axis, d);
  Vec3 start;
  double passed = 0;
  if (guide && guideCount > 0) {
    int index = 0;
    const double near = seg3PolylineNearest(guide, guideCount, *point, &start, &index);
    passed = distance + near;
  } else {
    start = vec3Add(*point, vec3Scale(distance, p));
  }
  // The axis is overwritten even when the lift fails, so holderCheckPath passes copies and adopts
  // them only on a positive result.
  const int r = holderCheckLiftAlong(model, dims, length, point, p, start, passed);
  *axis = p;
  return r;
}

int holderCheckPath(ToolPath* path, const SurfaceModel* model, const PathSettings* settings) {
  if (!path || !settings || settings->collisionCheck == 0) return 0;
  const ToolHolderDims& dims = settings->holderDims;
  int32_t mode = 2;
  int result = 0;
  for (int i = 0; i < path->count; ++i) {
    if (pathPointKind(path, i) == PATH_KIND_LINK) continue;
    const Vec3 point = path->points[i];
    Vec3 axis = path->axes ? path->axes[i] : Vec3{0, 0, 1};
    Vec3 contact;
    if (holderCheckSections(model, dims, sect.sectionLength, point, vec3Scale(-1.0, axis), &contact) != 0) {
      if (!settings->avoidCollision) {
        if (sect.markAsLink) {
          pathSetPointKind(path, i, PATH_KIND_LINK);
          sect.lastAxisZ = axis.z;
          continue;
        }
        if (sect.cutOnFail) {
          // Keeps the points before i, including axes already tilted; a hit at the first point
          // empties the path. lastAxisZ stays that of the last point passed.
          path->count = i;
          return -2;
        }
        result = -2;
      } else {
        if (!sect.triedToAvoid) {
          sect.triedToAvoid = 1;
          msgSendValue(9, 6011, "* Try to avoid", 0.0);
        }
        double angle = 0;
        Vec3 avoided = axis;
        mode = holderCheckAvoid(sect.sectionLength, &avoided, mode, settings->maxTilt, &angle, model, point, dims);
        if (mode < 0 && sect.guide) {
          Vec3 lifted = point;
          Vec3 liftAxis = axis;
          if (holderCheckLiftGuided(model, dims, sect.sectionLength, &lifted, &liftAxis, nullptr, 0,
                                    sect.guideOffset) > 0) {
            mode = 2;
            path->points[i] = lifted;
            avoided = liftAxis;
          }
        }
        if (mode < 0) {
          if (sect.markAsLink) {
            msgSendValue(9, 6007, "* Tool holder Collision", 0.0);
            pathSetPointKind(path, i, PATH_KIND_LINK);
            sect.lastAxisZ = axis.z;
            continue;
          }
          if (sect.cutOnFail) {
            // The stop message is sent only when the tool length report returns zero.
            if (!toolLenOptReportUnresolved(0)) msgSendValue(9, 6012, "* Stop calculation", 0.0);
            path->count = i;
            return -2;
          }
          result = -2;
        } else {
          sect.largestAngle = std::max(sect.largestAngle, std::fabs(angle));
          if (path->axes) path->axes[i] = avoided;
          axis = avoided;
          // An earlier -2 must survive later successful tilts, so 1 replaces only 0.
          if (result == 0) result = 1;
        }
      }
    }
    // Link points skip this, so the next search starts from the last tested point, not from the
    // link.
    sect.lastAxisZ = axis.z;
  }
  return result;
}

void holderCheckSetCutOnFail(int32_t on) { sect.cutOnFail = on; }
void holderCheckSetPreTest(int32_t on) { sect.preTest = on; }
void holderCheckSetMarkAsLink(int32_t on) { sect.markAsLink = on; }
void holderCheckSetSectionLength(double length) { sect.sectionLength = length; }
double holderCheckLargestAngle() { return sect.largestAngle; }
double holderCheckLastAxisZ() { return sect.lastAxisZ; }
void holderCheckSetLastAxisZ(double z) { sect.lastAxisZ = z; }

// Switches return to their defaults too (cut-on-fail on, pre-test off), so setters must be called
// after the reset.
void holderSectionsResetRun() { sect = HolderSectionsState(); }
