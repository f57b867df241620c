/*
 * Gives the points of a cutting run new tool axes, taken from key vectors, crossed key curves, the
 * run's chord or the direction from the Z axis. Each strategy writes into the run itself; all but
 * the key vectors then pass the result to a holder check when collision checking is on. The key
 * vectors go through stages that build on each other: unit axes at the keys, plan lengths as
 * parameters, thinning, filling, blending, smoothing and leaning. The sampled curves serve the
 * thinning alone. A small module state outlives each call and carries an axis from one run to the
 * next.
 */
#include "flank/tilt_strategies.h"

#include "collision/holder_check.h"
#include "collision/tool_len_opt.h"
#include "flank/axis_smooth.h"
#include "flank/path_settings.h"
#include "flank/tilt_path.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "geometry/axis.h"
#include "geometry/seg2.h"
#include "geometry/toolpath.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace {

constexpr Vec3 kVertical{0.0, 0.0, 1.0};
constexpr double kDegree = 3.141592653589793 / 180.0;

struct StrategyState {
  // Fallback for a stretch in tiltNodeKeys that crosses no key curve while no earlier stretch of
  // the same call has set an axis.
  Vec3 lastKeyAxis = kVertical;
  int avoidanceWarned = 0;
};
StrategyState state;

// Holder check of a run after a strategy wrote its axes: 1, or -2 (message
// 6012 unless the tool-length optimiser reported the collision).
int checkRun(PathSettings* settings, ToolPath* run, int32_t avoid) {
  if (settings->collisionCheck == 0) return 1;
  if (holderCollCheckPath(settings, run, avoid) >= 0) return 1;
  if (toolLenOptReportUnresolved(0) == 0) msgSendValue(9, 6012, "* Abbruch der Bewegung", 0.0);
  return -2;
}

bool isLink(const ToolPath* path, int i) { return pathPointKind(path, i) == PATH_KIND_LINK; }

double planDistance(const Vec3& a, const Vec3& b) { return std::hypot(b.x - a.x, b.y - a.y); }

}  // namespace

// ---- sampled curves ------------------------------------------------------------------

SampledCurve* sampledCurveCreate(int n) {
  // The capacity must be at least 1, because sampledCurveAdd grows by doubling and a capacity of 0
  // would stay 0.
  if (n < 1) n = 1;
  auto* curve = static_cast<SampledCurve*>(memAllocZero(sizeof(SampledCurve)));
  if (!curve) return nullptr;
  curve->x = static_cast<double*>(memAllocZero(static_cast<size_t>(n) * sizeof(double)));
  curve->y = static_cast<double*>(memAllocZero(static_cast<size_t>(n) * sizeof(double)));
  if (!curve->x || !curve->y) {
    sampledCurveFree(curve);
    return nullptr;
  }
  curve->capacity = n;
  return curve;
}

void sampledCurveFree(SampledCurve* curve) {
  if (!curve) return;
  memFree(curve->x);
  memFree(curve->y);
  memFree(curve);
}

int sampledCurveAdd(SampledCurve* curve, double x, double y) {
  if (!curve || !std::isfinite(x) || !std::isfinite(y)) return -1;
  int pos = 0;
  while (pos < curve->count && curve->x[pos] < x) ++pos;
  // The samples ascend, so checking the two neighbours of the insert position covers the whole
  // table. With 0 and 1 stored, x = 0.999995 gives pos 1 and is dropped. The spacing this keeps
  // also holds the divisors in sampledCurveSlope away from zero.
  if ((pos < curve->count && curve->x[pos] - x < 1e-5) || (pos > 0 && x - curve->x[pos - 1] < 1e-5)) return 0;
  if (curve->count >= curve->capacity - 1) {
    int grown = 2 * curve->capacity;
    void* xs = memRealloc(curve->x, static_cast<size_t>(grown) * sizeof(double));
    if (!xs) return -1;
    // Stored at once, because the old block may be gone after the reallocation. If growing y then
    // fails, capacity keeps its old value, which both arrays still cover.
    curve->x = static_cast<double*>(xs);
    void* ys = memRealloc(curve->y, static_cast<size_t>(grown) * sizeof(double));
    if (!ys) return -1;
    curve->y = static_cast<double*>(ys);
    curve->capacity = grown;
  }
  size_t tail = static_cast<size_t>(curve->count - pos) * sizeof(double);
  std::memmove(curve->x + pos + 1, curve->x + pos, tail);
  std::memmove(curve->y + pos + 1, curve->y + pos, tail);
  curve->x[pos] = x;
  curve->y[pos] = y;
  ++curve->count;
  curve->smallest = curve->x[0];
  return 1;
}

