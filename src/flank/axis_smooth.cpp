/*
 * Reworks the axes stored in a ToolPath in three separate ways. Step limiting finds runs of nearly
 * equal axes and blends across them. Azimuth smoothing takes a graph of line elements through
 * building, merging, filleting and re-evaluation before it writes axes back, and hands straight
 * paths to step limiting instead. Upper-curve smoothing fits cubics to windows that share end
 * points and writes the axes once the whole result is known. The module-wide smoothState links the
 * calls: step limiting reads its tolerance, and building a graph sets the scale that the way back
 * divides by.
 */
#include "flank/axis_smooth.h"

#include "flank/tilt_path.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "geometry/axis.h"
#include "geometry/curve_link.h"
#include "geometry/elemlist.h"
#include "geometry/seg2.h"
#include "geometry/spline.h"
#include "geometry/toolpath.h"

#include <cmath>
#include <memory>
#include <vector>

namespace {

// Values that outlive a call. The default initializers are the run-start values, so a member added
// here needs one for axisSmoothResetRun to restore it.
struct AxisSmoothState {
  double stepTolerance = 0.1;
  double azimuthScale = 1.0;
  int roundCorners = 0;  // corner rounding of the upper curve; never set
};
AxisSmoothState smoothState;

// Cosine of about 5 degrees, the largest deviation of a segment from the chord in a path that
// counts as straight.
constexpr double kStraightCos = 0.9961;
constexpr double kResampleGap = 0.0001;
constexpr double kUpperDetMin = 0.001;
constexpr double kCornerCos = 0.7;
constexpr double kFilletRadiusMin = 0.5;

// Lets the early returns below free a half-built list; a function that succeeds gives ownership to
// its caller through release().
struct ElemListDeleter {
  void operator()(ElemList* list) const { elemListFree(list); }
};
using ElemListPtr = std::unique_ptr<ElemList, ElemListDeleter>;

bool hasAxes(const ToolPath* path) { return path && path->axes && path->count >= 2; }

bool finiteAxis(const Vec3& a) { return std::isfinite(a.x) && std::isfinite(a.y) && std::isfinite(a.z); }

// The comparison is strict, so a tolerance of 0 matches nothing, not even equal axes, and a NaN
// component makes the result false.
bool axesClose(const Vec3& a, const Vec3& b, double tol) {
  return std::fabs(a.x - b.x) < tol && std::fabs(a.y - b.y) < tol && std::fabs(a.z - b.z) < tol;
}

LineArc2 lineElement(const Vec2& a, const Vec2& b) {
  LineArc2 e{};
  e.kind = kElemLine;
  e.start = a;
  e.end = b;
  return e;
}

Vec2 sub2(const Vec2& a, const Vec2& b) { return {a.x - b.x, a.y - b.y}; }
Vec2 along(const Vec2& p, const Vec2& d, double t) { return {p.x + t * d.x, p.y + t * d.y}; }

double xyLength(const ToolPath* path) {
  double s = 0.0;
  for (int i = 1; i < path->count; ++i) s += vec2Distance(path->points[i - 1], path->points[i]);
  return s;
}

}  // namespace

void axisSetStepTolerance(double tolerance) { smoothState.stepTolerance = tolerance; }
double axisStepTolerance() { return smoothState.stepTolerance; }
double axisAzimuthScale() { return smoothState.azimuthScale; }
void axisSetRoundCorners(int flag) { smoothState.roundCorners = flag; }
void axisSmoothResetRun() { smoothState = AxisSmoothState{}; }

// ---- step limiting --------------------------------------------------------------------

int axisNextFlatStretch(const ToolPath* path, int from, int* s, int* e) {
  if (!path || !path->axes || from < 0) return 0;
  const double tol = smoothState.stepTolerance;
  // The first pair tested is (from, from + 1), so a stretch may begin at `from` itself.
  for (int i = from + 1; i < path->count; ++i) {
    if (!axesClose(path->axes[i], path->axes[i - 1], tol)) continue;
    // The end is extended against the stretch's first axis, not its predecessor, so slow drift
    // ends it. With tolerance 0.1 and x values 0, 0.06, 0.12, the stretch stops at the second
    // axis.
    int start = i - 1, end = i;
    while (end + 1 < path->count && axesClose(path->axes[end + 1], path->axes[start], tol)) ++end;
    *s = start;
    *e = end;
    return 1;
  }
  return 0;
}

