// Tool stick-out length optimiser: fed by the path checks of a run, it finds
// the tool lengths that remove holder, head and extension collisions and
// reports them at the end of the run.
//
// No optimiser is built yet: creating one keeps nothing, and there is never an
// optimiser to feed, report or free.
#pragma once

#include <cstdint>

struct ToolHolderDims;

// Sends one numbered message for each collision kind that the optimiser failed
// to remove and has not yet reported (report type 0: numbers 5510 to 5513): 1
// when it sent any, 0 when none or when there is no optimiser.
int toolLenOptReportUnresolved(int reportType);

// Replaces the optimiser by one for the holder dimensions, the reduce and
// extend switches, the length step and the clearance height: 1, or -1 when it
// cannot be allocated. For now it keeps none: 1.
int toolLenOptCreate(const ToolHolderDims& dims, int32_t reduce, int32_t extend, double step,
                     double clearance);
// The unresolved kinds and the length messages of the report type; nothing
// without an optimiser.
void toolLenOptReport(int reportType);
// Deletes the optimiser (none: nothing).
void toolLenOptFree();