int sampledCurveSlope(const SampledCurve* in, SampledCurve* out) {
  if (!in || !out || in->count < 2) return -1;
  // The two curves must be different objects: out is emptied before the count of in is read.
  out->count = 0;
  out->smallest = 0.0;
  const int n = in->count;
  for (int i = 0; i < n; ++i) {
    double slope;
    if (i == 0) {
      slope = (in->y[1] - in->y[0]) / (in->x[1] - in->x[0]);
    } else if (i == n - 1) {
      slope = (in->y[i] - in->y[i - 1]) / (in->x[i] - in->x[i - 1]);
    } else {
      double left = (in->y[i] - in->y[i - 1]) / (in->x[i] - in->x[i - 1]);
      double right = (in->y[i + 1] - in->y[i]) / (in->x[i + 1] - in->x[i]);
      // Samples (0, 0), (1, 2), (3, 2) have the quotients 2 and 0, so the middle slope is 1, while
      // the ends keep 2 and 0.
      slope = 0.5 * (left + right);
    }
    if (sampledCurveAdd(out, in->x[i], slope) < 0) return -1;
  }
  return 1;
}

int sampledCurveNextZero(const SampledCurve* curve, double x, double* outX) {
  if (!curve) return -1;
  int i = 0;
  while (i < curve->count && curve->x[i] < x + 1e-5) ++i;
  for (; i + 1 < curve->count; ++i) {
    double y0 = curve->y[i], y1 = curve->y[i + 1];
    // Small wiggles round zero do not count: the values 5, 0.5, -5 give no crossing, since each
    // pair has a member of magnitude 1 or less. The test also keeps y0 - y1 above 2 in magnitude,
    // so the division holds. Between x = 2 and 4 with values 6 and -2 the crossing is 2 + 2 * 6 /
    // 8 = 3.5.
    if (std::fabs(y0) > 1.0 && std::fabs(y1) > 1.0 && (y0 > 0.0) != (y1 > 0.0)) {
      if (outX) *outX = curve->x[i] + (curve->x[i + 1] - curve->x[i]) * y0 / (y0 - y1);
      return 1;
    }
  }
  return -1;
}

int axisTurnByShare(double share, Vec3* out, const Vec3& to, const Vec3& from) {
  // Written as a negation so that a NaN share also becomes 0.
  if (!(share > 0.0)) share = 0.0;
  if (share > 1.0) share = 1.0;
  // The share scales the angle itself, so equal shares give equal turns. For axes 40 degrees
  // apart, a share of 0.25 allows a turn of 10 degrees away from the start axis.
  double angle = mathAcosClamped(vec3Dot(from, to));
  return axisLimitToCone(out, from, to, share * angle);
}

// ---- strategy 1 ----------------------------------------------------------------------