int axisLimitStep(ToolPath* path) {
  if (!hasAxes(path)) return 1;
  for (int a = 0; a < path->count; ++a) {
    if (pathPointKind(path, a) == PATH_KIND_LINK) continue;
    int s = 0, e = 0;
    if (!axisNextFlatStretch(path, a, &s, &e)) break;
    // A stretch from the first point has no axis before it; the next search
    // (from a + 1) finds it again from its second point.
    if (s == 0) continue;
    // A non-finite axis at either end would turn the whole stretch into it.
    if (e + 1 < path->count && finiteAxis(path->axes[s - 1]) && finiteAxis(path->axes[e + 1])) {
      // The blend runs between the two axes that enclose the stretch: s = 3 and e = 6 blend from
      // point 2 to point 7. A range of almost no length is left as it is.
      double L = pathRangeLength(path, s - 1, e + 1);
      if (L >= kGeomTol) axisBlendOnPath(path, s - 1, e + 1, L);
    }
    // The loop's increment makes the next search start at e + 1, so points of this stretch are not
    // searched again.
    a = e;  // go on after the stretch (a stretch reaching the end stays)
  }
  return 1;
}

// ---- azimuth smoothing ----------------------------------------------------------------

int axisPathIsStraight(const ToolPath* path) {
  if (!path || path->count < 2) return 0;
  const Vec3& p0 = path->points[0];
  const Vec3& p1 = path->points[path->count - 1];
  double c = vec2Distance(p0, p1);
  // A path that closes in plan has no chord direction to compare with, so it counts as not
  // straight.
  if (c < kGeomTol) return 0;
  Vec2 u = {(p1.x - p0.x) / c, (p1.y - p0.y) / c};
  for (int i = 1; i < path->count; ++i) {
    Vec2 d = {path->points[i].x - path->points[i - 1].x, path->points[i].y - path->points[i - 1].y};
    double l = vec2Length(d);
    // Segments without plan length, such as plunges, have no direction; skipping them also avoids
    // a division by almost zero.
    if (l < kGeomTol) continue;
    // The dot product is signed, so a segment running back along the chord gives about -1 and
    // fails too.
    if ((d.x * u.x + d.y * u.y) / l < kStraightCos) return 0;
  }
  return 1;
}

// Element k joins points k and k + 1, giving count - 1 elements. axisAzimuthsBack relies on this
// indexing, so no segment may be dropped here, even one of zero length.
ElemList* axisAzimuthGraph(const ToolPath* path, double* a0) {
  if (!hasAxes(path)) return nullptr;
  ElemListPtr graph(elemListCreate(path->count));
  if (!graph) return nullptr;
  *a0 = std::atan2(path->axes[0].y, path->axes[0].x);
  Vec2 prev = {0.0, 0.0};
  double lo = 0.0, hi = 0.0;
  for (int i = 1; i < path->count; ++i) {
    double a = std::atan2(path->axes[i].y, path->axes[i].x) - *a0;
    // Whole turns toward the previous value; bounded for non-finite input.
    if (std::isfinite(a) && std::isfinite(prev.y)) {
      // Rounding finds the whole turns in one step, and the loops then only settle the rest. With
      // a previous value of 3.0 and a = -3.0, 6.0 / 6.283 rounds to 1 and a becomes 3.283.
      double turns = std::nearbyint((prev.y - a) / kTwoPi);
      a += turns * kTwoPi;
      while (a - prev.y > kPi) a -= kTwoPi;
      while (prev.y - a > kPi) a += kTwoPi;
    }
    // The graph stays in radians until the loop ends, because the unwrapping compares against
    // prev.y; scaling comes afterwards.
    Vec2 cur = {prev.x + vec2Distance(path->points[i - 1], path->points[i]), a};
    if (elemListAppend(graph.get(), lineElement(prev, cur)) < 0) return nullptr;
    lo = std::fmin(lo, a);
    hi = std::fmax(hi, a);
    prev = cur;
  }
  // Stretches the azimuth range to the path length so that both graph axes have comparable size
  // for distances and fillets. A length of 120 with a range of 0.6 rad gives 200. A flat graph
  // would divide by almost zero, so the earlier scale stays.
  if (hi - lo >= kGeomTol) smoothState.azimuthScale = prev.x / (hi - lo);
  const double scale = smoothState.azimuthScale;
  for (int k = 0; k < graph->count; ++k) {
    graph->data[k].start.y *= scale;
    graph->data[k].end.y *= scale;
  }
  return graph.release();
}

