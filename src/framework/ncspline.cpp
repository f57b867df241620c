/*
 * Collects points in a growable buffer and, on a flush, lays one cubic spline through them and
 * prints it as literal NC lines. A flush passes the point array to splineThroughPoints; the
 * D_SPLINE path then samples each piece, fits curve parameter against arc length and writes both
 * sets of coefficients, while the POLY path writes the pieces directly. The temporary spline and
 * length table are released before a flush returns, but the buffer keeps its points and count, so
 * emptying or freeing it is left to the caller. ncSplineResetRun registers these functions with
 * the NC layer through one static table.
 */
#include "framework/ncspline.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/textio.h"

namespace {

constexpr int kGrowPoints = 1000;

void literal(const char* format, double a, double b, double c, double d) {
  ncOutLiteral(textFormatString(format, a, b, c, d).c_str());
}

void writeCoeffs(const double* c) { literal("%.4lf %.4lf %.4lf %.4lf", c[0], c[1], c[2], c[3]); }

// Both writers read exactly four coefficients per axis, so a piece of another order has to be
// refused before its arrays are indexed.
bool cubic(const SplinePiece& p) {
  if (p.order == 4) return true;
  msgTraceInt(9, "Spline ist nicht kubisch : %d", p.order);
  return false;
}

}  // namespace

NcSplineBuffer* ncSplineBufferCreate(int capacity) {
  // At least one point is allocated, so a request of zero or less still yields a usable buffer
  // that grows on the second append.
  if (capacity < 1) capacity = 1;
  auto* b = static_cast<NcSplineBuffer*>(memAllocZero(sizeof(NcSplineBuffer)));
  if (!b) return nullptr;
  b->points = static_cast<Vec3*>(memAllocZero(sizeof(Vec3) * (size_t)capacity));
  if (!b->points) {
    memFree(b);
    return nullptr;
  }
  b->capacity = capacity;
  return b;
}

int ncSplineBufferAppend(NcSplineBuffer* b, const Vec3& point) {
  // The range test on count protects the indexed store below, since count is used directly as the
  // write position.
  if (!b || !b->points || b->count < 0 || b->count > b->capacity) return -1;
  if (b->count == b->capacity) {
    // Compared before adding, because capacity + kGrowPoints could otherwise overflow a signed
    // int.
    if (b->capacity > INT32_MAX - kGrowPoints) return -1;
    int grown = b->capacity + kGrowPoints;
    // The result goes into a local first, so b->points is not overwritten with null when no larger
    // block is available.
    auto* p = static_cast<Vec3*>(memRealloc(b->points, sizeof(Vec3) * (size_t)grown));
    if (!p) return -1;
    b->points = p;
    b->capacity = grown;
  }
  b->points[b->count++] = point;
  return 1;
}

void ncSplineBufferFree(NcSplineBuffer* b) {
  if (!b) return;
  memFree(b->points);
  memFree(b);
}

int ncSplineSampleLengths(const SplinePiece* piece, double params[kNcSplineSamples],
                          double lengths[kNcSplineSamples]) {
  if (!piece || !params || !lengths) return -1;
  Vec3 prev{0, 0, 0};
  for (int j = 0; j < kNcSplineSamples; ++j) {
    // With 21 samples the step is 1/20, giving 0, 0.05, ... and exactly 1 at the end of the piece.
    params[j] = (double)j / (kNcSplineSamples - 1);
    Vec3 p;
    splinePieceEval(piece, params[j], &p);
    // Straight chords between neighbouring samples are added up. The first sample has no
    // predecessor, so the dummy value in prev must not enter the sum.
    lengths[j] = j == 0 ? 0.0 : lengths[j - 1] + splinePointDistance(p, prev);
    prev = p;
  }
  return 0;
}

