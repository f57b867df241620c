// Five-axis link moves around the clearance cylinder (clear mode): the
// cylinder of the clearance radius (PathSettings::clearanceHeight in clear
// mode) about the Z axis of the working frame. A move slides the tool out
// along its own axis until the radial move to the cylinder is free, moves
// radially out to the retract radius (*RETRACT_RADIUS, when smaller) and the
// cylinder, travels around the axis on the clearance arc with its tool axes
// turned in the radial frame (macros/clear_cylinder.h), and comes in the same
// way at the next run.
//
// Radii and gains are taken about the Z axis: a point's radial point at
// radius r keeps its height, and "further out" is the gain from its foot on
// the axis (macroDistGain) above 1e-5.
//
// Results: 1 done; 0 when both points are missing; -2 no collision-free move
// (a slide that cannot free the radial move, a blocked move to or from a fixed
// height, whose hit point becomes the last collision point; a tool that cannot
// be pulled out after its slide, message 5501; a clearance radius of at most
// 1e-5, before any output; a stop, quietly, leaving the signal set); -3 a
// point output failed; -1 no memory for the arc, an arc that cannot be formed
// (no angle step), or a triangle model. Points written before a failure stay
// in the output; the link element (64) the approach or link opened is closed
// and the clearance feed restored on every result.
//
// Runs on the thread that outputs the paths; not re-entrant.
#pragma once

#include "geometry/vec.h"

struct PathSettings;
struct SurfaceModel;

// Approach (no from), retract (no to) or link; the contact checks are strict
// for the duration of the move and restored on every result, as in
// link5xMove. `offset` is the tool's tip offset (the approach's fixed-height
// start lies that much inside the cylinder).
int link5xAlongAxis(SurfaceModel* model, const PathSettings* settings, const Vec3* from, const Vec3* to,
                    const Vec3& fromAxis, const Vec3& toAxis, double offset);
int link5xAxisApproach(SurfaceModel* model, const PathSettings* settings, const Vec3& to, const Vec3& toAxis,
                       double offset);
// Without an output element of its own.
int link5xAxisRetract(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& fromAxis,
                      double offset);
int link5xAxisLink(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& to,
                   const Vec3& fromAxis, const Vec3& toAxis, double offset);

// The slide b = k step (step a tenth of the tool radius, b below the clearance
// radius and below kLink5xMaxLift) along the axis from `start` after which the radial move from
// start + (b - S) axis out to the cylinder is free: 1 with the slide (0 for a
// start already outside the cylinder); -2 when the slide leaves the cylinder
// first or none frees the move, or, with message 5501, when the slide itself
// or the pull-out from start + (b - S) axis over the stick-out is blocked; -1
// (no model copy). A stop gives -2 without a message. With `least` > 0 the
// slide is at least that (tried first, then the whole steps beyond it): a
// move that always leaves from start + least axis tests that radial move.
int link5xClearSlide(const Vec3& axis, const Vec3& start, const SurfaceModel* model, const PathSettings* settings,
                     double* slide, double least = 0.0);
// The swept-axis test from p0 to p1 with the axis kept, in steps of half the
// model's tool radius: 1 free, -2.
int link5xSweepHalfRadius(const SurfaceModel* model, const Vec3& p0, const Vec3& axis, const Vec3& p1);