ElemList* axisGraphMerge(const ElemList* graph) {
  if (!graph) return nullptr;
  ElemListPtr merged(elemListCreate(graph->count));
  // An empty graph yields an empty list; a null result means that the list could not be created.
  if (!merged || graph->count == 0) return merged.release();
  LineArc2 kept = graph->data[0];
  int keptFirst = 0;
  for (int i = 1; i < graph->count; ++i) {
    const Vec2 line[2] = {kept.start, graph->data[i].end};
    bool within = true;
    // Every vertex swallowed so far is tested again, because the candidate line swings with each
    // new end and may leave an earlier vertex too far away.
    for (int v = keptFirst + 1; v <= i && within; ++v) {
      Vec2 near;
      int index;
      within = seg2PolylineNearest(line, 2, graph->data[v].start, &near, &index) <= kAxisGraphMergeTol;
    }
    if (within) {
      kept.end = graph->data[i].end;
      continue;
    }
    // The kept line is stored only when it can grow no further; the last one is stored after the
    // loop.
    if (elemListAppend(merged.get(), kept) < 0) return nullptr;
    kept = graph->data[i];
    keptFirst = i;
  }
  if (elemListAppend(merged.get(), kept) < 0) return nullptr;
  return merged.release();
}

int axisGraphFillet(const LineArc2& l1, const LineArc2& l2, double q, LineArc2* arc, LineArc2* cut1, LineArc2* cut2) {
  Vec2 v1 = sub2(l1.end, l1.start), v2 = sub2(l2.end, l2.start);
  double len1 = vec2Length(v1), len2 = vec2Length(v2);
  // Written as a negated >= so that a NaN length is rejected as well.
  if (!(len1 >= 1e-12) || !(len2 >= 1e-12)) return -1;
  Vec2 d1 = {v1.x / len1, v1.y / len1}, d2 = {v2.x / len2, v2.y / len2};
  double cross = d1.x * d2.y - d1.y * d2.x;
  if (std::fabs(cross) < kGeomTol) return -1;
  // The centre lies on the bisector of the inner angle, toward the turn.
  Vec2 b = sub2(d2, d1);
  double bl = vec2Length(b);
  b = {b.x / bl, b.y / bl};
  // h is the cosine of half the turn angle. The centre then lies q / h from the corner and each
  // tangent length is q tan(half turn). For a 90 degree turn and q = 10, h is 0.7071, the centre
  // distance 14.14 and t 10.
  double h = std::fabs(mathSqrtClamped(0.5 * (1.0 + vec2Dot(d1, d2))));
  if (h < 1e-12) return -1;
  double centreDist = q / h;
  double t = mathSqrtClamped(centreDist * centreDist - q * q);
  // Kept apart from -1 because a smaller radius shortens t and may still fit.
  if (t > len1 - kGeomTol || t > len2 - kGeomTol) return 0;
  const Vec2& V = l1.end;
  LineArc2 a{};
  a.kind = kElemArc;
  a.centre = along(V, b, centreDist);
  a.start = along(V, d1, -t);
  a.end = along(V, d2, t);
  a.radius = q;
  a.direction = cross > 0.0 ? 1 : kArcClockwise;
  *arc = a;
  *cut1 = l1;
  // Both lines end exactly on the arc's ends, which keeps the chain of elements without gaps in x
  // for axisGraphAt.
  cut1->end = a.start;
  *cut2 = l2;
  cut2->start = a.end;
  return 1;
}

