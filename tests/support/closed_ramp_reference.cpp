#include "support/closed_ramp_reference.h"

#include <cmath>

namespace testsupport {

ClosedRampReference closedRampRef(const std::vector<RampVec>& path, double height, double length) {
  ClosedRampReference out;
  const int n = static_cast<int>(path.size());
  auto raised = [&](const RampVec& p, double walked) {
    return RampVec{p[0], p[1], p[2] + height * walked / length};
  };
  out.points.push_back(raised(path[n - 1], 0.0));
  double walked = 0.0;
  int at = n - 1;  // the vertex the walk stands on
  for (;;) {
    // The segment from `at` back to at - 1 (from 1 back to 0, which is n - 1).
    const int to = at - 1;
    const RampVec& a = path[at];
    const RampVec& b = path[to];
    const double d = std::hypot(a[0] - b[0], a[1] - b[1]);
    const int next = to == 0 ? n - 1 : to;
    if (walked + d >= length) {
      const double f = d > 0.0 ? (length - walked) / d : 1.0;
      if (std::fabs(walked + d - length) <= 1e-9 * length || std::fabs(length - walked) <= 1e-9 * length)
        out.borderline = true;
      // The segment of the lap's end runs from point 1 to point 0's place.
      const RampVec& from = path[at];
      const RampVec& toPoint = path[to];
      const RampVec p{from[0] + f * (toPoint[0] - from[0]), from[1] + f * (toPoint[1] - from[1]),
                      from[2] + f * (toPoint[2] - from[2])};
      out.points.push_back(raised(p, length));
      return out;
    }
    walked += d;
    out.points.push_back(raised(path[next], walked));
    at = next;
  }
}

}  // namespace testsupport
