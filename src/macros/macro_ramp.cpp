#include "macros/macro_ramp.h"

#include <cmath>
#include <cstdio>

#include "geometry/toolpath.h"
#include "macros/macro_def.h"
#include "macros/macro_path.h"

namespace {

constexpr double kTol = 1e-5;
constexpr double kHalfPi = 1.5707963267948966;
constexpr int32_t kHelixPoints = 10000;
constexpr double kClosedTol = 0.1;
constexpr int32_t kWorkCapacity = 1000;
const Vec3 kUp{0.0, 0.0, 1.0};

// The collected points of a ramp with their running lengths s and axes.
class Collection {
 public:
  Collection() : work_(pathCreate(kWorkCapacity, 1)) {}
  ~Collection() { pathFree(work_); }
  Collection(const Collection&) = delete;
  Collection& operator=(const Collection&) = delete;

  bool ok() const { return work_ != nullptr; }
  int count() const { return work_->count; }
  Vec3 point(int k) const { return work_->points[k]; }
  Vec3 axis(int k) const { return work_->axes[k]; }
  double s(int k) const { return work_->params[k]; }
  Vec3 last() const { return work_->points[work_->count - 1]; }

  // False when the collection is full or cannot grow.
  bool add(double s, const Vec3& point, const Vec3& axis) {
    if (work_->count >= kMacroRampMaxPoints) return false;
    return pathAppend(work_, s, point, 0, axis, 0) >= 0;
  }

  // The first point whose s passes `at` becomes the point interpolated at
  // `at`; the points behind it are dropped.
  void cutAt(double at) {
    for (int k = 1; k < work_->count; ++k) {
      if (!(work_->params[k] > at)) continue;
      const double s0 = work_->params[k - 1], s1 = work_->params[k];
      const double f = s1 > s0 ? (at - s0) / (s1 - s0) : 1.0;
      const Vec3 a0 = work_->axes[k - 1], a1 = work_->axes[k];
      work_->points[k] = vec3Add(work_->points[k - 1], vec3Scale(f, vec3Sub(work_->points[k], work_->points[k - 1])));
      const Vec3 blend = vec3Add(a0, vec3Scale(f, vec3Sub(a1, a0)));
      const double len = vec3Length(blend);
      work_->axes[k] = len >= kTol ? vec3Scale(1.0 / len, blend) : a1;
      work_->params[k] = at;
      work_->count = k + 1;
      return;
    }
  }

