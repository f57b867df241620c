// Tool lift calculators: how far a tool, placed with its reference point at a
// tip and oriented along a unit axis, must move back along that axis so that it
// no longer cuts into a model.
//
// Every query builds a calculator on the caller's stack, runs one operation and
// discards it; nothing survives between queries, so queries run on many threads
// at once (the models are only read). CompExp5xData_q serves element models
// (QuadFacet arrays, every kind but 3), CompExp5xData_t triangle models (kind 3).
//
// Common arguments: `candidates` is a list of element indices in increasing
// order (a bucket-grid cell) or null for every element in stored order, with
// `count` entries (ignored when `candidates` is null); `direction` is the unit
// direction toward the part, the negated tool axis; `retreat` is how far back
// along the axis the elements are tested from. Lifts are measured from the tip.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct BucketGrid;
struct SurfaceModel;
struct SurfaceSubModel;
struct ToolShape;

// Smallest lift that counts as a contact.
constexpr double kLiftMin = 1e-5;

class CompExp5xData {
 public:
  CompExp5xData();
  virtual ~CompExp5xData() = default;

  // Cone option: when non-zero the element calculator also tests the taper cone
  // of the tool. The switch copies the module's taper values; every query then
  // takes them from the tool it scans with (the model's, or a further model's),
  // so no query depends on what another query or thread computed.
  virtual void setConeCheck(int32_t on);
  // 1 when any element of the model needs a lift of at least 1e-5, else 0; `lift`
  // the largest such lift (0 when none) and `contact` its contact point. -1 for a
  // model without a tool.
  virtual int maxLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                      const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                      Vec3* contact) = 0;
  // 1 with the contact point of the first element (candidates in order, then the
  // further models in list order) whose lift reaches the model's tolerance, else 0.
  virtual int firstLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                        const Vec3& tip, const Vec3& direction, double retreat,
                        Vec3* contact) = 0;
  // maxLift over the model, then over every element of every further model with
  // that model's own tool; 1 when any of them needs a lift.
  virtual int maxLiftAll(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                         const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                         Vec3* contact) = 0;

  // State of the current query (read by the scans).
  Vec3 retreatedTip;    // tip - retreat * direction
  double retreat;
  Vec3 direction;       // toward the part
  int32_t coneOn;
  double coneValues[4]; // lower radius, upper radius, lower height, upper height
  double coneReach;     // XY reach of the cone beyond the tool radius; 0 while off

 protected:
  void beginQuery(const Vec3& tip, const Vec3& dir, double back);
};

class CompExp5xData_q : public CompExp5xData {
 public:
  int maxLift(const SurfaceModel* model, const int32_t* candidates, int32_t count, const Vec3& tip,
              const Vec3& direction, double retreat, double* lift, Vec3* contact) override;
  int firstLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                const Vec3& tip, const Vec3& direction, double retreat, Vec3* contact) override;
  int maxLiftAll(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                 const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                 Vec3* contact) override;
  // Element `index` of the model against `tool`: raises `value` (measured from the
  // retreated tip; start it at -retreat) and sets `contact`; non-zero on contact
  // (2 when a face decided). The cone option uses the cone values of the last
  // query (or of setConeCheck).
  int liftElementAt(const ToolShape& tool, const SurfaceModel* model, int32_t index,
                    double* value, Vec3* contact) const;
};

class CompExp5xData_t : public CompExp5xData {
 public:
  int maxLift(const SurfaceModel* model, const int32_t* candidates, int32_t count, const Vec3& tip,
              const Vec3& direction, double retreat, double* lift, Vec3* contact) override;
  int firstLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                const Vec3& tip, const Vec3& direction, double retreat, Vec3* contact) override;
  int maxLiftAll(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                 const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                 Vec3* contact) override;
  // Triangle `index` of the model against `tool`, as liftElementAt.
  int liftElement(const ToolShape& tool, const SurfaceModel* model, int32_t index, double* value,
                  Vec3* contact) const;
};

// ---- stack forwarders (one calculator, one operation) ----------------------------

int surfQuadMaxLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                    const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                    Vec3* contact);
int surfQuadFirstLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                      const Vec3& tip, const Vec3& direction, double retreat, Vec3* contact);
int surfQuadMaxLiftAll(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                       const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                       Vec3* contact);
int surfTriMaxLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                   const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                   Vec3* contact);
int surfTriFirstLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                     const Vec3& tip, const Vec3& direction, double retreat, Vec3* contact);
int surfTriMaxLiftAll(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                      const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                      Vec3* contact);

// ---- dispatchers by model kind (kind 3 the triangle forms, else the element forms) -

// maxLiftAll when the model has further models, else maxLift.
int surfModelMaxLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                     const Vec3& tip, const Vec3& direction, double retreat, double* lift,
                     Vec3* contact);
int surfModelFirstLift(const SurfaceModel* model, const int32_t* candidates, int32_t count,
                       const Vec3& tip, const Vec3& direction, double retreat, Vec3* contact);

// Tool check: is the model's tool, with its tip at `tip` along `axis` (pointing
// away from the part) over `length`, in collision with the model? The candidates
// are the cell of `grid` at the middle of the tool's reach at `angle` (radians),
// or every element without a grid. 1 free, -2 collision, -1 failed query.
int surfModelCheckTool(const SurfaceModel* model, const Vec3& tip, const Vec3& axis, double length,
                       const BucketGrid* grid, double angle);
int surfQuadCheckTool(const SurfaceModel* model, const Vec3& tip, const Vec3& axis, double length,
                      const BucketGrid* grid, double angle);
int surfTriCheckTool(const SurfaceModel* model, const Vec3& tip, const Vec3& axis, double length,
                     const BucketGrid* grid, double angle);

// Any-contact switches of the tool check (element and triangle models): while on,
// every contact counts as a collision; while off only a contact beyond the tip.
void surfCheckSetAnyContact(int on);
void surfCheckTriSetAnyContact(int on);
int surfCheckAnyContact();
int surfCheckTriAnyContact();

// Forwards the link-macro collision angle (degrees) and flag to the triangle
// variant for kind 3, else to the element variant.
void linkSetAngleByKind(int32_t kind, double angleDeg, int32_t flag);

// Run start: both any-contact switches off.
void toolLiftResetRun();
