#include "collision/tool_asm.h"

namespace {

ToolAsmSetterValues initialValues() {
  ToolAsmSetterValues v{};
  v.code3Tolerance = 0.01;
  return v;
}

struct ToolAsmState {
  ToolAsmSetterValues setters = initialValues();
};

ToolAsmState toolAsm;

}  // namespace

void toolAsmSetExtraPart(int32_t mode, double axialValue, double code3Tolerance) {
  toolAsm.setters.extraPartMode = mode;
  toolAsm.setters.extraPartAxial = axialValue;
  toolAsm.setters.code3Tolerance = code3Tolerance;
}

void toolAsmSetMeshTol(double holderTolerance, double headTolerance) {
  toolAsm.setters.holderMeshTol = holderTolerance;
  toolAsm.setters.headMeshTol = headTolerance;
}

void toolAsmSetThickShaft(int32_t flag) { toolAsm.setters.thickShaft = flag; }

void toolAsmSetMaxTilt(double angle) { toolAsm.setters.maxTilt = angle; }

int toolAsmSetupPartOnly(SurfaceModel* /*partModel*/, const PathSettings* /*settings*/) { return 1; }

int toolAsmSetupTool(SurfaceModel* /*partModel*/, const ToolHolderDims* /*dims*/, double /*tolerance*/,
                     double /*maxTilt*/) {
  return -1;
}

int toolAsmSetupHolder(SurfaceModel* /*partModel*/, const ToolHolderDims* /*dims*/, double /*allowance*/,
                       const char* /*holderMesh*/, const char* /*headMesh*/, const char* /*holderContour*/,
                       const char* /*headContour*/, double /*holderClearance*/, double /*headClearance*/) {
  return -1;
}

int toolAsmSetupFull(SurfaceModel* /*partModel*/, const ToolHolderDims* /*dims*/, double /*allowance*/,
                     ToolAsmSetupRec* /*rec*/) {
  return -1;
}

void toolAsmFree() {}

const ToolAsmSetterValues& toolAsmSetterValues() { return toolAsm.setters; }

void toolAsmResetRun() { toolAsm = ToolAsmState(); }