// Finds s = b1 u + b2 u^2 + b3 u^3 from samples of length and parameter. The least-squares
// equations for b2 and b3 are kept, and the one for b1 gives way to the end condition b1 + b2 + b3
// = 1. L must be cumulative and start at 0, and out is filled only on success.
int ncSplineFitLength(int count, const double* L, const double* s, NcSplineLengthPiece* out) {
  if (count < 2 || !L || !s || !out) return -1;
  const double sl = L[count - 1];
  msgTraceValue(3, "* sl = %lf", sl);
  // A piece without length has no fit: a failure, never coefficients the
  // solver left half done.
  if (!(sl > 0.0) || !std::isfinite(sl)) return -1;
  // The system is solved in the length relative to the piece's, u = L / sl,
  // where its entries are of order one whatever the piece's size; the
  // coefficients of L are then b_k / sl^k. (In L itself the entries of a
  // short piece fall below the solver's pivot limit.)
  double sums[5] = {0, 0, 0, 0, 0};  // S_2 .. S_6
  double b2 = 0.0, b3 = 0.0;
  // Sample 0 is skipped because its length is 0 and it would add nothing to the sums.
  for (int j = 1; j < count; ++j) {
    const double u = L[j] / sl;
    const double u2 = u * u;
    // pw runs through u^2 to u^6, one power for each entry of sums.
    double pw = u2;
    for (int k = 0; k < 5; ++k, pw *= u) sums[k] += pw;
    b2 += s[j] * u2;
    b3 += s[j] * u2 * u;
  }
  double m[9];
  if (splineMatrixCopy(sums, 5, m, 3) != 0) return -1;
  m[0] = m[1] = m[2] = 1.0;  // the piece ends at s = 1 exactly
  double rhs[3] = {1.0, b2, b3};
  if (splineSolveDense(m, 3, rhs, 1) != 0) return -1;
  // Undoes the scaling by sl. For a piece of length 2 with uniform speed, b = (1, 0, 0) becomes a
  // = (0.5, 0, 0), and s(2) is 1 again.
  const double a[3] = {rhs[0] / sl, rhs[1] / (sl * sl), rhs[2] / (sl * sl * sl)};
  for (double v : a)
    if (!std::isfinite(v)) return -1;
  // The array belongs to the length piece from here on and is released by ncSplineLengthsFree.
  double* c = static_cast<double*>(memAllocZero(4 * sizeof(double)));
  if (!c) return -1;
  c[0] = 0.0;
  c[1] = a[0];
  c[2] = a[1];
  c[3] = a[2];
  out->order = 4;
  out->coeffs = c;
  out->start = 0.0;
  out->end = sl;
  return 0;
}

double ncSplineLengthEval(const NcSplineLengthPiece* piece, double length) {
  if (!piece || !piece->coeffs || piece->order < 1) return 0.0;
  double v = 0.0;
  // Horner's scheme from the highest power down. Coefficients (0, 0.5, 0, 0) at length 2 give 1.
  for (int k = piece->order - 1; k >= 0; --k) v = v * length + piece->coeffs[k];
  return v;
}

void ncSplineLengthsFree(NcSplineLengths* t) {
  if (!t) return;
  if (t->pieces)
    for (int i = 0; i < t->count; ++i) memFree(t->pieces[i].coeffs);
  memFree(t->pieces);
  memFree(t->breaks);
  memFree(t);
}

NcSplineLengths* ncSplineLengthsFit(const Spline* spline) {
  if (!spline || spline->count <= 0 || !spline->pieces) return nullptr;
  auto* t = static_cast<NcSplineLengths*>(memAllocZero(sizeof(NcSplineLengths)));
  if (!t) return nullptr;
  // Set before the arrays are allocated, because ncSplineLengthsFree takes its loop bound from it
  // on the failure paths too.
  t->count = spline->count;
  t->breaks = static_cast<double*>(memAllocZero(sizeof(double) * (size_t)(spline->count + 1)));
  t->pieces = static_cast<NcSplineLengthPiece*>(memAllocZero(sizeof(NcSplineLengthPiece) * (size_t)spline->count));
  if (!t->breaks || !t->pieces) {
    ncSplineLengthsFree(t);
    return nullptr;
  }
  for (int i = 0; i <= spline->count; ++i) t->breaks[i] = i;
  for (int i = 0; i < spline->count; ++i) {
    double s[kNcSplineSamples], L[kNcSplineSamples];
    if (ncSplineSampleLengths(&spline->pieces[i], s, L) != 0 ||
        ncSplineFitLength(kNcSplineSamples, L, s, &t->pieces[i]) != 0) {
      ncSplineLengthsFree(t);
      return nullptr;
    }
  }
  return t;
}