namespace {

// Step 3 of the key vectors: the key marks round every turn of the z profile
// over the parameter (zero of its second slope) are cleared. 1, or -1 when
// memory runs out.
int thinKeys(ToolPath* run, std::vector<char>& key, double radius) {
  SampledCurve* z = sampledCurveCreate(run->count);
  SampledCurve* slope = sampledCurveCreate(run->count);
  SampledCurve* bend = sampledCurveCreate(run->count);
  int result = z && slope && bend ? 1 : -1;
  // The parameters are plan lengths, so points above one another share a parameter and the z of
  // the first of them is kept; the others return 0, which is no error.
  for (int i = 0; result > 0 && i < run->count; ++i)
    if (sampledCurveAdd(z, run->params[i], run->points[i].z) < 0) result = -1;
  if (result > 0 && z->count >= 2) {
    if (sampledCurveSlope(z, slope) < 0 || sampledCurveSlope(slope, bend) < 0) result = -1;
    // Starting one below the smallest parameter lets the search include the first sample pair.
    double at = bend->smallest - 1.0;
    double crossing;
    while (result > 0 && sampledCurveNextZero(bend, at, &crossing) > 0) {
      for (int i = 0; i < run->count; ++i)
        if (std::fabs(run->params[i] - crossing) < 3.0 * radius) key[static_cast<size_t>(i)] = 0;
      at = crossing;
    }
  }
  sampledCurveFree(z);
  sampledCurveFree(slope);
  sampledCurveFree(bend);
  return result;
}

// Step 4: every point that is no key takes the axis between the nearest keys
// before and after it by length share, and becomes a key.
void fillBetweenKeys(ToolPath* run, std::vector<char>& key) {
  // One forward pass is enough because each filled point counts as a key for the points after it.
  // With keys at points 0 and 3, even spacing and 30 degrees between them, point 1 takes share 1/3
  // and stands at 10 degrees; point 2 then sees point 1 as its key and takes half of the remaining
  // 20, which gives 20 degrees.
  const int n = run->count;
  for (int i = 0; i < n; ++i) {
    if (key[static_cast<size_t>(i)] && !isLink(run, i)) continue;
    int prev = -1, next = -1;
    double dPrev = 0.0, dNext = 0.0;
    for (int j = i - 1; j >= 0; --j) {
      dPrev += vec3Distance(run->points[j], run->points[j + 1]);
      if (key[static_cast<size_t>(j)]) {
        prev = j;
        break;
      }
    }
    for (int j = i + 1; j < n; ++j) {
      dNext += vec3Distance(run->points[j - 1], run->points[j]);
      if (key[static_cast<size_t>(j)]) {
        next = j;
        break;
      }
    }
    // Reached when thinning left no key at all; the axes then stay vertical.
    if (prev < 0 && next < 0) continue;
    if (prev < 0) {
      run->axes[i] = run->axes[next];
    } else if (next < 0) {
      run->axes[i] = run->axes[prev];
    } else if (dPrev + dNext < 1e-5) {
      run->axes[i] = run->axes[next];
    } else {
      Vec3 turned;
      axisTurnByShare(dPrev / (dPrev + dNext), &turned, run->axes[next], run->axes[prev]);
      run->axes[i] = turned;
    }
    key[static_cast<size_t>(i)] = 1;
  }
}

// Step 7: each axis leaned toward the path direction, then limited from +Z.
void leanAlongPath(ToolPath* run, double tiltAngle, double maxTilt) {
  const int n = run->count;
  Vec3 t = kVertical;
  for (int i = 0; i < n; ++i) {
    int from = -1, to = -1;
    // The segment ahead gives the direction. At the last point, before a link or when that segment
    // is too short, the segment behind is used instead.
    if (i + 1 < n && !isLink(run, i + 1)) {
      from = i;
      to = i + 1;
    }
    if ((from < 0 || vec3Distance(run->points[from], run->points[to]) < 1e-5) && i > 0 && !isLink(run, i - 1)) {
      from = i - 1;
      to = i;
    }
    // A point with no usable neighbour on either side is leaned toward +Z.
    if (from < 0) {
      t = kVertical;
    } else {
      Vec3 d = vec3Sub(run->points[to], run->points[from]);
      double len = vec3Length(d);
      if (len >= 1e-5) t = vec3Scale(1.0 / len, d);  // else the direction before stays
    }
    Vec3 leaned;
    axisLimitToCone(&leaned, run->axes[i], t, tiltAngle);
    // The limit follows the lean, because the lean can carry an axis past maxTilt.
    axisLimitTiltFramed(&leaned, maxTilt);
    run->axes[i] = leaned;
  }
}

}  // namespace

