// Entry point of the host module's machine-position check as the module calls
// it: position and unit tool axis in the NC frame, a value of the caller's
// (the tool's stick-out), and a result the caller does not read. 1 valid, 0
// not valid, negative for an error.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define KB_MACHPOS_ENTRY "kbMachinePositionValid"
// File name of our stand-in host library (tests load it by absolute path).
#define KB_MACHPOS_STANDIN_LIBRARY "libkbMachPosHost.so"

typedef int (*MachinePositionValidFn)(double x, double y, double z, double dx, double dy, double dz, double value,
                                      double* result);

#ifdef __cplusplus
}
#endif
