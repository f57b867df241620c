#include "geometry/nurbs.h"

#include <cmath>

#include "datafiles/kbx_surface.h"
#include "geometry/seg2.h"
#include "framework/messages.h"

namespace {

constexpr int kWorkSize = kNurbsOrderLimit;  // values per scratch array
constexpr double kParamEps = 1e-8;           // clamp margin, span slack, repeated knot
constexpr double kWeightEps = 1e-5;          // vanishing weight inside the rational de Boor
constexpr double kFactorEps = 1e-6;          // knot gap, weight and normal length giving 0

// Slots of the scratch arrays: the coordinates and the weight (or w).
enum { kX = 0, kY = 1, kZ = 2, kW = 3 };

// One parameter direction at the evaluation point: knots, control point count,
// degree, the wrapped parameter and its knot span.
struct NurbsDir {
  const double* t;
  int n;
  int p;
  double x;
  int s;
};

// Scratch of one evaluation, on the caller's stack. The de Boor routines work
// in place on slot arrays: slot m holds the value of index s - m, so the
// result of a pass is slot 0. All coordinates of a pass share the knot ratios
// of one level, so they are evaluated together.
struct NurbsEvalWork {
  double ctrl[4][kWorkSize];  // control values of the current row or column
  double line[4][kWorkSize];  // row (column) results along the second direction
  double diff[4][kWorkSize];  // derivative differences (homogeneous when rational)
};

void trace(const char* text) { msgTraceValue(kMsgLevelTrace, text, 0.0); }

// Knot ratio of index i at level r, 0 for a repeated knot and for an index
// outside the knot vector.
double get_alpha2(const double* t, int n, int p, double x, int i, int r) {
  if (i < 0) {
    trace("*** F1 : get_alpha2");
    return 0.0;
  }
  if (i + p + 1 < r) {
    trace("*** F2 : get_alpha2");
    return 0.0;
  }
  if (i > n + p) {
    trace("*** F3 : get_alpha2");
    return 0.0;
  }
  int upper = i + p + 1 - r;
  if (i - r + 1 > n) upper = n + p - 1;
  double gap = t[upper] - t[i];
  if (std::fabs(gap) < kParamEps) return 0.0;
  return (x - t[i]) / gap;
}

// De Boor in place on the p + 1 slots of the first Dims arrays of q, for the
// span s of degree p over the knots t (n control points).
template <int Dims>
void nurbsDeBoor(double (*q)[kWorkSize], const double* t, int n, int p, double x, int s) {
  for (int r = 1; r <= p; ++r) {
    double prev[Dims];
    for (int c = 0; c < Dims; ++c) prev[c] = q[c][p - r + 1];
    for (int m = p - r; m >= 0; --m) {
      double a = get_alpha2(t, n, p, x, s - m, r);
      for (int c = 0; c < Dims; ++c) {
        double cur = q[c][m];
        q[c][m] = (1.0 - a) * prev[c] + a * cur;
        prev[c] = cur;
      }
    }
  }
}

// Rational de Boor: the coordinates x, y, z of q with the weights in q[kW]
// (consumed: slot 0 ends as the weight of the result).
void nurbsDeBoorRational(double (*q)[kWorkSize], const double* t, int n, int p, double x, int s) {
  double* w = q[kW];
  for (int r = 1; r <= p; ++r) {
    double prevW = w[p - r + 1];
    double prev[3] = {q[kX][p - r + 1], q[kY][p - r + 1], q[kZ][p - r + 1]};
    for (int m = p - r; m >= 0; --m) {
      double a = get_alpha2(t, n, p, x, s - m, r);
      double curW = w[m];
      double newW = (1.0 - a) * prevW + a * curW;
      bool vanishing = std::fabs(newW) < kWeightEps;
      if (vanishing) trace("De Boor Gewicht null!");
      for (int c = 0; c < 3; ++c) {
        double cur = q[c][m];
        q[c][m] = vanishing ? 0.0 : (a * curW * cur + (1.0 - a) * prevW * prev[c]) / newW;
        prev[c] = cur;
      }
      w[m] = newW;
      prevW = curW;
    }
  }
}

// The p + 1 loaded control values of q evaluated along direction d: the point
// in q[kX..kZ][0] and, for a rational surface, its weight in q[kW][0].
void nurbsEvalAlong(double (*q)[kWorkSize], bool rational, const NurbsDir& d) {
  if (rational)
    nurbsDeBoorRational(q, d.t, d.n, d.p, d.x, d.s);
  else
    nurbsDeBoor<3>(q, d.t, d.n, d.p, d.x, d.s);
}

bool nurbsRational(const NurbsSurf* surf) { return surf->u_rational != 0 || surf->v_rational != 0; }

bool nurbsDirUsable(int order, int num, const double* knots, int periodic) {
  if (order >= kNurbsOrderLimit || order < 1 || num < order || !knots) return false;
  // The range [t[0], t[n]] must be finite and not reversed (the reader refuses
  // any decreasing knot; this is the part of it that the wrap and the
  // normalised parameters rely on).
  if (!std::isfinite(knots[0]) || !std::isfinite(knots[num]) || knots[num] < knots[0]) return false;
  // A periodic direction needs a positive period.
  return !periodic || knots[num] > 0.0;
}

// Whether the surface can be evaluated: orders below 50 and within the
// control point counts, every array present.
bool nurbsUsable(const NurbsSurf* surf) {
  if (!surf) return false;
  if (surf->u_order >= kNurbsOrderLimit || surf->v_order >= kNurbsOrderLimit) return false;
  if (!nurbsDirUsable(surf->u_order, surf->u_num, surf->u_knots, surf->u_periodic)) return false;
  if (!nurbsDirUsable(surf->v_order, surf->v_num, surf->v_knots, surf->v_periodic)) return false;
  if (!surf->points || (nurbsRational(surf) && !surf->weights)) return false;
  return true;
}

// Knot interval that the normalised parameters 0..1 span.
void nurbsKnotRange(const double* t, int n, int periodic, double* low, double* length) {
  *low = periodic ? 0.0 : t[0];
  *length = t[n] - *low;
}

double nurbsNormToKnot(const double* t, int n, int periodic, double x) {
  double low, length;
  nurbsKnotRange(t, n, periodic, &low, &length);
  return low + x * length;
}

// Clamp into the open range of a clamped direction, or wrap a periodic one.
double nurbsWrapOne(const double* t, int n, int periodic, double x) {
  if (!periodic) {
    if (t[0] >= x) x = t[0] + kParamEps;
    if (t[n] <= x) x = t[n] - kParamEps;
    return x;
  }
  double period = t[n];
  // Below the first knot: moved up by as many whole periods as bring it to
  // t[0] or above, in one step (a loop adding the period would never end when
  // the period is lost in the magnitude of t[0]).
  if (x < t[0]) {
    double behind = std::fmod(t[0] - x, period);
    x = behind > 0.0 ? t[0] + (period - behind) : t[0];
  }
  return std::fmod(x, period);
}

void nurbsWrapParams(const NurbsSurf* surf, double* u, double* v) {
  *u = nurbsWrapOne(surf->u_knots, surf->u_num, surf->u_periodic, *u);
  *v = nurbsWrapOne(surf->v_knots, surf->v_num, surf->v_periodic, *v);
}

// Span of the point evaluation: the first knot above x from index k on.
int nurbsSpanPoint(const double* t, int n, int k, double x) {
  int p = k - 1;
  int i = n + k;
  for (int j = k; j <= n + p; ++j) {
    if (x < t[j]) {
      i = j;
      break;
    }
  }
  // A parameter that rounds onto the end of the range keeps the last span,
  // so the rows of the span stay inside the net.
  return i - 1 > n - 1 ? n - 1 : i - 1;
}

// Span of the derivative evaluation: a parameter within 1e-8 below an
// interior knot takes the next span.
int nurbsSpanDeriv(const double* t, int n, int k, double x) {
  int i = k > n - 1 ? k : n;
  for (int j = k; j <= n - 1; ++j) {
    if (x + kParamEps < t[j]) {
      i = j;
      break;
    }
  }
  return i - 1;
}

NurbsDir nurbsDirU(const NurbsSurf* surf, double u) { return {surf->u_knots, surf->u_num, surf->u_order - 1, u, 0}; }
NurbsDir nurbsDirV(const NurbsSurf* surf, double v) { return {surf->v_knots, surf->v_num, surf->v_order - 1, v, 0}; }

void nurbsWorkEvalPoint(NurbsEvalWork* work, const NurbsSurf* surf, double u, double v, Vec3* point) {
  nurbsWrapParams(surf, &u, &v);
  NurbsDir du = nurbsDirU(surf, u);
  NurbsDir dv = nurbsDirV(surf, v);
  du.s = nurbsSpanPoint(du.t, du.n, du.p + 1, u);
  dv.s = nurbsSpanPoint(dv.t, dv.n, dv.p + 1, v);
  const bool rational = nurbsRational(surf);
  const int dims = rational ? 4 : 3;
  for (int m = 0; m <= du.p; ++m) {
    int i = du.s - m;
    const Vec3* row = surf->points[i];
    for (int k = 0; k <= dv.p; ++k) {
      int j = dv.s - k;
      work->ctrl[kX][k] = row[j].x;
      work->ctrl[kY][k] = row[j].y;
      work->ctrl[kZ][k] = row[j].z;
      if (rational) work->ctrl[kW][k] = surf->weights[i][j];
    }
    nurbsEvalAlong(work->ctrl, rational, dv);
    for (int c = 0; c < dims; ++c) work->line[c][m] = work->ctrl[c][0];
  }
  nurbsEvalAlong(work->line, rational, du);
  *point = {work->line[kX][0], work->line[kY][0], work->line[kZ][0]};
}

// First partial derivative along dd (u when Columns is false, v when true);
// the lines of the span (rows, or columns) are evaluated along dl first. Only
// the u derivative traces its weight handling.
template <bool Columns>
Vec3 nurbsWorkDeriv(NurbsEvalWork* work, const NurbsSurf* surf, const NurbsDir& dd, const NurbsDir& dl) {
  const bool rational = nurbsRational(surf);
  const int dims = rational ? 4 : 3;
  const bool traced = !Columns;
  const char* lineRange = Columns ? "V : Indexbereich verletzt" : "U : Indexbereich verletzt";
  const char* posRange = Columns ? "U : Indexbereich verletzt" : "V : Indexbereich verletzt";
  for (int m = 0; m <= dd.p; ++m) {
    int line = dd.s - m;
    if (line < 0 || line >= dd.n) {
      trace(lineRange);
      for (int c = 0; c < 4; ++c) work->line[c][m] = 0.0;
      continue;
    }
    for (int k = 0; k <= dl.p; ++k) {
      int pos = dl.s - k;
      if (pos < 0 || pos >= dl.n) {
        trace(posRange);
        for (int c = 0; c < 4; ++c) work->ctrl[c][k] = 0.0;
        continue;
      }
      int i = Columns ? pos : line;
      int j = Columns ? line : pos;
      const Vec3& pt = surf->points[i][j];
      work->ctrl[kX][k] = pt.x;
      work->ctrl[kY][k] = pt.y;
      work->ctrl[kZ][k] = pt.z;
      if (rational) work->ctrl[kW][k] = surf->weights[i][j];
    }
    nurbsEvalAlong(work->ctrl, rational, dl);
    for (int c = 0; c < dims; ++c) work->line[c][m] = work->ctrl[c][0];
  }

  const int p = dd.p;
  if (p == 0) return {0.0, 0.0, 0.0};
  const double* t = dd.t;
  const int s = dd.s;
  double(*h)[kWorkSize] = work->line;
  double(*d)[kWorkSize] = work->diff;
  if (rational) {
    // Homogeneous line values (w x, w y, w z, w).
    for (int m = 0; m <= p; ++m)
      for (int c = 0; c < 3; ++c) h[c][m] = h[kW][m] * h[c][m];
  }
  // Differences of neighbouring line values over their knot gaps; D[j] sits in
  // slot p - j of the degree p - 1 pass.
  for (int j = 1; j <= p; ++j) {
    double gap = t[s + j] - t[s - p + j];
    double f = gap < kFactorEps ? 0.0 : 1.0 / gap;
    if (rational && traced) {
      if (gap < kFactorEps) trace("W : gewicht null");
      msgTraceValue(kMsgLevelTrace, "W : gewicht : %lf", f);
    }
    int slot = p - j;
    for (int c = 0; c < dims; ++c) d[c][slot] = (h[c][slot] - h[c][slot + 1]) * f;
  }
  const double degree = static_cast<double>(p);
  if (!rational) {
    nurbsDeBoor<3>(d, t, dd.n, p - 1, dd.x, s);
    return {degree * d[kX][0], degree * d[kY][0], degree * d[kZ][0]};
  }
  nurbsDeBoor<4>(h, t, dd.n, p, dd.x, s);
  nurbsDeBoor<4>(d, t, dd.n, p - 1, dd.x, s);
  double a[4], ad[4];
  for (int c = 0; c < 4; ++c) {
    a[c] = h[c][0];
    ad[c] = degree * d[c][0];
  }
  double w = a[kW];
  double g;
  if (std::fabs(w) < kFactorEps) {
    if (traced) trace("W : gewicht null");
    g = 0.0;
  } else {
    g = 1.0 / w;
  }
  if (traced) msgTraceValue(kMsgLevelTrace, "W : gewicht : %lf", g);
  return {(ad[kX] - ad[kW] * g * a[kX]) * g, (ad[kY] - ad[kW] * g * a[kY]) * g, (ad[kZ] - ad[kW] * g * a[kZ]) * g};
}

// Derivatives in knot parameters, and the unit normal from them.
void nurbsWorkEvalDerivs(NurbsEvalWork* work, const NurbsSurf* surf, double u, double v, bool wantU, bool wantV,
                         Vec3* su, Vec3* sv) {
  nurbsWrapParams(surf, &u, &v);
  NurbsDir du = nurbsDirU(surf, u);
  NurbsDir dv = nurbsDirV(surf, v);
  du.s = nurbsSpanDeriv(du.t, du.n, du.p + 1, u);
  dv.s = nurbsSpanDeriv(dv.t, dv.n, dv.p + 1, v);
  if (wantU) *su = nurbsWorkDeriv<false>(work, surf, du, dv);
  if (wantV) *sv = nurbsWorkDeriv<true>(work, surf, dv, du);
}

}  // namespace

