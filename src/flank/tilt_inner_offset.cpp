#include "flank/tilt_inner_offset.h"

#include "collision/tool_len_opt.h"
#include "datafiles/kbx_record.h"
#include "flank/axis_fair.h"
#include "flank/axis_smooth.h"
#include "flank/path_settings.h"
#include "flank/tilt_path.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/textio.h"
#include "geometry/axis.h"
#include "geometry/path_reduce.h"
#include "geometry/ploff.h"
#include "geometry/segoffset.h"
#include "geometry/toolpath.h"
#include "platform/file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct InnerOffsetState {
  int verticalFallback = 0;
  int fallbackAxisComputed = 0;
  Vec3 fallbackAxis{0, 0, 1};
  int contourCounter = 1;  // the number the next contour computation gets
  int islandSwitch = 0;    // the island variant; nothing sets it
};
InnerOffsetState innerOffset;

constexpr Vec3 kUp{0, 0, 1};
constexpr double kDegToRad = kPi / 180.0;
constexpr double kDefaultDistance = 0.1;   // in place of a distance of (almost) 0
constexpr double kClosedTol = 0.001;       // ends of a closed contour, in x and in y
constexpr double kDropShare = 0.3;         // leading segments dropped on an open contour
constexpr double kLoopShare = 0.4;         // loops longer than this share: the loop vanished
constexpr double kLoopDistanceTol = 1e-6;  // share of the distance a loop offset's corner may miss
constexpr double kRetryShrink = 0.01;      // the second try's smaller distance
constexpr double kRetryCountRatio = 3.5;   // fewer result segments than n / 3.5 look wrong
constexpr int kHalvingParts = 32;          // half steps down to d / 32
constexpr double kSampleLength = 2.5;      // x-y length between two nearest-point samples
constexpr double kReduceLength = 10000.0;
constexpr double kReduceTol = 0.1;
constexpr double kGuidedShrink = 0.1;      // sub-mode 2's second attempt
constexpr int kSearchAttempts = 6;

// The largest contour any result of the offsets may reach: segContourOffset's
// room for its biggest input and the closing segment.
constexpr int64_t kContourCapacityCap = 3 * int64_t(kSegOffsetMaxSegments) + 1;

// Room for every result segContourOffset can give for c segments: the raw
// offset (2c + 1) or the walk (up to max(3c, 1000)), and a closing segment.
int32_t offsetRoom(int32_t c) { return static_cast<int32_t>(std::max<int64_t>(3 * int64_t(c), 1000) + 1); }

Vec2 startOf(const Segment2& s) { return {s.x1, s.y1}; }
Vec2 endOf(const Segment2& s) { return {s.x2, s.y2}; }
Vec2 xyOf(const Vec3& p) { return {p.x, p.y}; }

double segLength(const Segment2& s) { return std::hypot(s.x2 - s.x1, s.y2 - s.y1); }

bool finitePoint(const Vec3& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); }

bool finitePoints(const ToolPath* path) {
  for (int i = 0; i < path->count; ++i)
    if (!finitePoint(path->points[i])) return false;
  return true;
}

// Total length of a polyline, closed back to its first point.
double loopLength(const Vec2* points, int count) {
  double length = 0.0;
  for (int k = 1; k < count; ++k) length += vec2Distance(points[k - 1], points[k]);
  if (count > 1) length += vec2Distance(points[count - 1], points[0]);
  return length;
}

// Replaces the contour's buffer by `other`'s (which is left empty).
void takeContour(InnerContour* contour, InnerContour* other) {
  innerContourFree(contour);
  *contour = *other;
  *other = InnerContour{};
}

