// An empty hook called on error paths and at the end of the set-ups; nothing
// depends on it.
#pragma once

void traceCheckpoint();
