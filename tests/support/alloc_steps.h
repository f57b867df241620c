// Drives an operation through the module's allocation-failure seam: it runs
// again and again with the 1st, the 2nd, the 3rd ... allocation refused, until
// a run needs no refusal at all; once with every allocation after the refused
// one refused as well (memTestFailAfter), once with only that one refused
// (memTestFailOnce), which shows a failure that the code passes over while
// later allocations succeed again. Each run is checked with the seam off, so
// that the check itself may allocate. Leaks show in the sanitizer builds.
#pragma once

#include <gtest/gtest.h>

#include "framework/mem.h"

namespace testsupport {

struct AllocationSteps {
  long refused = 0;    // runs in which an allocation was refused (both ways)
  long recovered = 0;  // of those, the runs that still succeeded
  bool finished = false;  // in both ways, a run that needed no refusal succeeded
};

// `run()` performs the operation and returns whether it succeeded, keeping
// what it made; `check(succeeded, refused, step)` then examines and frees it.
// `limit` bounds the number of runs (the test fails when it is reached).
template <class Run, class Check>
AllocationSteps stepAllocationFailures(Run run, Check check, long limit = 20000) {
  AllocationSteps steps;
  steps.finished = true;
  for (bool once : {false, true}) {
    SCOPED_TRACE(once ? "only the n-th allocation refused" : "the n-th allocation and all later ones refused");
    bool finished = false;
    for (long n = 0; n < limit && !finished; ++n) {
      if (once)
        memTestFailOnce(n);
      else
        memTestFailAfter(n);
      const bool ok = run();
      const bool refused = memTestRefused();
      memTestFailAfter(-1);
      check(ok, refused, n);
      if (!refused) {
        finished = true;
        steps.finished = steps.finished && ok;
        break;
      }
      ++steps.refused;
      if (ok) ++steps.recovered;
    }
    if (!finished) {
      ADD_FAILURE() << "the operation still allocates after " << limit << " refusals";
      steps.finished = false;
    }
  }
  return steps;
}

}  // namespace testsupport
