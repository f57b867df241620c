// An independent model of the tilt driver's run loop over a plain list of
// points: the cutting runs (ended by link and collision points), single
// points turned into link points, each longer run handed to a strategy given
// by the caller, the combined result, the write-back (an emptied run
// removed, a single point kept with its own parameter, longer runs mapped
// onto the stretch's parameters, which fails for a run on one parameter) and
// the truncation after a failed run; the end of the last recorded run.
#pragma once

#include <functional>
#include <vector>

namespace tiltmodel {

struct Pt {
  double x, y, z;
  double t;  // parameter
  int kind, code;
  double ax, ay, az;
  int byte;
};

// What a strategy (with whatever the driver adds after it) did to one run.
struct Outcome {
  int result;
  std::vector<Pt> run;
  bool recorded;  // the driver recorded the run's end
};
using Strategy = std::function<Outcome(const std::vector<Pt>&)>;

struct Record {
  bool have = false;
  Pt end{};
  double before[3] = {0, 0, 0};  // axis of the point before the end, (0, 0, 0) for one point
};

struct Summary {
  int result = 0;
  int strategyCalls = 0;
};

Summary applyModel(std::vector<Pt>& path, const Strategy& strategy, Record* record);

}  // namespace tiltmodel
