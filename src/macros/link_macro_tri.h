// The macro generator for triangle models (model kind 3): the entry points
// that path sequencing calls. Not in place yet: a triangle model's paths are
// refused.
#pragma once

#include "geometry/vec.h"

struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// Outputs the runs of one path: -1 (no generator for triangle models yet).
int linkMacroTriOutputPath(ToolPath* path, PathSettings* settings, SurfaceModel* model);
// The last point output and the current tool axis: nothing has been output,
// so 0 and the pointers are left as they are.
int linkMacroTriLastEnd(Vec3* point, Vec3* axis);
