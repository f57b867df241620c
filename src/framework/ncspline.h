// The spline output of the NC layer: the point buffer of the buffered feed
// moves and the two flushes that replace its points by a cubic spline written
// as literal NC text, "#D_SPLINE" blocks with an arc-length table or POLY
// blocks. A flush that cannot write a spline (too few distinct points, no
// memory, a length fit that has no solution) writes nothing and returns 0, so
// the caller sends the points as plain moves instead.
#pragma once

#include <cstdint>

#include "framework/ncout.h"
#include "geometry/spline.h"

// One piece of the arc-length table: s(L) = a1 L + a2 L^2 + a3 L^3 on
// [start, end] of the arc length.
struct NcSplineLengthPiece {
  int16_t order;   // 4
  double* coeffs;  // 0, a1, a2, a3
  double start;    // 0
  double end;      // the piece's arc length
};

struct NcSplineLengths {
  int16_t count;
  double* breaks;  // 0, 1, ..., count
  NcSplineLengthPiece* pieces;
};

constexpr int kNcSplineSamples = 21;

NcSplineBuffer* ncSplineBufferCreate(int capacity);
// 1, or -1 for a missing buffer or when it cannot grow (by 1000 points).
int ncSplineBufferAppend(NcSplineBuffer* buffer, const Vec3& point);
void ncSplineBufferFree(NcSplineBuffer* buffer);
// 1 written; 0 nothing written; -1 for a missing buffer or point array.
int ncSplineFlushDSpline(NcSplineBuffer* buffer, double feed);
int ncSplineFlushPoly(NcSplineBuffer* buffer, double feed);

// The arc-length table of a spline; null when a piece cannot be fitted.
NcSplineLengths* ncSplineLengthsFit(const Spline* spline);
void ncSplineLengthsFree(NcSplineLengths* table);
// 1 when every piece was written; 0 when a piece that is not cubic stopped it.
int ncSplineWriteDSpline(const Spline* spline, const NcSplineLengths* table, double feed);
int ncSplineWritePoly(const Spline* spline);
// The 21 samples of a piece (parameters j / 20, cumulative chord lengths): 0, -1.
int ncSplineSampleLengths(const SplinePiece* piece, double params[kNcSplineSamples],
                          double lengths[kNcSplineSamples]);
// The cubic of a piece by the end condition and the least-squares equations:
// 0; -1 when memory fails or the system has no finite solution.
int ncSplineFitLength(int count, const double* lengths, const double* params, NcSplineLengthPiece* out);
double ncSplineLengthEval(const NcSplineLengthPiece* piece, double length);

// The writer that the NC layer's spline mode uses.
const NcSplineWriter* ncSplineWriter();
// Run start: the NC layer gets this writer.
void ncSplineResetRun();
