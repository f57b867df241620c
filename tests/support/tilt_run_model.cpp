/*
 * Walks the path run by run and replaces each run of two or more points with what the strategy
 * returns. The path is edited in place, so the index where the search resumes follows the size of
 * the written run. A failed write-back or a negative result cuts the path and ends the walk.
 */
#include "tilt_run_model.h"

#include <cmath>

namespace tiltmodel {

namespace {

bool endsRun(const Pt& p) { return p.kind == 2 || p.kind == 10; }

}  // namespace

Summary applyModel(std::vector<Pt>& path, const Strategy& strategy, Record* record) {
  Summary s;
  size_t at = 0;
  while (true) {
    size_t f = at;
    while (f < path.size() && endsRun(path[f])) ++f;
    if (f >= path.size()) break;
    size_t l = f;
    while (l + 1 < path.size() && !endsRun(path[l + 1])) ++l;
    if (f == l) {
      path[f].kind = 2;
      at = f + 1;
      continue;
    }
    const std::vector<Pt> run(path.begin() + long(f), path.begin() + long(l) + 1);
    Outcome o = strategy(run);
    ++s.strategyCalls;
    int r = o.result;
    // A 2 outlasts later 1s, but another result replaces it: 2, 1 gives 2, while 2, 0 gives 0.
    if (!(r == 1 && s.result == 2)) s.result = r;
    // Recorded before the parameters are mapped and codes cleared, so the end keeps the strategy's
    // own values, even if the write-back then fails.
    if (o.recorded && !o.run.empty()) {
      record->have = true;
      record->end = o.run.back();
      if (o.run.size() > 1) {
        const Pt& b = o.run[o.run.size() - 2];
        record->before[0] = b.ax, record->before[1] = b.ay, record->before[2] = b.az;
      } else {
        record->before[0] = record->before[1] = record->before[2] = 0;
      }
    }
    // The written points, each as the path stores it.
    std::vector<Pt> written = o.run;
    for (Pt& p : written)
      if (p.kind == 2) p.code = 0;
    if (written.size() >= 2) {
      const double s0 = written.front().t, span = written.back().t - s0;
      if (!(std::fabs(span) > 1e-5)) {
        // Not stored: the path ends before the run.
        path.resize(f);
        s.result = -1;
        break;
      }
      // Read before the erase below. Parameters 0, 1, 4 on a stretch from 10 to 20 become 10,
      // 12.5, 20; the last takes top itself, free of rounding.
      const double base = path[f].t, top = path[l].t;
      for (size_t j = 0; j < written.size(); ++j)
        written[j].t = j + 1 == written.size() ? top : base + (written[j].t - s0) * ((top - base) / span);
    }
    path.erase(path.begin() + long(f), path.begin() + long(l) + 1);
    path.insert(path.begin() + long(f), written.begin(), written.end());
    if (r < 0) {
      path.resize(f + written.size());
      break;
    }
    at = f + written.size();
  }
  return s;
}

}  // namespace tiltmodel
