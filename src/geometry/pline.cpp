/*
 * Holds polylines whose vertices carry a parameter, and finds the spot on them nearest to a point
 * or a segment, with the parameter there. Both point queries run through nearestWith, which takes
 * the search and the distance measure as function pointers; the segment query scans the segments
 * itself. All three turn a segment index and a position on that segment into a parameter through
 * plineParamAt. Records are built by plineCreate, also for copies and for tool paths, and are
 * released with plineFree.
 */
#include "geometry/pline.h"

#include "framework/mem.h"
#include "geometry/seg3.h"
#include "geometry/toolpath.h"

#include <cstring>

namespace {

// Gives the line both arrays or neither: capacity is set only when both exist, and after a failure
// both pointers are null again.
bool plineAllocArrays(ParamPolyline* line, int32_t capacity) {
  line->points = static_cast<Vec3*>(memAllocZero(sizeof(Vec3) * size_t(capacity)));
  line->params = static_cast<double*>(memAllocZero(sizeof(double) * size_t(capacity)));
  if (line->points && line->params) {
    line->capacity = capacity;
    return true;
  }
  memFree(line->points);
  memFree(line->params);
  line->points = nullptr;
  line->params = nullptr;
  return false;
}

bool trimmedKind(const ToolPath* path, int i) {
  int k = pathPointKind(path, i);
  return k == PATH_KIND_LINK || k == PATH_KIND_REMOVED;
}

// Parameter at q on segment (i - 1, i) from the ratio of the distances `along`
// over `length` (0 on a segment shorter than 1e-5).
double plineParamAt(const ParamPolyline* line, int i, double along, double length) {
  // An index outside 1 .. count - 1 is tolerated: below it the first parameter comes back, above
  // it the last segment is used.
  if (i <= 0) return line->params[0];
  if (i >= line->count) i = line->count - 1;
  // With parameters 2 and 6 at the ends, 1 along a length of 4 gives e = 0.25 and the parameter 3.
  // A degenerate segment yields its start parameter, which avoids a division by zero.
  double e = length < kGeomTol ? 0.0 : along / length;
  return (1.0 - e) * line->params[i - 1] + e * line->params[i];
}

}  // namespace

ParamPolyline* plineCreate(int32_t capacity) {
  if (capacity < 1) capacity = 1;
  ParamPolyline* line = static_cast<ParamPolyline*>(memAllocZero(sizeof(ParamPolyline)));
  if (!line) return nullptr;
  if (!plineAllocArrays(line, capacity)) {
    memFree(line);
    return nullptr;
  }
  return line;
}

ParamPolyline* plineCopy(const ParamPolyline* line) {
  if (!line) return nullptr;
  ParamPolyline* copy = plineCreate(line->capacity);
  if (!copy) return nullptr;
  copy->count = line->count;
  if (line->count > 0) {
    std::memcpy(copy->points, line->points, sizeof(Vec3) * size_t(line->count));
    std::memcpy(copy->params, line->params, sizeof(double) * size_t(line->count));
  }
  return copy;
}

ParamPolyline* plineFromPath(const ToolPath* path) {
  if (!path) return nullptr;
  int first = 0, last = path->count - 1;
  while (first <= last && trimmedKind(path, first)) ++first;
  while (last >= first && trimmedKind(path, last)) --last;
  // An empty path also has first > last (0 and -1), so the count tells the cases apart: it yields
  // an empty polyline, a fully trimmed path yields null.
  if (path->count > 0 && first > last) return nullptr;
  ParamPolyline* line = plineCreate(path->count > 0 ? 2 * path->count : 1);
  if (!line) return nullptr;
  for (int i = first; i <= last; ++i) {
    line->points[line->count] = path->points[i];
    line->params[line->count] = path->params[i];
    ++line->count;
  }
  return line;
}

void plineFree(ParamPolyline* line) {
  if (!line) return;
  memFree(line->points);
  memFree(line->params);
  memFree(line);
}

namespace {

using NearestFn = double (*)(const Vec3*, int, const Vec3&, Vec3*, int*);
using DistanceFn = double (*)(const Vec3&, const Vec3&);

double nearestWith(const ParamPolyline* line, const Vec3& p, double* param, Vec3* nearest, NearestFn find,
                   DistanceFn distance) {
  if (!line || line->count <= 0) return -1.0;
  Vec3 q;
  int i = 0;
  double d = find(line->points, line->count, p, &q, &i);
  // A single vertex has no segment before it, so points[i - 1] may only be read with two or more
  // vertices.
  if (line->count == 1)
    *param = line->params[0];
  else
    *param = plineParamAt(line, i, distance(line->points[i - 1], q), distance(line->points[i - 1], line->points[i]));
  *nearest = q;
  return d;
}

double distance3(const Vec3& a, const Vec3& b) { return vec3Distance(a, b); }
double distance2(const Vec3& a, const Vec3& b) { return vec2Distance(a, b); }

}  // namespace

double plineNearestPoint(const ParamPolyline* line, const Vec3& p, double* param, Vec3* nearest) {
  return nearestWith(line, p, param, nearest, seg3PolylineNearest, distance3);
}

double plineNearestPointXY(const ParamPolyline* line, const Vec3& p, double* param, Vec3* nearest) {
  return nearestWith(line, p, param, nearest, seg3PolylineNearestXY, distance2);
}

double plineNearestToSegment(const ParamPolyline* line, const Vec3& a, const Vec3& b, double* param,
                             Vec3* onSegment, Vec3* onLine) {
  if (!line || line->count < 2) return -1.0;
  double best = 0.0;
  int bestIndex = 0;
  Vec3 bestSeg{}, bestLine{};
  for (int i = 1; i < line->count; ++i) {
    Vec3 s, l;
    double d = seg3Distance(a, b, line->points[i - 1], line->points[i], &s, &l);
    // Segment 1 is taken unconditionally, so best needs no large start value.
    if (i == 1 || d < best) {
      best = d;
      bestIndex = i;
      bestSeg = s;
      bestLine = l;
    }
  }
  *param = plineParamAt(line, bestIndex, vec3Distance(line->points[bestIndex - 1], bestLine),
                        vec3Distance(line->points[bestIndex - 1], line->points[bestIndex]));
  *onSegment = bestSeg;
  *onLine = bestLine;
  return best;
}
