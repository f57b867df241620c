#include "framework/run_reset.h"

#include "flank/settings.h"

// Every module whose state a run changes has one ...ResetRun() function; this is
// the one list of them, called at the start of each run.
void runResetAll() {
  settingsResetRun();
}