// Whether some corner of the offset lies the distance b (up to rounding) or
// farther from the contour. A loop offset beyond the contour's half width
// has none: no point inside lies that far. A true offset has its corners
// at b, except that a reflex corner, moved along its bisector by b, tilts
// its neighbouring segments in, and a corner they make where a short edge
// vanished lies nearer (a few per cent).
bool reachesDistance(const Segment2* contour, int n, double b, const InnerContour& offset) {
  const double least = b * (1 - kLoopDistanceTol);
  for (int k = 0; k < offset.count; ++k) {
    int index = 0;
    if (seg2ListNearest(startOf(offset.segs[k]), contour, n, &index) >= least) return true;
  }
  return false;
}

// The offset of a closed contour whose orientation is the side: its points
// offset with loop removal. The segment count, -2 (vanished, or more than
// 0.4 of the result's length went to loops) or -1.
int closedLoopOffset(InnerContour* contour, double b, int side) {
  const int n = contour->count;
  const int points = n + 1;
  const int64_t room64 = 3 * int64_t(points) + 10;
  if (room64 > kContourCapacityCap) return -1;
  const int room = static_cast<int>(room64);
  Vec2* in = static_cast<Vec2*>(memAllocZero(sizeof(Vec2) * size_t(points)));
  Vec2* out = static_cast<Vec2*>(memAllocZero(sizeof(Vec2) * size_t(room)));
  LoopStack* stack = loopStackCreate();
  int result = -1;
  if (in && out && stack) {
    for (int k = 0; k < n; ++k) in[k] = startOf(contour->segs[k]);
    in[n] = endOf(contour->segs[n - 1]);
    const int r = ploffOffset(in, points, out, room, b, side, stack);
    if (r == -2) {
      result = -2;
    } else if (r >= 2) {
      double loops = 0.0;
      for (const LoopStackNode* node = stack->head; node; node = node->next)
        loops += loopLength(node->points, node->count);
      double length = 0.0;
      for (int k = 1; k < r; ++k) length += vec2Distance(out[k - 1], out[k]);
      InnerContour next{};
      if (stack->head && loops > kLoopShare * length) {
        result = -2;
      } else if (innerContourReserve(&next, r - 1) == 1) {
        for (int k = 1; k < r; ++k) next.segs[k - 1] = {out[k - 1].x, out[k - 1].y, out[k].x, out[k].y};
        next.count = r - 1;
        // A loop offset inward beyond its half width can come back turned
        // inside out with its orientation kept (a square of side 20 by 12
        // gives the square of side 4 around its centre, by 10.5 the square
        // of side 1), every corner nearer to the contour than the distance:
        // it vanished.
        if (reachesDistance(contour->segs, n, b, next)) {
          takeContour(contour, &next);
          result = r - 1;
        } else {
          innerContourFree(&next);
          result = -2;
        }
      }
    }
  }
  memFree(in);
  memFree(out);
  loopStackFree(stack);
  return result;
}

// The contour of the points s0 .. s1 of the source: the first segment starts
// at the first point; a point of kind 3, or one that lies within 1e-5 of the
// current start in x-y (it would make a segment without direction), ends no
// segment. -1 when memory runs out, else the count.
int buildContour(const ToolPath* src, int s0, int s1, InnerContour* contour) {
  if (innerContourReserve(contour, std::max(1, s1 - s0)) < 0) return -1;
  Vec2 start = xyOf(src->points[s0]);
  int c = 0;
  for (int i = s0 + 1; i <= s1; ++i) {
    if (pathPointKind(src, i) == PATH_KIND_REMOVED) continue;
    const Vec2 p = xyOf(src->points[i]);
    if (vec2SameWithinTol(p.x, p.y, start.x, start.y)) continue;
    contour->segs[c++] = {start.x, start.y, p.x, p.y};
    start = p;
  }
  contour->count = c;
  return c;
}

void writeProblemDump(const Segment2* segments, int n, int side, double d) {
  FILE* f = platformFileOpen("problem.bnd", "wt");
  if (!f) return;
  textPrintFile(f, "**BND %d %.6lf\n", side, d);
  textPrintFile(f, "X%.6lf Y%.6lf Z0\n", segments[0].x1, segments[0].y1);
  for (int k = 0; k < n; ++k) textPrintFile(f, "X%.6lf Y%.6lf Z0\n", segments[k].x2, segments[k].y2);
  textPrintFile(f, "**END\n");
  std::fclose(f);
}

