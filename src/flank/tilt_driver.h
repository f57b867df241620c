// The tilt driver: recomputes the tool axes of a path run by run by the
// chosen tilt strategy. Only its entry is in place: without a tilt context
// (nothing in the module creates one) every call fails at once.
#pragma once

struct PathSettings;
struct SurfaceModel;
struct ToolPath;

// 0 for an empty path; otherwise -1: no tilt context.
int tiltApplyToPath(SurfaceModel* model, PathSettings* settings, ToolPath* path);
