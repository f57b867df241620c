/*
 * Leans the tool axes of cutting runs away from higher parts of the workpiece, using a height grid
 * kept in one module-wide state. The grid must be built first. A path is then handled run by run:
 * every point gets a plan direction from the grid, gaps are filled from neighbours, the directions
 * are cut down to the tilt angle, and the run's C angles are smoothed on a copy before they go
 * back into the path. The ends of each finished run stay in the state, so the next run, even in a
 * later path, can join them. The fan averaging needs no grid and works from the path's own side
 * normals.
 */
#include "flank/auto_tilt.h"

#include "fillet/freeline.h"
#include "flank/axis_fair.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_avoid.h"
#include "flank/bc_search.h"
#include "flank/bc_search_sym.h"
#include "flank/bc_smooth.h"
#include "flank/path_settings.h"
#include "flank/tilt_path.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "geometry/axis.h"
#include "geometry/toolpath.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// Shared by all functions here. The prevStart and prevEnd groups describe the two ends of the last
// run, and useRangeEnd chooses which of them the next run joins. The distances here are defaults
// that autoTiltBuildGrid replaces with multiples of the tool radius, except joinDistance, which it
// leaves alone.
struct AutoTiltState {
  HeightGrid* grid = nullptr;
  double toolRadius = 1.0;
  double allowance = 0.9;
  double searchRadius = 20.0;
  double joinDistance = 10.0;
  int havePrevious = 0;
  Vec3 prevEnd{0, 0, 0}, prevEndAxis{0, 0, 0}, prevAxisBeforeEnd{0, 0, 0};
  Vec3 prevStart{0, 0, 0}, prevStartAxis{0, 0, 0}, prevAxisAfterStart{0, 0, 0};
  double stepAtStart = 0.0, stepAtEnd = 0.0;
};
AutoTiltState autoTilt;

constexpr Vec3 kUp{0, 0, 1};
constexpr double kProbeShare = 0.99;      // the probe keeps 0.01 tool radius
constexpr double kAllowanceShare = 0.9;
constexpr double kSearchRadii = 20.0;
constexpr double kGridZMargin = 10.0;
constexpr double kSteepOffset = 0.01;
constexpr double kJoinRadii = 5.0;        // the blended start stretch
// Just below a quarter turn in radians, so a C window of this half width stays narrower than a
// half turn.
constexpr double kHalfCRange = 1.57057;
constexpr double kShortRun = 1.0;
constexpr double kFanClosed = 0.2;
constexpr int kMsgAutoTilt = 7105;

bool isBreak(const ToolPath* path, int i) {
  const int k = pathPointKind(path, i);
  return k == PATH_KIND_LINK || k == PATH_KIND_COLLISION;
}

// Looks at x and y only, so an axis pointing straight down counts as vertical too.
bool isVertical(const Vec3& a) { return std::fabs(a.x) < 1e-5 && std::fabs(a.y) < 1e-5; }

// The cell index range [lo, hi] within the reach of v along one side, clamped
// to 0 .. n - 1; false when it misses the grid.
bool cellRange(double v, double origin, double step, double reach, int32_t n, int32_t* lo, int32_t* hi) {
  // Rounds inward, so only grid lines really within reach count: v 5, origin 0, step 2 and reach 3
  // give ceil(1) = 1 and floor(4) = 4.
  const double a = std::ceil((v - reach - origin) / step), b = std::floor((v + reach - origin) / step);
  // The negated test also catches NaN, and a > b means that the reach falls between two grid
  // lines. The clamping below is done on doubles, before the casts, so a far-off v cannot overflow
  // int32_t.
  if (!(a <= b) || b < 0.0 || a > double(n - 1)) return false;
  *lo = a < 0.0 ? 0 : static_cast<int32_t>(a);
  *hi = b > double(n - 1) ? n - 1 : static_cast<int32_t>(b);
  return true;
}

