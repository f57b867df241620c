/*
 * Builds, evaluates, measures, reverses, boxes and frees polylines whose parameter is the
 * cumulative plan chord length. guideCurveCreate derives the parameters; the two-point and macro
 * constructors reach it through createOwning, which also hands over their arrays. guideCurveEval
 * finds the segment for a parameter and returns its start vertex, and the tangent and the box
 * strip build on that index as well as on the point. guideCurveListFree releases curves, with
 * ownsPoints deciding whether the points go too.
 */
#include "geometry/guide_curve.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "framework/mem.h"
#include "geometry/guide_clip.h"
#include "macros/macro_path.h"

namespace {

// A count of zero still asks for one element, so a null result means failure, not an empty array.
// No constructors run.
template <class T>
T* allocArray(int count) {
  return static_cast<T*>(memAllocZero(sizeof(T) * static_cast<size_t>(count > 0 ? count : 1)));
}

// Curve with its own point and z arrays (both taken over); on failure both are
// freed.
GuideCurve* createOwning(Vec2* points, double* z, int count) {
  // guideCurveCreate leaves the points with its caller when it fails, so both arrays are still
  // this function's to free. Either may already be null after a partial allocation.
  GuideCurve* curve = points && z ? guideCurveCreate(points, count, kGuidePolyline) : nullptr;
  if (!curve) {
    memFree(points);
    memFree(z);
    return nullptr;
  }
  curve->ownsPoints = 1;
  curve->zValues = z;
  return curve;
}

void widen(GuideBox* box, const Vec2& p) {
  box->minX = std::min(box->minX, p.x);
  box->minY = std::min(box->minY, p.y);
  box->maxX = std::max(box->maxX, p.x);
  box->maxY = std::max(box->maxY, p.y);
}

}  // namespace

GuideCurve* guideCurveCreate(Vec2* points, int count, char kind) {
  if (count < 0 || (count > 0 && !points)) return nullptr;
  GuideCurve* curve = static_cast<GuideCurve*>(memAllocZero(sizeof(GuideCurve)));
  if (!curve) return nullptr;
  curve->params = allocArray<double>(count);
  if (!curve->params) {
    memFree(curve);
    return nullptr;
  }
  // Each parameter adds one chord: points (0,0), (3,4), (3,10) give 0, 5, 11. A repeated point
  // repeats its parameter, so readers must expect zero-length segments.
  for (int i = 1; i < count; ++i) curve->params[i] = curve->params[i - 1] + vec2Distance(points[i - 1], points[i]);
  curve->tStart = 0.0;
  curve->tEnd = count >= 2 ? curve->params[count - 1] : 0.0;
  curve->count = count;
  curve->points = points;
  curve->kind = kind;
  return curve;
}

GuideCurve* guideCurveFromTwoPoints(const Vec3& a, const Vec3& b) {
  Vec2* points = allocArray<Vec2>(2);
  double* z = allocArray<double>(2);
  if (points && z) {
    points[0] = {a.x, a.y};
    points[1] = {b.x, b.y};
    z[0] = a.z;
    z[1] = b.z;
  }
  return createOwning(points, z, 2);
}

GuideCurve* guideCurveFromPath(const MacroPath* macro) {
  if (!macro || !macro->points || macro->count < 1) return nullptr;
  const int n = macro->count;
  Vec2* points = allocArray<Vec2>(n);
  double* z = allocArray<double>(n);
  if (points && z) {
    for (int i = 0; i < n; ++i) {
      const Vec3& p = macro->points[macro->type == kMacroApproach ? n - 1 - i : i];
      points[i] = {p.x, p.y};
      z[i] = p.z;
    }
  }
  return createOwning(points, z, n);
}

int guideCurveEval(const GuideCurve* curve, double t, Vec2* out, double* z) {
  if (!curve || curve->count < 1 || !curve->points || !curve->params) return -1;
  // The negated comparisons also turn away a NaN parameter, since comparing with NaN gives false.
  if (!(t >= curve->tStart - kGeomTol) || !(t <= curve->tEnd + kGeomTol)) return -1;
  const int n = curve->count;
  const Vec2* p = curve->points;
  const double* par = curve->params;
  // A curve with practically no length, a single vertex included, has no segment to interpolate on
  // and answers with its last vertex.
  if (std::fabs(curve->tEnd - curve->tStart) < kGeomTol) {
    *out = p[n - 1];
    if (z && curve->zValues) *z = curve->zValues[n - 1];
    return n - 1;
  }
  // The search stops at the first vertex whose parameter exceeds t - 1e-5, so an inner vertex
  // counts as the end of the segment before it: with parameters 0, 10, 20, t = 10 gives the point
  // of vertex 1 but index 0.
  int i = 1;
  while (i < n && !(t - kGeomTol < par[i])) ++i;
  if (i >= n) return -1;
  double a = t - par[i - 1];
  // This catches the curve's start, and with it a repeated first point, where the division below
  // would be 0 / 0.
  if (std::fabs(a) < kGeomTol) {
    *out = p[i - 1];
    if (z && curve->zValues) *z = curve->zValues[i - 1];
    return i - 1;
  }
  a /= par[i] - par[i - 1];
  *out = {(1.0 - a) * p[i - 1].x + a * p[i].x, (1.0 - a) * p[i - 1].y + a * p[i].y};
  if (z && curve->zValues) *z = (1.0 - a) * curve->zValues[i - 1] + a * curve->zValues[i];
  return i - 1;
}

