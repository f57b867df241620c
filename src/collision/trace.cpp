/*
 * Supplies the hook's empty body, so calling it changes nothing.
 */
#include "collision/trace.h"

void traceCheckpoint() {}
