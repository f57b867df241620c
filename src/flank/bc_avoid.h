// B/C-axis avoidance of whole paths: every cutting run of a path is tested in
// parallel; a run that collides has its tool axes moved on one rotary axis (B,
// the tilt from +Z, or C, the azimuth about Z) within allowed ranges, the
// angle smoothed along the run, and the new axes written back. The path ends
// before the first point that stays in collision.
//
// The driver runs on the calling thread; its parallel test and the C searches
// run thread teams within the tool assembly's slot table (none inside an
// active parallel region). The avoidance context and the message flag are
// module-wide and touched only outside parallel regions.
#pragma once

#include <atomic>
#include <cstdint>

struct BcAngleList;
struct PathSettings;
struct ToolPath;

// 1 when every run is free or was avoided; 2 when, besides, the first point
// of some run collided while an avoidance context was set; a negative
// assembly result or -20 when a run could not be avoided: the path then ends
// before that run's first colliding point (each kept point with its own
// parameter) and no later run is processed. An empty path gives 1. A run of
// a single point becomes a link move. The avoidance context is 0 afterwards.
int bcAvoidPath(ToolPath* path, const PathSettings* settings);

// One point of the parallel test of a run (run index i, path index first + i):
// a colliding point sets collides of its entry and, while it is -1, the marker
// to its path index. Returns the assembly result.
int32_t bcAvoidTestTask(BcAngleList* list, const ToolPath* run, int32_t i, int32_t first,
                        std::atomic<int32_t>* marker);
// Every point of the run on a thread team: the marker as above (-1 when all
// are free).
int32_t bcAvoidTestRun(BcAngleList* list, const ToolPath* run, int32_t first);

// The avoidance of one run by the settings' *AVOID_STRATEGY: 1 and 3 on B, 2
// and 4 on C (3 and 4 with the extended searches); any other mode moves
// nothing (1). Sub-mode 0 avoids over the whole run, 2 selectively
// (bc_selective.h), falling back to the whole run when the rounds give up
// (message 7155; on B every entry's state becomes 1 first). Messages 6011 and
// 7150 (B) or 7152 (C), or 7151 / 7153 for the selective avoidance, on the
// first avoidance of a run; 7154 and -2 for a sub-mode that is not supported.
// 1 for a run without points.
int32_t bcAvoidSwitchMode(BcAngleList* list, const PathSettings* settings, ToolPath* run, int32_t context);
// One avoidance over the whole run on B or C: >= 0 with the new angles in the
// list and every collides flag cleared (the run's axes tested again in
// order: a collision there gives -2 with that entry flagged); < 0 failure.
// Context bit 0 keeps the first axis as far as possible, bit 1 the last.
int32_t bcAvoidGlobalB(const PathSettings* settings, ToolPath* run, BcAngleList* list, int32_t context);
int32_t bcAvoidGlobalC(const PathSettings* settings, ToolPath* run, BcAngleList* list, int32_t context);
// The start and end conditions of one avoidance of a run (two or more
// points keep the first axis for context bit 0; bit 1 arms the end flag of
// the axis): true when the first axis is kept.
bool bcAvoidStartB(const ToolPath* run, const BcAngleList* list, int32_t context);
bool bcAvoidStartC(const ToolPath* run, const BcAngleList* list, int32_t context);
// The vertical pre-pass (off in this system): every axis vertical, the first
// ones blended from the first axis over 5 tool radii when a context keeps
// it. 1 when the run is free afterwards, else 0.
int32_t bcAvoidVerticalRun(const PathSettings* settings, ToolPath* run);

// The avoidance context the macro generators and the tilt driver set just
// before a holder check (bit 0: keep the run's first axis, bit 1: its last);
// bcAvoidPath clears it when it returns.
void bcAvoidSetContext(int32_t context);
int32_t bcAvoidContext();
// 1 once a mode was reached this run (messages 6011, 7150-7153 go out once).
int32_t bcAvoidMessageFlag();

// Run start: the context 0, the message flag 0.
void bcAvoidResetRun();
