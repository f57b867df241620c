#include "macros/link_macro_elem.h"

namespace {

struct LinkMacroElemState {
  int32_t clearMode = 0;
  int32_t radialTransition = 0;
};

LinkMacroElemState elem;

}  // namespace

void linkMacroElemSetClearMode(int32_t value) { elem.clearMode = value; }
void linkMacroElemSetRadialTransition(int32_t value) { elem.radialTransition = value; }
int32_t linkMacroElemClearMode() { return elem.clearMode; }
int32_t linkMacroElemRadialTransition() { return elem.radialTransition; }

void linkMacroElemReset() {}

int linkMacroElemFinish(PathSettings* /*settings*/, SurfaceModel* /*model*/) { return 0; }

void linkMacroElemResetRun() { elem = LinkMacroElemState(); }
