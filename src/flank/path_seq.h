// Path sequencing: the ring paths of the flank computation cut into cutting
// runs, ordered run by run and handed to the macro generator of the model's
// kind, which outputs each run with its approach, retract and link moves.
//
// The first stage takes from every path in turn the run nearest to the end of
// the run output last; runs of collision points (kind 10) follow in a second
// stage, each widened by a point on either side. Used points become kind 2 and
// a path is freed as soon as it has no run left. Optional stages (the axis
// note, the tilt, the ramp-in, the macro insertion) and the surface link hang
// on module-wide switches that start at 0 and that nothing in the module sets.
//
// Runs on the cycle's thread; one sequencing at a time.
#pragma once

#include <cstdint>

#include "geometry/vec.h"

struct PathList;
struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// Module-wide values of the sequencing.
struct PathSeqState {
  int32_t axisNote;        // switch: tell the generator when the start axis changes
  int32_t tilt;            // switch: the tilt stage before each hand-over
  int32_t rampIn;          // switch: the ramp-in of first-stage runs
  int32_t macroInsert;     // 1: the macro insertion replaces the hand-over
  PathList* surfaceGuides;  // guide paths of the surface link (null)
  double rampFeed;         // feed of a ramp (0: the feed in force)
  double rampHeight;       // ramp height of the hand-over (-100000: unused)
  Vec3 lastEnd, lastEndAxis;  // the generator's last end after a hand-over
  int32_t lastEndValid;
};

// The state, writable for tests (the module itself never changes the switches).
PathSeqState* pathSeqState();

// Sequences and outputs the paths of `list` (the caller keeps and frees the
// list and its nodes; paths used up are freed and their nodes set to null):
// `a` the radius mode (4 lowers the tool radius by 0.002 for the first
// stage), `b` 2 for zig-zag runs, `c` 2 for the previous-path comparison,
// `gap` the distance within which a run counts as joined to the last one (at
// least 0.2 x the tool radius). 1 ok; -1 for bad arguments, no memory or when
// the tilt stage failed (message 6012); a negative result of a hand-over (its
// -2 as -1, except -2 while the stop signal is set).
int pathSeqOutput(PathList* list, PathSettings* settings, SurfaceModel* model, int a, int b, int c, double gap);

// The hand-over of one run: the surface link from the remembered last end
// (only with guide paths), then the macro generator of the model's kind. Its
// result; the last end is remembered while there are guide paths.
int pathSeqOutputPath(ToolPath* path, PathSettings* settings, SurfaceModel* model);

// A link path from `start` to `lastEnd` along one of the surface guide paths
// (each end located where the line along its axis passes within 0.1 of a
// guide), its inner points kept at the ends' offsets blended by parameter.
// Null without guides, when an end is not located, when the ends lie on
// different guides, when they coincide or when memory runs out.
ToolPath* pathSeqSurfaceLink(const Vec3& lastEnd, const Vec3& lastAxis, const Vec3& start, const Vec3& startAxis);

// A ramp down to the run from the generator's last end, for a path with one
// tool axis, at `angle` (radians) to the path, output through the hand-over.
// 0 when no ramp applies, else the hand-over's result.
int pathSeqRampIn(ToolPath* path, PathSettings* settings, SurfaceModel* model, double angle);

// Run start: the switches, values and the last end back to their load values.
void pathSeqResetRun();