// The path calculators' tool override switched off while the object lives.
struct OverrideOff {
  // Holds the override as it was found, and the destructor puts it back on every way out of the
  // scope. Copying is deleted because a second object would restore it twice.
  ToolShape before{};
  int32_t wasOn;
  OverrideOff() : wasOn(surfCalcGetToolOverride(&before)) { surfCalcSetToolOverride(0, nullptr); }
  ~OverrideOff() { surfCalcSetToolOverride(wasOn, &before); }
  OverrideOff(const OverrideOff&) = delete;
  OverrideOff& operator=(const OverrideOff&) = delete;
};

// The range's ends as the previous run.
void recordEnds(const ToolPath* path, int first, int last) {
  autoTilt.prevStart = path->points[first];
  autoTilt.prevStartAxis = path->axes[first];
  autoTilt.prevEnd = path->points[last];
  autoTilt.prevEndAxis = path->axes[last];
  autoTilt.havePrevious = 1;
}

// The angle searches' collision tests switched on when the object goes.
struct CollisionTestsOnAtReturn {
  ~CollisionTestsOnAtReturn() { bcSetCollisionTest(1); }
};

// Axes and bytes of the run back into points first .. of the path.
void writeBack(ToolPath* path, int first, const ToolPath* run) {
  // Only axes and bytes go back; the points and parameters of the path stay as they are. The run
  // must have been copied from index first on, or the axes would land on the wrong points.
  for (int j = 0; j < run->count; ++j) {
    path->axes[first + j] = run->axes[j];
    path->bytes[first + j] = run->bytes[j];
  }
}

}  // namespace

// ---- height grid ------------------------------------------------------------------------

HeightGrid* heightGridCreate(const Vec2& origin, int32_t rows, int32_t columns, double yStep, double xStep) {
  // Dividing the cap instead of multiplying rows by columns avoids an int32_t overflow; with 1024
  // columns at most 1024 rows pass.
  if (rows < 1 || columns < 1 || rows > kHeightGridCellCap / columns) return nullptr;
  HeightGrid* g = static_cast<HeightGrid*>(memAllocZero(sizeof(HeightGrid)));
  if (!g) return nullptr;
  g->originX = origin.x;
  g->originY = origin.y;
  g->yStep = yStep;
  g->xStep = xStep;
  g->heights = static_cast<double**>(memAllocZero(sizeof(double*) * size_t(rows)));
  g->valid = static_cast<int16_t**>(memAllocZero(sizeof(int16_t*) * size_t(rows)));
  g->steep = static_cast<uint8_t**>(memAllocZero(sizeof(uint8_t*) * size_t(rows)));
  if (!g->heights || !g->valid || !g->steep) {
    heightGridFree(g);
    return nullptr;
  }
  // Set only once the three row tables exist. Until then rows is 0 from the zeroed block, so
  // heightGridFree does not walk tables that were never made. From here on it may meet rows that
  // are still null.
  g->rows = rows;
  g->columns = columns;
  for (int32_t i = 0; i < rows; ++i) {
    g->heights[i] = static_cast<double*>(memAllocZero(sizeof(double) * size_t(columns)));
    g->valid[i] = static_cast<int16_t*>(memAllocZero(sizeof(int16_t) * size_t(columns)));
    g->steep[i] = static_cast<uint8_t*>(memAllocZero(size_t(columns)));
    if (!g->heights[i] || !g->valid[i] || !g->steep[i]) {
      heightGridFree(g);
      return nullptr;
    }
  }
  return g;
}

void heightGridFree(HeightGrid* g) {
  if (!g) return;
  for (int32_t i = 0; i < g->rows; ++i) {
    if (g->heights) memFree(g->heights[i]);
    if (g->valid) memFree(g->valid[i]);
    if (g->steep) memFree(g->steep[i]);
  }
  memFree(g->heights);
  memFree(g->valid);
  memFree(g->steep);
  memFree(g);
}

