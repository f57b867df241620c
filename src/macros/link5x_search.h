// Collision tests and one-dimensional searches of the five-axis link moves:
// the swept-axis test that moves the whole tool assembly along a straight
// segment while its axis turns, the pull-out tests along the tool axis, and
// the searches for the smallest lift, the lowest traverse height and a via
// point that shortens a route.
//
// A position at which the tool will be output is tested with the tool moved
// the safety distance S (*SICHDIST) towards the part along its own axis
// (point - S axis), so a free test leaves a clearance of S in the output; the
// written position (or move) is tested as well, so an obstacle above the
// assembly is not met S nearer than tested. No search lifts further than
// kLink5xMaxLift.
//
// Results: 1 found or free, 0 no improvement, -2 no collision-free answer,
// -1 a model copy that could not be made. A step, tolerance or radius of at
// most 1e-5, or a value that is not finite, gives -2 without a test, so every
// loop ends. The sweeps and the z-lift poll the stop signal: a stop gives -2
// at once (the signal stays set, so callers tell a stop from a blocked move by
// signalPoll()). Nothing here sends a message.
//
// Everything runs on the thread that outputs the paths. The sweep and the
// disc traverse test their samples on a team of toolAsmTeamSize threads (each
// with its own assembly slot); the answer is the first colliding sample in
// order, whatever the team.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct PathSettings;
struct SurfaceModel;

// The largest lift any search tries.
constexpr double kLink5xMaxLift = 5000.0;
// Largest turn of the tool axis between two samples of a sweep (about 5 degrees).
constexpr double kLink5xSweepAngle = 0.08726;

// v turned towards w by the angle in their common plane, normalised: 0, or -1
// when they are parallel (out = v).
int link5xTurnAxis(Vec3* out, const Vec3& v, const Vec3& w, double angle);
// 1 when the tool assembly is free at the position, else 0.
int link5xPositionFree(const Vec3& point, const Vec3& axis);
// Moves the assembly from p0 to p1 while its axis turns from a0 to a1, in
// samples at most `step` and about 5 degrees apart: 1 free, -2 collision (the
// hit point and the position of the first colliding sample become the last
// colliding position of the link output). A move of more than ten million
// samples answers -2 untested.
int link5xSweepTest(const Vec3& p0, const Vec3& a0, const Vec3& a1, double step, const Vec3& p1);
// A move written from w0 to w1 and tested from t0 to t1 (S down the axes):
// the tested sweep, then, when it is free and the ends differ, the written
// one, so an obstacle above the assembly is met where it is written.
int link5xSweepTestWritten(const Vec3& t0, const Vec3& a0, const Vec3& a1, double step, const Vec3& t1,
                           const Vec3& w0, const Vec3& w1);

// Smallest h in [0, 5000] (within the tolerance) at which point + (h - S) axis
// and point + h axis are free: 1 with h, -2.
int link5xLiftBisect(const PathSettings* settings, const Vec3& axis, const Vec3& point, double tolerance,
                     double* h);
// Smallest lift d = k step along the axis from which the vertical move up to
// the plane is free: 1 with d (0 without a test for a point above the plane), -2.
int link5xZLift(const PathSettings* settings, double planeZ, double step, double* d, const Vec3& point,
                const Vec3& axis);
// Lowest height >= h at which the horizontal traverse from above p0 to above
// p1 is free while the axis turns from a0 to a1: 1 with h, -2.
int link5xPlaneBisect(const Vec3& a0, double tolerance, double* h, const Vec3& p1, const Vec3& p0, const Vec3& a1,
                      const PathSettings* settings);
// One common extra lift of both ends of a traverse along their axes (equal
// axes first raise the lower end to the higher one): 1 with l0, l1; -2.
int link5xCommonLift(const PathSettings* settings, const Vec3& p0, const Vec3& p1, double tolerance, double* l0,
                     double* l1, const Vec3& a0, const Vec3& a1);