void writeOffsetDump(const Segment2* segments, int n) {
  FILE* f = platformFileOpen("offset.kbx", "wt");
  if (!f) return;
  textPrintFile(f, "%s\n", kKbxIdentLine);
  textPrintFile(f, "kBX-Version: 1.0\n");
  textPrintFile(f, "Geometry\n");
  textPrintFile(f, "vprecision(4) ; Nachkommastellen\n\n");
  textPrintFile(f, "oContour[%d]()\n", 1);
  textPrintFile(f, "{\n");
  for (int k = 0; k < n; ++k) {
    const Segment2& s = segments[k];
    textPrintFile(f, k == 0 ? "   oL[start]( x[%.4lf/%.4lf] y[%.4lf/%.4lf] )\n" : "   oL[]( x[%.4lf/%.4lf] y[%.4lf/%.4lf] )\n",
                  s.x1, s.x2, s.y1, s.y2);
  }
  textPrintFile(f, "}\n");
  std::fclose(f);
}

// Offset of a working copy of the input by halving from d down to d / 32:
// the count into `out` (replacing it), or the failure.
int offsetCopy(const Segment2* segments, int n, double d, int side, InnerContour* out) {
  InnerContour work{};
  if (innerContourReserve(&work, n) < 0) return kInnerOffsetNoMemory;
  std::copy(segments, segments + n, work.segs);
  work.count = n;
  const int r = innerOffsetHalving(&work, d, d / kHalvingParts, side);
  takeContour(out, &work);
  return r;
}

// The lean directions of the points p0 .. p1 toward the offset contour.
int leanDirections(ToolPath* path, int p0, int p1, const InnerContour& offset) {
  const int n = p1 - p0 + 1;
  std::vector<Vec2> stored(size_t(n), Vec2{0, 0});
  std::vector<double> along(size_t(n), 0.0);  // x-y length from p0
  std::vector<int> marked;
  double running = 0.0;
  for (int k = 0; k < n; ++k) {
    const Vec3& p = path->points[p0 + k];
    if (k > 0) {
      const double step = vec2Distance(path->points[p0 + k - 1], p);
      running += step;
      along[size_t(k)] = along[size_t(k - 1)] + step;
    }
    if (k == 0 || k == n - 1 || running >= kSampleLength) {
      int index = 0;
      Vec2 q = xyOf(p);
      seg2ListNearestPoint(xyOf(p), offset.segs, offset.count, &index, &q);
      stored[size_t(k)] = q;
      marked.push_back(k);
      running = 0.0;
    }
  }
  // The points between two samples a and b: by x-y length; over no length
  // the earlier sample.
  for (size_t m = 1; m < marked.size(); ++m) {
    const int a = marked[m - 1], b = marked[m];
    const double total = along[size_t(b)] - along[size_t(a)];
    for (int k = a + 1; k < b; ++k) {
      if (total < kGeomTol) {
        stored[size_t(k)] = stored[size_t(a)];
        continue;
      }
      const double t = (along[size_t(k)] - along[size_t(a)]) / total;
      const Vec2& sa = stored[size_t(a)];
      const Vec2& sb = stored[size_t(b)];
      stored[size_t(k)] = {sa.x + t * (sb.x - sa.x), sa.y + t * (sb.y - sa.y)};
    }
  }
  std::vector<Vec3> dirs(size_t(n), kUp);
  std::vector<char> has(size_t(n), 0);
  for (int k = 0; k < n; ++k) {
    const Vec3& p = path->points[p0 + k];
    const double dx = stored[size_t(k)].x - p.x, dy = stored[size_t(k)].y - p.y;
    const double len = std::hypot(dx, dy);
    if (len >= kGeomTol) {
      dirs[size_t(k)] = {dx / len, dy / len, 0.0};
      has[size_t(k)] = 1;
    }
  }
  // A point on the offset contour has no direction of its own: the nearest
  // earlier point's, else the nearest later one's, else vertical.
  int first = -1;
  for (int k = 0; k < n; ++k) {
    if (!has[size_t(k)]) continue;
    if (first < 0) first = k;
    for (int j = k + 1; j < n && !has[size_t(j)]; ++j) dirs[size_t(j)] = dirs[size_t(k)];
  }
  for (int k = 0; k < first; ++k) dirs[size_t(k)] = dirs[size_t(first)];
  for (int k = 0; k < n; ++k) {
    path->axes[p0 + k] = dirs[size_t(k)];
    path->bytes[p0 + k] = 0;
  }
  for (int k : marked) path->bytes[p0 + k] = 1;
  return 1;
}

