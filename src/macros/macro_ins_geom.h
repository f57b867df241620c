// Geometry of the macro insertion into three-axis paths: a macro's moves
// turned into a tool path by dropping the tool onto the part along the macro,
// the dropped path tested against the macro (it must not rise above it) and
// against the part and holder, start points searched beside or around a path
// point when the plain macro collides, the macros themselves built from the
// definition with the insertion's options, curved links reshaped over a
// rising point, and closed sections of a path taken as ramp paths.
//
// Nothing of the system enters the insertion (its switch stays 0), and the
// insertion's options below start at 0 and are set by no operation: with them
// all at 0 the builder is macroCreate on a copy of the definition. Runs on the
// thread that outputs the paths; the path drops inside run on OpenMP teams.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct GuideCurve;
struct MacroDef;
struct MacroPath;
struct PathSettings;
struct SurfaceModel;
struct ToolPath;
struct ToolShape;
struct Triangle3;

constexpr double kMacroInsRadiusFraction = 0.1;  // side starts and drop offsets
constexpr double kMacroInsRise = 0.4;            // allowed rise of a dropped path above its macro
constexpr double kMacroInsUserRise = 0.04;       // the same while a user start is searched
constexpr double kMacroInsDropReduction = 0.05;  // radius reduction of the macro drops
constexpr double kMacroInsSideTurn = 0.174;      // rotation steps of the side start (radians)
constexpr double kMacroInsStartTurn = 0.087;     // rotation steps of the rotated user start
constexpr double kMacroInsRampAngle = 0.08726646259971647;  // ramp of the fallback approach
constexpr double kMacroInsRepeatTol = 0.001;     // equal points of a path section
constexpr double kMacroInsSlideTol = 0.4;        // clearance of a slid point

// A block of the user start record, for the approach and for the retract.
struct MacroInsStartBlock {
  int16_t shape;     // 0: no user start for this type
  double length;     // at least this long; the tool widened by it for the search
  double clearance;  // lift of the found start above the part (0: none)
  double allowance;  // drop allowance of the second search pass
};

struct MacroInsUserStart {
  MacroInsStartBlock approach;
  MacroInsStartBlock retract;
  double radiusLimit;  // non-zero: the macros must be droppable with this limit
};

// The insertion's options; all 0 (or null) in this system.
struct MacroInsOptions {
  int32_t reshape;            // reshape curved links
  int32_t reshapeVariant;     // 1 three-point curve, 2 five-point curve, else quadratic blend
  int32_t conversionMode;     // shape conversion of every macro
  int32_t convertApproach;    // one-shot conversion of the next approach
  int32_t convertRetract;     // one-shot conversion of the next retract (cleared after use)
  int32_t dropCheck;          // rebuild a macro whose drop is blocked
  int32_t zeroAllowance;      // no allowance in the approach drop's tests
  int32_t keepStartForRetract;
  int32_t pathSection;        // approach ramps along a closed section of the path
  const MacroInsUserStart* userStart;
  int32_t verticalAsmCheck;   // droppable macros also stand free vertically
};

// ---- options and module values ------------------------------------------------------

// Test-only: no operation of the system sets the options.
void macroInsSetOptions(const MacroInsOptions& options);
const MacroInsOptions& macroInsOptions();
double macroInsAllowedRise();
int32_t macroInsExtend();
void macroInsSetExtend(int32_t on);
// Run start: options 0, allowed rise 0.4, extend switch 1.
void macroInsGeomResetRun();

// ---- point and macro tests -------------------------------------------------------------

// The tool dropped at the point rests no higher than its z plus the model's
// tolerance, and with the holder check on the point passes the holder (or,
// without a tool assembly, the shank) test: 1 free, 0 not.
int macroInsPointFree(SurfaceModel* model, PathSettings* settings, const Vec3& point);
// The same, a rest above the tolerance still accepted up to z + allowance.
int macroInsPointFreeReduced(SurfaceModel* model, PathSettings* settings, const Vec3& point, double allowance);
// Every inner macro point free, and with the holder check the macro as a path
// passing the path check of mode 0; a macro with notes passes untested.
int macroInsMacroFree(const MacroPath* macro, SurfaceModel* model, PathSettings* settings);
// The torus of the model's tool (radius less the corner radius, corner
// radius) at the point meets no triangle of the grid cell there (or of the
// model): 1 free, 0 collides.
int toolPointFree(const SurfaceModel* model, const Vec3& point);
// The torus solid (ring, corner radius) centred at the point meets the
// triangle: 1, else 0.
int triToolIntersects(const Triangle3& triangle, const ToolShape& tool, const Vec3& point);

// ---- drops --------------------------------------------------------------------------------

