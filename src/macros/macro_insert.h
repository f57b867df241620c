// The macro insertion into three-axis paths, an alternative output of a whole
// tool path: the path is split into sections (runs between link points, and
// stretches of collision points); the end of the previous section is kept as
// a pending path; consecutive sections that lie close together are joined
// directly (both ends shortened by a bisection until the joining move is
// free); far ones get approach and retract macros placed with drop-cutter
// tests and are linked over the traverse height with the NC link marks. A
// section is output when the next one arrives; the last one when sequencing
// ends (macroInsertFlush).
//
// Path sequencing calls macroInsertIntoPath in place of the per-path output
// only while its insertion switch is 1, which nothing in the module sets.
// Module-wide state, one run at a time, on the thread that outputs the paths.
#pragma once

#include <cstdint>

#include "geometry/vec.h"
#include "macros/macro_def.h"

struct GuideCurve;
struct MacroPath;
struct PathSettings;
struct SurfaceModel;
struct ToolPath;

constexpr int32_t kMacroInsPendingPoints = 1000;  // room of the pending path
constexpr double kMacroInsTrimInterval = 0.01;    // end of the trim bisection
constexpr double kMacroInsSamePoint = 0.001;      // link ends that coincide

// An approach or retract macro placed on the part: the macro, its dropped
// path (null when it is used as built) and whether the holder check
// shortened the drop.
struct MacroPlaced {
  MacroPath* macro;
  ToolPath* drop;
  int32_t shortened;
};

struct MacroInsertState {
  ToolPath* pending;            // the previous section, not yet output
  int32_t pendingJoined;        // its start is joined to the section before it
  PathSettings* previous;       // copy of the previous section's settings (owned)
  MacroDef def;                 // the last section's definition (macroDefSave)
  int32_t sectionCount;
  int32_t retractPending;       // a stretch end waits for its retract
  Vec3 retractPoint, retractBefore;
  MacroDef retractDef;
  int32_t linkMarks;            // NC link marks around the clearance links (1)
  double rampHeight;            // ramp of the macro drops (0: none)
};

const MacroInsertState& macroInsertState();

// The whole path: parameters set to arc length, sections handed to
// macroInsertSection one by one. 0 or 1 done, -1 out of memory, other
// negative results from the output.
int macroInsertIntoPath(ToolPath* path, PathSettings* settings, SurfaceModel* model);
// One section against the pending path: trimmed at its macro ends, joined to
// the pending path when close, the pending path output, the section kept as
// the new pending path. 0 (nothing output), 1, or negative.
int macroInsertSection(SurfaceModel* model, PathSettings* settings, ToolPath* section);
// After the last path: the pending section and its retract. 0, or negative.
int macroInsertFlush(PathSettings* settings, SurfaceModel* model);

// ---- trims --------------------------------------------------------------------------

// Shortens the path at its approach (end 0) or retract end (1) by the macro's
// length when a macro point (or the point a tolerance along its first
// segment) collides: 1, or 0 when the path is too short for that.
int macroEndMacroTrim(ToolPath* path, const MacroDef* def, PathSettings* settings, SurfaceModel* model, int end);
// Cuts `length` off the start (end 0) or the end (1): 1, or 0 when the
// length exceeds the arc length less 1e-5.
int macroPathTrim(double length, int end, ToolPath* path);
// Joins prev's end to next's start: 0 when the direct move is free (nothing
// trimmed), 1 when both were shortened by the bisected length, 2 when even
// the full trim does not free the move (nothing trimmed, not joined).
int macroTrimSearch(int flag, PathSettings* previousSettings, PathSettings* settings, ToolPath* prev,
                    ToolPath* next, SurfaceModel* model);
