// Guide curves: 2D polylines with a parameter per vertex (the cumulative plan
// chord length), optional z values, a name and a kind letter. The surface path
// calculators drop the tool along them, contour files and link curves arrive
// as them, and boundaries clip them into parameter intervals (guide_clip.h).
//
// Every operation works on its arguments only (reentrant); evaluation keeps no
// cursor and allocates nothing, so parallel loops may evaluate a curve that
// nobody writes meanwhile.
#pragma once

#include <cstdint>

#include "geometry/seg2.h"
#include "geometry/vec.h"

struct ClipBoundary;
struct MacroPath;

// Kind letters. Every creator of this module makes kind 'p'; the list free
// knows the extension records of 'n', 'r' and 'f', and the box strip gives 'x'
// and 'y' one single box.
enum GuideCurveKind : char {
  kGuidePolyline = 'p',
  kGuideNested = 'n',
  kGuideKindR = 'r',
  kGuideKindF = 'f',
  kGuideKindX = 'x',
  kGuideKindY = 'y',
};

constexpr int kGuideNameSize = 260;

struct GuideCurve {
  double tStart;        // parameter of the first vertex (0 at creation)
  double tEnd;          // parameter of the last vertex (the plan length at creation)
  double surfaceLevel;  // contour files: the "surface" value, else 0
  double bottomLevel;   // contour files: "surface" minus "depth", else 0
  int32_t count;        // vertices
  char name[kGuideNameSize];
  double reserved[4];   // 0; not read
  Vec2* points;
  double* params;       // non-decreasing; always owned by the curve
  double* zValues;      // null, or owned by the curve
  int32_t ownsPoints;   // 1: `points` is freed with the curve
  char kind;            // GuideCurveKind
  int16_t reservedShort[2];
  void* extension;      // kind-specific record; null for kind 'p'
  GuideCurve* next;
};

// Extension record of the kinds 'n', 'r' and 'f': a block of pointer words of
// which the list free reads the curve lists below.
constexpr int kGuideExtensionWords = 10;
struct GuideCurveExtension {
  void* word[kGuideExtensionWords];
};
constexpr int kGuideNestedListWord = 2;                  // kind 'n': a curve list with a nested extension first
constexpr int kGuideKindRListWords[2] = {8, 9};          // kind 'r'
constexpr int kGuideKindFListWords[2] = {4, 5};          // kind 'f'

// The nested-curve extension of the first curve of a kind 'n' list: an index
// array and one entry per nested curve.
struct GuideNestedEntry {
  int32_t count;
  Vec2* points;
  double* params;
};
struct GuideNestedExtension {
  int32_t count;
  int32_t* indices;
  GuideNestedEntry* entries;
};
// Frees the index array, each entry's points and parameters, the entry array
// and the record (null accepted).
void guideCurveFreeNested(GuideNestedExtension* extension);

// Boxes of a strip: min x, min y, max x, max y.
struct GuideBox {
  double minX, minY, maxX, maxY;
};
struct GuideBoxStrip {
  int32_t count;
  GuideBox* boxes;  // owned
};

// The most boxes a strip may hold; a finer step makes the strip fail.
constexpr int32_t kGuideBoxStripMax = 1 << 22;

// New curve over `points` (taken, not copied: ownsPoints 0) with plan arc
// length parameters from 0; no z values, empty name. Null when an allocation
// fails, for a negative count or null points with a positive count.
GuideCurve* guideCurveCreate(Vec2* points, int count, char kind);
// Two-point curve with z values, owning both arrays; null on failure.
GuideCurve* guideCurveFromTwoPoints(const Vec3& a, const Vec3& b);
// Curve over a macro's points (XY points, z values), owning both arrays: an
// approach (type 1) last to first, a retract first to last. Null on failure or
// for a macro without points.
GuideCurve* guideCurveFromPath(const MacroPath* macro);

// Point (and z when the curve has z values) at parameter t, linear within a
// segment. Index of the segment's start vertex, or -1 for a null or empty
// curve or t outside [tStart - 1e-5, tEnd + 1e-5] (or past the last vertex's
// parameter by 1e-5).
int guideCurveEval(const GuideCurve* curve, double t, Vec2* out, double* z);
// As guideCurveEval with z in the third coordinate; -1 also without z values.
int guideCurveEvalPoint(const GuideCurve* curve, double t, Vec3* out);
// Unit plan direction at t (clamped into the range): 1, or -1 for fewer than
// two vertices, a range below 1e-5 or a direction that cannot be formed.
int guideCurveTangent(const GuideCurve* curve, double t, Vec2* out);
// Length in space: the plan chords, with z values the 3D chords.
double guideCurveLength(const GuideCurve* curve);
// New array of max(capacity, count) segments, segment i from vertex i to i + 1;
// *segmentCount = count - 1. The slot after the last segment starts at the last
// vertex. Null for a null curve, a curve without vertices or no memory.
Segment2* guideCurveToSegments(const GuideCurve* curve, int capacity, int* segmentCount);
// Reverses vertices and z values in place; the parameters become tStart + tEnd
// - t in reverse order, so they stay non-decreasing.
void guideCurveReverse(GuideCurve* curve);

// Boxes around the windows of `step` along the curve (over the boundary's clip
// intervals when it holds some), widened by the margin. Null for fewer than two
// vertices, a failed evaluation, a non-finite range, step or margin, more than
// kGuideBoxStripMax boxes, or no memory.
GuideBoxStrip* guideBoxStrip(const GuideCurve* curve, double margin, const ClipBoundary* boundary, double step);
void guideBoxStripFree(GuideBoxStrip* strip);

// Frees every curve of the list from `curve` on, with what each owns.
void guideCurveListFree(GuideCurve* curve);
