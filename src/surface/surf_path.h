// The surface path calculator: drop-cutter points of a vertical tool lowered
// along -z onto the part's model (and its further models) at XY positions, with
// the contact point and a status per point, and the driver that drops the tool
// along a model's guide curve in parallel (samples, guide vertices, refinement
// where the path bends or changes kind).
//
// Every calculator starts from the module calculator settings; the setters and
// the drivers write them and must not run while a computation runs. A
// calculator lives on its user's stack; the parallel loops copy it per sample.
#pragma once

#include "geometry/vec.h"
#include "surface/surf_model.h"

#include <cstdint>

struct ClipBoundary;
struct GuideCurve;
struct ToolPath;

// The settings every calculator copies (module values are the defaults below
// until a setter or a driver changes them).
struct SurfCalcSettings {
  int32_t guideVertices;  // 1: the driver also drops the guide's own vertices
  int32_t checkPass;      // 1: further check models in a second pass
  double zLow, zHigh;     // valid heights of points
  const QuadFacet* elements;
  int32_t elementCount;
  const TriList* triangles;
  const Vec3* elemBoxMax;
  const Vec3* elemBoxMin;
  const void* presorted;  // never set by any loader; not read
  int32_t keepUntouched;  // a point touching nothing keeps the start height
  int32_t toolOverrideOn; // every drop uses overrideTool
  ToolShape overrideTool;
  int32_t radiusReductionOn;
  double radiusReduction;
  int32_t taperOn;        // taper cone values copied; no drop reads them
  double taper[5];        // tangent radius, top radius, tangent height, top height, growth
  double angleStep;       // bend thresholds of the driver
  double cos2a, cosa;
};

struct SurfPathCalc {
  SurfCalcSettings s;
  int32_t pointCounter;  // calls of surfCalcPoint since the last stop poll
  int32_t randomStep;
};

// One computed point.
struct SurfPathPoint {
  Vec2 xy;              // sample position on the guide curve
  double guideZ;        // the guide's z at the sample, or the start height
  double param;         // guide parameter
  const int32_t* candidates;  // element indices to test, null for all
  int32_t candidateCount;
  Vec3 point;           // the tool point (z the drop height)
  Vec3 contact;         // the contact point on the model
  uint8_t hit;          // 0 when the point failed
  uint8_t touched;      // 1 when the tool touched the model
  uint8_t status;       // 0 ok, 1 face contact within the z limits, 2 gap, 4 outside the region
};

// ---- module settings --------------------------------------------------------------

void surfCalcSetQuadModel(const QuadFacet* elements, int32_t count, const Vec3* boxMax, const Vec3* boxMin,
                          const void* presorted, double zLow, double zHigh, int32_t keep);
void surfCalcSetTriModel(const TriList* triangles, const Vec3* boxMax, const Vec3* boxMin, const void* presorted,
                         double zLow, double zHigh, int32_t keep);
// Publishes the model's geometry (triangle form for kind 3, else elements) with
// its box heights as the z limits.
void surfModelPublish(const SurfaceModel* model, int32_t keep);
int32_t surfPathSetGuideVertices(int32_t on);
int32_t surfPathGetCheckPass();
int32_t surfPathSetCheckPass(int32_t value);
// Override flag; the tool (when given) is copied whole.
int32_t surfCalcSetTool(int32_t on, const ToolShape* tool);
int32_t surfCalcGetTool(ToolShape* out);
int32_t surfCalcSetToolOverride(int32_t on, const ToolShape* tool);
int32_t surfCalcGetToolOverride(ToolShape* out);
// On when |value| >= 1e-5.
void surfPathSetRadiusReduction(double value);
// Flag and the five cone values of the calling thread's taper values.
void surfPathSetTaper(int32_t on);
// Run start: the module calculator settings back to their defaults.
void surfPathResetRun();
const SurfCalcSettings* surfCalcSettings();

// ---- calculators ------------------------------------------------------------------

void surfCalcInit(SurfPathCalc* calc);
// `sub` gets `from`'s settings with the further model's geometry (no presorted list).
void surfCalcInitForSubModel(SurfPathCalc* sub, const SurfPathCalc* from, const SurfaceSubModel* model);

// Drop over the calculator's elements (kind 4) or triangles (kind 3) from
// (x, y) at start height h0: point->z is the running best height (in and out).
// Candidates null: every element. 0 nothing touched (keep off), 1 touched, 2
// touched with a face contact while the best height lay within the z limits.
// With keep on and nothing touched, the contact lies at the tool's lowest
// point (a ball's at the start height minus 2R) and the result is 1 (a cone on
// triangles: 0).
int surfCalcDrop(const SurfPathCalc* calc, double x, double y, double h0, Vec3* point, const ToolShape* tool,
                 const int32_t* candidates, int32_t count, Vec3* contact, int32_t* touched);
int surfCalcDropTri(const SurfPathCalc* calc, double x, double y, double h0, Vec3* point, const ToolShape* tool,
                    const int32_t* candidates, int32_t count, Vec3* contact, int32_t* touched);

// Classifies one guide sample into a path point (drop, further models, z
// limits, guide z, region). 1 done, 0 failed (outside the clip intervals or
// below the guide), 2 below z low, 3 outside the region, -2 stopped.
int surfCalcPoint(SurfPathCalc* calc, SurfPathPoint* pt, const SurfaceModel* model);
// The same on the calculator's triangles (kind 3): no stop poll; the further
// models with triangles in one pass, where a check model that raises the point
// by more than the model's tolerance makes it a gap; a point above z high also
// fails (hit 0); and with the radius reduction on, a point above its guide is
// dropped again with the reduced tools and, when they settle no higher than
// the guide and than the point minus twice the reduction, becomes a gap at the
// guide's height.
int surfCalcTriPoint(SurfPathCalc* calc, SurfPathPoint* pt, const SurfaceModel* model);
// Whether the contact of a point lies inside the boundary (see the .cpp).
int surfCalcContactInRegion(const ClipBoundary* boundary, const ToolShape* tool, const Vec3& contact,
                            const Vec3& point, double param, const GuideCurve* guide);
