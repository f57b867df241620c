#include "flank/flank_model.h"

#include "framework/messages.h"

int flankCompute(PathSettings* /*pathSettings*/, SurfaceModel* /*partModel*/, SurfaceModel* /*clipModel*/) {
  ncFmtSetDecimals(12);
  if (signalPoll()) return -2;
  return 1;
}
