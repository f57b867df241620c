// Tool assembly collision models: the tool, extension, holder and head as
// meshes, one copy per thread, and their set-ups.
//
// Only the set-up's setters are in place yet: they store their values and
// nothing builds a model from them.
#pragma once

#include <cstdint>

// What the cycle set-up stored.
struct ToolAsmSetterValues {
  int32_t extraPartMode;      // toolAsmSetExtraPart
  double extraPartAxial;
  double code3Tolerance;      // chord tolerance of tool pieces (0.01 at load)
  double holderMeshTol;       // toolAsmSetMeshTol; 0 when unset
  double headMeshTol;
  int32_t thickShaft;         // toolAsmSetThickShaft
};

// Extra-part mode and its axial value, and the chord tolerance of the tool's
// profile pieces (the set-up passes 0, 0.0 and *PRECISION).
void toolAsmSetExtraPart(int32_t mode, double axialValue, double code3Tolerance);
// Holder and head mesh tolerances (*HOLDER_3DF_TOL, *HEAD_3DF_TOL): from a
// magnitude of 1e-5 on they replace the chord tolerances of those profiles.
void toolAsmSetMeshTol(double holderTolerance, double headTolerance);
// *THICK_SHAFT.
void toolAsmSetThickShaft(int32_t flag);
const ToolAsmSetterValues& toolAsmSetterValues();

// Run start: the values at load.
void toolAsmResetRun();