// Clearance of a point across the guide direction: |dz| / |(dz, dn)|; 1 with
// the value, 0 when the guide has no direction there or contact and point
// (nearly) coincide.
int surfCalcClearance(const SurfPathCalc* calc, const GuideCurve* guide, double param, const Vec3& point,
                      const Vec3& contact, double* value);

// ---- single points (x, y given, z the drop result, starting from z low) ------------

int surfCalcDropModelPoint(SurfPathCalc* calc, const SurfaceModel* model, const ToolShape* tool, Vec3* point,
                           Vec3* contact, int32_t* touched);
// Starts from the point's own z (the height so far).
int surfCalcDropSubModelPoint(const SurfPathCalc* calc, const SurfaceSubModel* model, const ToolShape* tool,
                              Vec3* point, Vec3* contact, int32_t* touched);
int surfModelDropPointMain(const SurfaceModel* model, Vec3* point, Vec3* contact, int32_t* touched);
// The model, then each further model with its own tool; the highest wins.
int surfCalcDropPoint(const SurfaceModel* model, Vec3* point, Vec3* contact, int32_t* touched);
int surfModelDropPoint(const SurfaceModel* model, Vec3* point, Vec3* contact, int32_t* touched);
// As surfCalcDropPoint with one tool for all models.
int surfCalcDropPointTool(const SurfaceModel* model, const ToolShape* tool, Vec3* point, Vec3* contact,
                          int32_t* touched);

// ---- the driver ----------------------------------------------------------------------

// Per-thread statuses: 1 ok, 0 failed, -1 storing a point failed, -2 stopped.
struct ThreadStatus {
  int32_t capacity;
  int32_t count;
  int32_t* data;
};
ThreadStatus* threadStatusCreate(int32_t n);
void threadStatusFree(ThreadStatus* status);
void threadStatusReset(ThreadStatus* status);
// The minimum of 1 and every entry.
int32_t threadStatusValue(const ThreadStatus* status);

struct SampleList {
  int32_t capacity;  // 1000 at creation, grown by half when full
  int32_t count;
  double* data;
};
SampleList* sampleListCreate();
void sampleListFree(SampleList* list);
int sampleListAppend(SampleList* list, double t);

// The most samples of one guide curve.
constexpr int32_t kSampleListMax = 1 << 22;

// Sample parameters from 0 to guide->tEnd: the first steps of `first` up to
// `first`, then `step` (with `random`, the step taken at `first` is drawn
// between first and step), the last steps shortened to end near tEnd. No step
// is shorter than 2e-5 (closer points merge anyway). 1, or -1 out of memory,
// beyond kSampleListMax samples or for a non-finite range, first step or step.
int guideCurveSampleParams(SampleList* list, const GuideCurve* guide, double first, double step, int32_t random);

// Indices (ascending) of the calculator's elements whose XY box overlaps one of
// the guide's boxes widened by `radius`; null (message 331) when out of memory.
int32_t* surfCalcGuideCandidates(const SurfPathCalc* calc, const GuideCurve* guide, double radius, int32_t* count,
                                 const ClipBoundary* boundary, double window);
// The same over the calculator's triangles; count 0 and null without a triangle list.
int32_t* surfCalcGuideCandidatesTri(const SurfPathCalc* calc, const GuideCurve* guide, double radius,
                                    int32_t* count, const ClipBoundary* boundary, double window);
// 1 when the guide turns at interior vertex i by more than about 10 degrees in
// plan (the unit directions before and after it meet at a dot product of
// 0.985 or less); 0 at the ends and beside a segment without length.
int guideVertexIsCorner(const GuideCurve* guide, int i);

// Bend at j of the points i, j, k with the calculator's thresholds: 1 split.
int surfCalcBendTest(const SurfPathCalc* calc, const ToolPath* path, int i, int j, int k, double step,
                     double factor);

// Index of the first point whose parameter lies within `tolerance` of t
// (scanning while t >= parameter - tolerance); -1 when none.
int pathFindParamNear(const ToolPath* path, double t, double tolerance);

// Drop-cutter path along the model's guide curve on an element model. `path`
// (with axes) is emptied and receives the points: the contact in the axis
// slot, `hit` in the byte, status << 8 | touched as the flag word. 1 done, 0 a
// guide evaluation or the clearance requirement failed, -1 out of memory or a
// model without tool, guide or element boxes, -2 stopped by the host. The
// result does not depend on the number of threads.
int surfPathComputeQuad(SurfaceModel* model, ToolPath* path);
// The same on a triangle model (kind 3), with these differences: the bend
// thresholds from 5 degrees, or 500 x the tolerance below 0.00999 (at least
// 0.5 degrees); the model's step and tool stay as they are and the module
// settings unchanged; a bend factor of 5 (flat end 1.5, a torus whose corner
// radius is below the step 3); of the guide's vertices its ends and corners
// where the path has no point within the tolerance; no stop poll, so the
// result is never -2. A model without triangles touches nothing.
int surfPathComputeTri(SurfaceModel* model, ToolPath* path);
// One straight column of a height grid: the model's path along the guide from
// (x, y0, z) to (x, y0 + length, z), through the calculator of the model's
// kind, with two free slots after the points for the parameter search. The
// model's guide is left unset. 1 done, -2 stopped, -1 otherwise.
int surfPathDropColumn(SurfaceModel* model, ToolPath* path, double x, double y0, double length, double z);
