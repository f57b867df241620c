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

const ToolAsmSetterValues& toolAsmSetterValues() { return toolAsm.setters; }

void toolAsmResetRun() { toolAsm = ToolAsmState(); }