// Each piece i takes two numbered blocks: 2i holds the axis polynomials, the length polynomial and
// the feed, and 2i + 1 holds the constant vector (0, 0, 1). Piece 1 therefore owns blocks 2 and 3.
int ncSplineWriteDSpline(const Spline* spline, const NcSplineLengths* table, double feed) {
  if (!spline || !table || table->count != spline->count) return 0;
  for (int i = 0; i < spline->count; ++i) ncOutLiteral(textFormatString("#D_SPLINE[%d,%d]", 2 * i, 2 * i + 1).c_str());
  ncOutLiteral("(------ DATA -----)");
  // Coefficients stand lowest power first, so {1, 0, 0, 0} is the constant 1.
  static const double zero[4] = {0, 0, 0, 0}, up[4] = {1, 0, 0, 0};
  for (int i = 0; i < spline->count; ++i) {
    const SplinePiece& p = spline->pieces[i];
    if (!cubic(p)) return 0;
    const NcSplineLengthPiece& l = table->pieces[i];
    ncOutLiteral(textFormatString("%d", 2 * i).c_str());
    ncOutLiteral(textFormatString("t%.4lf", 0.0).c_str());
    writeCoeffs(p.x);
    writeCoeffs(p.y);
    writeCoeffs(p.z);
    ncOutLiteral(textFormatString("t%.4lf", 1.0).c_str());
    ncOutLiteral(textFormatString("%.4lf", l.end).c_str());
    writeCoeffs(l.coeffs);
    ncOutLiteral(textFormatString("F%.4lf", feed).c_str());
    ncOutLiteral(textFormatString("%d", 2 * i + 1).c_str());
    writeCoeffs(zero);
    writeCoeffs(zero);
    writeCoeffs(up);
  }
  return 1;
}

int ncSplineWritePoly(const Spline* spline) {
  if (!spline || !spline->pieces) return 0;
  for (int i = 0; i < spline->count; ++i) {
    const SplinePiece& p = spline->pieces[i];
    if (!cubic(p)) return 0;
    std::string line;
    if (i == 0) {
      // A polynomial starts where the previous move ended, so the machine is first brought to the
      // start point, which is the constant term of each axis.
      ncOutLiteral(textFormatString("G1 X%.3lf Y%.3lf Z%.3lf", p.x[0], p.y[0], p.z[0]).c_str());
      line = "POLY ";
    }
    // PO takes the end value and the quadratic and cubic coefficients. The end value at parameter
    // 1 is the sum of all four, and the linear term follows from start, end and the other two.
    // Coefficients 1, 2, 3, 4 give (10, 3, 4).
    for (const auto& [axis, c] : {std::pair<char, const double*>{'X', p.x}, {'Y', p.y}, {'Z', p.z}})
      line += textFormatString("PO[%c]=(%7.4lf,%7.4lf,%7.4lf)", axis, c[0] + c[1] + c[2] + c[3], c[2], c[3]);
    ncOutLiteral(line.c_str());
  }
  return 1;
}

int ncSplineFlushDSpline(NcSplineBuffer* b, double feed) {
  if (!b || !b->points) return -1;
  Spline* spline = splineThroughPoints(b->points, b->count, SPLINE_PARAM_CHORD);
  if (!spline) return 0;
  NcSplineLengths* table = ncSplineLengthsFit(spline);
  // Without a table nothing is written and the result is 0; ncSplineLengthsFree accepts the null
  // table afterwards.
  int written = table ? ncSplineWriteDSpline(spline, table, feed) : 0;
  ncSplineLengthsFree(table);
  splineFree(spline);
  return written;
}

// The POLY text carries no feed; the parameter is there to match the signature of
// ncSplineFlushDSpline.
int ncSplineFlushPoly(NcSplineBuffer* b, double) {
  if (!b || !b->points) return -1;
  Spline* spline = splineThroughPoints(b->points, b->count, SPLINE_PARAM_CHORD);
  if (!spline) return 0;
  int written = ncSplineWritePoly(spline);
  splineFree(spline);
  return written;
}

const NcSplineWriter* ncSplineWriter() {
  // Static, so the pointer given to the NC layer stays valid for the whole process.
  static const NcSplineWriter writer = {ncSplineBufferCreate, ncSplineBufferAppend, ncSplineBufferFree,
                                        ncSplineFlushDSpline, ncSplineFlushPoly};
  return &writer;
}

void ncSplineResetRun() { ncOutSetSplineWriter(ncSplineWriter()); }
