// The macro insertion into three-axis paths, an alternative output of a whole
// tool path. Only its entry is in place; nothing in the module selects it.
#pragma once

struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// -1: the insertion is not available, nothing is output.
int macroInsertIntoPath(ToolPath* path, PathSettings* settings, SurfaceModel* model);