int axisGraphFilletFit(const LineArc2& l1, const LineArc2& l2, double radius, LineArc2* arc, LineArc2* cut1,
                       LineArc2* cut2) {
  if (!(radius > 0.0) || !std::isfinite(radius)) return 0;
  // Fixed from the starting radius, so halving q also brings a far centre of a sharp turn within
  // reach.
  const double reach = 2.0 * radius;
  double q = radius;
  do {
    int r = axisGraphFillet(l1, l2, q, arc, cut1, cut2);
    // Parallel or zero-length lines stay so at any radius, so halving would not help.
    if (r < 0) return 0;
    if (r == 1 && vec2Distance(arc->centre, l1.end) <= reach) return 1;
    // A start of 3 tries 3, 1.5 and 0.75 and stops at 0.375. The test comes after the body, so a
    // starting radius below 0.5 is still tried once.
    q *= 0.5;
  } while (q > kFilletRadiusMin);
  return 0;
}

ElemList* axisGraphFillets(const ElemList* lines, double radius) {
  if (!lines) return nullptr;
  // n lines give at most n lines and n - 1 arcs, which 2n + 1 covers.
  ElemListPtr out(elemListCreate(2 * lines->count + 1));
  if (!out || lines->count == 0) return out.release();
  LineArc2 cur = lines->data[0];
  for (int k = 1; k < lines->count; ++k) {
    LineArc2 next = lines->data[k];
    LineArc2 arc, cut1, cut2;
    double secondLength = vec2Distance(next.start, next.end);
    // A short following line limits the radius to half its length: length 12 with radius 10 gives
    // 6. For turns up to 90 degrees the tangent is no longer than the radius, so at least half the
    // line is left for its next corner.
    double q = secondLength < 2.0 * radius ? 0.5 * secondLength : radius;
    if (cur.kind == kElemLine && next.kind == kElemLine && axisGraphFilletFit(cur, next, q, &arc, &cut1, &cut2) == 1) {
      if (elemListAppend(out.get(), cut1) < 0 || elemListAppend(out.get(), arc) < 0) return nullptr;
      // The rest of the second line is held back, not stored, because the next corner may cut its
      // far end too; that fillet then sees the length really left.
      cur = cut2;
    } else {
      if (elemListAppend(out.get(), cur) < 0) return nullptr;
      cur = next;
    }
  }
  if (elemListAppend(out.get(), cur) < 0) return nullptr;
  return out.release();
}

int axisGraphAt(const ElemList* graph, double x) {
  if (!graph) return -1;
  for (int k = 0; k < graph->count; ++k) {
    const LineArc2& e = graph->data[k];
    double lo = std::fmin(e.start.x, e.end.x), hi = std::fmax(e.start.x, e.end.x);
    // At a joint both neighbours match and the earlier one wins. The slack keeps rounding at the
    // joints and at the graph's ends from finding no element.
    if (x >= lo - kGeomTol && x <= hi + kGeomTol) return k;
  }
  return -1;
}

double axisGraphValue(const LineArc2& e, double x) {
  if (e.kind == kElemArc) {
    double dx = x - e.centre.x;
    // The slack in axisGraphAt can put x just outside the circle; clamping the root then gives the
    // centre's height instead of NaN.
    double root = mathSqrtClamped(e.radius * e.radius - dx * dx);
    // With centre y 10, radius 10 and dx = 6 the root is 8, so a counter-clockwise arc gives 2 and
    // a clockwise one 18.
    return e.direction == kArcClockwise ? e.centre.y + root : e.centre.y - root;
  }
  double dx = e.end.x - e.start.x;
  // A vertical line has no single y at x; its start value is taken to avoid dividing by zero.
  if (std::fabs(dx) < 1e-12) return e.start.y;
  return e.start.y + (x - e.start.x) * (e.end.y - e.start.y) / dx;
}

int axisGraphReevaluate(ElemList* graph, const ElemList* smooth) {
  if (!graph || !smooth) return -1;
  for (int k = 0; k < graph->count; ++k) {
    LineArc2& e = graph->data[k];
    // Only y changes and x stays, so neighbours sharing an x look up the same element and still
    // meet afterwards.
    int a = axisGraphAt(smooth, e.start.x), b = axisGraphAt(smooth, e.end.x);
    if (a < 0 || b < 0) return -1;
    e.start.y = axisGraphValue(smooth->data[a], e.start.x);
    e.end.y = axisGraphValue(smooth->data[b], e.end.x);
  }
  return 1;
}