// An intermediate point between the lifted ends, on the bisector axis of a0
// and a1, raised along it by at most d: 1 with the via point and its axis; -2
// (also for opposite axes).
int link5xViaPoint(const PathSettings* settings, double tolerance, double l0, double l1, Vec3* via, Vec3* viaAxis,
                   double d, const Vec3& p1, const Vec3& p0, const Vec3& a0, const Vec3& a1);
// The common lift, then a via point with the lifts scaled by 0.4, 0.6 or 0.8
// (the first that shortens the route): 1 with the via point and the scaled
// lifts, 0 with the common lifts alone, -2.
int link5xShortenByVia(const PathSettings* settings, const Vec3& p0, const Vec3& p1, double tolerance, double* l0,
                       double* l1, Vec3* via, Vec3* viaAxis, const Vec3& a1, const Vec3& a0);
// l0 + l1 + |Q0 - Q1| (Q = p + l a), or through the via point when one is given.
double link5xRouteLength(const Vec3& p0, double l0, double l1, const Vec3& a0, const Vec3& a1, const Vec3& p1,
                         const Vec3* via);

// Can the tool be pulled out `length` along its axis? The model's tool, its
// radius reduced by the model's tolerance on a copy, must be free at the
// point, then the sweep along the axis: 1, -2, -1 (no copy).
int link5xRetractFree(const SurfaceModel* model, double length, const Vec3& point, const Vec3& axis);
// The vertical way out: the model's tool, standing vertical at the point,
// free over `length` (the column the tool rises through), then the assembly,
// keeping its axis as the output does, swept straight up to
// max(point.z + length, topZ) in steps of the tool radius: 1, -2.
int link5xRetractFreeVertical(double length, const SurfaceModel* model, const Vec3& point, const Vec3& axis,
                              double topZ);
// Coarse test of a horizontal traverse: a flat disc of radius `reach` dropped
// along -z (limit 5000) on the model and its further models at samples at most
// `step` apart touches nothing: 1 (at once when both points lie above the
// model's box), -2, -1 (no copy).
int link5xDiscTraverseFree(const SurfaceModel* model, const Vec3& end, double reach, double step, const Vec3& start);
// Lowest traverse height >= h at which the assembly, tilted by the larger
// tilt of T0 and T1, passes the disc test: 1 with h, -2, -1. Without assembly
// extents the tool's stick-out and radius stand for them.
int link5xTiltReachLift(const PathSettings* settings, const Vec3& T0, double step, double* h, const Vec3& T1,
                        const Vec3& end, const Vec3& start, const SurfaceModel* model);
// link5xPlaneBisect for an untilted traverse with equal axes, else
// link5xTiltReachLift.
int link5xPlaneHeight(const Vec3& start, const Vec3& end, const Vec3& T1, const SurfaceModel* model,
                      const PathSettings* settings, const Vec3& T0, int tilted, double step, double* h);
// Widens the model's box in place to enclose the box of every further model.
void link5xModelBoxMerge(SurfaceModel* model);
// Feeds the positions of a traverse, at most `step` apart, with the fixed axis
// to the tool-length optimiser.
void link5xFeedOptimiser(double step, const Vec3& axis, const Vec3& end, const Vec3& start);

// 1 when the two axes agree within 1e-5 in every component.
int link5xAxesEqual(const Vec3& a, const Vec3& b);

// ---- test seam ------------------------------------------------------------------------

// The position test of link5xPositionFree and the sweep: the assembly test
// (toolAsmCollidesGetHit when `hit` is given, else toolAsmCollides) unless a
// test installs its own. It runs on the sweep's team, so it must be safe to
// call from several threads at once.
using Link5xPositionTestFn = int32_t (*)(const Vec3& point, const Vec3& axis, Vec3* hit);
void link5xSetPositionTest(Link5xPositionTestFn test);
// Sweeps that ended on a collision in this run.
int64_t link5xSweepHitCount();

// Run start: the assembly test and no sweep hits.
void link5xSearchResetRun();
