/*
 * Plane geometry helpers for lines and polylines between sampled lower and upper bounds:
 * distances, turn signs, intersections, walks that find how far a line or band gets before the
 * bounds stop it, and a knot vector. They share no state and hand results back through return
 * codes and output pointers. The codes differ: freeLineNormalize2 returns 0 for success, while
 * freeLineIntersect returns 1. Many tests are negated comparisons, so that NaN takes the failing
 * branch.
 */
#include "fillet/freeline_geom.h"

#include "fillet/freeline.h"
#include "flank/tilt_path.h"
#include "framework/mem.h"
#include "framework/messages.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

// Both limits are inclusive, and a band narrower than twice the margin admits no value.
bool keepsMargin(double v, double lo, double up, double margin) {
  return lo + margin <= v && v <= up - margin;
}

}  // namespace

// Measures to the endless line, not the segment: (20, 3) is 3 away from the line through (0, 0)
// and (10, 0). Ends within 1e-6 give no usable direction, so the distance to b is returned.
double freeLinePointLineDistance(double px, double py, double ax, double ay, double bx, double by) {
  const double ux = bx - ax, uy = by - ay;
  const double len = std::hypot(ux, uy);
  if (len <= 1e-6) return std::hypot(px - bx, py - by);
  return std::fabs(ux * (py - ay) - uy * (px - ax)) / len;
}

// The ends must lie at least tol apart, so a closed polyline is not straight however flat it is.
int freeLineIsStraight(const double* x, const double* y, int n, double tol) {
  if (!x || !y || n <= 0) return 0;
  if (!(std::hypot(x[n - 1] - x[0], y[n - 1] - y[0]) >= tol)) return 0;
  for (int i = 1; i < n - 1; ++i)
    if (!(freeLinePointLineDistance(x[i], y[i], x[0], y[0], x[n - 1], y[n - 1]) <= tol)) return 0;
  return 1;
}

// Tests only samples with x1 <= x <= x2, so the ends must come in ascending x, and a line with no
// sample in its span passes.
int freeLineLineInCorridor(double x1, double y1, double x2, double y2, const double* x,
                           const double* lower, const double* upper, int n, double margin) {
  const bool vertical = x2 == x1;
  const double slope = vertical ? 0.0 : (y2 - y1) / (x2 - x1);
  for (int i = 0; i < n; ++i) {
    if (!(x1 <= x[i] && x[i] <= x2)) continue;
    if (vertical) {
      if (!keepsMargin(y1, lower[i], upper[i], margin) || !keepsMargin(y2, lower[i], upper[i], margin))
        return 0;
    } else if (!keepsMargin(y1 + slope * (x[i] - x1), lower[i], upper[i], margin)) {
      return 0;
    }
  }
  return 1;
}

// Sign of the cross product of (a, b) and (c, d), without tolerance: (1, 0) and (0, 1) give 1.
int freeLineCrossSign(double a, double b, double c, double d) {
  const double v = a * d - c * b;
  return v > 0 ? 1 : (v < 0 ? -1 : 0);
}

// Dividing by both lengths makes tol a bound on the sine of the angle, whatever the vector
// lengths. A full reversal has sine 0 and so also gives 0.
int freeLineTurnSign(double ax, double ay, double bx, double by, double tol) {
  const double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
  if (!(la >= 1e-6) || !(lb >= 1e-6)) return 0;
  const double s = (ax * by - ay * bx) / (la * lb);
  if (!(std::fabs(s) >= tol)) return 0;
  return s > 0 ? 1 : -1;
}

// Solves for t along a to b without limiting it to 0 .. 1, so the lines may meet outside their
// segments. (0, 0)-(2, 0) and (1, -1)-(1, 1) give det = -4, t = 0.5 and the point (1, 0). det
// grows with the lengths, so tol is not an angle.
int freeLineIntersect(double ax, double ay, double bx, double by, double cx, double cy, double dx,
                      double dy, double tol, double* x, double* y) {
  const double det = (bx - ax) * (cy - dy) - (cx - dx) * (by - ay);
  if (!(std::fabs(det) >= tol)) return 0;
  const double t = ((cx - ax) * (cy - dy) - (cx - dx) * (cy - ay)) / det;
  *x = ax + t * (bx - ax);
  *y = ay + t * (by - ay);
  return 1;
}

