// B/C-axis avoidance of whole paths: a path whose positions collide has its
// tool axes moved on one rotary axis until free, or is cut before the first
// point that stays in collision.
//
// For now the avoidance moves no axis: it tests every cutting point (the
// holder check's parallel test, no tilting, no optimiser feed) and cuts the
// path before its first colliding point.
#pragma once

#include <cstdint>

struct PathSettings;
struct ToolPath;

// 1 when every point is free; otherwise the collision result of the first
// colliding point (a negative assembly result), the path then ending before
// that point (no path when a single point of several would remain). An empty
// path gives 1. The avoidance context is 0 afterwards.
int bcAvoidPath(ToolPath* path, const PathSettings* settings);

// The avoidance context the macro generators and the tilt driver set just
// before a holder check (bit 0: keep the run's first axis, bit 1: its last);
// bcAvoidPath clears it when it returns.
void bcAvoidSetContext(int32_t context);
int32_t bcAvoidContext();

// Run start: the context 0.
void bcAvoidResetRun();