int heightGridLayout(double xExtent, double yExtent, double radius, int32_t size, double* step, int64_t* rows,
                     int64_t* columns) {
  const double span = std::max(xExtent, yExtent);
  if (!(radius > 1e-5) || !std::isfinite(radius) || !(xExtent >= 0.0 && yExtent >= 0.0 && std::isfinite(span)))
    return -1;
  // The 2e9 limit keeps a tiny radius from giving an absurd count. For extents 100 x 50, radius 5
  // and size 0, n is 20 + 1 = 21, the step trunc(4.76) + 1 = 5, and the grid gets 11 rows and 21
  // columns.
  const double n = size > 0 ? double(size) : std::min(std::trunc(span / radius), 2e9) + 1.0;
  double s = std::trunc(span / n) + 1.0;
  for (;;) {
    *rows = static_cast<int64_t>(std::min(std::trunc(yExtent / s), 1e15)) + 1;
    *columns = static_cast<int64_t>(std::min(std::trunc(xExtent / s), 1e15)) + 1;
    // Again a division, since the product of two counts near 1e15 would overflow int64_t. Both
    // counts are at least 1, so the divisor is never 0. Each further round makes the step larger
    // (5 becomes 8), until the counts fit.
    if (*rows <= kHeightGridCellCap / *columns) break;
    s = std::floor(s * 1.5) + 1.0;
  }
  *step = s;
  return 1;
}

int heightGridFill(HeightGrid* grid, const SurfaceModel* model, SurfaceSubModel* checks, double r, double cr) {
  if (!grid || !model || !model->tool) return -1;
  // All changes to tool, step and box are made on a copy, so the caller's model keeps its own
  // values.
  SurfaceModel* copy = surfModelCopy(model);
  if (!copy) return -1;
  surfModelFreeNodes(copy);
  copy->subModels = checks;
  copy->step = grid->yStep;
  copy->tolerance = grid->yStep;
  // This lower value is also the bottom limit handed to each drop below.
  copy->boxMin.z = std::min(copy->boxMin.z, copy->zMin);
  // The two calls take differences, not target values: the present size is subtracted so that the
  // copy's tool ends at r and cr.
  surfModelAddRadius(copy, r - copy->tool->radius);
  surfModelAddCornerRadius(copy, cr - copy->tool->cornerRadius);
  surfModelSetTipOffset(copy, 0.0);
  surfModelClearTaper(copy);
  // The columns run along y over rows - 1 steps; a grid with one row still gets a length of one
  // step.
  const double length = std::max(grid->rows - 1, 1) * grid->yStep;
  ToolPath* path = pathCreate(grid->rows + 10, 1);
  int result = path ? 0 : -1;
  for (int32_t j = 0; j < grid->columns && result == 0; ++j) {
    if (signalPoll()) {
      result = -2;
      break;
    }
    const int r2 = surfPathDropColumn(copy, path, grid->originX + j * grid->xStep, grid->originY, length,
                                      copy->boxMin.z);
    if (r2 != 1) {
      result = r2;
      break;
    }
    for (int32_t i = 0; i < grid->rows; ++i) {
      Vec3 p, contact;
      int hasAxis = 0;
      // Row i sits at parameter i * yStep of the dropped column path. Where nothing is found or
      // the point belongs to a link, the cell keeps its zeros and stays invalid.
      const int k = pathFindParam(path, i * grid->yStep, &p, &contact, &hasAxis);
      if (k < 0 || pathPointKind(path, k) == PATH_KIND_LINK) continue;
      grid->heights[i][j] = p.z - cr;
      grid->valid[i][j] = 1;
      grid->steep[i][j] =
          hasAxis && (std::fabs(contact.x - p.x) >= kSteepOffset || std::fabs(contact.y - p.y) >= kSteepOffset);
    }
  }
  // The further models belong to the caller, so they are detached before the copy is freed.
  copy->subModels = nullptr;
  surfModelFree(copy);
  pathFree(path);
  return result;
}