// The drop-cutter path of the macro (along a guide through its points, on a
// copy of the model without further models). With blocked asked, a path that
// rises above the macro by more than the allowed rise is freed and blocked set
// to 1. The path's end at the cutting path is the macro's first point. Null on
// failure or when blocked.
ToolPath* macroInsDropMacro(SurfaceModel* model, const MacroPath* macro, int* blocked);
// The same drop with the radius reduction of the checks and, for a radius
// limit, the tool narrowed to half the limit and the dropped points tested
// for gouges with the full tool: balls against the nearest surface point,
// flat ends untested, every other type with the torus test. Null on failure.
ToolPath* macroInsDropCheck(const MacroPath* macro, double radiusLimit, SurfaceModel* model);
// 1 for a null macro, one with notes, or one whose checked drop succeeds (and
// with the vertical assembly option stands free at every point); else 0.
int macroInsMacroDroppable(double radiusLimit, const MacroPath* macro, SurfaceModel* model);
// The approach macro checked, shortened or moved beside a collision and
// dropped; changed is 0 only when it passed its tests unchanged. Null on
// failure.
ToolPath* macroInsDropApproach(MacroPath* macro, PathSettings* settings, SurfaceModel* model, int* changed);
// A start beside the macro's first point, away from its last point, rotated
// about the vertical by 0, +-0.174 k (k = 1 .. 5) until it is free: 1 with the
// start, 0 none (or no direction).
int macroInsSideStart(SurfaceModel* model, PathSettings* settings, const MacroPath* macro, Vec3* start);

// ---- building macros ------------------------------------------------------------------

MacroPath* macroInsBuildMacro(SurfaceModel* model, int type, const Vec3& point, const Vec3& secondPoint,
                              PathSettings* settings, int side, ToolPath* path, int startIndex,
                              const Vec3* startPoint, double rampRadius);
MacroPath* macroInsUserStartMacro(SurfaceModel* model, int type, const Vec3& point, const Vec3& secondPoint,
                                  PathSettings* settings, int side, ToolPath* path, int startIndex);
// A start for a user start block: the point moved by the definition's length
// away from secondPoint, then rotated about the vertical in steps of 0.087.
// 1 with the start, 0 none.
int macroInsRotateStart(SurfaceModel* model, PathSettings* settings, int type, const Vec3& point,
                        const Vec3& secondPoint, int side, Vec3* start);
// 1 when the candidate, dropped, lies no more than allowance + 1e-5 below its
// drop height and a line macro from the point to it is droppable (the
// candidate then takes the dropped height); else 0.
int macroInsTryStart(SurfaceModel* model, PathSettings* settings, int type, const Vec3& point, Vec3* candidate,
                     double allowance, double radiusLimit);
// Raises the point to clearance above the drop height found below it.
void macroInsLiftClear(SurfaceModel* model, double clearance, Vec3* point);
// A unit direction from the (shifted) contact point of the widened tool to the
// point: 1 with it, 0 when nothing is touched or no direction forms.
int macroInsDropOffset(SurfaceModel* model, const Vec3& point, Vec3* direction);
// Every path point more than the tolerance above the model's guide at its
// parameter rises by lift: 1 when any moved.
int macroInsLiftAboveCurve(ToolPath* path, const SurfaceModel* model, double lift);

// ---- reshaped links -----------------------------------------------------------------------

// 1 reshaped, 0 left alone, -1 failure, -2 a point could not be slid clear.
int macroInsReshapeLink(ToolPath* path, const GuideCurve* curve, SurfaceModel* model, PathSettings* settings,
                        const MacroDef* definition);
// Index of the marked (kind 5) point rising most above the curve (by more
// than threshold), accepted when its z stays below the curve's top plus
// threshold; -1 none.
int macroInsHighestAboveCurve(const ToolPath* path, const GuideCurve* curve, double threshold);
// The path recomputed along a guide through the given points (with z). 1, or
// -1 on failure (the path unchanged).
int macroInsRecomputeThrough(ToolPath* path, SurfaceModel* model, const Vec3* points, int count);
// Moves q sideways at height h until the tool clears the part within tol:
// 1 done, -1 no direction or no clear point.
int macroInsSlideToHeight(SurfaceModel* model, double h, double tol, Vec3 dir, Vec3* q);
// The path replaced by the quadratic through a, b (middle) and c, each point
// slid clear, resampled at half the model step and dropped again. 1 or -1.
int macroInsBlendThrough(ToolPath* path, SurfaceModel* model, const Vec3& a, const Vec3& b, const Vec3& c);
// The path recomputed along a five-point curve at the curve's heights. 1, or
// -1 for a path under 1e-5 long or a failure.
int macroInsFivePointCurve(ToolPath* path, const GuideCurve* curve, SurfaceModel* model);

// ---- closed path sections --------------------------------------------------------------

// The closed section from the start index: runs up to the next kind 11 point,
// each continued at another point equal to its end within 0.001, until the
// section closes. Null when it does not close, when the walk comes back to a
// point already taken, or on failure.
ToolPath* macroInsPathSection(const ToolPath* path, int start);
// Index of a point other than `index` equal to `point` within 0.001, searched
// from index + 1 on and then from 0; -1 none.
int macroInsFindRepeat(const ToolPath* path, int index, const Vec3& point);
// Appends src[first .. last], skipping points within 1e-5 of the last
// appended, parameters the running length, axes and bytes carried. 1, or -1.
int macroInsAppendRange(ToolPath* dest, const ToolPath* src, int first, int last);