int guideCurveEvalPoint(const GuideCurve* curve, double t, Vec3* out) {
  if (!curve || !curve->zValues) return -1;
  Vec2 q;
  double z = 0.0;
  int s = guideCurveEval(curve, t, &q, &z);
  if (s < 0) return -1;
  *out = {q.x, q.y, z};
  return s;
}

int guideCurveTangent(const GuideCurve* curve, double t, Vec2* out) {
  if (!curve || curve->count < 2 || std::fabs(curve->tEnd - curve->tStart) < kGeomTol) return -1;
  t = std::max(curve->tStart, std::min(t, curve->tEnd));
  Vec2 q;
  int s = guideCurveEval(curve, t, &q, nullptr);
  if (s < 0) return -1;
  const Vec2* p = curve->points;
  // Inside the range the direction leaves Q towards the next vertex; at the
  // end it arrives at Q from the segment's start.
  const bool atEnd = t >= curve->tEnd - kGeomTol;
  Vec2 from = atEnd ? p[s] : q;
  Vec2 to = atEnd ? q : p[std::min(s + 1, curve->count - 1)];
  int j = atEnd ? s : s + 1;
  Vec2 d{to.x - from.x, to.y - from.y};
  // At an inner vertex guideCurveEval reports the segment ending there, so the first difference is
  // zero and the loop moves on to the outgoing segment. Repeated points are skipped the same way
  // until the vertices run out.
  while (std::fabs(d.x) < kGeomTol && std::fabs(d.y) < kGeomTol && j + 1 < curve->count) {
    ++j;
    d = {p[j].x - from.x, p[j].y - from.y};
  }
  double len = vec2Length(d);
  if (!(len >= kGeomTol)) return -1;
  *out = {d.x / len, d.y / len};
  return 1;
}

double guideCurveLength(const GuideCurve* curve) {
  if (!curve || !curve->points) return 0.0;
  double sum = 0.0;
  for (int i = 1; i < curve->count; ++i) {
    double chord = vec2Distance(curve->points[i - 1], curve->points[i]);
    if (curve->zValues) {
      // Parameters count only the plan chord: a plan step of 3 with a rise of 4 adds 5 here but 3
      // to the parameter.
      double dz = curve->zValues[i] - curve->zValues[i - 1];
      chord = std::sqrt(chord * chord + dz * dz);
    }
    sum += chord;
  }
  return sum;
}

Segment2* guideCurveToSegments(const GuideCurve* curve, int capacity, int* segmentCount) {
  if (!curve || curve->count < 1 || !curve->points) return nullptr;
  const int n = curve->count;
  Segment2* segs = allocArray<Segment2>(std::max(capacity, n));
  if (!segs) return nullptr;
  const Vec2* p = curve->points;
  for (int i = 0; i + 1 < n; ++i) segs[i] = {p[i].x, p[i].y, p[i + 1].x, p[i + 1].y};
  segs[n - 1].x1 = p[n - 1].x;
  segs[n - 1].y1 = p[n - 1].y;
  if (segmentCount) *segmentCount = n - 1;
  return segs;
}

void guideCurveReverse(GuideCurve* curve) {
  if (!curve || curve->count < 1) return;
  const int n = curve->count;
  for (int i = 0, j = n - 1; i < j; ++i, --j) {
    if (curve->points) std::swap(curve->points[i], curve->points[j]);
    if (curve->zValues) std::swap(curve->zValues[i], curve->zValues[j]);
  }
  if (!curve->params) return;
  const double sum = curve->tStart + curve->tEnd;
  double* par = curve->params;
  // Mirroring keeps tStart and tEnd valid: 0, 3, 10 becomes 0, 7, 10. Unlike the swaps above, this
  // loop must include the middle element, whose value changes too.
  for (int i = 0, j = n - 1; i <= j; ++i, --j) {
    double a = par[i], b = par[j];
    par[i] = sum - b;
    par[j] = sum - a;
  }
}