int tiltKeyVectors(ToolPath* run, PathSettings* settings) {
  if (!run || !settings || !run->axes) return -1;
  const int n = run->count;
  if (n == 0) return 1;
  axisSetStepTolerance(settings->axisTolerance);
  const double radius = settings->holderDims.radius;

  std::vector<char> key(static_cast<size_t>(n), 0);
  for (int i = 0; i < n; ++i) {
    if (!isLink(run, i) && run->bytes[i] != 0) {
      // The axis points from the second point to the path point: a path point at z = 10 with its
      // second point straight below at z = 0 gives +Z.
      Vec3 d = vec3Sub(run->points[i], run->axes[i]);
      double len = vec3Length(d);
      if (!(len >= 1e-5)) return 0;  // no direction (a NaN one neither)
      run->axes[i] = vec3Scale(1.0 / len, d);
      key[static_cast<size_t>(i)] = 1;
    } else {
      // Placeholder until fillBetweenKeys replaces it.
      run->axes[i] = kVertical;
    }
  }

  // Must come before thinKeys, which samples z over these parameters and measures its clearing
  // distance in them.
  run->params[0] = 0.0;
  for (int i = 1; i < n; ++i) run->params[i] = run->params[i - 1] + planDistance(run->points[i - 1], run->points[i]);

  if (thinKeys(run, key, radius) < 0) return -1;
  fillBetweenKeys(run, key);

  // After the filling either every point is a key or none is, so the blending covers the whole run
  // or is skipped.
  int firstKey = -1, lastKey = -1;
  for (int i = 0; i < n; ++i)
    if (key[static_cast<size_t>(i)]) {
      if (firstKey < 0) firstKey = i;
      lastKey = i;
    }
  if (firstKey >= 0) {
    const double window = (settings->axisSmoothing ? 8.0 : 4.0) * radius;
    int start = firstKey;
    double travelled = 0.0;
    for (int j = firstKey + 1; j <= lastKey; ++j) {
      travelled += vec3Distance(run->points[j - 1], run->points[j]);
      // A window closes at the first point beyond its length, and the next one starts at that same
      // point. With radius 10 and no smoothing the limit is 40, so points 15 apart close a window
      // at 45.
      if (travelled > window || j == lastKey) {
        axisBlendOnPath(run, start, j, travelled);
        start = j;
        travelled = 0.0;
      }
    }
  }
  for (int i = 0; i < n; ++i) run->bytes[i] = key[static_cast<size_t>(i)];

  if (settings->axisSmoothing) axisSmoothUpperCurve(run, 5, radius, 1);
  // The lean comes last so that no later step moves an axis off the tilt limit.
  leanAlongPath(run, settings->tiltAngle, settings->maxTilt);
  return 1;
}

// ---- strategy 8 ----------------------------------------------------------------------

namespace {

// The axis of the first key curve crossed by the run's stretch first .. last
// in plan: 1 with the axis and its node, else 0.
int keyAxisOfStretch(const ToolPath* run, int first, int last, const TiltKeyNode* keys, Vec3* axis,
                     const TiltKeyNode** node) {
  // List order decides before position on the run: a curve early in the list wins even if a later
  // one is crossed sooner along the stretch.
  for (const TiltKeyNode* k = keys; k; k = k->next) {
    const ToolPath* key = k->path;
    if (!key || key->count < 2 || !key->axes) continue;
    for (int j = first; j < last; ++j) {
      const Vec3 &a = run->points[j], &b = run->points[j + 1];
      const Segment2 s1{a.x, a.y, b.x, b.y};
      for (int m = 0; m + 1 < key->count; ++m) {
        const Vec3 &c = key->points[m], &d = key->points[m + 1];
        Vec2 cross{0.0, 0.0};
        if (seg2Intersect(s1, Segment2{c.x, c.y, d.x, d.y}, &cross) != 1) continue;
        double plan = planDistance(c, d);
        double share = plan < 1e-5 ? 0.0 : std::hypot(cross.x - c.x, cross.y - c.y) / plan;
        // A crossing a quarter of the way along a key segment with parameters 10 and 20 is looked
        // up at 12.5.
        double param = key->params[m] + share * (key->params[m + 1] - key->params[m]);
        Vec3 point, at;
        if (pathPointAxisAtParam(key, param, &point, &at) < 0) continue;
        if (!std::isfinite(at.x) || !std::isfinite(at.y) || !std::isfinite(at.z)) continue;  // gives no axis
        *axis = at;
        *node = k;
        return 1;
      }
    }
  }
  return 0;
}

}  // namespace