// Every axis turned from +Z toward its lean direction by at most *TILT_ANGLE
// and limited to *TILT_MAX.
void leanAndLimit(ToolPath* run, const PathSettings* settings) {
  for (int i = 0; i < run->count; ++i) {
    Vec3 axis = kUp;
    axisLimitToCone(&axis, kUp, run->axes[i], settings->tiltAngle);
    axisLimitTiltFramed(&axis, settings->maxTilt);
    run->axes[i] = axis;
  }
}

void clearBytes(ToolPath* run) {
  for (int i = 0; i < run->count; ++i) run->bytes[i] = 0;
}

void setAllAxes(ToolPath* run, const Vec3& axis) {
  for (int i = 0; i < run->count; ++i) run->axes[i] = axis;
}

// The ending of sub-modes 1 and 2 after a failed holder check.
int collisionEnd() {
  if (toolLenOptReportUnresolved(0) == 0) msgSendValue(9, 6012, "* Cancel movement", 0.0);
  tiltMarkLastCollision();
  return -2;
}

}  // namespace

// ---- buffers ----------------------------------------------------------------------

int innerContourReserve(InnerContour* contour, int32_t capacity) {
  if (!contour) return -1;
  if (capacity <= contour->capacity) return 1;
  if (int64_t(capacity) > kContourCapacityCap) return -1;
  Segment2* segs = static_cast<Segment2*>(memAllocZero(sizeof(Segment2) * size_t(capacity)));
  if (!segs) return -1;
  if (contour->count > 0) std::copy(contour->segs, contour->segs + contour->count, segs);
  memFree(contour->segs);
  contour->segs = segs;
  contour->capacity = capacity;
  return 1;
}

void innerContourFree(InnerContour* contour) {
  if (!contour) return;
  memFree(contour->segs);
  *contour = InnerContour{};
}

// ---- the offset ---------------------------------------------------------------------

int innerOffsetOnce(InnerContour* contour, double b, int side) {
  if (!contour || contour->count < 1 || !std::isfinite(b)) return -1;
  const int n = contour->count;
  const Segment2* s = contour->segs;
  const bool closed = std::fabs(s[0].x1 - s[n - 1].x2) < kClosedTol && std::fabs(s[0].y1 - s[n - 1].y2) < kClosedTol;
  if (closed && side == seg2ListOrientation(s, n)) return closedLoopOffset(contour, b, side);

  InnerContour out{};
  if (innerContourReserve(&out, offsetRoom(n)) < 0) return -1;
  int r = segContourOffset(s, n, b, out.segs, out.capacity, side);
  if (r <= 0 && r != -2 && !closed) {
    // Without the leading segments that are shorter in total than 0.3 b.
    int k = 0;
    double sum = 0.0;
    while (k < n && (sum += segLength(s[k])) < kDropShare * b) ++k;
    if (k > 0 && k < n) r = segContourOffset(s + k, n - k, b, out.segs, out.capacity, side);
  }
  if (r > 0) {
    out.count = r;
    takeContour(contour, &out);
    return r;
  }
  innerContourFree(&out);
  return -1;
}