GuideBoxStrip* guideBoxStrip(const GuideCurve* curve, double margin, const ClipBoundary* boundary, double step) {
  if (!curve || curve->count < 2) return nullptr;
  if (!std::isfinite(margin) || !std::isfinite(step)) return nullptr;
  if (margin <= 0.0) margin = 0.0;
  if (step < kGeomTol) step = 1.0;
  double start = curve->tStart, end = curve->tEnd;
  if (boundary && boundary->clipCount > 0 && boundary->clipIntervals) {
    start = boundary->clipIntervals[0].t0;
    end = boundary->clipIntervals[boundary->clipCount - 1].t1;
  }
  if (!std::isfinite(start) || !std::isfinite(end)) return nullptr;
  // Upper bound on the windows: length 10 with step 3 gives 4, ending at 3, 6, 9 and 10, while
  // length 9 also reserves 4 but fills 3.
  double boxes = std::trunc((end - start) / step) + 1.0;
  if (curve->kind == kGuideKindX || curve->kind == kGuideKindY) {
    boxes = 1.0;
    step = (end - start) + 1.0;
  }
  if (!(boxes >= 1.0)) boxes = 1.0;  // a reversed range fills no window
  // Tested as a double, because converting an out-of-range value to int is undefined.
  if (boxes > kGuideBoxStripMax) return nullptr;
  const int capacity = static_cast<int>(boxes);

  GuideBoxStrip* strip = static_cast<GuideBoxStrip*>(memAllocZero(sizeof(GuideBoxStrip)));
  if (!strip) return nullptr;
  strip->boxes = allocArray<GuideBox>(capacity);
  if (!strip->boxes) {
    memFree(strip);
    return nullptr;
  }
  Vec2 p0;
  int s0 = guideCurveEval(curve, start, &p0, nullptr);
  if (s0 < 0) {
    guideBoxStripFree(strip);
    return nullptr;
  }
  // With start equal to end the loop would not run. Starting half a step back yields one box: at
  // start 0 and step 1, t goes from -0.5 to 0.5 and is cut to the end.
  double t = std::fabs(start - end) < kGeomTol ? start - step / 2.0 : start;
  while (t < end - kGeomTol && strip->count < capacity) {
    t += step;
    const double windowEnd = t > end - kGeomTol ? end : t;
    Vec2 p1;
    int s1 = guideCurveEval(curve, windowEnd, &p1, nullptr);
    if (s1 < 0) {
      guideBoxStripFree(strip);
      return nullptr;
    }
    GuideBox box{p0.x, p0.y, p0.x, p0.y};
    widen(&box, p1);
    // The two window ends alone would miss corners between them. With parameters 0, 10, 20, a
    // window from 5 to 15 has indices 0 and 1, so vertex 1 is added.
    for (int v = s0 + 1; v <= s1 && v < curve->count; ++v) widen(&box, curve->points[v]);
    box.minX -= margin;
    box.minY -= margin;
    box.maxX += margin;
    box.maxY += margin;
    strip->boxes[strip->count++] = box;
    p0 = p1;
    s0 = s1;
  }
  return strip;
}

void guideBoxStripFree(GuideBoxStrip* strip) {
  if (!strip) return;
  memFree(strip->boxes);
  memFree(strip);
}

void guideCurveFreeNested(GuideNestedExtension* extension) {
  if (!extension) return;
  memFree(extension->indices);
  if (extension->entries)
    for (int i = 0; i < extension->count; ++i) {
      memFree(extension->entries[i].points);
      memFree(extension->entries[i].params);
    }
  memFree(extension->entries);
  memFree(extension);
}

void guideCurveListFree(GuideCurve* curve) {
  while (curve) {
    GuideCurve* next = curve->next;
    if (curve->ownsPoints) memFree(curve->points);
    memFree(curve->zValues);
    if (curve->extension) {
      void** word = static_cast<GuideCurveExtension*>(curve->extension)->word;
      switch (curve->kind) {
        case kGuideNested: {
          GuideCurve* nested = static_cast<GuideCurve*>(word[kGuideNestedListWord]);
          if (nested) {
            // The first nested curve's extension is a GuideNestedExtension, not a block of pointer
            // words. It is freed by its own routine and cleared so that the recursive call below
            // neither misreads it nor frees it again.
            guideCurveFreeNested(static_cast<GuideNestedExtension*>(nested->extension));
            nested->extension = nullptr;
          }
          guideCurveListFree(nested);
          break;
        }
        case kGuideKindR:
          for (int w : kGuideKindRListWords) guideCurveListFree(static_cast<GuideCurve*>(word[w]));
          break;
        case kGuideKindF:
          for (int w : kGuideKindFListWords) guideCurveListFree(static_cast<GuideCurve*>(word[w]));
          break;
        default: break;
      }
      memFree(curve->extension);
    }
    memFree(curve->params);
    memFree(curve);
    curve = next;
  }
}