void axisAzimuthsBack(ToolPath* path, const ElemList* graph, double a0, double scale) {
  if (!path || !path->axes || !graph) return;
  // Starts at the second point because the first axis defines a0 and keeps its direction.
  for (int i = 1; i < path->count && i - 1 < graph->count; ++i) {
    // `scale` must be the one the graph was built with: y = 40 at scale 200 is 0.2 rad.
    double a = a0 + graph->data[i - 1].end.y / scale;
    double z = path->axes[i].z;
    // Horizontal part of a unit axis with this z; z = 0.8 gives 0.6. The input axes are therefore
    // expected to have unit length.
    double w = mathSqrtClamped(1.0 - z * z);
    path->axes[i] = {std::cos(a) * w, std::sin(a) * w, z};
  }
}

int axisSmoothAngles(ToolPath* path, double filletRadius) {
  if (!hasAxes(path)) return 1;
  // The negated comparison also sends a NaN length to step limiting, before any graph is built.
  if (axisPathIsStraight(path) || !(xyLength(path) >= kGeomTol)) return axisLimitStep(path);
  double a0 = 0.0;
  ElemListPtr graph(axisAzimuthGraph(path, &a0));
  if (!graph) return -1;
  ElemListPtr merged(axisGraphMerge(graph.get()));
  if (!merged) return -1;
  ElemListPtr smooth(axisGraphFillets(merged.get(), filletRadius));
  if (!smooth) return -1;
  axisGraphReevaluate(graph.get(), smooth.get());
  // Reads the scale that axisAzimuthGraph has just set or kept; building another graph in between
  // would break the way back.
  axisAzimuthsBack(path, graph.get(), a0, smoothState.azimuthScale);
  return 1;
}

// ---- upper-curve smoothing ------------------------------------------------------------

int axisUpperResample(const Vec3* points, int count, Vec3* kept, double* steps) {
  if (count <= 0) return 0;
  int n = 0;
  kept[n] = points[0];
  steps[n++] = 0.0;
  for (int i = 1; i < count; ++i) {
    // Measured from the last kept point, so tiny steps add up: with points 0.00006 apart in a
    // line, the second is dropped and the third kept at 0.00012.
    double d = vec3Distance(points[i], kept[n - 1]);
    if (d > kResampleGap) {
      kept[n] = points[i];
      steps[n++] = d;
    }
  }
  return n;
}

int axisUpperSolve(const double S[7], const Vec3 B[4], const Vec3& first, const Vec3& last, Vec3 coeffs[4]) {
  // C(u) = C0 + C1 u + C2 u^2 + C3 u^3 with C(0) = first, C(1) = last leaves
  // C1 and C2 free: C(u) = first (1 - u^3) + last u^3 + C1 f1 + C2 f2 with
  // f1 = u - u^3, f2 = u^2 - u^3; the normal equations in the power sums.
  double m11 = S[2] - 2.0 * S[4] + S[6];
  double m12 = S[3] - S[4] - S[5] + S[6];
  double m22 = S[4] - 2.0 * S[5] + S[6];
  double det = m11 * m22 - m12 * m12;
  // Too few or badly spread points make C1 and C2 hard to separate. Points at u = 0, 1/3, 2/3 and
  // 1 give about 0.00027 and so no cubic; NaN sums are refused too.
  if (!(det >= kUpperDetMin)) return 0;
  // Right-hand sides: the point sums weighted by f1 and f2, less the share already fixed by the
  // two end points. The 2 x 2 system is then solved by Cramer's rule.
  Vec3 r1 = vec3Sub(vec3Sub(B[1], B[3]),
                    vec3Add(vec3Scale(S[1] - S[3] - S[4] + S[6], first), vec3Scale(S[4] - S[6], last)));
  Vec3 r2 = vec3Sub(vec3Sub(B[2], B[3]),
                    vec3Add(vec3Scale(S[2] - S[3] - S[5] + S[6], first), vec3Scale(S[5] - S[6], last)));
  Vec3 c1 = vec3Scale(1.0 / det, vec3Sub(vec3Scale(m22, r1), vec3Scale(m12, r2)));
  Vec3 c2 = vec3Scale(1.0 / det, vec3Sub(vec3Scale(m11, r2), vec3Scale(m12, r1)));
  coeffs[0] = first;
  coeffs[1] = c1;
  coeffs[2] = c2;
  // Follows from C(1) = last, so the end point is met whatever C1 and C2 are.
  coeffs[3] = vec3Sub(vec3Sub(vec3Sub(last, first), c1), c2);
  return 1;
}

