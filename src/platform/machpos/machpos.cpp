// Stand-in of the host module's machine-position check: a machine whose tool
// axis may lean at most 30 degrees from +z, anywhere. Anything not finite is
// an error.
#include "platform/machpos/machpos_api.h"

#include <cmath>

extern "C" __attribute__((visibility("default"))) int kbMachinePositionValid(double x, double y, double z, double dx,
                                                                             double dy, double dz, double value,
                                                                             double* result) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z) || !std::isfinite(dx) || !std::isfinite(dy) ||
      !std::isfinite(dz) || !std::isfinite(value))
    return -1;
  if (result) *result = 0.0;
  const double length = std::sqrt(dx * dx + dy * dy + dz * dz);
  if (!(length > 0)) return -1;
  const double cos30 = std::sqrt(3.0) / 2.0;
  return dz / length >= cos30 ? 1 : 0;
}