// The point at `length` from the start (end 0) or end (1) and the path point
// beside it towards the interior: the segment index, or -1.
int macroPathPointAtLength(double length, int end, Vec3* point, const ToolPath* path, Vec3* neighbour);
// The joining guide between the trimmed ends (null when either end cannot be
// found: that path is emptied).
GuideCurve* macroTrimLink(PathSettings* previousSettings, ToolPath* next, PathSettings* settings, int withMacros,
                          double trim, ToolPath* prev);
// 1 when the drop-cutter path along the guide rises above it by more than the
// tolerance or fails the holder check; 0 free.
int macroConnectionBlocked(int widen, const GuideCurve* guide, SurfaceModel* model, PathSettings* settings,
                           int moreWidening);

// ---- output --------------------------------------------------------------------------

int macroSectionOutput(ToolPath* section, PathSettings* settings, SurfaceModel* model);
int macroLink3x(PathSettings* settings, const Vec3& from, const Vec3& to, int flag, SurfaceModel* model);
// The traverse height between a and b less the tip offset: 0, or -4.
int macroTraverseHeight(const Vec3& a, const Vec3& b, PathSettings* settings, SurfaceModel* model, double* h);
// The lift above clearance - safety: 1 when 1e-5 or more, 0 none, -4.
int macroTraverseLift(const Vec3& a, const Vec3& b, PathSettings* settings, SurfaceModel* model, double* lift);
// The lift in steps of the tool radius that frees the vertical move from p to
// the clearance height: 1 when 1e-5 or more, 0, or -4 (also for a tool radius
// of 1e-5 or less).
int macroLiftPoint(const Vec3& p, SurfaceModel* model, PathSettings* settings, double* lift);
int macroCurvedLink(const GuideCurve* guide, PathSettings* settings, SurfaceModel* model, MacroPlaced* placed);
// 1 placed and shortened by the holder check, 0 placed (or nothing to place),
// -1 out of memory.
int macroPlace(MacroPath* macro, MacroPlaced* placed, PathSettings* settings, SurfaceModel* model);
int macroOutputPlaced(int mode, MacroPlaced* placed, PathSettings* settings, SurfaceModel* model, const Vec3* next);
void macroPlacedFree(MacroPlaced* placed);

int macroOutputPoint(int kind, double offset, const Vec3& point);
int macroOutputLink3x(double height, double safety, int mode, double tipOffset, PathSettings* settings,
                      const Vec3& point);
int macroOutputMacro(double offset, int kind, const MacroPath* macro);
int macroOutputPath(double offset, ToolPath* path);
// Drop-cutter path along the macro: step at least 0.1, else at most half the
// distance of its first two points; kinds cleared, points reduced. Null on
// failure.
ToolPath* macroDropPath(SurfaceModel* model, const MacroPath* macro, PathSettings* settings);
// Cuts before the first point more than limit + 1e-5 above the guide.
void macroCutAtRise(int reverse, const GuideCurve* guide, double limit, ToolPath* path);
// The drop-cutter path with a triangular ramp of `height` added (0 at both
// ends). 1, or -1.
int macroRampZ(SurfaceModel* model, double height, ToolPath* path);
ToolPath* macroVerticalPath(double height, const MacroPlaced* record);
int macroNextDistinct(int index, const ToolPath* path, Vec3* point, const Vec3& reference);
void macroDefSave(const MacroDef* def);

// ---- collision stretches ----------------------------------------------------------------

// The collision stretch that begins at start dumped as auxiliary points: the
// index of the last point dumped.
int macroCollStretchDump(ToolPath* path, PathSettings* settings, int start, double offset);
// The point lowered by offset, in the NC frame, as an auxiliary point. 0.
int macroAuxPointOut(const Vec3& point, int next, double offset);
// Every point of the path that lies above the guide at its parameter comes
// down to the guide's height; a point where the guide cannot be evaluated
// stays, and so does every point for a guide without heights.
void macroClipPathToGuide(ToolPath* path, const GuideCurve* guide);

// Run start: the pending path and the copies freed, the state back to its
// load values.
void macroInsertResetRun();
