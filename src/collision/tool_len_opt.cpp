#include "collision/tool_len_opt.h"

// No optimiser runs yet: nothing to report.
int toolLenOptReportUnresolved(int /*reportType*/) { return 0; }