// The state's grid pointer is assigned last, after the fill has succeeded. A failed or stopped
// build therefore leaves it null, and a later call can try again, while a second call after
// success returns 0 at once.
int autoTiltBuildGrid(SurfaceModel* model, int32_t size) {
  if (autoTilt.grid) return 0;
  if (!model || !model->tool) return -1;
  const ToolShape tool = *model->tool;
  const double R = tool.radius;
  double s = 0.0;
  int64_t rows = 0, columns = 0;
  if (heightGridLayout(model->boxMax.x - model->boxMin.x, model->boxMax.y - model->boxMin.y, R, size, &s, &rows,
                       &columns) < 0)
    return -1;
  msgSendValue(kMsgLevelError, kMsgAutoTilt, "* Automatic strategy activated", 0.0);
  HeightGrid* grid = heightGridCreate(Vec2{model->boxMin.x, model->boxMin.y}, int32_t(rows), int32_t(columns), s, s);
  if (!grid) return -1;
  SurfaceModel* probe = surfModelCopy(model);
  if (!probe) {
    heightGridFree(grid);
    return -1;
  }
  // With a tool radius of 10 this takes off 9.9 and leaves a probe of radius 0.1, so the heights
  // follow the part closely instead of the full tool's envelope.
  surfModelAddRadius(probe, -kProbeShare * R);
  surfModelAddCornerRadius(probe, -kProbeShare * R);
  probe->zMin = model->boxMin.z - kGridZMargin;
  probe->zMax = model->boxMax.z + kGridZMargin;
  surfModelFreeNodes(probe);
  int r;
  {
    // The override would replace the thin probe during the drops, so it is off for just this block
    // and back before the probe is freed.
    OverrideOff off;
    r = heightGridFill(grid, probe, nullptr, probe->tool->radius, probe->tool->cornerRadius);
  }
  surfModelFree(probe);
  if (r != 0) {
    heightGridFree(grid);
    return r;
  }
  autoTilt.toolRadius = R;
  // A ball of radius 10 gives an allowance of 9; another tool with corner radius 2 gives 1.8.
  // autoTiltDirection subtracts this from a point's z to decide which cells count as higher.
  autoTilt.allowance = kAllowanceShare * (tool.type == kToolBall ? R : tool.cornerRadius);
  const double floor = model->boxMin.z - autoTilt.allowance;
  for (int32_t i = 0; i < grid->rows; ++i)
    for (int32_t j = 0; j < grid->columns; ++j)
      if (grid->heights[i][j] < floor) grid->valid[i][j] = 0;
  autoTilt.havePrevious = 0;
  autoTilt.searchRadius = kSearchRadii * R;
  autoTilt.grid = grid;
  return 1;
}

const HeightGrid* autoTiltGrid() { return autoTilt.grid; }

// ---- directions and axes ---------------------------------------------------------------

int autoTiltDirection(const Vec3& p, Vec3* out) {
  const HeightGrid* g = autoTilt.grid;
  if (!g) return -1;
  const double reach = autoTilt.searchRadius;
  int32_t i0, i1, j0, j1;
  Vec3 d{0, 0, 0};
  if (cellRange(p.x, g->originX, g->xStep, reach, g->columns, &j0, &j1) &&
      cellRange(p.y, g->originY, g->yStep, reach, g->rows, &i0, &i1)) {
    const double level = p.z - autoTilt.allowance;
    for (int32_t i = i0; i <= i1; ++i)
      for (int32_t j = j0; j <= j1; ++j) {
        if (!g->valid[i][j]) continue;
        const double e = g->heights[i][j] - level;
        // e is the rise of the cell above the lowered level; written negated so that a NaN is
        // skipped as well.
        if (!(e >= 1e-5)) continue;
        // The vector runs from the cell to the point, so the push is away from the cell. A cell 3
        // to the left with a rise of 9 has m2 = 9 and adds 1 * 9 / 9 = 1 in +x; at distance 6 the
        // same rise would add only 0.25.
        const double gx = p.x - (g->originX + j * g->xStep), gy = p.y - (g->originY + i * g->yStep);
        const double m2 = gx * gx + gy * gy, m = std::sqrt(m2);
        // The index ranges span a square, so its corners beyond the radius are dropped here. A
        // cell right under the point has no direction and would divide by almost nothing.
        if (m > reach || m2 < 1e-5) continue;
        d.x += gx / m * e / m2;
        d.y += gy / m * e / m2;
      }
  }
  const double l = std::hypot(d.x, d.y);
  if (!(l >= 1e-5)) return -1;
  *out = {d.x / l, d.y / l, 0.0};
  return 1;
}

