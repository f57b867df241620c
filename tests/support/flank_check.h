// An independent geometric check of a flank run's output: the tool positions
// read back from the host's record lines, every move sampled, and the ball-end
// tool (a ball on the point, its shaft up the axis to the tool length) measured
// against the part and clip triangles with its own distance code. Shares no
// code with src/.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "support/lift_meshes.h"

namespace flankcheck {

using P3 = std::array<double, 3>;

// One tool position of the output: the ball centre and the unit tool axis.
struct ToolPos {
  P3 p{};
  P3 axis{0, 0, 1};
  int type = 0;  // the record that moved there (3102, 3107, 3109, 3114, 3118)
};

// The positions of the move records on channel 31 in the record lines that
// kbhost prints ("31: 3114 feed set=1,0,0 x=8 y=0 z=7", "... axisSet=1,1,1
// i=0 j=0 k=1"; 3102 "plane z=60" moves along z). A coordinate or axis
// component whose set flag is 0 keeps its last value; moves before x, y and z
// have all been set are skipped. Other move records on channel 31 (plane x or
// y, points, arcs) are not followed: they count as a line that does not parse. The axis starts as `startAxis` (the 3131
// record on channel 11 when one is there). `error` tells the first line that
// does not parse (the list is then empty).
std::vector<ToolPos> readToolPositions(const std::vector<std::string>& lines, std::string* error = nullptr);

// Distance from the segment [a, b] to the triangle (0 when they meet).
double segmentTriangleDistance(const P3& a, const P3& b, const liftref::Tri& t);

struct Tool {
  double radius = 0.0;  // ball radius
  double length = 0.0;  // from the tip (centre - radius axis) to the shaft's end
};

struct CheckResult {
  size_t moves = 0, samples = 0;
  double partClearance = 1e300;  // least distance from the tool's axis segment to the part, minus the radius
  double clipClearance = 1e300;  // the same for the clip model
  int partMove = -1, clipMove = -1;  // the move index where each least value was found
};

// Samples every move between consecutive positions (points and axes linear,
// the axis renormalised) so that no point of the tool moves more than `step`
// between two samples, and measures the tool against both meshes.
CheckResult checkToolPath(const std::vector<ToolPos>& path, const Tool& tool, const std::vector<liftref::Tri>& part,
                          const std::vector<liftref::Tri>& clip, double step);

}  // namespace flankcheck
