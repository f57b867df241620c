#include "fillet/freeline_spline.h"

#include "fillet/bspline_curve.h"
#include "fillet/freeline_correct.h"
#include "fillet/freeline_ends.h"
#include "fillet/freeline_fit.h"
#include "fillet/freeline_geom.h"
#include "fillet/freeline_polygon.h"
#include "fillet/freeline_table.h"
#include "framework/mem.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace {

constexpr double kSlopeTol = 0.15;
constexpr int kPasses = 8;
constexpr double kShareFactor = 0.5;

bool finite(const double* v, int n) {
  for (int i = 0; i < n; ++i)
    if (!std::isfinite(v[i])) return false;
  return true;
}

bool finiteVec(const Vec2* v) { return !v || (std::isfinite(v->x) && std::isfinite(v->y)); }

// A fresh table with the caller's samples (room 4 x the caller's).
FreeLineTable* copyTable(const FreeLineTable* t) {
  FreeLineTable* w = freeLineTableCreate(t->MaxCount);
  if (!w) return nullptr;
  const size_t n = static_cast<size_t>(t->Count);
  w->Count = t->Count;
  w->Eps = t->Eps;
  w->Inserted = t->Inserted;
  std::memcpy(w->Para, t->Para, n * sizeof(double));
  std::memcpy(w->Plower, t->Plower, n * sizeof(double));
  std::memcpy(w->Pupper, t->Pupper, n * sizeof(double));
  std::memcpy(w->Pout, t->Pout, n * sizeof(double));
  std::memcpy(w->InsertedFlags, t->InsertedFlags, n * sizeof(int));
  return w;
}

// The working state of one call, released on every path.
struct SplineWork {
  FreeLineTable* table = nullptr;
  double* block = nullptr;  // curve A, curve B, narrowed and corrected bounds
  FreeLinePolygon polygon{};
  int* kinkControl = nullptr;
  int* kinkSample = nullptr;
  BsplineCurve curve{};
  Vec3* points = nullptr;  // the tessellation of the pass
  int pointCount = 0;

  ~SplineWork() {
    freeLineTableFree(table);
    memFree(block);
    freeLinePolygonFree(&polygon);
    memFree(kinkControl);
    memFree(kinkSample);
    bsplineCurveFree(&curve);
    memFree(points);
  }
  void releasePass() {
    bsplineCurveFree(&curve);
    memFree(points);
    points = nullptr;
    pointCount = 0;
  }
};

// The caller's corridor at x: its own bounds at one of its parameters (the
// narrowest of equal ones), else interpolated between its neighbours.
void corridorAt(const FreeLineTable* c, double x, double* lo, double* up) {
  const int n = c->Count;
  int a = 0, b = n - 1;
  if (x <= c->Para[0]) {
    b = 0;
  } else if (x >= c->Para[n - 1]) {
    a = n - 1;
  } else {
    while (b - a > 1) {
      const int m = a + (b - a) / 2;
      if (c->Para[m] <= x)
        a = m;
      else
        b = m;
    }
  }
  if (x <= c->Para[0] || x >= c->Para[n - 1] || c->Para[a] == x) {
    const int at = x <= c->Para[0] ? 0 : a;
    *lo = c->Plower[at];
    *up = c->Pupper[at];
    for (int k = at - 1; k >= 0 && c->Para[k] == c->Para[at]; --k) {
      if (c->Plower[k] > *lo) *lo = c->Plower[k];
      if (c->Pupper[k] < *up) *up = c->Pupper[k];
    }
    for (int k = at + 1; k < n && c->Para[k] == c->Para[at]; ++k) {
      if (c->Plower[k] > *lo) *lo = c->Plower[k];
      if (c->Pupper[k] < *up) *up = c->Pupper[k];
    }
    return;
  }
  const double w = (x - c->Para[a]) / (c->Para[b] - c->Para[a]);
  *lo = c->Plower[a] + w * (c->Plower[b] - c->Plower[a]);
  *up = c->Pupper[a] + w * (c->Pupper[b] - c->Pupper[a]);
}

