// Section-by-section holder check of a path against the part's surface model,
// without meshes: the tool assembly of ToolHolderDims is tested as flat
// cylinders (a flat tool's lift along the axis over the section's length) and
// cones, a colliding axis is tilted in search of a free one, and a path whose
// collision cannot be removed is cut. The path holder check hands a path here
// only while both of this check's switches are set; no operation of the
// system sets them.
//
// Runs on the thread that outputs the paths; the module-wide values link
// consecutive points and paths.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct PathSettings;
struct SurfaceModel;
struct ToolHolderDims;
struct ToolPath;

// Section codes of a hit.
enum HolderSectionCode : int32_t {
  kSectionFree = 0,
  kSectionCylinder = 1,  // the first cylinder, the upper holder or the upper head section
  kSectionChamfer = 2,
  kSectionShank = 3,
  kSectionHolder = 4,
  kSectionHead = 6,
  kSectionTaper = 8,
};

// 0 nothing changed, 1 axes changed, -2 a collision left (the path cut before
// it when cut-on-fail is set).
int holderCheckPath(ToolPath* path, const SurfaceModel* model, const PathSettings* settings);
// 0 free, else the code of the first section that hits; `dir` is the tool
// axis reversed. A section shorter than 1e-5 is passed over. Without a model,
// or at a point or direction that is not finite, it hits (code 1).
int holderCheckSections(const SurfaceModel* model, const ToolHolderDims& dims, double length, const Vec3& point,
                        const Vec3& dir, Vec3* contact);
// A free axis near the colliding one: the candidates tilted from vertical
// toward the axis, then bisected back toward the axis within 0.001. The mode
// (1 or 2) with the axis replaced and `angle` the turn (negative for mode 1),
// or -2 with the axis unchanged.
int holderCheckAvoid(double length, Vec3* axis, int32_t mode, double limit, double* angle,
                     const SurfaceModel* model, const Vec3& point, const ToolHolderDims& dims);
// The point moved from `start` toward itself as far as it stays free, within
// 0.001, the tool standing along `axis`: 1, or -2 (start too close, the
// position at `distance` colliding, or stopped).
int holderCheckLiftAlong(const SurfaceModel* model, const ToolHolderDims& dims, double length, Vec3* point,
                         const Vec3& axis, const Vec3& start, double distance);
// The lift along the last point's axis (or from the guide polyline's nearest
// point); the axis becomes that direction. The result of holderCheckLiftAlong.
int holderCheckLiftGuided(const SurfaceModel* model, const ToolHolderDims& dims, double length, Vec3* point,
                          Vec3* axis, const Vec3* guide, int guideCount, double distance);

void holderCheckSetCutOnFail(int32_t on);
void holderCheckSetPreTest(int32_t on);
// Switches no operation of the system sets; for tests only.
void holderCheckSetMarkAsLink(int32_t on);
void holderCheckSetSectionLength(double length);
// The largest avoidance angle so far, and the z of the last tested axis.
double holderCheckLargestAngle();
double holderCheckLastAxisZ();
void holderCheckSetLastAxisZ(double z);

// Run start: every value back to its load value.
void holderSectionsResetRun();
