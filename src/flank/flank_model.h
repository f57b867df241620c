// The flank computation and its model: the part and clip models, the
// tool-assembly set-up, the clip model's z-map and the trimmed surface, and
// the rows of the surface in both directions, sampled in parallel, lifted onto
// the part along their tool axes and cut into gaps by the clip model.
//
// Scaled parameter plane: u' = u Lu, v' = v Lv for surface parameters u, v in
// [0, 1], Lu and Lv the longest iso-curves along u and along v (working
// coordinates). Rows of constant v run along u (direction 1), rows of
// constant u along v (direction 0); row i of a direction lies at i s, s the
// row step across it.
//
// Every row point carries the unit derivative of the surface along v as its
// tool axis; the tool is lifted along it until it clears the part model, and
// a point where the clip model would have to move it becomes a gap (kind 2).
//
// The rows become boundary rings, refined, finished, dumped and turned into
// one path each for path sequencing (ring_build.h).
#pragma once

#include "flank/flank_row.h"

#include <cstdint>

struct BoundaryArena;
struct BoundaryRingList;
struct CycleSettings;
struct KbxSurfArray;
struct KbxSurface;
struct PathSettings;
struct PlistSet;
struct SurfaceModel;
struct ToolAsmSetupRec;
struct ToolPath;
struct ZMap;

class FlankModel {
 public:
  // flankModelInit; the destructor is flankModelDestroy.
  FlankModel(CycleSettings* cycleSettings, SurfaceModel* partModel, SurfaceModel* clipModel,
             PathSettings* pathSettings);
  ~FlankModel();
  FlankModel(const FlankModel&) = delete;
  FlankModel& operator=(const FlankModel&) = delete;

  SurfaceModel* clipModel;  // gap test of the rows; its step is the row spacing, its tolerance the sampling's
  SurfaceModel* partModel;  // the rows are lifted onto it
  PathSettings* pathSettings;
  ZMap* zMap;               // of the clip model, also stored into the path settings
  KbxSurfArray* surfaces;   // read from *SURFACE
  const KbxSurface* surface;  // the one used: the first
  CycleSettings* cycleSettings;
  FlankRowList uRows;       // rows of constant u (direction 0)
  FlankRowList vRows;       // rows of constant v (direction 1)
  BoundaryRingList* rings;
  BoundaryArena* arena;     // owns the rows, their intervals and nodes
  double lu, lv;            // longest iso-curve along u (constant v) and along v (constant u)
  double su, sv;            // row steps across u and across v
  int32_t status;           // 0, or -1 when the construction failed
  double precision;         // *PRECISION
};

// The computation: 1 after the ring paths were handed to path sequencing; -1
// when the model could not be built, a row failed (lift, surface point,
// spill) or the rings could not be built, refined or finished, the negative
// result of the sequencing, -2 when the host asked to stop. Nested parallelism is on while it runs, NC numbers have 12
// decimals (clamped to 8).
int flankCompute(PathSettings* pathSettings, SurfaceModel* partModel, SurfaceModel* clipModel);

// Stores the records, narrows the clip model's step and tolerance to the
// precision and the tool radius, then loads the meshes, sets up the tool
// assembly and the z-map and reads the surface, stopping at the first failure
// (status -1, or -2 when the host stopped the z-map's filling). A tool radius
// of 1e-5 or less, or a precision outside (0, 2r], fails it with a trace
// message.
void flankModelInit(FlankModel* model, CycleSettings* cycleSettings, SurfaceModel* partModel,
                    SurfaceModel* clipModel, PathSettings* pathSettings);
// Frees the rows, rings, surfaces, z-map (clearing the path settings' pointer),
// tool-assembly models and the geometry of both models. Safe to call twice.
void flankModelDestroy(FlankModel* model);

