// An independent construction of the chorded arcs a macro draws from a path
// end: vertex k is P plus the closed-form sum of its chords (a geometric series
// of turned unit vectors), not a chain of turns. Plain doubles, no project
// types.
#pragma once

#include <array>
#include <vector>

namespace testsupport {

using ArcVec = std::array<double, 3>;

struct ArcReference {
  bool none = false;        // the directions cannot be formed: no point after P
  bool borderline = false;  // a stop or fail test lies within rounding of its threshold
  std::vector<ArcVec> points;  // the points after P
};

// Shape 21 with an axis: the arc from unit(P - Q) toward the axis; chords turn
// by `step`, the first turn adds no point, the arc ends once a chord has turned
// off the start direction and its part along it is at most |sin e| c.
// `maxPoints` caps the points after P.
ArcReference arcTowardAxisRef(const ArcVec& p, const ArcVec& q, const ArcVec& axis, double r, double step,
                              double endAngle, int maxPoints);
// Shape 26 with an axis: the arc in the plane perpendicular to the axis,
// turning by `turn` per chord, otherwise as above.
ArcReference arcAboutAxisRef(const ArcVec& p, const ArcVec& q, const ArcVec& axis, double r, double step,
                             double turn, double endAngle, int maxPoints);
// Shape 3: the arc at P's height from the plan direction of P - Q, turning by
// `turn` per chord (positive to the left), every chord appended, ended once a
// chord's part across is 1e-5 or more and its part along at most |sin e| c.
ArcReference arcHorizontalRef(const ArcVec& p, const ArcVec& q, double r, double step, double turn,
                              double endAngle, int maxPoints);
// Shape 1: the arc in the vertical plane through P - Q turning upward by
// `step`, each chord appended while it is low (height under 1e-5) or far from
// the vertical (plan part over |sin e| c).
ArcReference arcVerticalRef(const ArcVec& p, const ArcVec& q, double r, double step, double endAngle,
                            int maxPoints);

}  // namespace testsupport