// Refuses lengths below 1e-6 and squares that overflow, leaving out unchanged.
int freeLineNormalize2(const Vec2* v, Vec2* out) {
  const double sq = v->x * v->x + v->y * v->y;
  if (!(sq >= 1e-12) || !std::isfinite(sq)) return -1;
  const double len = std::sqrt(sq);
  *out = {v->x / len, v->y / len};
  return 0;
}

// The cross length divided by the chord is the height of P1 over the chord P0-P2: (0, 0), (2, 1),
// (4, 0) give 4 / 4 = 1. A bend of more than 90 degrees fails whatever the limit; there, and for
// nearly collinear points, ratio is not written.
int freeLineChordCheck(const Vec3& P0, const Vec3& P1, const Vec3& P2, double limit, double* ratio) {
  const Vec3 a = vec3Sub(P1, P0), b = vec3Sub(P2, P1);
  if (vec3Dot(a, b) < 0) return 0;
  const double cross = vec3CrossLength(a, b);
  if (cross < 1e-10) return 1;
  const double chord = vec3Distance(P2, P0);
  if (chord < 1e-10) {
    msgTraceValue(3, "* chord too short : %lf", chord);
    return 1;
  }
  const double r = cross / chord;
  if (ratio) *ratio = r;
  return r <= limit ? 1 : 0;
}

// Narrows a common band, the highest lower bound and the lowest upper bound so far, until it
// closes. Lower 0, 0, 5 and upper 10, 4, 10 with offset 0 close at index 2 with value 4, the bound
// that was reached first. If the band never closes, bottom and top hold what remains and value and
// index stay untouched.
int freeLineBandReach(const double* lower, const double* upper, int n, int backwards, double offset,
                      double* bottom, double* top, double* value, int* index) {
  if (n < 1) return 0;
  const int step = backwards ? -1 : 1;
  int i = backwards ? n - 1 : 0;
  double lo = lower[i] + offset, up = upper[i] - offset;
  int iBottom = i, iTop = i;
  for (;;) {
    *bottom = lo;
    *top = up;
    if (lo > up) {
      // Improvement order along the walk: the later improved bound limits.
      const bool topFirst = backwards ? iBottom <= iTop : iBottom >= iTop;
      *value = topFirst ? up : lo;
      *index = i;
      return 1;
    }
    i += step;
    if (i < 0 || i >= n) return 0;
    if (lower[i] + offset > lo) {
      lo = lower[i] + offset;
      iBottom = i;
    }
    if (upper[i] - offset < up) {
      up = upper[i] - offset;
      iTop = i;
    }
  }
}

int freeLineReachOffset(const double* lower, const double* upper, int n, int backwards,
                        double offset, double* value, int* index) {
  double bottom = 0.0, top = 0.0, v = 0.0;
  int at = 0;
  if (freeLineBandReach(lower, upper, n, backwards, offset, &bottom, &top, &v, &at) != 1) return 0;
  *value = v;
  *index = at;
  return 1;
}