// Part model from *APPROX (with *EXTRA_3DF when *EXTRA_COUNT is above 0), clip
// model from *CLIP_3DF, then the grids of both. A failed load sends message
// 5200 with the file's name, a failed grid message 305. 1, or -1.
int flankModelLoadPolymesh(FlankModel* model);
// The tool-assembly set-up chosen by the collision settings, then the z-map of
// the clip model. 1, or -1 when the set-up or the z-map fails, -2 when the host
// stopped the z-map's filling.
int flankModelBuildCollision(FlankModel* model);
// Fills the record of the full tool-assembly set-up from the settings: the
// names point into `settings`.
void flankModelAssemblyFiles(const CycleSettings* settings, ToolAsmSetupRec* record);
// Reads the surfaces of *SURFACE (message 6023 when there is none), measures
// Lu and Lv (a trace message when one is below 1e-5, or when the rows would
// be too many) and sets the row steps and the two empty row lists. 1, or -1.
int flankModelLoadSurfaces(FlankModel* model);

// Length of the iso-curve at x in working coordinates: direction 1 the curve
// of constant v = x (along u), direction 0 of constant u = x, summed over 99
// chords between 100 equally spaced points. -1 when a point cannot be
// evaluated.
double flankIsoLength(const KbxSurface* surface, int direction, double x);
// *lengthU := the longest iso-curve of constant v, *lengthV := the longest of
// constant u, over x = 0, 0.1, ... 1. 1, or -1 when a curve cannot be measured.
int flankModelIsoLengths(double* lengthV, double* lengthU, const KbxSurface* surface);

// Samples, lifts and collects every row of one direction (1 constant v, 0
// constant u) on a team of threads, and files them into the row list in
// order. 1, -1 on a failure, -2 when stopped.
int flankModelBuildRows(FlankModel* model, int direction);
// One row of the loop: sampled (id i), projected and added to list `list` of
// the set with sequence number i. 1, or the first failure (-1, -2).
int flankRowTask(FlankModel* model, int direction, int64_t i, PlistSet* set, int list);
// Samples the iso-line at normalised x (direction 1: v = x, running along u;
// 0: u = x) into the path at o = i / l, l = 1 + trunc(1 / c), for the i that
// cover [from, to]: kind 0 inside the trim, 2 outside. Where the state changes
// between two samples, that interval is sampled again at half the step less
// the tolerance e (no finer than e), and so on, until the change lies within
// e. Points get the parameter o length, the unit v-derivative as axis (a point
// where it vanishes is a gap) and byte 1; points and axes go into working
// coordinates. Samples are kept in parameter order; one at the parameter of a
// sample already held is dropped. 1, or -1 when the surface cannot be
// evaluated, the samples would be too many or the path cannot grow.
int flankRowSample(ToolPath* path, const KbxSurface* surface, int direction, double x, double c, double length,
                   double e, double from, double to);
// Lifts the row onto the part model without refinement, then turns the points
// that the clip model would have to move into gaps; the points that this
// refines in between are lifted onto the part as well and tested against the
// clip model at their new place. The lift's result: 1, -1 or -2.
int flankRowProject(ToolPath* path, const SurfaceModel* partModel, const SurfaceModel* clipModel);
// Whether the sampled row has a gap at its parameter x: an empty row, x outside
// its parameters or within 1e-5 of an end that is a gap, or a gap among the
// points around x (the last at or before x and the next).
bool flankRowGapAt(const ToolPath* path, double x);
// One more row of direction d at scaled parameter h, sampled again finely
// within `spacing` of the scaled running coordinate `crossing` when it has a
// gap there, inserted into its row list, its intervals split at the rows of
// the other direction and stitched to its neighbours. A row at the parameter
// of a listed row is merged into that one (its intervals then stay unsplit).
// 0, -1 on a failure, -2 when stopped.
int flankModelInsertRow(FlankModel* model, int direction, double h, double crossing, double spacing);

// Paths kept in memory per thread before a spill (5000 at run start); tests
// lower it.
void flankModelSetSpillLimit(int32_t limit);
// Run start: the spill limit back to 5000.
void flankModelResetRun();