// Needs bytes set beforehand, non-zero where the axis is already known. Only points between two
// marked ones become marked; the copies at both ends and the (1, 0, 0) fallback leave their bytes
// at 0.
int autoTiltFillRun(ToolPath* path, int first, int last) {
  if (!path || !path->axes || first < 0 || last >= path->count || first > last) return -1;
  int firstMarked = -1, lastMarked = -1;
  for (int i = first; i <= last; ++i)
    if (path->bytes[i]) {
      if (firstMarked < 0) firstMarked = i;
      lastMarked = i;
    }
  if (firstMarked < 0) {
    for (int i = first; i <= last; ++i) path->axes[i] = {1, 0, 0};
    return 1;
  }
  for (int i = first; i < firstMarked; ++i) path->axes[i] = path->axes[firstMarked];
  for (int i = lastMarked + 1; i <= last; ++i) path->axes[i] = path->axes[lastMarked];
  int a = firstMarked;
  while (a < lastMarked) {
    // Needs no bound, because a lies before lastMarked and so a marked point always follows.
    int b = a + 1;
    while (!path->bytes[b]) ++b;
    if (b > a + 1) {
      const double total = pathRangeLength(path, a, b);
      if (!(total > 0.0)) return 1;
      const Vec3 va = path->axes[a], vb = path->axes[b];
      const double angle = mathAcosClamped(vec3Dot(va, vb));
      double s = 0.0;
      // s is the length from a to point k. With axes 90 degrees apart, a point a quarter of the
      // way along is turned 22.5 degrees from va toward vb.
      for (int k = a + 1; k < b; ++k) {
        s += vec3Distance(path->points[k - 1], path->points[k]);
        axisLimitToCone(&path->axes[k], va, vb, angle * s / total);
        path->bytes[k] = 1;
      }
    }
    a = b;
  }
  return 1;
}

double autoTiltSetJoinDistance(double distance) {
  const double before = autoTilt.joinDistance;
  autoTilt.joinDistance = distance;
  return before;
}

// Changes the end side only; the start values and both parameter steps keep what the last run
// left.
void autoTiltSetPrevious(const Vec3& end, const Vec3& endAxis, const Vec3& axisBeforeEnd) {
  autoTilt.prevEnd = end;
  autoTilt.prevEndAxis = endAxis;
  autoTilt.prevAxisBeforeEnd = axisBeforeEnd;
  autoTilt.havePrevious = 1;
}

int autoTiltPrevious(Vec3* end, Vec3* endAxis) {
  if (end) *end = autoTilt.prevEnd;
  if (endAxis) *endAxis = autoTilt.prevEndAxis;
  return autoTilt.havePrevious;
}

// ---- one range and one path ------------------------------------------------------------

