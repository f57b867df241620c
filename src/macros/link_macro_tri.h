// The macro generator for triangle models (model kind 3): the twin of the
// element generator (macros/link_macro_elem.h) with its own state, for part
// models held as triangle lists.
//
// Per cutting run it decides near or far from the last output point, outputs
// the pending retract and the run's approach macro (dropped onto the model
// along the macro and checked against the holder) or a link to the run's
// start, then the run's points with step interpolation, and keeps the run's
// end as the next pending retract. It differs from the element generator in
// these points: a collision stretch (kind 10) of a path is dumped as
// auxiliary points and makes every later run of that path far; an approach is
// built for every far run; the tested macros and the near infeeds drop the
// tool along their guides instead of lifting it; a near link tries the smooth
// guide, then the straight one, each checked against its guide and the
// holder; the step output turns axes of equal z in azimuth and tilt apart;
// the output block ends once per path call. The finish outputs the retract
// still pending after the last path.
//
// Module-wide state, one run at a time, on the thread that outputs the paths;
// a run start resets it.
#pragma once

#include "geometry/vec.h"
#include "macros/link_macro_elem.h"

struct GuideCurve;
struct MacroDef;
struct MacroPath;
struct MacroStartRecord;
struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// The generator's state (the element generator's record; the clear-mode flag
// and the radial-transition value stay 0).
const LinkMacroElemState& linkMacroTriState();

// Outputs the cutting runs of one path: 1 when at least one run was output
// (or a collision stretch dumped), 0 when none, negative on failure: -1 no
// memory or a failed step, -2 a tested macro emptied by the holder check (or
// a stop), -3 an output hook failed, -4 a step collided or a link without a
// solution.
int linkMacroTriOutputPath(ToolPath* path, PathSettings* settings, SurfaceModel* model);
// After the last path: the pending retract (tested), then the block end. 0,
// or the retract output's negative result (-3 when the block end fails).
int linkMacroTriFinish(PathSettings* settings, SurfaceModel* model);

// The last point output (working coordinates) and the current tool axis; the
// has-last flag. Either pointer may be null.
int linkMacroTriLastEnd(Vec3* point, Vec3* axis);
int linkMacroTriLastPoint(Vec3* point);
// The next path's first run is measured with the link distance 0 (far).
void linkMacroTriMarkOpen();

// Every point of the generator: as linkMacroElemOutputPoint on this state.
int linkMacroTriOutputPoint(const Vec3& point, int kind);
// Makes `axis` current and outputs the point (the link moves' output).
int linkMacroTriOutputPointAxis(const Vec3& point, const Vec3& axis, int kind);
// Intermediate feed points toward `point` (the element step output with the
// polar turn of axes of equal z, see linkMacroStateOutputStep). 0 none due,
// 1 after them, -1 an output failed, -4 a collision.
int linkMacroTriOutputStep(double step, const PathSettings* settings, const Vec3& point, const Vec3& axis);

// The element thinning where the three points must also agree in whether
// their point code is 100.
void linkMacroTriThinPath(ToolPath* path, double maxDist, double tolerance);

// Outputs an approach or retract macro with the infeed test (linkMode -1 a
// retract, else the run's link value). Untested: shapes 0, 8, 28, shape 20
// shorter than 1e-5 in XY, a model without triangles or further models, and
// a macro whose dropped path holds fewer than two points (message 763). 0;
// -2 the holder check left nothing of the tested path; -3 an output failed;
// -4 a step collided; -1 no memory; or the link's negative result.
int linkMacroTriOutputMacroTested(const MacroPath* macro, const PathSettings* settings, SurfaceModel* model,
                                  int linkMode);
