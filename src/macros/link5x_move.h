// Five-axis link moves over the clearance plane: the approach to a run's
// start, the retract from a run's end, the direct link between two runs and
// the full link over the clearance plane. Every point carries its own tool
// axis and is placed by the collision tests and searches of link5x_search so
// that the whole tool assembly keeps the safety distance from the part.
//
// Results: 1 done; 0 when both points are missing; -2 no collision-free move
// (message 5501, 5502 or 6103 where the move names one; a stop gives -2
// without a message and leaves the stop signal set); -3 a point output
// failed; -1 a model copy that could not be made. A move that gives up on a
// sweep's collision records that sweep's hit point as the last collision
// point. Points a move wrote before it gave up stay in the output.
//
// Runs on the thread that outputs the paths; not re-entrant (the contact
// switches and the output record are module-wide).
#pragma once

#include "geometry/vec.h"

struct PathSettings;
struct SurfaceModel;

// Approach (no from), retract (no to), direct link or full link; the contact
// checks are strict for the duration of the move and restored on every result.
int link5xMove(SurfaceModel* model, const PathSettings* settings, const Vec3* from, const Vec3* to,
               const Vec3& fromAxis, const Vec3& toAxis);
int link5xApproach(SurfaceModel* model, const PathSettings* settings, const Vec3& to, const Vec3& toAxis);
int link5xRetract(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& fromAxis);
// *RAPID_LOGIC 0: over the plane; otherwise along the tool axes.
int link5xDirect(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& to,
                 const Vec3& fromAxis, const Vec3& toAxis);
int link5xDirectPlane(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& to,
                      const Vec3& fromAxis, const Vec3& toAxis);
int link5xDirectAxes(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& to,
                     const Vec3& fromAxis, const Vec3& toAxis);
int link5xFullLink(SurfaceModel* model, const PathSettings* settings, const Vec3& from, const Vec3& to,
                   const Vec3& fromAxis, const Vec3& toAxis);

// Feeds the position to the tool-length optimiser and writes it through the
// point output of the model kind's generator (the triangle generator's for
// kind 3): that output's result (0, or -3 when the output failed).
int link5xOutputMove(int modelKind, int kind, const Vec3& axis, const Vec3& point);
// The points (1 - i/n) p0 + (i/n) p1, i = 1..n, with the axis turned from a0
// towards a1 by i/n of their angle, n = trunc(angle / acos(cosStep)) + 1 (at
// most 100; 100 for a zero step angle unless the axes agree): the first
// negative output result, else the last one (0 when nothing was output).
int link5xOutputTraverse(const Vec3& p0, const Vec3& a0, const Vec3& p1, const Vec3& a1, int kind, double cosStep,
                         int modelKind);
// feedSet / feedRestore of the NC output.
int link5xFeedSet(double value, int alias);
int link5xFeedRestore();

// The clearance feed of a traverse: begin() sets it (alias 7) with save mode
// 2; end() restores it and the save mode 0, as does leaving the scope on any
// early return. Without `use` it does nothing and the moves stay rapid.
class Link5xClearanceFeed {
 public:
  explicit Link5xClearanceFeed(bool use) : use_(use) {}
  ~Link5xClearanceFeed() { end(); }
  Link5xClearanceFeed(const Link5xClearanceFeed&) = delete;
  Link5xClearanceFeed& operator=(const Link5xClearanceFeed&) = delete;
  void begin(double value);
  void end();
  // The kind of the moves under it: 1 feed when used, else 0 rapid.
  int kind() const { return use_ ? 1 : 0; }

 private:
  bool use_;
  bool set_ = false;
  bool modeSet_ = false;
};
