#include "flank/tilt_driver.h"

#include "geometry/toolpath.h"

int tiltApplyToPath(SurfaceModel* /*model*/, PathSettings* /*settings*/, ToolPath* path) {
  if (!path || path->count == 0) return 0;
  return -1;
}