int nurbsEvalPoint(const NurbsSurf* surf, double u, double v, Vec3* point) {
  if (!nurbsUsable(surf) || !point || !std::isfinite(u) || !std::isfinite(v)) return -1;
  u = nurbsNormToKnot(surf->u_knots, surf->u_num, surf->u_periodic, u);
  v = nurbsNormToKnot(surf->v_knots, surf->v_num, surf->v_periodic, v);
  NurbsEvalWork work;
  nurbsWorkEvalPoint(&work, surf, u, v, point);
  return 1;
}

int nurbsEvalDerivs(const NurbsSurf* surf, double u, double v, Vec3* du, Vec3* dv, Vec3* normal) {
  if (!nurbsUsable(surf) || !std::isfinite(u) || !std::isfinite(v)) return -1;
  double lowU, lengthU, lowV, lengthV;
  nurbsKnotRange(surf->u_knots, surf->u_num, surf->u_periodic, &lowU, &lengthU);
  nurbsKnotRange(surf->v_knots, surf->v_num, surf->v_periodic, &lowV, &lengthV);
  const bool wantU = du || normal;
  const bool wantV = dv || normal;
  Vec3 su = {0.0, 0.0, 0.0}, sv = {0.0, 0.0, 0.0};
  NurbsEvalWork work;
  nurbsWorkEvalDerivs(&work, surf, lowU + u * lengthU, lowV + v * lengthV, wantU, wantV, &su, &sv);
  if (normal) {
    Vec3 n = {su.y * sv.z - su.z * sv.y, su.z * sv.x - su.x * sv.z, su.x * sv.y - su.y * sv.x};
    double len = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    if (len < kFactorEps)
      *normal = {0.0, 0.0, 0.0};
    else
      *normal = {n.x / len, n.y / len, n.z / len};
  }
  // Chain rule of the normalised parameters.
  if (du) *du = {su.x * lengthU, su.y * lengthU, su.z * lengthU};
  if (dv) *dv = {sv.x * lengthV, sv.y * lengthV, sv.z * lengthV};
  return 1;
}

int nurbsTrimContains(double u, double v, const KbxSurface* surface) {
  if (!surface || surface->trimLoopCount != 1 || !surface->trimLoops) return 0;
  const KbxTrimLoop& loop = surface->trimLoops[0];
  if (loop.count < 3 || !loop.points) return 0;
  // The loop lies in the knot parameters of the surface.
  const NurbsSurf& surf = surface->surf;
  if (surf.u_knots && surf.u_num > 0) u = nurbsNormToKnot(surf.u_knots, surf.u_num, surf.u_periodic, u);
  if (surf.v_knots && surf.v_num > 0) v = nurbsNormToKnot(surf.v_knots, surf.v_num, surf.v_periodic, v);
  // Crossings along the ray from (u, v) towards +u.
  const Vec2* pts = loop.points;
  return polygonCrossingsContains(loop.count, [pts](int k) { return pts[k]; }, u, v);
}