int tiltNodeKeys(ToolPath* run, const TiltKeyNode* keys, PathSettings* settings, const TiltKeyNode** outNode) {
  if (!run || !settings || !run->axes) return -2;
  bool haveEarlier = false;
  Vec3 earlier = kVertical;
  int first = 0, last = 0;
  for (int start = 0; tiltNextRun(start, run, &first, &last) > 0 && last >= 0; start = last + 1) {
    Vec3 axis;
    const TiltKeyNode* node = nullptr;
    if (keyAxisOfStretch(run, first, last, keys, &axis, &node)) {
      // Left untouched when no stretch crosses a key curve, so the caller sets its starting value.
      if (outNode) *outNode = node;
    } else {
      axis = haveEarlier ? earlier : state.lastKeyAxis;
    }
    for (int i = first; i <= last; ++i) run->axes[i] = axis;
    state.lastKeyAxis = axis;
    earlier = axis;
    haveEarlier = true;
  }
  return checkRun(settings, run, 0) > 0 ? 1 : -2;
}

// ---- strategy 9 ----------------------------------------------------------------------

namespace {

// The axis leaned by the tilt angle along the plan direction c, on every point.
void setChordAxis(ToolPath* run, const Vec3& c, double tiltAngle) {
  Vec3 axis;
  axisLimitToCone(&axis, kVertical, c, tiltAngle);
  for (int i = 0; i < run->count; ++i) run->axes[i] = axis;
}

// kChordCollides means that the parallel check failed; kChordRecheckFailed means that it passed
// but the sequential re-test did not. The caller treats the two differently.
enum ChordTest { kChordFree, kChordCollides, kChordRecheckFailed };

// The run tested on a fresh whole copy; `check` receives the parallel
// check's result.
ChordTest testChord(PathSettings* settings, const ToolPath* run, ToolPath* copy, int recheck, int* check) {
  pathCopy(copy, run);
  if (recheck) holderCollSetRecheck(0);
  *check = holderCollCheckPath(settings, copy, 0);
  if (*check < 0) return kChordCollides;
  if (!recheck || holderCollCutAtFirst(copy, &settings->holderDims) >= 0) return kChordFree;
  return kChordRecheckFailed;
}

}  // namespace

int tiltChordAvoid(ToolPath* run, PathSettings* settings, int reverse, int recheck) {
  if (!run || !settings || !run->axes || run->count < 2) return -1;
  const Vec3 p0 = run->points[0], p1 = run->points[run->count - 1];
  double plan = planDistance(p0, p1);
  if (!(plan >= 1e-5)) return -1;  // closed in plan, or no chord at all (NaN)
  Vec3 chord{(p1.x - p0.x) / plan, (p1.y - p0.y) / plan, 0.0};
  if (reverse) chord = vec3Scale(-1.0, chord);
  setChordAxis(run, chord, settings->tiltAngle);
  if (settings->collisionCheck == 0) return 1;

  // Read before the first test, because testChord switches it off; finish puts it back on each
  // path that follows the creation of the copy.
  const int32_t recheckWas = holderCollRecheck();
  ToolPath* copy = pathCreate(run->count, 1);
  if (!copy) return -2;
  auto finish = [&](int result) {
    holderCollSetRecheck(recheckWas);
    pathFree(copy);
    return result;
  };

  int check = 0;
  ChordTest t = testChord(settings, run, copy, recheck, &check);
  if (t == kChordFree) return finish(1);
  // A failed re-test on the plain chord also rules out the search below, since check is not
  // negative here. The caller's settings keep the cleared value.
  if (t == kChordRecheckFailed) settings->avoidCollision = 0;

  // A result of -2 starts the search only with avoidCollision set; other negative results start it
  // in either case.
  if ((check < 0 && check != -2) || settings->avoidCollision) {
    if (!state.avoidanceWarned) {
      msgSendValue(9, 6011, "* Warning : avoidance", 0.0);
      state.avoidanceWarned = 1;
    }
    for (int k = 1; k <= 45; ++k) {
      for (int sign : {-1, 1}) {
        // Each turn starts from the chord again, so the angles do not add up.
        Vec3 turned = chord;
        axisRotateVecAbout(&turned, kVertical, sign * k * kDegree);
        setChordAxis(run, turned, settings->tiltAngle);
        t = testChord(settings, run, copy, recheck, &check);
        if (t == kChordFree) return finish(1);
        if (t == kChordRecheckFailed) break;  // on to the next angle
      }
    }
  }
  run->count = 0;
  return finish(-2);
}

