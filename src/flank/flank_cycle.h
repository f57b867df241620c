// The main driver of the flank cycle, called by the cycle's run method.
#pragma once

// Runs the set-up (with the lines of `settingsFile` on top of the cycle
// settings when it is not null), creates the mirror, installs the output
// hooks, writes the technology header, runs the flank computation and
// finishes the output. The result of the flank computation (1 ok, -2 stopped,
// another negative value a failure), or -1 when the set-up or the mirror
// failed (then no output is reset or written). On every return the output
// hooks are removed, and the mirror, the tool-length optimiser and the run's
// private directory are gone.
int flankCycleRun(const char* settingsFile);
