// Independent references for the axis smoothing and the tilt height grid:
// - the step limiting of nearly equal axes, with its own stretch search and a
//   great-circle turn by travelled length;
// - the height a thin ball probe of radius rho reads over a node of a scene
//   of axis-parallel boxes (closed form: the top where the node lies over a
//   box's footprint, else the ball resting on the nearest top edge or corner).
#pragma once

#include <vector>

namespace tiltref {

struct V3 {
  double x, y, z;
};

// Angle between two vectors: atan2(|a x b|, a . b).
double angleBetween(const V3& a, const V3& b);

// The step limiting of `axes` along `points` with per-component tolerance
// `tol`: every stretch of axes within tol of its first axis (found from the
// first pair within tol of each other, not starting at point 0 and not
// reaching the last point) gets its axes turned from the axis before it
// toward the axis after it by travelled length over the length of the whole
// range (when that length is 1e-5 or more). Points of kind 2 start no search.
std::vector<V3> limitStep(const std::vector<V3>& points, const std::vector<V3>& axes, const std::vector<int>& kinds,
                          double tol);

struct TopBox {
  double x0, y0, x1, y1, top;
};
// Highest probe height over (x, y): max over boxes whose footprint lies within
// rho of the node of top - rho + sqrt(rho^2 - d^2) for a ball probe (top for
// a flat disc), d the plan distance to the footprint; `found` false when no
// box is that close.
double probeHeight(const std::vector<TopBox>& boxes, double x, double y, double rho, bool ball, bool* found);

}  // namespace tiltref
