// Angular collision intervals: for a tool position (point p, unit axis a),
// the tilt angles about the horizontal direction e perpendicular to the axis
// (through p) at which revolved part profiles of the tool assembly touch the
// triangles of their obstacle meshes. Positive angles turn a toward
// w = e x a. Given offsets lo < hi, the answer is the free interval that
// follows the first blocked interval, everything below lo and above hi being
// blocked.
//
// Each profile is a list of (r, z) segments along the tool axis from p; a
// segment stands for the solid between its two heights out to its radius
// line. The blocked angles of a triangle are found by a conservative sweep
// over [lo, hi]: at an angle the triangle's distance from the turned profile
// is bounded from below by subdividing the triangle, and no point of the
// triangle moves faster than its largest distance from the rotation axis, so
// every step over which the bound proves the triangle clear is clear. What is
// not proven clear within a small distance tolerance is blocked (safe side).
// The work of one triangle's sweep is bounded: past a fixed number of pieces
// the rest of its gap is blocked.
//
// The facility is pure given the three module-wide profiles (null at load)
// and the tree switch; the interval list lives on the heap per call.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

// Box tree over a profile's obstacle triangles.
struct RotCollNode {
  double box[6];  // x from, x to, y from, y to, z from, z to
  int32_t first, last;  // leaf triangles: indices[first .. last]
  RotCollNode* left;
  RotCollNode* right;
};

struct RotCollProfile {
  double* corners;    // nine doubles per triangle: three corners x, y, z
  double* normals;    // three doubles per triangle: its unit normal (0 when degenerate)
  RotCollNode* root;  // null without triangles
  int32_t* indices;   // triangle indices in leaf order
  int32_t lastIndex;  // triangle count - 1
  int32_t segmentCount;
  double reach;       // largest distance of a profile point from p
  // Per segment: heights z0 <= z1 and the radii there, the outer radius, the
  // radius line r = k z + r0 (k 0 for a level segment) and the corner
  // coefficients S = 1 + k^2, P = k r0, Q = (k r0)^2, R = r0^2.
  double* z0;
  double* z1;
  double* radius0;
  double* radius1;
  double* outerRadius;  // the last one is the largest radius of the profile
  double* slope;
  double* offset;
  double* coefS;
  double* coefP;
  double* coefQ;
  double* coefR;
  double* shellMin;  // nearest and farthest distance of the segment's solid from p
  double* shellMax;
};

// Blocked angles, sorted and merged by rotCollMerge.
constexpr int32_t kRotCollMaxIntervals = 20000;
constexpr int32_t kRotCollMaxTriangleIntervals = 100;

struct RotCollList {
  int32_t count;
  double* starts;  // kRotCollMaxIntervals each
  double* ends;
};

// A profile over `triangleCount` triangles (nine doubles each) and
// `segmentCount` segments (r0, z0, r1, z1 each). Null when a count is negative
// or out of range, a value is not finite, or memory runs out.
RotCollProfile* rotCollProfileCreate(const double* corners, int32_t triangleCount, const double* segments,
                                     int32_t segmentCount);
void rotCollProfileFree(RotCollProfile* profile);

// The three profiles the intervals consider (null: absent). No operation of
// the system sets them; tests do. The profiles stay the caller's.
void rotCollSetProfile(int index, const RotCollProfile* profile);
// Tree switch: 1 (at load) walks the box trees, 0 every triangle in order.
void rotCollSetTree(int32_t on);

// Work of the sweeps on the calling thread since the last reset: probes (a
// triangle bounded against the profile at one turn) and the pieces of their
// subdivisions. A test seam for the cost of a call.
struct RotCollWork {
  int64_t probes;
  int64_t pieces;
  int64_t largestTriangle;  // the most pieces of one triangle's sweep
  int64_t undecided;        // probes that ran out of pieces (taken as blocked)
};
// One triangle's sweep visits at most this many pieces and one probe's more;
// past it the rest of the turn it sweeps is blocked.
constexpr int64_t kRotCollTrianglePieces = int64_t(1) << 18;
constexpr int64_t kRotCollProbePieces = 4096;
void rotCollWorkReset();
RotCollWork rotCollWorkCount();

// 1 with lo2 and hi2 bounding the free interval after the first blocked one;
// -1 for an axis within 1e-5 of vertical (or not finite), lo >= hi after
// clamping to [-pi, pi], no free interval left, or out of memory.
int rotCollIntervals(const Vec3& p, const Vec3& a, double lo, double hi, double* lo2, double* hi2);

// The intervals of the triangles under `node` appended to the list and merged.
void rotCollDescend(const Vec3& p, const Vec3& a, const Vec3& e, const Vec3& w, const RotCollProfile* profile,
                    const RotCollNode* node, double lo, double hi, RotCollList* list);
// Blocked angles of one triangle within [lo, hi]: n intervals (at most 100,
// the smallest gaps closed when there would be more). A triangle with a
// non-finite corner blocks the whole turn. Returns n.
int32_t rotCollTriangle(int32_t triangle, const Vec3& p, const Vec3& a, const Vec3& e, const Vec3& w,
                        const RotCollProfile* profile, double lo, double hi, int32_t* n, double* starts,
                        double* ends);
// The exact rotation angles at which the corner q lies inside the revolved
// radius line of segment i at its own distance from p (the cone's surface
// extended beyond the segment's heights): 1 with [start, end] (end may exceed
// pi), phi and pi - phi (arc sine of t / rho), u (the height on the axis) and
// t (q's coordinate along e); 0 when it cannot touch.
int rotCollCorner(const RotCollProfile* profile, const Vec3& w, const Vec3& q, const Vec3& p, const Vec3& a,
                  const Vec3& e, int32_t segment, double* start, double* end, double* phi, double* piMinusPhi,
                  double* u, double* t);

// Sorts by start and merges intervals that overlap or are within 1e-10. 1.
int rotCollMerge(int32_t* count, double* starts, double* ends);
// Appends [from, to] wrapped into [-pi, pi] (split in two when it passes pi).
// Does nothing when the list has no room for two more.
void rotCollAddInterval(double from, double to, int32_t* count, double* ends, double* starts);
// The angle moved by whole turns to within pi of the reference.
double rotCollWrap(double angle, double reference);
// Closes gaps below 0.02 between neighbours (the end becomes the next start +
// 0.001) when more than two intervals remain, and merges again.
void rotCollCloseGaps(RotCollList* list);
// Closes the smallest gaps until at most `limit` intervals remain.
void rotCollLimit(int32_t* count, double* starts, double* ends, int32_t limit);

// Linear systems by pivoting on the largest first coefficient (the later
// equation on a tie): 1 solved, 0 singular.
//   linSolve2: a x + b y = e, c x + d y = f.
int linSolve2(double a, double b, double c, double d, double e, double f, double* x, double* y);
// Rows of four: three coefficients and the right-hand side.
int linSolve3(const double m[12], double* x, double* y, double* z);
// Rows of five: four coefficients and the right-hand side.
int linSolve4(const double m[20], double* x, double* y, double* z, double* t);
