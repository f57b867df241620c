#include "macros/link_macro_tri.h"

int linkMacroTriOutputPath(ToolPath* /*path*/, PathSettings* /*settings*/, SurfaceModel* /*model*/) { return -1; }

int linkMacroTriLastEnd(Vec3* /*point*/, Vec3* /*axis*/) { return 0; }
