// Tool assembly collision models: the tool, extension, holder and head as
// meshes, one copy per thread, and their set-ups.
//
// Not in place yet: the setters store their values and nothing builds a
// model from them. Of the set-ups only the part-only one succeeds (the tool
// against the part is all it would model); the tool, holder and full set-ups
// fail, so a job that asks for the assembly test fails instead of running
// unchecked.
#pragma once

#include <cstdint>

struct PathSettings;
struct SurfaceModel;
struct ToolHolderDims;

// What the cycle set-up stored.
struct ToolAsmSetterValues {
  int32_t extraPartMode;      // toolAsmSetExtraPart
  double extraPartAxial;
  double code3Tolerance;      // chord tolerance of tool pieces (0.01 at load)
  double holderMeshTol;       // toolAsmSetMeshTol; 0 when unset
  double headMeshTol;
  int32_t thickShaft;         // toolAsmSetThickShaft
  double maxTilt;             // toolAsmSetMaxTilt, radians
};

// Input of the full set-up, filled by the flank model. The names point into
// the cycle settings; empty texts where no file is named.
struct ToolAsmSetupRec {
  const char* contourFile;
  int32_t checkHead;
  const char* headMesh;
  const char* holderMesh;
  const char* extensionMesh;
  const char* toolMesh;
  double headClearance;
  double holderClearance;
  double extensionClearance;
  double shankClearance;
};

// Extra-part mode and its axial value, and the chord tolerance of the tool's
// profile pieces (the set-up passes 0, 0.0 and *PRECISION).
void toolAsmSetExtraPart(int32_t mode, double axialValue, double code3Tolerance);
// Holder and head mesh tolerances (*HOLDER_3DF_TOL, *HEAD_3DF_TOL): from a
// magnitude of 1e-5 on they replace the chord tolerances of those profiles.
void toolAsmSetMeshTol(double holderTolerance, double headTolerance);
// *THICK_SHAFT.
void toolAsmSetThickShaft(int32_t flag);
// Largest tilt of the tool axis (radians), before the holder and full set-ups.
void toolAsmSetMaxTilt(double angle);
const ToolAsmSetterValues& toolAsmSetterValues();

// The set-ups, one per run; 1 ok, -1 failure.
// Tool against the part only: 1.
int toolAsmSetupPartOnly(SurfaceModel* partModel, const PathSettings* settings);
// Holder and head from the dimensions against the part's mesh: -1 for now.
int toolAsmSetupTool(SurfaceModel* partModel, const ToolHolderDims* dims, double tolerance, double maxTilt);
// Holder and head from contours or dimensions, obstacle meshes: -1 for now.
int toolAsmSetupHolder(SurfaceModel* partModel, const ToolHolderDims* dims, double allowance,
                       const char* holderMesh, const char* headMesh, const char* holderContour,
                       const char* headContour, double holderClearance, double headClearance);
// Tool, extension, holder and head from the contour file: -1 for now.
int toolAsmSetupFull(SurfaceModel* partModel, const ToolHolderDims* dims, double allowance, ToolAsmSetupRec* rec);
// Frees what the set-ups built. Safe to call more than once.
void toolAsmFree();

// Run start: the values at load.
void toolAsmResetRun();