int innerOffsetHalving(InnerContour* contour, double b, double m, int side) {
  if (!std::isfinite(b) || !std::isfinite(m)) return -1;
  const int r = innerOffsetOnce(contour, b, side);
  if (r > 0 || r == -2) return r;
  const double half = b / 2;
  // Half steps go down to the minimum and never below it, also when the
  // minimum is smaller than the 1e-5 slack.
  if (m - kGeomTol > half || half < m) return -1;
  if (innerOffsetHalving(contour, half, m, side) <= 0) return -1;
  const int second = innerOffsetHalving(contour, half, m, side);
  return second > 0 ? second : -1;
}

int innerOffsetContour(const Segment2* segments, int n, double d, InnerContour* out, int side) {
  const int call = innerOffset.contourCounter;
  if (innerOffset.contourCounter < INT_MAX) ++innerOffset.contourCounter;
  if (!segments || n <= 0 || !out) return -1;
  if (call == kInnerOffsetProblemDump) writeProblemDump(segments, n, side, d);
  if (n <= 1) return -1;
  const bool nearlyClosed = vec2Distance(startOf(segments[0]), endOf(segments[n - 1])) < d;

  InnerContour work{};
  int r = offsetCopy(segments, n, d, side, &work);
  if (r == kInnerOffsetNoMemory) return r;
  bool resultClosed = false;
  if (nearlyClosed && r > 0)
    resultClosed = vec2Distance(startOf(work.segs[0]), endOf(work.segs[r - 1])) < d;
  if (d > kRetryShrink && (nearlyClosed != resultClosed || n > kRetryCountRatio * r)) {
    r = offsetCopy(segments, n, d - kRetryShrink, side, &work);
    if (r == kInnerOffsetNoMemory) {
      innerContourFree(&work);
      return r;
    }
  }
  if (r < 1) {
    innerContourFree(&work);
    return r;
  }
  out->count = 0;
  if (innerContourReserve(out, r) < 0) {
    innerContourFree(&work);
    return kInnerOffsetNoMemory;
  }
  std::copy(work.segs, work.segs + r, out->segs);
  out->count = r;
  innerContourFree(&work);
  return r;
}

// ---- the directions -----------------------------------------------------------------

int innerOffsetTiltCore(ToolPath* path, int from, int to, int side, double distance, const ToolPath* guide) {
  if (!path || !path->axes || from < 0 || to >= path->count || from > to) return -1;
  const ToolPath* src = guide ? guide : path;
  const int s0 = guide ? 0 : from, s1 = guide ? guide->count - 1 : to;
  const int p0 = guide ? 0 : from, p1 = guide ? path->count - 1 : to;
  if (s1 < s0 || p1 < p0) return -1;
  for (int i = s0; i <= s1; ++i)
    if (!finitePoint(src->points[i])) return -1;
  for (int i = p0; i <= p1; ++i)
    if (!finitePoint(path->points[i])) return -1;

  InnerContour contour{}, offset{};
  const int c = buildContour(src, s0, s1, &contour);
  if (c < 0) return -1;
  int r = innerOffsetContour(contour.segs, c, distance, &offset, side);
  if (r == kInnerOffsetNoMemory) {
    innerContourFree(&contour);
    innerContourFree(&offset);
    return -1;
  }
  int result = 1;
  if (r <= 0) {
    // No offset: one segment without length at the centre of the contour's box.
    Vec2 lo = xyOf(src->points[s0]), hi = lo;
    for (int k = 0; k < c; ++k) {
      const Segment2& s = contour.segs[k];
      lo = {std::min({lo.x, s.x1, s.x2}), std::min({lo.y, s.y1, s.y2})};
      hi = {std::max({hi.x, s.x1, s.x2}), std::max({hi.y, s.y1, s.y2})};
    }
    const Vec2 centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2};
    if (innerContourReserve(&offset, 1) < 0) {
      innerContourFree(&contour);
      return -1;
    }
    offset.segs[0] = {centre.x, centre.y, centre.x, centre.y};
    offset.count = 1;
    result = 2;
  }
  innerContourFree(&contour);

  writeOffsetDump(offset.segs, offset.count);
  std::vector<Vec3> line;
  const double z = src->points[s0].z;
  line.push_back({offset.segs[0].x1, offset.segs[0].y1, z});
  for (int k = 0; k < offset.count; ++k) line.push_back({offset.segs[k].x2, offset.segs[k].y2, z});
  ncOutPolyline(line.data(), static_cast<int>(line.size()), "", "", "");

  // The island variant (innerOffset.islandSwitch) is never switched on; the
  // directions always come from the one offset contour.
  leanDirections(path, p0, p1, offset);
  innerContourFree(&offset);
  return result;
}