// The end tangent points may move a sample of the work table to a new
// parameter, and its bounds with it, which bends the corridor the fit is
// checked against. The caller's corridor is restored: every caller sample
// present again at its own parameter, every work sample's bounds the
// caller's corridor there. 1, or -1 when memory runs out.
int restoreCorridor(FreeLineTable* w, const FreeLineTable* c) {
  int i = 0;
  for (int j = 0; j < c->Count; ++j) {
    const double x = c->Para[j];
    while (i < w->Count && w->Para[i] < x) ++i;
    if (i < w->Count && w->Para[i] == x) continue;
    const double v = i == 0 ? w->Pout[0]
                     : i == w->Count
                         ? w->Pout[w->Count - 1]
                         : w->Pout[i - 1] + (x - w->Para[i - 1]) / (w->Para[i] - w->Para[i - 1]) *
                                                (w->Pout[i] - w->Pout[i - 1]);
    if (freeLineTableInsert(w, x, v) != 1) return -1;
  }
  for (int k = 0; k < w->Count; ++k) corridorAt(c, w->Para[k], &w->Plower[k], &w->Pupper[k]);
  return 1;
}

// The curve over the polygon with the polygon's knot list: 1, 0 when the
// knot list does not fit the polygon, -1 when memory runs out.
int makeCurve(SplineWork& w) {
  const FreeLinePolygon& p = w.polygon;
  if (p.count < 4 || !p.knots || p.knotCount != p.count + 4) return 0;
  if (bsplineCurveCreate(p.points, p.count, 3, &w.curve) != 0) return -1;
  std::memcpy(w.curve.knots, p.knots, static_cast<size_t>(p.knotCount) * sizeof(double));
  return 1;
}

// One fitting pass: 1 inside (plain or weighted), 0 not, -1 no memory.
int fitPass(SplineWork& w, double Eps, int first, int last, int range[2]) {
  const int made = makeCurve(w);
  if (made != 1) return made;
  int m = 0;
  if (bsplineTessellate(&w.curve, Eps, &w.points, &m) != 1) return -1;
  w.pointCount = m;
  if (freeLineCurveInside(w.table, w.points, m, first, last, nullptr) == 1) return 1;
  const int n = w.curve.count;
  w.curve.weights = static_cast<double*>(memAllocZero(static_cast<size_t>(n) * sizeof(double)));
  if (!w.curve.weights) return -1;
  range[0] = 1;
  range[1] = n - 1;
  const int kinks = w.kinkControl ? w.polygon.kinkCount : 0;
  const int r = freeLineWeightedFit(w.table, &w.curve, &w.polygon, w.kinkControl, w.kinkSample, kinks, Eps, range);
  if (r <= 0) return r < 0 ? -1 : 0;
  // The sections were tessellated apart; the whole curve's tessellation,
  // which is merged, must lie inside as well.
  memFree(w.points);
  w.points = nullptr;
  if (bsplineTessellate(&w.curve, Eps, &w.points, &m) != 1) return -1;
  w.pointCount = m;
  if (freeLineCurveInside(w.table, w.points, m, first, last, nullptr) == 1) return 1;
  range[0] = 1;
  range[1] = n - 1;
  return 0;
}

