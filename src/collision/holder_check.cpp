#include "collision/holder_check.h"

namespace {

struct HolderCollState {
  int32_t toolLenOpt = 0;
};

HolderCollState holderColl;

}  // namespace

int holderCollCheckPath(PathSettings* /*settings*/, ToolPath* /*path*/, int32_t /*avoid*/) { return 1; }

void holderCollSetToolLenOpt(int32_t on) { holderColl.toolLenOpt = on; }
int32_t holderCollToolLenOpt() { return holderColl.toolLenOpt; }

void holderCollResetRun() { holderColl = HolderCollState(); }