int innerOffsetTiltRuns(ToolPath* path, int side, double distance) {
  if (!path || !path->axes || !std::isfinite(distance) || !finitePoints(path)) return -1;
  if (std::fabs(distance) < kGeomTol) distance = kDefaultDistance;
  pathReducePoints(path, kReduceLength, kReduceTol);
  bool any = false;
  for (int i = 0; i < path->count && !any; ++i) any = pathPointKind(path, i) != PATH_KIND_LINK;
  const int r = any ? innerOffsetTiltCore(path, 0, path->count - 1, side, distance, nullptr) : 0;
  pathClearRemoved(path);
  return r;
}

int innerOffsetTiltInto(ToolPath* path, int side, double distance, ToolPath* guide) {
  if (!guide) guide = path;
  if (!path || !path->axes || !std::isfinite(distance) || !finitePoints(path) || !finitePoints(guide)) return -1;
  if (std::fabs(distance) < kGeomTol) distance = kDefaultDistance;
  pathReducePoints(guide, kReduceLength, kReduceTol);
  bool any = false;
  for (int i = 0; i < guide->count && !any; ++i) any = pathPointKind(guide, i) != PATH_KIND_LINK;
  const int r = any && path->count > 0 ? innerOffsetTiltCore(path, 0, path->count - 1, side, distance, guide) : 0;
  pathClearRemoved(guide);
  return r;
}

// ---- the sub-modes ----------------------------------------------------------------

int tiltInnerOffset(ToolPath* run, PathSettings* settings, double distance) {
  if (!run || !run->axes || !settings) return -1;
  clearBytes(run);
  int r = 0;
  if (!innerOffset.verticalFallback) {
    r = innerOffsetTiltRuns(run, 1, distance);
    if (r > 0) axisLimitStep(run);
  }
  const bool fallback = innerOffset.verticalFallback || r <= 0;
  if (fallback) {
    if (!innerOffset.verticalFallback) msgSendValue(9, 6013, "* Senkrechte Anstellung Innenoffset", 0.0);
    innerOffset.verticalFallback = 1;
    setAllAxes(run, kUp);
  } else {
    leanAndLimit(run, settings);
  }
  if (tiltHolderCheck(settings, run) < 0) return collisionEnd();
  return fallback ? 2 : 1;
}

int tiltInnerOffsetFallbackAxis(ToolPath* run, const ToolPath* guide, double guideTiltDeg) {
  if (!run || !run->axes) return -1;
  if (!innerOffset.fallbackAxisComputed) {
    innerOffset.fallbackAxisComputed = 1;
    innerOffset.fallbackAxis = kUp;
    if (guide && guide->count > 0) {
      Vec3 lo = guide->points[0], hi = lo;
      for (int i = 1; i < guide->count; ++i) {
        const Vec3& p = guide->points[i];
        lo = {std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z)};
        hi = {std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z)};
      }
      const Vec3 centre{(lo.x + hi.x) / 2, (lo.y + hi.y) / 2, (lo.z + hi.z) / 2};
      for (int i = 0; i < run->count && finitePoint(centre); ++i) {
        const Vec3& p = run->points[i];
        const double dx = centre.x - p.x, dy = centre.y - p.y, len = std::hypot(dx, dy);
        if (!(len >= kGeomTol)) continue;
        axisLimitToCone(&innerOffset.fallbackAxis, kUp, Vec3{dx / len, dy / len, 0.0}, guideTiltDeg * kDegToRad);
        break;
      }
    }
  }
  setAllAxes(run, innerOffset.fallbackAxis);
  return 1;
}

