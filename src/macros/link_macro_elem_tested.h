// The element generator's tested macros, infeeds and links: an approach or
// retract macro lifted onto the part model and checked against the tool
// holder before it is output, the link from the last output point to a run
// (a guided infeed over the model when near, the route over the clearance
// otherwise), the thinning of the tested paths and the straight segment test.
//
// They work on the generator's state (macros/link_macro_elem.h): the last
// point, the current and approach axes. One run at a time, on the thread that
// outputs the paths.
#pragma once

#include <cstdint>

#include "geometry/vec.h"

struct GuideCurve;
struct LinkMacroCollAngle;
struct LinkMacroElemState;
struct MacroPath;
struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// Outputs an approach or retract macro with the infeed test. linkMode -1 for
// a retract (no link to its start), else the run's link value (0 far, 1
// near). Shapes 0, 8 and 28 (and shape 20 shorter than the model's tolerance
// in XY) are output as built; so is a macro whose tested path cannot be made
// (message 763, a warning). 0, or -4 when the holder check leaves nothing of
// the tested path or a step output collides, -3 an output hook failed, -1 no
// memory or a failed lift, -2 a stop, or the link's negative result.
int linkMacroElemOutputMacroTested(const MacroPath* macro, const PathSettings* settings, SurfaceModel* model,
                                   int linkMode);

// The macro as a tool path on the model: its points (an approach's last to
// first) resampled at the model's step (finer for a short macro), every axis
// the approach axis (approach) or the current axis (retract), lifted along it
// with the macro's length as the retreat (an approach's last point, the run's
// start, stays), gaps back to regular points and thinned by *STEP_MAX and
// *STEP_MIN. Null without points, when memory runs out or the lift fails
// (`status`, may be null, gets the lift's negative result; else 0). The caller
// frees the path.
ToolPath* linkMacroElemMacroOnModel(const MacroPath* macro, const PathSettings* settings, const SurfaceModel* model,
                                    int* status = nullptr);

// Marks with kind 3 each inner non-link point whose nearest unmarked
// neighbours lie at most maxDist apart and together with it are all link or
// all non-link points, when the neighbours coincide or every point between
// them lies within `tolerance` of their chord and not more than 60 degrees off
// it (either sense) seen from the first neighbour.
void linkMacroElemThinPath(ToolPath* path, double maxDist, double tolerance);
// The thinning of a path with axes: the three points must also agree in
// whether their point code is 100, and a marked point is kept again when no
// unmarked non-link point lies before (then after) it or when its axis and
// that point's make a cosine below `stepWindowCos`.
void linkMacroThinPathAxes(ToolPath* path, double maxDist, double tolerance, double stepWindowCos);
// The thinning where the three points must also agree in whether their point
// code is 100 (no axis condition).
void linkMacroThinPathByCode(ToolPath* path, double maxDist, double tolerance);

// Outputs tp's points 1 .. end on a generator's state (kind 3 skipped; the
// second point even when marked when the last output point lies at another
// height than tp's first) as feed points, each after a step output (see
// linkMacroStateOutputStep) with its own axis made current. 0, -4 a step
// collided, -3 an output failed.
int linkMacroStateOutputTested(LinkMacroElemState* state, const LinkMacroCollAngle& angles, bool polarTurn,
                               const ToolPath* tp, const PathSettings* settings);
// The end of every macro output: the approach or retract feed off; a retract
// leaves along the macro's tool axis by the start distance from `end`. 0 or -3.
int linkMacroStateFinishMacro(LinkMacroElemState* state, const MacroPath* macro, const Vec3& end);

// The holder check of a macro's tested path (removal marks cleared first; an
// approach checked from the run outward, reversed and back; avoidance
// context 1, *AVOID_COLL): the points it leaves.
int linkMacroHolderCheckTested(ToolPath* tp, const PathSettings* settings, bool approach);

