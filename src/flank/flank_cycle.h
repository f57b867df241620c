// The main driver of the flank cycle, called by the cycle's run method.
#pragma once

// Runs the flank cycle with the settings already applied to CycleSettings and,
// when `settingsFile` is not null, the lines of that file on top. Returns -1
// when the settings file cannot be read (before any output), -2 when the
// host's stop signal ended the computation, another negative value for a
// failure, 0 or more for success. Before it returns, the NC output is finished
// and the output hooks are removed.
//
// The flank computation itself is not in place yet: the driver opens and
// finishes the NC output, polls the stop signal where the computation will
// run, and computes no paths.
int flankCycleRun(const char* settingsFile);