int tiltInnerOffsetGuided(ToolPath* run, PathSettings* settings, ToolPath* guide, double guideTiltDeg,
                          double distance) {
  if (!run || !run->axes || !settings) return -1;
  if (!guide) guide = run;
  clearBytes(run);
  // The run as it came, for the second attempt (with the guide when that is the run).
  ToolPath* before = pathCreate(run->count + 1, 1);
  if (!before || pathCopy(before, run) < 0) {
    pathFree(before);
    return -1;
  }
  bool fallback = false;
  int check = 1;
  for (int attempt = 0; attempt < 2; ++attempt) {
    fallback = innerOffset.verticalFallback != 0;
    if (!fallback) {
      const int r = innerOffsetTiltInto(run, 1, distance, guide);
      if (r > 0) {
        axisLimitStep(run);
      } else {
        if (!innerOffset.verticalFallback) msgSendValue(9, 6013, "* Senkrechte Anstellung Innenoffset", 0.0);
        innerOffset.verticalFallback = 1;
        fallback = true;
      }
    }
    if (fallback)
      tiltInnerOffsetFallbackAxis(run, guide, guideTiltDeg);
    else
      leanAndLimit(run, settings);
    check = tiltHolderCheck(settings, run);
    if (check >= 0 || innerOffset.verticalFallback) break;
    if (attempt == 0) {
      if (pathCopy(run, before) < 0) break;
      distance -= kGuidedShrink;
    }
  }
  pathFree(before);
  if (check < 0) return collisionEnd();
  return fallback ? 2 : 1;
}

int tiltInnerOffsetSearch(SurfaceModel* model, ToolPath* run, PathSettings* settings, ToolPath* guide,
                          int sideMode, double distance) {
  (void)model;  // the holder check has the assembly's own models
  if (!run || !run->axes || !settings) return -1;
  pathClearRemoved(run);
  const int side = sideMode == 1 ? 1 : -1;
  ToolPath* before = pathCreate(1000, 1);
  if (!before || pathCopy(before, run) < 0) {
    pathFree(before);
    return -1;
  }
  const bool useGuide = guide && guide->count > 0;
  for (int attempt = 0; attempt < kSearchAttempts; ++attempt) {
    if (attempt > 0 && pathCopy(run, before) < 0) break;
    const int r = useGuide ? innerOffsetTiltInto(run, side, distance, guide) : innerOffsetTiltRuns(run, side, distance);
    if (r <= 0) {
      msgSendValue(9, 6014, "* Problem in Offsetkontur", 0.0);
      run->count = 0;
      pathFree(before);
      return -2;
    }
    leanAndLimit(run, settings);
    if (settings->avoidStrategy != 0) {
      if (settings->axisSmoothing != 0) fairAxisAngles(run, 5, kFairAxisZ);
    } else if (settings->axisSmoothing != 0 && r != 2) {
      axisSmoothAngles(run, settings->smoothingInterval);
    }
    if (tiltHolderCheck(settings, run) >= 0) {
      pathFree(before);
      return 1;
    }
    distance /= 2;
  }
  pathFree(before);
  msgSendValue(9, 6007, "* Collision with tool head detected", 0.0);
  msgSendValue(9, 6012, "* Cancel movement", 0.0);
  tiltMarkLastCollision();
  return -2;
}

// ---- state ------------------------------------------------------------------------

int innerOffsetVerticalFallback() { return innerOffset.verticalFallback; }
int innerOffsetContourCount() { return innerOffset.contourCounter - 1; }
int innerOffsetIslandSwitch() { return innerOffset.islandSwitch; }
void innerOffsetResetRun() { innerOffset = InnerOffsetState(); }