 private:
  ToolPath* work_;
};

// Walks the first `legCount` collected points back and forth, s growing by
// the XY distance of each step, until s reaches `target`. False when a whole
// pass adds less than 1e-5 or the collection is full.
bool bounce(Collection& c, int legCount, double* s, double target) {
  if (legCount < 2) return false;
  int index = legCount - 1, dir = -1;
  for (;;) {
    const double passStart = *s;
    for (int k = 1; k < legCount; ++k) {
      index += dir;
      const Vec3 p = c.point(index), a = c.axis(index);
      *s += vec2Distance(c.last(), p);
      if (!c.add(*s, p, a)) return false;
      if (*s >= target) return true;
    }
    if (!(*s - passStart >= kTol)) return false;
    dir = -dir;
  }
}

// Appends the collection once more in reverse, from its second last point to
// its first, s restarting from `from` and growing in plan. False when the pass
// adds less than 1e-5 or the collection is full.
bool returnPass(Collection& c, double from) {
  const int n = c.count();
  double s = from;
  for (int k = n - 2; k >= 0; --k) {
    const Vec3 p = c.point(k), a = c.axis(k);
    s += vec2Distance(c.last(), p);
    if (!c.add(s, p, a)) return false;
  }
  return n >= 2 && s - from >= kTol;
}

// The points of the path that a ramp may use: up to (not including) `end`.
struct RampSource {
  const ToolPath* path;
  int end;
  Vec3 axisAt(int i) const { return path->axes ? path->axes[i] : kUp; }
  bool runEnd(int i) const { return i >= end - 1 || pathPointKind(path, i + 1) == PATH_KIND_LINK; }
};

// A ramp record of `count` points with room for ten more; it takes the pending
// start distance.
MacroPath* newRamp(int shape, int count, bool withPointAxes, const Vec3& toolAxis) {
  MacroPath* m = macroAlloc(kMacroApproach, shape, count + 10, withPointAxes);
  if (!m) return nullptr;
  m->count = count;
  m->toolAxis = toolAxis;
  m->startDistance = macroTakePendingStartDistance();
  return m;
}

struct RampValues {
  double tilt, height, radius, tanTilt;
  bool lifted;  // shape 28: lift along the path's axes
};

// The zigzag ramp: forward until the first leg passes R in plan, then back
// and forth over it until the ramp length L, cut at L; the points rise from
// the run start by s tan t.
MacroPath* zigzag(const RampSource& src, int i0, const RampValues& v) {
  const double length = v.height / v.tanTilt;
  if (!(length > 0.0) || src.runEnd(i0)) return nullptr;
  const ToolPath* path = src.path;
  Collection c;
  if (!c.ok() || !c.add(0.0, path->points[i0], src.axisAt(i0))) return nullptr;
  double s = 0.0, leg = 0.0;
  for (int i = i0 + 1; i < src.end && s < length - kTol; ++i) {
    const int kind = pathPointKind(path, i);
    if (kind == PATH_KIND_LINK) break;
    if (kind == PATH_KIND_REMOVED) continue;
    const Vec3 p = path->points[i];
    const double d = vec2Distance(c.last(), p);
    s += d;
    leg += d;
    const bool legEnded = leg > v.radius;
    if (!c.add(s, p, src.axisAt(i))) return nullptr;
    if (legEnded && s >= kTol) break;
  }
  if (s < length - kTol && !bounce(c, c.count(), &s, length - kTol)) return nullptr;
  c.cutAt(length);

  const int n = c.count();
  MacroPath* m = newRamp(v.lifted ? kMacroRampAlongPathAxis : kMacroRampAlongPath, n, v.lifted, src.axisAt(i0));
  if (!m) return nullptr;
  const double z0 = path->points[i0].z;
  for (int k = 0; k < n; ++k) {
    const double rise = c.s(k) * v.tanTilt;
    const Vec3 p = c.point(k);
    if (v.lifted) {
      m->points[k] = vec3Add(p, vec3Scale(rise, c.axis(k)));
      m->pointAxes[k] = c.axis(k);
    } else {
      m->points[k] = {p.x, p.y, z0 + rise};
    }
  }
  return m;
}

// The ramp that goes forward along the path for half the ramp length (and
// back and forth where the path ends first), then returns to the run start;
// the record holds the collection reversed, so its last point is the top.
MacroPath* forwardAndBack(const RampSource& src, int i0, const RampValues& v) {
  const double half = v.height / v.tanTilt * 0.5;
  if (!(half > 0.0) || src.runEnd(i0)) return nullptr;
  const ToolPath* path = src.path;
  Collection c;
  if (!c.ok() || !c.add(0.0, path->points[i0], src.axisAt(i0))) return nullptr;
  double s = 0.0;
  bool reached = false;
  double zmin = path->points[i0].z;
  for (int i = i0 + 1; i < src.end; ++i) {
    const int kind = pathPointKind(path, i);
    if (kind == PATH_KIND_LINK) break;
    if (kind == PATH_KIND_REMOVED) continue;
    const Vec3 p = path->points[i];
    // Shape 28 goes forward by 3D length, shape 8 in plan.
    s += v.lifted ? vec3Distance(c.last(), p) : vec2Distance(c.last(), p);
    if (!c.add(s, p, src.axisAt(i))) return nullptr;
    zmin = std::fmin(zmin, p.z);
    if (s >= half - kTol) {
      reached = true;
      break;
    }
  }
  if (!reached) {
    if (!(s >= kTol)) return nullptr;
    if (!bounce(c, c.count(), &s, half - kTol)) return nullptr;
  }
  if (!v.lifted) c.cutAt(half);
  if (!returnPass(c, half)) return nullptr;

  const int n = c.count();
  MacroPath* m = newRamp(v.lifted ? kMacroRampAlongPathAxis : kMacroRampAlongPath, n, v.lifted,
                         src.axisAt(i0));
  if (!m) return nullptr;
  for (int k = 0; k < n; ++k) {
    const double lift = k == n - 1 ? 0.0 : std::fmax(0.0, v.height - v.tanTilt * c.s(k));
    const Vec3 p = c.point(k);
    const int at = n - 1 - k;
    if (v.lifted) {
      m->points[at] = vec3Add(p, vec3Scale(lift, c.axis(k)));
      m->pointAxes[at] = c.axis(k);
    } else {
      m->points[at] = {p.x, p.y, zmin + lift};
    }
  }
  return m;
}

// XY length of the segment ending at point j; 0 when it touches a link point.
double planSegment(const ToolPath* path, int j) {
  if (pathPointKind(path, j - 1) == PATH_KIND_LINK || pathPointKind(path, j) == PATH_KIND_LINK) return 0.0;
  return vec2Distance(path->points[j - 1], path->points[j]);
}

}  // namespace

