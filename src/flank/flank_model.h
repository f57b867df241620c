// The flank computation: builds the flank model from the part and clip models
// and the trimmed surface, samples its rows, traces the boundary rings and
// hands every ring as a tool path to path sequencing.
//
// Not in place yet: the computation sets the output's decimals, polls the
// host's stop signal where the row sampling will run, and computes no paths.
#pragma once

struct PathSettings;
struct SurfaceModel;

// 1 after the paths were handed on; negative when building the model failed.
// For now: NC numbers with 12 decimals (clamped to 8), -2 when the host asked
// to stop, else 1.
int flankCompute(PathSettings* pathSettings, SurfaceModel* partModel, SurfaceModel* clipModel);
