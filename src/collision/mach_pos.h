// Machine-position check: whether the machine can reach a five-axis position,
// asked of the host module's kbMachinePositionValid; a rejected axis is tilted
// back toward vertical until the host accepts it. The parallel path test asks
// only while its machine-position switch is set, and the check needs the host
// module's handle; no operation of the system sets either, so without a
// handle every call answers -1.
//
// Any path-test thread may call the check: the host entry is called under one
// lock.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

// -1 without a host handle or entry, -2 for an axis shorter than 1e-5 after the
// frame change, else the entry's result (1 valid, 0 not, negative an error).
int32_t machPosValid(const Vec3& point, const Vec3& axis, double value, double* ignored);
// 1 valid (the axis possibly tilted toward vertical, within 0.001 of the
// reachable limit), 0 when not even the vertical is valid, negative an error
// of the entry.
int32_t machPosAvoid(const Vec3& point, Vec3* axis, double value);

// Test seam: the host module loaded by absolute path (null or "" closes the
// one loaded here). 1 loaded, 0 closed, -1 when it cannot be loaded.
int machPosSetHostLibrary(const char* absolutePath);
// The machine origin offset added to the position in the NC frame.
void machPosSetOrigin(const Vec3& origin);

// Run start: the handle this check opened closed, the origin offset 0.
void machPosResetRun();
