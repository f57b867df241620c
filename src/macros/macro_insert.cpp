#include "macros/macro_insert.h"

int macroInsertIntoPath(ToolPath* /*path*/, PathSettings* /*settings*/, SurfaceModel* /*model*/) { return -1; }
