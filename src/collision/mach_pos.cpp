/*
 * Asks a function in a loaded library whether the machine can take a tool position, and tilts an
 * unreachable axis toward the vertical until it is accepted. machPosAvoid repeats machPosValid
 * during its bisection; without a library set beforehand both return -1.
 */
#include "collision/mach_pos.h"

#include "collision/tool_asm_collide.h"
#include "geometry/frame.h"
#include "platform/library.h"
#include "platform/machpos/machpos_api.h"

#include <cmath>
#include <mutex>

namespace {

constexpr double kTol = 1e-5;
constexpr double kBisect = 0.001;

struct MachPosState {
  void* host = nullptr;  // opened here (test seam only)
  Vec3 origin{0, 0, 0};
};

MachPosState machPos;
std::mutex hostLock;

}  // namespace

int32_t machPosValid(const Vec3& point, const Vec3& axis, double value, double* /*ignored*/) {
  // Held through the library call, so the library cannot be closed while its function runs. The
  // mutex is not recursive: callers must not hold it.
  std::lock_guard<std::mutex> guard(hostLock);
  if (!machPos.host) return -1;
  auto entry = reinterpret_cast<MachinePositionValidFn>(platformLibrarySymbol(machPos.host, KB_MACHPOS_ENTRY));
  if (!entry) return -1;
  Vec3 p = point;
  // The axis is carried over as a second point and recovered by subtraction; the origin is added
  // afterwards and so cannot affect the direction.
  Vec3 s = vec3Add(point, axis);
  frameToolToNc(&p);
  frameToolToNc(&s);
  const Vec3 d = vec3Sub(s, p);
  const double f = vec3Length(d);
  if (!(f >= kTol)) return -2;
  p = vec3Add(p, machPos.origin);
  double local = 0.0;
  return entry(p.x, p.y, p.z, d.x / f, d.y / f, d.z / f, value, &local);
}

int32_t machPosAvoid(const Vec3& point, Vec3* axis, double value) {
  int32_t r = machPosValid(point, *axis, value, nullptr);
  if (r < 0) return r;
  if (r == 1) return 1;
  r = machPosValid(point, Vec3{0, 0, 1}, value, nullptr);
  if (r < 0) return r;
  if (r == 0) return 0;
  const double h = std::hypot(axis->x, axis->y);
  const Vec3 d = h < kTol ? Vec3{0, 0, 0} : Vec3{axis->x / h, axis->y / h, 0};
  // `lo` stays valid and `hi` invalid: a tilt of 0.5 takes nine halvings. The axis is written only
  // at the end, so an error leaves it unchanged.
  double lo = 0, hi = std::acos(std::max(-1.0, std::min(1.0, axis->z)));
  while (std::fabs(hi - lo) > kBisect) {
    const double mid = (lo + hi) / 2;
    Vec3 test;
    toolAsmTiltAxis(&test, d, mid);
    const int32_t v = machPosValid(point, test, value, nullptr);
    if (v < 0) return v;
    (v == 1 ? lo : hi) = mid;
  }
  *axis = Vec3{std::sin(lo) * d.x, std::sin(lo) * d.y, std::cos(lo)};
  return 1;
}

int machPosSetHostLibrary(const char* absolutePath) {
  std::lock_guard<std::mutex> guard(hostLock);
  if (machPos.host) platformLibraryClose(machPos.host);
  // Cleared before opening, so an empty path leaves no closed handle behind.
  machPos.host = nullptr;
  if (!absolutePath || !*absolutePath) return 0;
  machPos.host = platformLibraryOpen(absolutePath);
  return machPos.host ? 1 : -1;
}

void machPosSetOrigin(const Vec3& origin) { machPos.origin = origin; }

void machPosResetRun() {
  machPosSetHostLibrary(nullptr);
  machPos.origin = Vec3{0, 0, 0};
}