MacroPath* macroHelixBuild(const Vec3& p, const MacroDef& def) {
  const double slope = def.approachTilt, height = def.rampHeight, radius = def.helixRadius, step = def.angleStep;
  if (!(std::fabs(slope) >= kTol) || !(std::fabs(height) >= kTol)) return nullptr;
  MacroPath* m = macroAlloc(kMacroApproach, kMacroHelix, kHelixPoints, false);
  if (!m) return nullptr;
  m->points[0] = p;
  m->points[1] = {p.x + radius, p.y, p.z};
  m->count = 2;
  const double turn = step * def.helixDirection;
  const double rise = 2.0 * radius * std::sin(step / 2.0) * std::tan(slope);
  const double cs = std::cos(turn), sn = std::sin(turn);
  const double top = p.z + height;
  double x = radius, y = 0.0, z = p.z;
  while (z < top - kTol) {
    const double nx = x * cs - y * sn;
    y = x * sn + y * cs;
    x = nx;
    z = std::fmin(z + rise, top);
    if (m->count >= kHelixPoints) {
      std::fputs("Zu viele Punkte \n", stdout);
      std::fflush(stdout);
      macroFree(m);
      return nullptr;
    }
    m->points[m->count++] = {p.x + x, p.y + y, z};
  }
  if (m->count >= kHelixPoints) {
    macroFree(m);
    return nullptr;
  }
  const Vec3 last = m->points[m->count - 1];
  m->points[m->count++] = {p.x, p.y, z};
  MacroShapeData& data = m->shapeData;
  data.kind = 2;
  data.side = def.helixDirection == 1 ? -1 : 1;
  data.slope = slope;
  data.radius = radius;
  data.firstCurvePoint = last;
  data.secondCurvePoint = m->points[1];
  data.centre = p;
  m->startDistance = macroTakePendingStartDistance();
  return m;
}

MacroPath* macroRampAlongPath(int shape, const ToolPath* path, int index, const MacroDef& def) {
  RampValues v{def.approachTilt, def.rampHeight, macroRampRadius(), 0.0, shape == kMacroRampAlongPathAxis};
  if (!(std::fabs(v.tilt) >= kTol) || !(std::fabs(v.height) >= kTol)) return nullptr;
  if (!path || index < 0 || index >= path->count) return nullptr;
  if (v.lifted && !path->axes) return nullptr;
  RampSource src{path, path->count};
  if (!v.lifted) {
    // Shape 8 stops where the path meets its first collision point.
    if (pathPointKind(path, index) != PATH_KIND_COLLISION) {
      for (int j = index + 1; j < path->count; ++j) {
        if (pathPointKind(path, j) == PATH_KIND_COLLISION) {
          src.end = j;
          break;
        }
      }
    }
  }
  if (index >= src.end - 1) return nullptr;
  if (v.radius > kTol) {
    v.tanTilt = std::tan(v.tilt);
    if (!(std::fabs(v.tanTilt) >= kTol)) return nullptr;
    return zigzag(src, index, v);
  }
  if (!v.lifted && std::fabs(v.tilt - kHalfPi) < kTol) {
    // Straight down: the run start and the point the height above it.
    const Vec3 p = path->points[index];
    MacroPath* m = newRamp(kMacroRampAlongPath, 2, false, path->axes ? Vec3{0.0, 0.0, 0.0} : kUp);
    if (!m) return nullptr;
    m->points[0] = p;
    m->points[1] = {p.x, p.y, p.z + v.height};
    return m;
  }
  v.tanTilt = std::tan(v.tilt);
  if (!(std::fabs(v.tanTilt) >= kTol)) return nullptr;
  return forwardAndBack(src, index, v);
}

