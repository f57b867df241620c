// Drops and links of the macro insertion into three-axis paths: how high a
// rapid traverse between two cutting runs must go, whether the straight move
// from the last output point is free, links along a smooth curve or a straight
// guide dropped onto the part, the link over the clearance height with its NC
// link marks, and the dropped paths of approach and retract macros with the
// corrections each shape needs.
//
// Everything here runs inside the insertion only (path sequencing enters it
// only while its insertion switch is 1, which nothing in the module sets), on
// the thread that outputs the paths; the drops inside run on OpenMP teams.
// The last output point, axes and one-shot marks are the insertion's state
// (macros/macro_ins_output.h).
#pragma once

#include "geometry/vec.h"

struct GuideCurve;
struct MacroDef;
struct MacroPath;
struct PathSettings;
struct SurfaceModel;
struct ToolPath;

constexpr double kMacroInsDirectRise = 0.1;    // allowed rise of a direct move above its guide
constexpr double kMacroInsLinkRise = 0.5;      // of the model step: allowed rise of a link path
constexpr double kMacroInsSameTol = 0.01;      // a link to the last output point within this is none
constexpr double kMacroInsClearShift = 0.02;   // start of a clearance link before anything was output

// Messages of the insertion's links (level 9, value 0).
constexpr int kMsgInsLinkEndCollides = 5501;   // a rapid or clearance link collides at an end
constexpr int kMsgInsStartCollides = 5502;     // the start point collides

// The link from the last output point to target (next: the following path
// point, or null). linkAllowed 0 asks for a full move by the rapid infeed
// mode; 1 lets a curve link be tried first; -1 outputs nothing but the
// clearance link. 0, or -2 collision, -3 output failed, -4 drop failed, -5
// the start collides.
int macroInsLink(const Vec3& target, const Vec3* next, int linkAllowed, PathSettings* settings, SurfaceModel* model);
// The link over `height` inside NC element "link" with marks 101, 103 (104
// once when asked), 102 and 111: the last output point (or target shifted
// 0.02 in x) at height, target at height, target raised by the safety
// distance when that is more than 1e-5 below height, then target as a feed
// point. 0, or -3 when an output fails.
int macroInsClearanceLink(double height, double safety, int mode, double tipOffset, PathSettings* settings,
                          int raised, const Vec3& target);
// 1 when the point (lowered by the tip offset, in the NC frame) lies within
// distance of the last output point and, with a z limit above 1e-5, within
// that limit of its height; else 0.
int macroInsNearLast(double distance, int kind, double tipOffset, const Vec3& point, PathSettings* settings);
// The traverse height between from and to: both raised to the higher, the
// segment dropped on a tool widened to the shaft, plus the safety distance;
// at least the clearance when the ends lie near it; with the tool assembly the
// holder lift of mode 4 on top. 0, or -4 when the drop fails.
int macroInsRapidHeight(const Vec3& from, const Vec3& to, PathSettings* settings, SurfaceModel* model,
                        double* height);
// The lift above clearance - safety that the traverse from `from` to `to`
// needs (less the tip offset): 1 when it is 1e-5 or more, 0 none, -4.
int macroInsPlaneLift(const Vec3& from, const Vec3& to, PathSettings* settings, SurfaceModel* model, double* lift);
// The lift in steps of the tool radius from which the vertical move up to the
// clearance height is free: 1 when a lift of 1e-5 or more resulted, 0 none,
// -4 for a tool radius of 1e-5 or less or a failed drop.
int macroInsClimbHeight(const Vec3& point, SurfaceModel* model, PathSettings* settings, double* lift);
// 1 when the straight move from the last output point to the point is free
// (or need not be tested), 0 when its drop rises above it or the path check
// fails.
int macroInsDirectFree(const Vec3& point, SurfaceModel* model, PathSettings* settings);
// The first of the points 1 .. n-1 more than rise above the guide: 1 with the
// guide point there; points that do not rise take the guide's height. 0 when
// none rises or the guide has no heights.
int macroInsFirstAboveCurve(const GuideCurve* curve, double rise, Vec3* point, ToolPath* path);
// The drop-cutter path along the guide (kinds 2 become 0), or null.
ToolPath* macroInsDropLink(SurfaceModel* model, const GuideCurve* curve, PathSettings* settings);
// 1 when no inner point rises above the guide by more than half the model
// step and the holder or shank check passes; -4 for a rise; else the check's
// result.
int macroInsLinkFree(ToolPath* path, const GuideCurve* curve, PathSettings* settings, SurfaceModel* model);
// The macro dropped along its own points with the corrections of its shape;
// null on failure.
ToolPath* macroInsDropMacroPath(MacroPath* macro, PathSettings* settings, SurfaceModel* model);
// The tight drop: the tool narrowed to its shaft, the tested range by flags
// (1 from point 1, 2 to the second last). 1, or -1 when a point collides.
int macroInsDropTight(ToolPath* path, SurfaceModel* model, PathSettings* settings, int flags);
// The macro rebuilt as two points, the second at the macro's length along the
// direction to the last point's part perpendicular to the first segment, and
// dropped into path. 1, or 0.
int macroInsStraighten(PathSettings* settings, MacroPath* macro, SurfaceModel* model, ToolPath* path);
// Cuts the path after the last point whose tool drop does not collide,
// walking back from the end: 1 when it became shorter.
int macroInsTrimColliding(ToolPath* path, SurfaceModel* model);
// The helix macro at the point dropped: 1 when it rises above the point by
// more than 0.1 x min(unit scale, 1) + the helix clearance or the path check
// shortens or fails it, else 0.
int macroInsHelixBlocked(const MacroDef* definition, PathSettings* settings, SurfaceModel* model, const Vec3& point);
// The helix of the definition's radius, then of the radii 2 k x tool radius
// below it: 1 at the first blocked one, else 0.
int macroInsHelixNestedBlocked(const MacroDef* definition, SurfaceModel* model, PathSettings* settings,
                               const Vec3& point);

// ---- shared by the insertion's files ------------------------------------------------

// The drop-cutter path along the guide on a copy of the model without further
// models, the check pass off and the given radius reduction (restored after),
// the step limited to 50 x the tolerance when twice the step exceeds the
// guide's length. Null on failure.
ToolPath* macroInsDropAlong(const SurfaceModel* model, const GuideCurve* guide, double reduction);
// The radius reduction of the insertion's link and direct-move drops: 0.005 x
// radius below radius 10, else 0.05; the model tolerance when that is below
// 0.01 and smaller.
double macroInsLinkReduction(const SurfaceModel* model);
// Whether the link paths are path checked: a tool assembly with the holder
// check on, or holder check mode 2 with a shaft wider than the tool.
bool macroInsPathCheckWanted(const PathSettings* settings, const SurfaceModel* model);
// The holder (or without a tool assembly the shank) path check with the given
// mode (4 when the settings' sub-mode is 4 and mode4 is asked, else 0).
int macroInsPathCheck(ToolPath* path, PathSettings* settings, SurfaceModel* model, bool mode4);
// Scale of the NC output (1 unless the frames scale).
double macroInsUnitScale();