// ---- strategies 10 and 14 ------------------------------------------------------------

int tiltRadial(PathSettings* settings, ToolPath* run, double sideTilt, double sideShift, int inward) {
  if (!run || !settings || !run->axes) return -2;
  axisSetStepTolerance(settings->axisTolerance);
  for (int i = 0; i < run->count; ++i) {
    const Vec3& p = run->points[i];
    double d = std::hypot(p.x, p.y);
    if (!std::isfinite(d) || !std::isfinite(p.z)) {
      msgSendValue(9, 6062, "* Error calculating vectors", 0.0);
      return -2;
    }
    if (d < 1e-5) {
      msgSendValue(9, 6010, "* Warning: Distance to Tilt Curve = 0.0", 0.0);
      run->axes[i] = kVertical;
      run->bytes[i] = 0;
      continue;
    }
    // The point (3, 4) has d = 5 and gives (0.6, 0.8), or (-0.6, -0.8) with inward set.
    Vec3 h{p.x / d, p.y / d, 0.0};
    if (inward) h = vec3Scale(-1.0, h);
    Vec3 axis;
    axisRotateToward(&axis, kVertical, h, settings->tiltAngle);
    axisLimitTiltFramed(&axis, settings->maxTilt);
    run->axes[i] = axis;
    run->bytes[i] = 1;
  }
  if (settings->axisSmoothing) axisSmoothAngles(run, settings->smoothingInterval);

  if (std::fabs(sideTilt) >= 1e-5) {
    for (int i = 0; i < run->count; ++i) {
      Vec3 side, turned;
      // The side is horizontal and square to the lean: an axis leaned toward +X has its side along
      // +Y. A vertical axis has no side, so a point on the Z axis makes the whole call fail when a
      // side tilt is asked for.
      if (vec3UnitCross(kVertical, run->axes[i], &side) != 0 ||
          axisRotateToward(&turned, run->axes[i], side, sideTilt) != 0) {
        msgSendValue(9, 6062, "* Error calculating vectors", 0.0);
        return -2;
      }
      axisLimitTiltFramed(&turned, settings->maxTilt);
      run->axes[i] = turned;
    }
  }
  if (std::fabs(sideShift) >= 1e-5) {
    for (int i = 0; i < run->count; ++i) {
      Vec3 side;
      if (vec3UnitCross(kVertical, run->axes[i], &side) != 0) return -2;
      // Subtracting moves the point against its side: for an axis leaned toward +X, a positive
      // shift moves it toward -Y.
      run->points[i] = vec3Sub(run->points[i], vec3Scale(sideShift, side));
    }
  }
  return checkRun(settings, run, settings->avoidCollision);
}

// ---- module state --------------------------------------------------------------------

Vec3 tiltLastKeyAxis() { return state.lastKeyAxis; }

void tiltStrategiesResetRun() { state = StrategyState(); }
