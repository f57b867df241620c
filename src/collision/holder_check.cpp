#include "collision/holder_check.h"

int holderCollCheckPath(PathSettings* /*settings*/, ToolPath* /*path*/, int32_t /*avoid*/) { return 1; }
