// An independent construction of the ramp that winds down a closed path: from
// the path's last point walk backward over its vertices (point 0 standing for
// the last one, so a lap is the vertices n-1 .. 1), for the plan length L in
// all; every vertex passed is raised by h x (plan length walked) / L, and the
// walk ends at the point interpolated at L, raised by h. Plain doubles.
#pragma once

#include <array>
#include <vector>

namespace testsupport {

using RampVec = std::array<double, 3>;

struct ClosedRampReference {
  bool borderline = false;  // L ends within rounding of a vertex
  std::vector<RampVec> points;
};

ClosedRampReference closedRampRef(const std::vector<RampVec>& path, double height, double length);

}  // namespace testsupport