int axisUpperFit(const Vec3* points, const double* steps, int count, int window, Vec3* out) {
  if (window < 2 || count < window) return -1;
  auto fitWindow = [&](int k) {
    double S[7];
    Vec3 B[4], C[4];
    if (splineFitParamSums(steps, count, k, window, S) != 0) return -1;
    if (splineFitPointSums(points, steps, count, k, window, B) != 0) return -1;
    // A window without a usable system goes to splineFitCopyWindow, so it does not fail the whole
    // fit.
    if (axisUpperSolve(S, B, points[k], points[k + window - 1], C) != 1)
      return splineFitCopyWindow(points, count, k, window, out);
    return splineFitEvalWindow(steps, count, k, window, C, out);
  };
  // Consecutive windows share one point, which both cubics pass through, so the pieces meet there
  // in position, though not necessarily in tangent.
  for (int k = 0; k + window <= count; k += window - 1)
    if (fitWindow(k) != 0) return -1;
  // Covers the tail that the steps miss. With 12 points and a window of 5 the loop fits from 0 and
  // 4, and this one from 7, overwriting points 7 and 8. Fits read `points`, not `out`, so the
  // order does not affect their input.
  return fitWindow(count - window) != 0 ? -1 : 0;
}

double axisUpperDeviation(const Vec3* a, const Vec3* b, int count) {
  double worst = 0.0;
  for (int i = 0; i < count; ++i) worst = std::fmax(worst, vec3Distance(a[i], b[i]));
  return worst;
}

int axisSmoothUpperCurve(ToolPath* path, int window, double length, int useAxes) {
  if (window < 4) return -2;
  if (!path || !path->axes || path->count < window) return -1;
  const int n = path->count;
  std::vector<Vec3> upper, kept, fitted, axes;
  std::vector<double> steps;
  try {
    upper.resize(n);
    kept.resize(n);
    fitted.resize(n);
    axes.resize(n);
    steps.resize(n);
  } catch (const std::bad_alloc&) {
    return -4;
  }
  for (int i = 0; i < n; ++i)
    upper[i] = useAxes ? vec3Add(path->points[i], vec3Scale(length, path->axes[i])) : path->points[i];
  // Demands that no point was dropped: fitted[i] is paired with path point i below, and one
  // missing point would shift all later axes.
  if (axisUpperResample(upper.data(), n, kept.data(), steps.data()) != n) return -5;
  if (axisUpperFit(kept.data(), steps.data(), n, window, fitted.data()) != 0) return -1;
  msgTraceValue(kMsgLevelTrace, "upper curve deviation %.6lf", axisUpperDeviation(kept.data(), fitted.data(), n));
  if (smoothState.roundCorners && axisRoundUpperCorners(path, fitted.data(), length, 2.0 * length, 0.1 * length) < 0)
    return -4;
  // Every axis is found before any is written, so a null one leaves them all.
  for (int i = 0; i < n; ++i) {
    if (axisNormalize(vec3Sub(fitted[i], path->points[i]), &axes[i]) < 0) {
      msgTraceValue(kMsgLevelError, "* error: nullvector", 0.0);
      return -1;
    }
  }
  for (int i = 0; i < n; ++i) path->axes[i] = axes[i];
  return 0;
}

// ---- corner rounding of the upper curve (switched off) ---------------------------------