// The macro dropped onto the model along its guide (an approach's points
// last to first), the check pass off, at the model's step (finer for a short
// macro); for shapes 3, 22 and 23 the calculator's radius reduction is d / 2
// during the drop (d = 0.05, or 0.005 x the radius for a tool below 10, at
// most twice the tolerance). Every axis the approach axis (approach) or the
// current axis (retract), or the macro's point axes interpolated at the
// rescaled parameters; gaps back to regular points; thinned and the marked
// points removed. Null without points or when memory runs out (`status` gets
// -1 then, else 0). The caller frees it.
ToolPath* linkMacroTriMacroOnModel(const MacroPath* macro, const PathSettings* settings, const SurfaceModel* model,
                                   int* status = nullptr);

// The link from the last output point to `target` (`next` the path point
// after it). Nothing when already there with the approach axis current. A
// far link (linkMode 0), no last point, no model or clear mode on: the route,
// over the clearance raised by the traverse lift for *ZUST_EILGANG 2 with
// *CHECK_ZLIFT 0. A near link: with *CONNECT_SMOOTH the smooth guide (mark
// 113), then the straight guide (mark 114), each dropped onto the model, its
// inner points no higher than the guide by more than the model's step and
// checked against the holder, output as the infeed; when none passes (or the
// straight guide cannot be formed), the route. The guide vertex setting and
// the radius reduction of the calculator are restored on every return. 0 or
// negative.
int linkMacroTriLinkTo(const Vec3& target, const Vec3& next, int linkMode, const PathSettings* settings,
                       SurfaceModel* model);
// The lift over the clearance height minus *SICHDIST needed between the last
// point and `target`: the tool (its radius raised to half the shaft diameter
// when that is larger) dropped along the straight guide at that height; the
// largest rise above it minus the tip offset, at least 0; 0 when the guide or
// the drop fails (or without a last point).
double linkMacroTriTraverseLift(const Vec3& target, const PathSettings* settings, const SurfaceModel* model);
// The route to `target` over `clearance`: clear mode off, the forced reduced
// feed off around the five-axis link move inside the element "link" (-2 no
// solution becomes -4); clear mode on, the clearance-cylinder link. 0 or
// negative.
int linkMacroTriRoute(const Vec3& target, double clearance, const PathSettings* settings, SurfaceModel* model);

// ---- extensions shipped switched off (null or 0 at load; nothing in the
// cycle sets them; a run start puts them back) -------------------------------
//
// The construction of an approach (before a run) or of the pending retract:
// with its hook set, the hook builds the macro in place of linkMacroBuild,
// called with the same arguments; the generator outputs and frees
// (macroFree) what it returns, null meaning no macro.
using LinkMacroTriBuildHook = MacroPath* (*)(const SurfaceModel* model, const PathSettings* settings, int type,
                                             const MacroStartRecord& start, const MacroDef& def, int side,
                                             ToolPath* path, int index);
void linkMacroTriSetBuildHooks(LinkMacroTriBuildHook approach, LinkMacroTriBuildHook retract);
// A text for the element "rmat" that opens after the entry of the next run
// (its approach or its link), once: the flag is cleared then. A null text
// clears a pending one.
void linkMacroTriSetPendingElementText(const char* text);
// The pending flag (1 while the text waits) and the text.
int linkMacroTriPendingElementText(const char** text);
//
// Path settings read by the generator: the MacroDef's forced-macro switch
// builds the approach of every run, near ones too; the reduced-feed-by-code
// switch puts the forced reduced feed on before each run point of code 100
// and off before any other; the retract-check mode (a) turns an approach of
// shape 6 into shape 8 when its helix circle meets the model higher than the
// run start by more than 0.1 plus the ramp test distance (macroHelixCircle),
// (b) cuts a retract before its first point closer to the triangles than the
// tool radius less twice the tolerance (the rest of it, its leave along the
// axis too, is not written) and refuses it with 5501 and -4 when a move of
// the kept part, from the last output point on, comes that close
// (macros/link_macro_tri_checks.h). The feed and spindle changes pending in
// the macro switches (macros/macro_extras.h) go out before the next run's
// entry.

// Run start: the whole state back to its load values.
void linkMacroTriResetRun();
