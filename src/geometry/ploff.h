// Offset of closed polylines (first point repeated as the last) with loop
// removal: each vertex moves by a distance to the left, the self-crossings
// that this makes are turned into a graph and its loops walked; the first
// positively oriented loop is the result, further ones go onto a LoopStack.
//
// No module state; inputs are never changed.
#pragma once

#include <cstdint>

#include "geometry/vec.h"

struct LoopStackNode {
  int32_t count;
  Vec2* points;  // own copy
  LoopStackNode* next;
};

// A stack of loops owned by its creator. The callbacks start null and are
// called only when set: on a push with the stored copy, on a pop with the
// caller's buffer.
struct LoopStack {
  void (*onPush)(const Vec2* points, int count);
  void (*onPop)(const Vec2* points, int count);
  LoopStackNode* head;
};

LoopStack* loopStackCreate();  // null when memory runs out
void loopStackFree(LoopStack* stack);
void loopStackClear(LoopStack* stack);
// 1 pushed; 0 for a null stack or no points; -1 out of memory.
int loopStackPush(LoopStack* stack, const Vec2* points, int count);
// Copies the top loop into buffer (room points) and removes it: 1; 0 for a
// null stack; -1 when empty; -2 when the loop does not fit (it stays).
int loopStackPop(LoopStack* stack, Vec2* buffer, int room, int* outCount);
// Clears target, then pushes the loops of source from its top down (so they
// come out in reverse order): 1, or -1 on a failure or a null stack.
int loopStackCopy(LoopStack* target, const LoopStack* source);

// Offset by d to side +1 (left) or -1 (right) with loop removal, into out
// (room points). The result point count; -1 room, memory or crossings
// exhausted; -2 degenerate geometry or an inner offset that would vanish;
// 0 when nothing positively oriented remains.
int ploffOffset(const Vec2* points, int count, Vec2* out, int room, double d, int side, LoopStack* stack);
// Offset vertices to the left, before loop removal: the output count after
// short steps are dropped, -1 room exhausted, -2 degenerate neighbours.
int ploffOffsetVertices(const Vec2* points, int count, Vec2* out, int room, double d);
// Keeps the first positive loop of the points in pts; further positive loops
// are pushed on the stack (reversed for side -1). Its count, 0 when none,
// -1 on exhaustion or a zero-length step.
int ploffExtractLoops(Vec2* pts, int count, LoopStack* stack, int side);

// Shoelace orientation: 1 for an area above 0.1, -1 below -0.1, else 0.
int ploffOrientation(const Vec2* points, int count);
// Turn from unit direction a to b: |a x b| < 0.01 gives 0 (same way) or -2
// (reversing); else 1 left, -1 right.
int ploffTurn(const Vec2& a, const Vec2& b);
// Removes the earlier point of every step shorter than length; the new count.
int ploffDropShortSteps(Vec2* points, int count, double length);
double ploffMaxDistFromFirst(int count, const Vec2* points);
void ploffReverse(Vec2* points, int count);