int autoTiltRange(ToolPath* path, int first, int last, PathSettings* settings, int useRangeEnd) {
  // Declared before the argument check, so the early returns switch the tests on as well.
  CollisionTestsOnAtReturn testsOn;
  if (!path || !path->axes || !settings || first < 0 || last >= path->count || first > last) return -1;
  const Vec3 refPoint = useRangeEnd ? autoTilt.prevStart : autoTilt.prevEnd;
  const Vec3 refAxis = useRangeEnd ? autoTilt.prevStartAxis : autoTilt.prevEndAxis;
  const double refStep = useRangeEnd ? autoTilt.stepAtStart : autoTilt.stepAtEnd;
  bool allVertical = true;
  for (int i = first; i <= last && allVertical; ++i) allVertical = isVertical(path->axes[i]);
  if (allVertical) {
    // A vertical axis gives no usable C angle, so nothing is fitted, but the next run must still
    // be able to join this one.
    recordEnds(path, first, last);
    return 1;
  }
  // The fitting works on a copy. If it fails further down, the axes in the path are untouched.
  ToolPath* run = pathCreate(last - first + 1, 1);
  if (!run || pathCopyRange(run, path, first, last) < 0) {
    pathFree(run);
    return -1;
  }
  BcAngleList* list = bcAngleListCreate(run, settings->tiltAngle, settings->maxTilt);
  if (!list) {
    pathFree(run);
    return -1;
  }
  // Comes before everything that reads C: the start setting takes entries[0].c and the windows
  // below are centred on each entry.
  bcAngleListUnwrapC(list);
  bool join = false;
  if (autoTilt.havePrevious) {
    // Too far from the previous run, this one keeps its own start. Otherwise the start is blended
    // from the previous axis over five holder radii, for example 100 for a holder radius of 20.
    if (vec3Distance(run->points[0], refPoint) <= autoTilt.joinDistance) {
      bcBlendStartFromAxis(run, list, refAxis, kJoinRadii * settings->holderDims.radius);
      join = true;
    }
    // Two points this close take one common axis, the blended one if the run joins, and skip the
    // smoothing.
    if (run->count == 2 && vec3Distance(run->points[0], run->points[1]) < kShortRun) {
      run->axes[1] = run->axes[0];
      writeBack(path, first, run);
      bcAngleListFree(list);
      recordEnds(path, first, last);
      pathFree(run);
      return 1;
    }
  }
  if (join) {
    // Must follow the blend, because the C value handed over is that of the first entry after it.
    bcSmoothStartC(1, refAxis, list->entries[0].c, refStep);
    freeLineSetKeepStart(1);
  } else {
    bcSmoothStartC(0, Vec3{0, 0, 0}, 0.0, 0.0);
  }
  // The smoothing gets these limits for each entry: c = 0.5 may move between -1.07057 and 2.07057.
  for (int k = 0; k < list->count; ++k) {
    list->entries[k].cLow = list->entries[k].c - kHalfCRange;
    list->entries[k].cHigh = list->entries[k].c + kHalfCRange;
  }
  // Off for the smoothing alone; testsOn turns it back on whichever return follows.
  bcSetCollisionTest(0);
  const int32_t smoothed = bcSmoothCurveC(list, run);
  bcAngleListFree(list);
  if (smoothed < 0) {
    pathFree(run);
    return -1;
  }
  // The order matters: recordEnds reads the axes from the path, so the smoothed ones must be there
  // first.
  writeBack(path, first, run);
  recordEnds(path, first, last);
  pathFree(run);
  return 1;
}

// Each run is tilted and fitted before the next is looked for, so a run can join the one before it
// in the same path. A failed fitting returns at once, with the earlier runs already changed.
int autoTiltPath(PathSettings* settings, ToolPath* path, int useRangeEnd) {
  if (!settings || !path || !path->axes || !autoTilt.grid) return -1;
  int start = 0, first = -1, last = -1;
  while (tiltNextRun(start, path, &first, &last) == 1 && first >= 0 && !isBreak(path, first)) {
    if (first == last) {
      // A single point is no cutting run; as a link it is also passed over when the last run is
      // looked up below.
      pathSetPointKind(path, first, PATH_KIND_LINK);
      start = last + 1;
      continue;
    }
    for (int i = first; i <= last; ++i) {
      Vec3 d;
      const bool found = autoTiltDirection(path->points[i], &d) == 1;
      path->axes[i] = found ? d : kUp;
      // The byte tells autoTiltFillRun which axes come from the grid and which it has to fill.
      path->bytes[i] = found ? 1 : 0;
    }
    autoTiltFillRun(path, first, last);
    // Up to here the axes are mostly flat plan directions, 90 degrees from +Z. Held to a cone
    // about +Z, with a limit of 15 degrees such a direction becomes an axis leaning 15 degrees
    // that way.
    for (int i = first; i <= last; ++i) axisLimitToCone(&path->axes[i], kUp, path->axes[i], settings->tiltAngle);
    if (autoTiltRange(path, first, last, settings, useRangeEnd) < 0) return -1;
    start = last + 1;
  }
  const int result = settings->collisionCheck ? bcAvoidPath(path, settings) : 0;
  // The previous run: the path's last run, found from its end.
  int e = path->count - 1;
  while (e >= 0 && isBreak(path, e)) --e;
  // Replaces what recordEnds stored, since the avoidance may have changed the axes since. With the
  // kinds cut, link, cut, cut, link, e stops at 3 and s at 2. A path of breaks alone keeps the
  // older values.
  if (e >= 0) {
    int s = e;
    while (s > 0 && !isBreak(path, s - 1)) --s;
    autoTilt.prevStart = path->points[s];
    autoTilt.prevStartAxis = path->axes[s];
    autoTilt.prevEnd = path->points[e];
    autoTilt.prevEndAxis = path->axes[e];
    const bool two = e > s;
    autoTilt.prevAxisAfterStart = two ? path->axes[s + 1] : Vec3{0, 0, 0};
    autoTilt.prevAxisBeforeEnd = two ? path->axes[e - 1] : Vec3{0, 0, 0};
    // The parameter spacing at both ends feeds the start smoothing of the next run as refStep; a
    // run of one point has none and stores 0.
    autoTilt.stepAtStart = two ? path->params[s + 1] - path->params[s] : 0.0;
    autoTilt.stepAtEnd = two ? path->params[e] - path->params[e - 1] : 0.0;
  }
  return result;
}