// Follows the line from sample k towards kEnd, stops before the first sample outside the bounds,
// then steps back until the margin to that bound holds or k is reached. With bounds 0 and 10, y0 =
// 5 and a rise of 2 per sample, 11 is outside; margin 0.5 stops at 9, margin 2 at 7. y is filled
// from k to the stop.
int freeLineClipLine(const double* x, const double* lower, const double* upper, double* y,
                     double margin, double y0, Vec2 dir, int k, int kEnd, double* value,
                     int* index, int* side) {
  if (!(lower[k] <= y0 && y0 <= upper[k])) return -1;
  Vec2 u;
  if (!(std::hypot(dir.x, dir.y) >= 1e-5) || freeLineNormalize2(&dir, &u) != 0) return -1;
  const int step = u.x < 0 ? -1 : 1;

  // Too steep for a slope, so only sample k is handled. The lower bound is tested first: bounds 0
  // and 10, margin 1 and y0 = 6 give 1 on side 0.
  if (std::fabs(u.x) < 1e-7) {
    *index = k;
    int result = 1;
    if (y0 - lower[k] > margin) {
      *value = lower[k] + margin;
      *side = 0;
    } else if (upper[k] - y0 > margin) {
      *value = upper[k] - margin;
      *side = 1;
    } else {
      *value = y0;
      *side = u.y > 0 ? 1 : 0;
      result = 0;
    }
    y[k] = *value;
    return result;
  }

  const double slope = u.y / u.x;
  auto v = [&](int j) { return y0 + slope * (x[j] - x[k]); };
  int at = k, leftSide = -1;
  // The walk runs from k toward kEnd; a kEnd behind k leaves it at k.
  const bool ahead = step > 0 ? kEnd > k : kEnd < k;
  if (ahead) {
    at = kEnd;
    for (int j = k + step; step > 0 ? j <= kEnd : j >= kEnd; j += step) {
      const double vj = v(j);
      if (vj < lower[j] || vj > upper[j]) {
        leftSide = vj < lower[j] ? 0 : 1;
        at = j - step;
        break;
      }
    }
  }
  int result = 0;
  if (leftSide >= 0) {
    auto keeps = [&](int j) {
      return leftSide == 0 ? v(j) - lower[j] > margin : upper[j] - v(j) > margin;
    };
    while (!keeps(at) && at != k) at -= step;
    result = keeps(at) ? 1 : 0;
    *side = leftSide;
  } else {
    *side = u.y > 0 ? 1 : 0;
  }
  *index = at;
  *value = at == k ? y0 : v(at);
  // Ends on equality because the walk may run in either direction.
  for (int j = k;; j += step) {
    y[j] = j == k ? y0 : v(j);
    if (j == at) break;
  }
  return result;
}

// Tracks the smallest cosine, which belongs to the largest turn. A chord that cannot be normalized
// is skipped, so the next turn is measured against the last usable one; the return value is the
// status of the last chord alone.
int freeLineMaxTurn(const double* x, const double* y, int n, double* angle) {
  if (n < 3) return -1;
  double smallest = 1.0;
  int result = -1;
  bool havePrev = false;
  Vec3 prev{0, 0, 0};
  for (int i = 1; i < n; ++i) {
    Vec3 chord;
    result = axisNormalize(Vec3{x[i] - x[i - 1], y[i] - y[i - 1], 0.0}, &chord);
    if (result != 1) continue;
    if (havePrev) {
      const double c = vec3Dot(prev, chord);
      if (c >= -1.0 && c <= 1.0 && c < smallest) smallest = c;
    }
    prev = chord;
    havePrev = true;
  }
  if (angle) *angle = std::acos(smallest);
  return result;
}

// The factor turns radians into degrees, so the sharpest bend may be at most 30 degrees. Two
// points or fewer give 0.
int freeLineTurnCheck(const double* Para, const double* lower, const double* upper,
                      const double* y, int n) {
  if (n <= 2 || freeLineInsideCorridor(lower, upper, y, n) != 1) return 0;
  double angle = 0.0;
  freeLineMaxTurn(Para, y, n, &angle);
  return angle * 57.2957795130823 <= 30.0 ? 1 : 0;
}

// Builds count + 4 knots with four equal ones at each end; each step between adds three
// consecutive legs. Five points with legs of 1 give 0, 0, 0, 0, 3, 6, 6, 6, 6. *knots is resized,
// so it must hold a block that memRealloc accepts.
int freeLineKnotVector(const Vec3* points, int count, double** knots, int* knotCount, int byX) {
  if (!points || !knots || !knotCount || count < 4) return -1;
  const int64_t total = static_cast<int64_t>(count) + 4;
  if (total > INT32_MAX) return -1;
  auto* k = static_cast<double*>(memRealloc(*knots, static_cast<size_t>(total) * sizeof(double)));
  if (!k) return -1;
  auto leg = [&](int i) {
    return byX ? std::fabs(points[i].x - points[i - 1].x) : vec2Distance(points[i], points[i - 1]);
  };
  k[0] = k[1] = k[2] = k[3] = 0.0;
  for (int i = 4; i <= count; ++i) k[i] = k[i - 1] + leg(i - 3) + leg(i - 2) + leg(i - 1);
  k[count + 1] = k[count + 2] = k[count + 3] = k[count];
  *knots = k;
  *knotCount = count + 4;
  return 1;
}
