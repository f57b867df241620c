// The automatic tilt: the tool axes of a cutting run lean away from the parts
// of the workpiece that rise above the tool. A height grid of the part is
// sampled once per run with a thin probe; each path point weighs the higher
// grid cells around it, its axis is +Z turned by the tilt angle away from
// them, points without a direction take their neighbours' axes, and the run
// is fitted by its B/C angles so that it joins the previous run. The fan
// averaging instead leans every axis toward the averaged side normal of the
// path over a window around its point.
//
// Everything runs on the calling thread with module-wide state (the grid, the
// tool radius, the allowance, the search and join distances and the previous
// run's ends), all reset at every run start; only the drop paths that fill
// the grid run on a thread team, and the grid does not depend on its size.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct PathSettings;
struct SurfaceModel;
struct SurfaceSubModel;
struct ToolPath;

struct HeightGrid {
  double originX;
  double originY;
  int32_t rows;       // along y
  int32_t columns;    // along x
  double yStep;
  double xStep;
  double** heights;   // rows arrays of column heights
  int16_t** valid;    // 1 where a height was found
  uint8_t** steep;    // 1 where the probe touched beside its centre
};

// The most cells a grid may have; a finer grid is made coarser first.
constexpr int64_t kHeightGridCellCap = int64_t(1) << 20;

// All cells 0. Null when memory runs out, for rows or columns below 1 or
// more than kHeightGridCellCap cells.
HeightGrid* heightGridCreate(const Vec2& origin, int32_t rows, int32_t columns, double yStep, double xStep);
void heightGridFree(HeightGrid* grid);
// Drops a tool of radius r and corner radius cr (no tip offset, no taper)
// along every column of the grid on a copy of the model (step and tolerance
// the grid's y step, the given further models, box bottom at its lower z
// limit when lower): a cell gets height = z - cr of the drop point at its row
// (none at a gap), valid 1, steep 1 when the contact lies 0.01 or more beside
// the point in x or y. 0; -1 when a drop path fails (or no memory, no tool),
// -2 when the host stops it (polled before each column and inside the drops).
int heightGridFill(HeightGrid* grid, const SurfaceModel* model, SurfaceSubModel* checks, double r, double cr);

// The layout of the run's grid over extents of the part's box: n = `size`
// cells along the longer side (size <= 0: trunc(span / radius) + 1), the
// whole-number step trunc(span / n) + 1, raised (to floor(1.5 s) + 1 at a
// time) until rows x columns fit the cap; trunc(extent / step) + 1 rows and
// columns. 1, or -1 for a radius of at most 1e-5 or extents that are
// negative or not finite.
int heightGridLayout(double xExtent, double yExtent, double radius, int32_t size, double* step, int64_t* rows,
                     int64_t* columns);
// Builds the run's grid once: `size` cells along the longer side of the
// model's box (size <= 0: one per tool radius), a whole-number step, a probe
// of 0.01 tool radius, cells below the box bottom less the allowance
// invalid. 1 built, 0 when the grid exists; -1 (no tool, a tool radius of at
// most 1e-5, an empty box, no memory, a failed drop) and -2 (stopped): no grid.
int autoTiltBuildGrid(SurfaceModel* model, int32_t size);
// The run's grid, null until built.
const HeightGrid* autoTiltGrid();

// Tilts every cutting run of the path from the grid and fits it by its B/C
// angles (autoTiltRange); with the settings' collision check the B/C
// avoidance then runs over the path. 0, or the avoidance's result; -1 without
// a grid, for a path without axes, or when a run's fitting fails.
int autoTiltPath(PathSettings* settings, ToolPath* path, int useRangeEnd);
// Fits points first .. last by their B/C angles, starting from the previous
// run's end (its start with `useRangeEnd`) when it lies within the join
// distance, and records the range's ends as the previous run. 1; 1 with the
// range unchanged when every axis is vertical; -1 for a bad range or when the
// angle list cannot be made or its smoothing fails. The angle searches'
// collision tests are on at every return.
int autoTiltRange(ToolPath* path, int first, int last, PathSettings* settings, int useRangeEnd);
// The plan direction away from the valid cells within the search radius that
// rise above p.z less the allowance, each weighted by its rise over its
// squared distance. 1 with the unit direction (z 0); -1 without a grid or
// when the sum is shorter than 1e-5.
int autoTiltDirection(const Vec3& p, Vec3* out);
// Points of the range with byte 0 take axes from the marked ones (byte
// non-zero): copies before the first and after the last, turned by length
// share between two (and marked). Without a marked point every axis becomes
// (1, 0, 0). 1; -1 for a path without axes or a bad range.
int autoTiltFillRun(ToolPath* path, int first, int last);
// The join distance (10.0 at run start): returns the previous one.
double autoTiltSetJoinDistance(double distance);
// The previous run's end point, its axis and the axis before it; sets the
// have-previous flag.
void autoTiltSetPrevious(const Vec3& end, const Vec3& endAxis, const Vec3& axisBeforeEnd);
// The have-previous flag and the previous end (for the tests and the driver).
int autoTiltPrevious(Vec3* end, Vec3* endAxis);

// Every axis becomes (sin t dx, sin t dy, cos t) for the unit sum (dx, dy)
// of the side normals (side 1 left, else right) of the path segments sampled
// every 0.2 radius over a window around its point (a closed path wraps once),
// then the axes are faired (fairAxisAngles, 10 degrees about z) when the path
// has more than two points. 1; -1 for a radius of at most 1e-5, a path
// without axes, a sum shorter than 1e-5, |sin t| below 1e-5 (axes unchanged)
// or when the fairing runs out of memory; a fairing that ends outside its
// band keeps the fan axes.
int tiltFanAverage(ToolPath* path, double radius, int side, double tiltAngle);

// Run end: the grid freed (the other values stay until the next start).
void autoTiltFreeGrid();
// Run start: the grid freed, every value back to its start.
void autoTiltResetRun();