MacroPath* macroRampOnPath(const ToolPath* path, const MacroDef& def) {
  const double tilt = def.approachTilt, height = def.rampHeight;
  if (!(std::fabs(tilt) >= kTol) || !(std::fabs(height) >= kTol) || !path || path->count < 2) return nullptr;
  const int count = path->count;
  if (!(vec3Distance(path->points[0], path->points[count - 1]) <= kClosedTol))
    return macroRampAlongPath(kMacroRampAlongPath, path, 0, def);
  const double tanTilt = std::tan(tilt);
  if (!(std::fabs(tanTilt) >= kTol)) return nullptr;
  const double length = height / tanTilt;
  if (!(length > 0.0)) return nullptr;
  double perimeter = 0.0;
  for (int j = 1; j < count; ++j) perimeter += planSegment(path, j);
  if (!(perimeter >= kTol)) return nullptr;
  const double laps = std::floor(length / perimeter);
  // Every lap adds count - 1 points.
  if (!(laps <= static_cast<double>(kMacroRampMaxPoints) / (count - 1))) return nullptr;
  const double rest = length - laps * perimeter;

  // The start lies `rest` in plan back from the path end, on segment k - 1 .. k.
  // Summed from the end, the segments may fall short of `rest` by a rounding
  // (rest just under the perimeter summed from the start): the start is then
  // the first point, and every later point follows it.
  int k = 1;
  double intoSegment = planSegment(path, 1);  // plan length from the start to point k
  bool startIsK = false;
  Vec3 start = path->points[0];
  double walked = 0.0;
  for (int j = count - 1; j >= 1; --j) {
    const double d = planSegment(path, j);
    if (d > 0.0 && walked + d >= rest) {
      k = j;
      intoSegment = rest - walked;
      startIsK = !(intoSegment > 0.0);
      const double f = intoSegment / d;
      start = vec3Add(path->points[j], vec3Scale(f, vec3Sub(path->points[j - 1], path->points[j])));
      break;
    }
    walked += d;
  }

  Collection c;
  const Vec3 firstAxis = path->axes ? path->axes[0] : kUp;
  if (!c.ok() || !c.add(0.0, start, firstAxis)) return nullptr;
  double s = 0.0;
  for (int j = k; j < count; ++j) {
    if (j == k) {
      if (startIsK) continue;  // the start is point k itself
      s = intoSegment;
    } else {
      s += planSegment(path, j);
    }
    if (!c.add(s, path->points[j], firstAxis)) return nullptr;
  }
  for (int lap = 0; lap < static_cast<int>(laps); ++lap) {
    for (int j = 1; j < count; ++j) {
      s += planSegment(path, j);
      if (!c.add(s, path->points[j], firstAxis)) return nullptr;
    }
  }
  const double total = s;
  if (!(total >= kTol)) return nullptr;

  const int n = c.count();
  MacroPath* m = newRamp(kMacroRampAlongPath, n, false, firstAxis);
  if (!m) return nullptr;
  for (int j = 0; j < n; ++j) {
    const Vec3 p = c.point(j);
    m->points[n - 1 - j] = {p.x, p.y, p.z + height * (total - c.s(j)) / total};
  }
  return m;
}

MacroPath* macroRampClosedForward(const ToolPath* path, const MacroDef& def) {
  const double tilt = def.approachTilt, height = def.rampHeight;
  if (!(std::fabs(tilt) >= kTol) || !(std::fabs(height) >= kTol) || !path || path->count < 2) return nullptr;
  const int count = path->count;
  double lap = 0.0;
  for (int j = 1; j < count; ++j) lap += planSegment(path, j);
  // An infinite lap (an infinite point) walks to no finite point.
  if (std::isinf(lap)) return nullptr;
  if (count < 3 || !(vec3Distance(path->points[0], path->points[count - 1]) <= kClosedTol) || !(lap >= kTol))
    return macroRampAlongPath(kMacroRampAlongPath, path, 0, def);
  const double tanTilt = std::tan(tilt);
  if (!(std::fabs(tanTilt) >= kTol)) return nullptr;
  const double length = height / tanTilt;
  if (!(length > 0.0)) return nullptr;
  // Whole laps add count - 1 points each.
  if (!(length / lap <= static_cast<double>(kMacroRampMaxPoints) / (count - 1))) return nullptr;

  Collection c;
  const Vec3 firstAxis = path->axes ? path->axes[0] : kUp;
  if (!c.ok() || !c.add(0.0, path->points[0], firstAxis)) return nullptr;
  double s = 0.0;
  while (s < length - kTol) {
    for (int j = 1; j < count && s < length - kTol; ++j) {
      s += planSegment(path, j);
      if (!c.add(s, path->points[j], firstAxis)) return nullptr;
    }
  }
  c.cutAt(length);

  const int n = c.count();
  MacroPath* m = newRamp(kMacroRampAlongPath, n, false, firstAxis);
  if (!m) return nullptr;
  for (int k = 0; k < n; ++k) {
    const Vec3 p = c.point(k);
    m->points[k] = {p.x, p.y, p.z + height * c.s(k) / length};
  }
  return m;
}