int axisRoundUpperCorners(ToolPath* path, Vec3* upper, double length, double largestChord, double step) {
  (void)length;
  // The step must be positive because the half-width loop below advances by it and would otherwise
  // not end.
  if (!path || !path->axes || !upper || path->count < 3 || !(step > 0.0)) return 0;
  const int n = path->count;
  std::vector<double> s(n, 0.0);
  for (int i = 1; i < n; ++i) s[i] = s[i - 1] + vec3Distance(upper[i - 1], upper[i]);
  std::vector<int> corners;
  std::vector<char> marked(n, 0);
  for (int i = 1; i + 1 < n; ++i) {
    // The point after a corner is not tested, so two sharp points in a row count as one corner.
    if (marked[i - 1]) continue;
    Vec3 a, b;
    if (axisNormalize(vec3Sub(upper[i], upper[i - 1]), &a) < 0 || axisNormalize(vec3Sub(upper[i + 1], upper[i]), &b) < 0)
      continue;
    // A cosine below 0.7 means a turn of more than about 45.6 degrees.
    if (vec3Dot(a, b) < kCornerCos) {
      marked[i] = 1;
      pathSetPointKind(path, i, PATH_KIND_SKIP);
      corners.push_back(i);
    }
  }
  if (corners.empty()) return 0;
  // The upper point at arc length t along the upper polyline.
  auto at = [&](double t) {
    int k = 1;
    while (k < n - 1 && s[k] < t) ++k;
    double d = s[k] - s[k - 1];
    double f = d > 0.0 ? (t - s[k - 1]) / d : 0.0;
    return vec3Add(upper[k - 1], vec3Scale(f, vec3Sub(upper[k], upper[k - 1])));
  };
  int rounded = 0;
  for (size_t c = 0; c < corners.size(); ++c) {
    const int i = corners[c];
    // Each corner may reach only half way to its neighbours: corners at lengths 40 and 100 both
    // stop at 70, so their ranges cannot overlap.
    double lo = c > 0 ? 0.5 * (s[i] + s[corners[c - 1]]) : 0.0;
    double hi = c + 1 < corners.size() ? 0.5 * (s[i] + s[corners[c + 1]]) : s[n - 1];
    for (int j = i - 1; j >= 0; --j)
      if (pathPointKind(path, j) == PATH_KIND_LINK) {
        lo = std::fmax(lo, 0.5 * (s[i] + s[j]));
        break;
      }
    for (int j = i + 1; j < n; ++j)
      if (pathPointKind(path, j) == PATH_KIND_LINK) {
        hi = std::fmin(hi, 0.5 * (s[i] + s[j]));
        break;
      }
    double limit = std::fmin(s[i] - lo, hi - s[i]);
    // The half-width grows evenly on both sides: step 5 and limit 17 give 15 if the chord stays
    // short enough. If not even one step fits, the corner keeps its shape.
    double w = 0.0;
    while (w + step <= limit && vec3Distance(at(s[i] - w - step), at(s[i] + w + step)) < largestChord) w += step;
    if (w <= 0.0) continue;
    const double t0 = s[i] - w, t1 = s[i] + w;
    Vec3 p0 = at(t0), p1 = at(t1);
    // Points one step outside the range give the link its end directions. At an end of the
    // polyline they can coincide with p0 or p1, and the corner is then skipped.
    Vec3 n0 = at(std::fmax(0.0, t0 - step)), n1 = at(std::fmin(s[n - 1], t1 + step));
    Vec3* link = nullptr;
    int linkCount = 0;
    if (vec3Distance(p0, n0) < kGeomTol || vec3Distance(p1, n1) < kGeomTol) continue;
    if (curveLinkPolyline(p0, n0, p1, n1, 0.5 * vec3Distance(p0, p1), 0.01, &link, &linkCount) != 0) {
      if (!link) continue;
    }
    // The link array is released here on every way out, so a new early exit needs its own memFree.
    if (!link || linkCount < 2) {
      memFree(link);
      continue;
    }
    std::vector<double> ls(linkCount, 0.0);
    for (int k = 1; k < linkCount; ++k) ls[k] = ls[k - 1] + vec3Distance(link[k - 1], link[k]);
    const double total = ls[linkCount - 1];
    for (int j = 0; j < n; ++j) {
      // Points exactly on the range ends stay, as the link begins and ends there.
      if (s[j] <= t0 || s[j] >= t1 || total <= 0.0) continue;
      // Positions carry over in proportion to arc length: for a range from 30 to 50 and a link of
      // length 18, a point at 35 goes to 4.5.
      double target = (s[j] - t0) / (t1 - t0) * total;
      int k = 1;
      while (k < linkCount - 1 && ls[k] < target) ++k;
      double d = ls[k] - ls[k - 1];
      double f = d > 0.0 ? (target - ls[k - 1]) / d : 0.0;
      upper[j] = vec3Add(link[k - 1], vec3Scale(f, vec3Sub(link[k], link[k - 1])));
    }
    memFree(link);
    ++rounded;
  }
  return rounded > 0 ? 1 : 0;
}