int16_t splineMethod(FreeLineTable* table, double Ys, Vec2* Svec, double Ye, Vec2* Evec, int first, int last,
                     double Eps, double Mindist) {
  SplineWork w;
  w.table = copyTable(table);
  if (!w.table || w.table->Count < 2) return 0;
  FreeLineTable* t = w.table;

  double minGap = 0.0, reach = 0.0, fraction = 0.1, share = 1.0;
  if (freeLineSplineAnalyse(t->Plower, t->Pupper, first, last, t->Count, Ys, Ye, &minGap, &reach, &fraction, &share,
                            Svec, Evec) != 1 ||
      !(minGap > 0.0) || share < 0.0001)
    return 0;
  const double G = share * reach * fraction * kShareFactor;
  const double F = fraction < G ? fraction : G;
  const int hasStart = Svec != nullptr, hasEnd = Evec != nullptr;

  FreeLineEnds ends;
  if (freeLineSplineEnds(t, Ys, Svec, hasStart, Ye, Evec, hasEnd, F, G, &first, &last, &ends) != 1) return 0;

  // Curves A and B and the four corridor arrays, in step with the table now.
  const size_t n = static_cast<size_t>(t->Count);
  w.block = static_cast<double*>(memAllocZero(6 * n * sizeof(double)));
  if (!w.block) return 0;
  double* curveA = w.block;
  double* curveB = curveA + n;
  double* nlo = curveB + n;
  double* nup = nlo + n;
  double* clo = nup + n;
  double* cup = clo + n;
  std::memcpy(curveA, t->Pout, n * sizeof(double));
  curveA[ends.index[0]] = ends.value[0];
  curveA[ends.index[1]] = ends.value[1];
  std::memcpy(curveB, curveA, n * sizeof(double));
  std::memcpy(nlo, t->Plower, n * sizeof(double));
  std::memcpy(nup, t->Pupper, n * sizeof(double));

  if (freeLineSplineCorrect(t, first, minGap, Mindist, ends.bottom[0], ends.top[0], ends.level[0],
                            share * kShareFactor, nlo, nup, curveA, clo, cup) != 1)
    return 0;
  if (freeLineEndDirectionCorrect(t, first, last, Ys, Svec, hasStart, Ye, Evec, hasEnd, nlo, nup, clo, cup,
                                  ends.index, curveA, curveB) != 1)
    return 0;

  // The control polygon over the faired curve from the start index on.
  const int i0 = ends.index[0], i1 = ends.index[1];
  const double sx[2] = {t->Para[first], t->Para[i0]}, sy[2] = {t->Pout[first], t->Pout[i0]};
  const double ex[2] = {t->Para[i1], t->Para[last]}, ey[2] = {t->Pout[i1], t->Pout[last]};
  const double x1 = t->Para[i1];
  int count = t->Count;
  if (freeLineControlPolygon(kSlopeTol, minGap * 0.1, sx, sy, hasStart ? 2 : 0, ex, ey, hasEnd ? 2 : 0, t,
                             curveA + i0, t->Pout + i0, t->Plower + i0, t->Pupper + i0, last - i0 + 1, i0, i1,
                             &w.polygon) != 1)
    return 0;
  // Samples the polygon inserted come before the last one; the older
  // copies (curves A and B, the corridor arrays) are not read from here on.
  last += t->Count - count;
  count = t->Count;

  // The end index follows its sample (inserted samples go before equal parameters).
  int index[2] = {i0, i1};
  for (int j = i1; j <= last; ++j)
    if (t->Para[j] == x1) index[1] = j;
  int changed = 0;
  if (freeLineEndTangentPoints(t, Svec, hasStart, Evec, hasEnd, index, &w.polygon, &changed) != 1) return 0;
  last += t->Count - count;
  count = t->Count;

  if (w.polygon.kinkCount > 0) {
    t->Eps = 1e-6;
    const int r = freeLineTableMerge(t, index[0] == 0 ? 1 : index[0], w.polygon.points, w.polygon.count);
    t->Eps = 0.05;
    if (r != 1) return 0;
    last += t->Count - count;
    count = t->Count;
  }
  if (restoreCorridor(t, table) != 1) return 0;
  last += t->Count - count;
  count = t->Count;
  if (freeLineKinkRefine(t->Para, t->Count, kSlopeTol, &w.polygon, &w.kinkControl, &w.kinkSample) != 1) return 0;

  double factor = 1.0;
  bool fitted = false;
  for (int r = 1; r <= kPasses && !fitted; ++r) {
    int range[2] = {1, w.polygon.count - 1};
    const int pass = fitPass(w, Eps, first, last, range);
    if (pass < 0) return 0;
    if (pass == 1) {
      fitted = true;
      break;
    }
    w.releasePass();
    if (r == kPasses) return 0;
    const int kinks = w.kinkControl ? w.polygon.kinkCount : 0;
    if (freeLinePolygonRefine(&w.polygon, range, factor, 1.0, w.kinkControl, kinks) != 1) return 0;
    factor = r < 3 ? factor * 0.75 : 1.0;
  }

  // The caller's Eps, kept in the work table, is lowered for the merge.
  t->Eps = table->Eps;
  table->Eps *= 0.75;
  const int merged = freeLineTableMerge(table, 0, w.points, w.pointCount);
  table->Eps = t->Eps;
  return merged == 1 ? 1 : -1;
}

}  // namespace

