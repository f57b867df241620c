// Holder check of whole paths: every cutting point of a path is tested against
// the tool assembly; colliding points are flagged (kind 10) and the path is cut
// before its first collision that cannot be avoided.
#pragma once

#include <cstdint>

struct PathSettings;
struct ToolPath;

// 1 (or the B/C avoidance's non-negative result) when the path is clear or
// was made clear; -2 when collisions remain. With avoid 0 only tests and cuts.
// Until the tool-assembly models exist, every position is free: 1, the path
// unchanged.
int holderCollCheckPath(PathSettings* settings, ToolPath* path, int32_t avoid);

// Whether the path checks feed the tool-length optimiser (the set-up passes
// *TOOL_COLL_CHECK). Stored only, until the path check tests positions.
void holderCollSetToolLenOpt(int32_t on);
int32_t holderCollToolLenOpt();

// Run start: the switch off.
void holderCollResetRun();
