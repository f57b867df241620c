// The start of every run puts each module-wide state back to its defaults, so a
// second run in the same process gives the output of a first one.
#pragma once

// Calls every module's ...ResetRun() function, in one list (src/module).
void runResetAll();
