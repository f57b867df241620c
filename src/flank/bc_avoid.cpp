#include "flank/bc_avoid.h"

#include "collision/holder_check.h"
#include "geometry/toolpath.h"

namespace {

struct BcAvoidState {
  int32_t context = 0;
};

BcAvoidState bcAvoid;

}  // namespace

int bcAvoidPath(ToolPath* path, const PathSettings* /*settings*/) {
  int result = 1;
  if (path && path->count > 0) {
    int32_t first = 1;
    const int r = holderCollTestAndCut(path, 0, 0, &first);
    if (r == -2) result = first;
    else if (r < 0) result = r;
  }
  bcAvoid.context = 0;
  return result;
}

void bcAvoidSetContext(int32_t context) { bcAvoid.context = context; }
int32_t bcAvoidContext() { return bcAvoid.context; }

void bcAvoidResetRun() { bcAvoid = BcAvoidState(); }
