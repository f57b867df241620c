#include "flank/flank_cycle.h"

#include <cstdio>

#include "flank/length_unit.h"
#include "flank/settings.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/textio.h"
#include "macros/link_output.h"

namespace {

// The flank computation works with 8 decimals (asked as 12, clamped) and polls
// the host's stop signal in its loops.
int flankComputeNothing() {
  ncFmtSetDecimals(12);
  if (signalPoll()) return -2;
  return 1;
}

}  // namespace

int flankCycleRun(const char* settingsFile) {
  lengthUnit = 1.0;
  if (settingsFile && !settingsReadFile(settingsFile)) {
    textPrintFile(stdout, "* Error: Configuration file %s not found\n", settingsFile);
    return -1;
  }
  lengthUnit = 1.0;

  linkSetOutputHooks(ncOutPoint5, ncOutPathBegin, ncOutPathEnd);
  linkSetAxisHook(ncOutSetToolAxis);
  ncOutReset();
  const int result = flankComputeNothing();
  ncOutFinish();
  linkClearOutputHooks();
  return result;
}