// Capacity of a path resampled from the guide: its parameter range over the
// tolerance, plus room for the ends (at most the path limit).
int32_t linkMacroGuideCapacity(const GuideCurve* guide, double tolerance);
// The guide's points (x, y, z) at their cumulative 3D length, repeats closer
// than 1e-5 dropped, resampled at `step`; every axis `axis`. 0, or -1 when
// memory runs out.
int linkMacroPathFromGuide(ToolPath* tp, const GuideCurve* guide, double step, const Vec3& axis);

// The link from the last output point to `target` (`next` the path point after
// it): nothing when already there; far links (linkMode 0), links without a
// model or a last point and near links in clear mode without the generator's
// clear-mode flag are routed; near links are guided over the model (a smooth
// guide through the previous point and `next` with *CONNECT_SMOOTH) by a
// tool smaller by the model's tolerance, and routed only when that infeed
// fails without having routed itself. 0 or negative.
int linkMacroElemLinkTo(const Vec3& target, const Vec3& next, int linkMode, const PathSettings* settings,
                        SurfaceModel* model);

// The infeed along a guide from the last point: the guide resampled as a
// macro on the model, the axes blended from the current to the approach axis,
// lifted, checked against the holder (avoidance context 3), thinned with its
// axes and output with the infeed feed. 1 done; 0 when the holder check
// refused it and the route to the guide's end succeeded instead; -1 no memory
// or a failed lift, -3 an output failed, -4 a step output collided, or the
// route's negative result.
int linkMacroElemInfeedAlongGuide(const GuideCurve* guide, const PathSettings* settings, SurfaceModel* model);

// The straight move from `from` to `to` with `axis`: the tool assembly tested
// with every contact counted at trunc(|to - from| / h) + 1 equal steps (`from`
// itself not), h = min(R, 2 sqrt(tol (2R - tol))) for the tool radius R and
// the model's tolerance, so that the sweep between two positions cuts no
// deeper than the tolerance. 1 free (also for a move below 1e-5), 0 at the
// first collision.
int linkMacroElemSegmentFree(const Vec3& to, const Vec3& from, const SurfaceModel* model, const Vec3& axis);

// Around the clearance cylinder (about the Z axis of the working frame) to
// `target`: from the last point out over the retract radius and to the travel
// radius (the clearance value `clearance`, or *RETRACT_RADIUS for
// *ZUST_EILGANG 1 when that is above 1e-5), around on the clearance arc (or at
// *LINK_HEIGHT) with the axes turned to the approach axis, in over the
// retract radius and the safety distance onto the target; without a last
// point from *START_END_HEIGHT. Inside the element "link". With a model every
// move is tested first (linkMacroElemSegmentFree with the axis it is written
// with): a blocked one is not written, message 5501 and -2. 0, -2 also for a
// clearance radius at most 1e-5 (nothing output), -3 an output failed, -1 no
// memory for the arc.
int linkMacroElemClearanceLink(const Vec3& target, double clearance, double tipOffset, const PathSettings* settings,
                               const SurfaceModel* model);
// The same link on a generator's state (macros/link_macro_elem.h).
int linkMacroClearanceLinkFor(LinkMacroElemState* state, const Vec3& target, double clearance, double tipOffset,
                              const PathSettings* settings, const SurfaceModel* model);
// From the last point radially out over the retract radius (feed) and to the
// clearance radius (rapid), each straight move tested first, then to
// *START_END_HEIGHT. 0 without a last point or after the moves; -2 with
// message 5501 when a move collides; -3 when an output fails.
int linkMacroElemClearanceRetract(const PathSettings* settings, const SurfaceModel* model);

// The holder check of the straight segment from the last output point to
// `target`: a two-point path resampled at the model's step (or at 1) with
// the axes turned from the current axis to `targetAxis`, tested by
// holderCollCheckPath. 1 clear (also without a last point or a z-map, when
// nothing is tested), 0 when the check cuts or refuses it or the target or
// its axis is not finite, -1 no memory or more than 100000 steps. Callers
// take any result below 1 as not clear.
int linkMacroElemSegmentHolderCheck(const PathSettings* settings, const SurfaceModel* model, const Vec3& target,
                                    const Vec3& targetAxis);
