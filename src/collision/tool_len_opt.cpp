#include "collision/tool_len_opt.h"

// No optimiser runs yet: nothing to keep, report or free.
int toolLenOptReportUnresolved(int /*reportType*/) { return 0; }

int toolLenOptCreate(const ToolHolderDims& /*dims*/, int32_t /*reduce*/, int32_t /*extend*/, double /*step*/,
                     double /*clearance*/) {
  return 1;
}

void toolLenOptReport(int /*reportType*/) {}

void toolLenOptFree() {}