// ---- fan averaging -------------------------------------------------------------------

int tiltFanAverage(ToolPath* path, double radius, int side, double tiltAngle) {
  if (!(radius > 1e-5) || !std::isfinite(radius) || !path || !path->axes || path->count < 1) return -1;
  const double length = pathLengthNoLinks(path);
  // The half window is the radius, less on a short path and five times as much on a long one. For
  // radius 10, length 1000 gives w = 10 and 5 steps of 2; length 3000 gives w = 50 and 25 steps;
  // length 20 gives w = 4 and 2 steps.
  const double m = std::min(radius, 0.2 * length);
  const double f = 0.2 * radius;
  const double w = 0.02 * length <= 5.0 * m ? m : 5.0 * m;
  const int steps = static_cast<int>(w / f);
  const int room = steps * 2 + 2;
  const int n = path->count;
  const double first = path->params[0], last = path->params[n - 1], span = last - first;
  const bool closed = vec2Distance(path->points[0], path->points[n - 1]) <= kFanClosed && std::fabs(span) >= 1e-5;
  const double st = std::sin(tiltAngle), ct = std::cos(tiltAngle);
  if (std::fabs(st) < 1e-5) return -1;
  // Collected apart from the path, so a return of -1 inside the loop leaves the path's axes as
  // they were.
  std::vector<Vec3> axes(n);
  for (int i = 0; i < n; ++i) {
    double sx = 0.0, sy = 0.0;
    int used = 0;
    // Walks backward, then forward. Both walks start at k = 0, so the point's own segment counts
    // twice, and together they take at most 2 * steps + 2 samples, which is room.
    for (int dir = -1; dir <= 1; dir += 2)
      for (int k = 0; k <= steps && used < room; ++k) {
        double t = path->params[i] + dir * k * f;
        if (t > last || t < first) {
          if (!closed) break;
          // On a closed path with parameters 0 to 100, t = -4 continues at 96. If one wrap is not
          // enough, this direction ends.
          t += t > last ? -span : span;
          if (t > last || t < first) break;
        }
        Vec3 at;
        const int seg = pathPointAtParam(path, t, &at);
        if (seg < 0 || seg + 1 >= n) continue;
        const double dx = path->points[seg + 1].x - path->points[seg].x;
        const double dy = path->points[seg + 1].y - path->points[seg].y;
        const double l = std::hypot(dx, dy);
        // A segment without plan length, such as a plunge, has no side normal.
        if (l < 1e-5) continue;
        // For a segment along +x, side 1 adds (0, 1) and the other side (0, -1).
        sx += side == 1 ? -dy / l : dy / l;
        sy += side == 1 ? dx / l : -dx / l;
        ++used;
      }
    const double l = std::hypot(sx, sy);
    // Normals that cancel, as around a tight reversal, give no direction to lean to.
    if (!(l >= 1e-5)) return -1;
    axes[i] = {st * sx / l, st * sy / l, ct};
  }
  for (int i = 0; i < n; ++i) path->axes[i] = axes[i];
  // Only -1 counts as a failure; on -2 fairAxisAngles has not touched the axes, so the fan axes
  // written above stand.
  if (n > 2 && fairAxisAngles(path, 10.0, kFairAxisZ) == -1) return -1;
  return 1;
}

void autoTiltFreeGrid() {
  heightGridFree(autoTilt.grid);
  autoTilt.grid = nullptr;
}

// The grid goes first, because overwriting the state would lose the only pointer to it.
void autoTiltResetRun() {
  autoTiltFreeGrid();
  autoTilt = AutoTiltState{};
}