int freeLineSplineAnalyse(const double* Plower, const double* Pupper, int first, int last, int count, double Ys,
                          double Ye, double* minGap, double* reach, double* fraction, double* share, Vec2* Svec,
                          Vec2* Evec) {
  if (!Plower || !Pupper || first < 0 || last < first || last >= count || count - 1 - first < 0 ||
      !std::isfinite(Ys) || !std::isfinite(Ye) || !finiteVec(Svec) || !finiteVec(Evec))
    return 0;
  if (Svec) {
    Vec2 v = *Svec;
    if (v.x < 0) v = {-v.x, -v.y};
    if (std::fabs(v.y) < 1e-6) v.y = 0.0;
    if (freeLineNormalize2(&v, &v) != 0) return 0;
    if (v.x < kFreeLineSteepX) {
      v.x = kFreeLineSteepX;
      if (freeLineNormalize2(&v, &v) != 0) return 0;
    }
    *Svec = v;
  }
  if (Evec) {
    Vec2 v = *Evec;
    if (std::fabs(v.y) < 1e-6) v.y = 0.0;
    if (freeLineNormalize2(&v, &v) != 0) return 0;
    if (v.x > 0) v = {-v.x, -v.y};
    if (std::fabs(v.x) < kFreeLineSteepX) {
      v.x = -kFreeLineSteepX;
      if (freeLineNormalize2(&v, &v) != 0) return 0;
    }
    *Evec = v;
  }
  double gap = 0.0;
  freeLineMinGap(Plower + first, Pupper + first, last - first + 1, &gap);
  if (!std::isfinite(gap)) return 0;
  if (gap > 0.0) {
    const int e = count - 1 - first;
    if (Pupper[first] - Ys < gap) *share = (Ys - Plower[first]) / gap;
    if (Ys - Plower[first] < gap) *share = (Pupper[first] - Ys) / gap;
    if (Pupper[e] - Ye < gap) *share = (Ye - Plower[e]) / gap;
    if (Ye - Plower[e] < gap) *share = (Pupper[e] - Ye) / gap;
  }
  if (gap > 10.0) gap = 10.0;
  if (gap >= 10.0) {
    *reach = 5.0;
    *fraction = 0.3;
  } else {
    *reach = gap;
    *fraction = gap > 1.0 ? 0.25 : 0.1;
  }
  *minGap = gap;
  if (*share > 1.0) *share = 1.0;
  return 1;
}

int16_t freeLineSplineMethod(FreeLineTable* table, double Ys, Vec2* Svec, double Ye, Vec2* Evec,
                             int first, int last, double Eps, double Mindist) {
  if (!table || !table->Para || !table->Plower || !table->Pupper || !table->Pout || !table->InsertedFlags ||
      table->Count < 2 || table->Count > table->MaxCount || first < 0 || last <= first || last >= table->Count)
    return 0;
  const int n = table->Count;
  if (!finite(table->Para, n) || !finite(table->Plower, n) || !finite(table->Pupper, n) || !std::isfinite(Ys) ||
      !std::isfinite(Ye) || !std::isfinite(Eps) || !std::isfinite(Mindist) || !std::isfinite(table->Eps) ||
      !finiteVec(Svec) || !finiteVec(Evec))
    return 0;
  return splineMethod(table, Ys, Svec, Ye, Evec, first, last, Eps, Mindist);
}
