/*
 * Splits a tool path into cutting runs, splices a sub-path over a stretch of one, normalises axes
 * and runs the holder check that ends a tilt. The path operations work in place on the parallel
 * arrays of the path, which must keep the same index for the same point. The only module-wide
 * value here is a constant reference axis, so the calls need no set order among themselves.
 */
#include "flank/tilt_path.h"

#include "collision/holder_check.h"
#include "collision/tool_asm_collide.h"
#include "flank/path_settings.h"
#include "framework/ncout.h"
#include "geometry/toolpath.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// The fixed reference axis. Nothing sets it: it stays unset for every run.
struct TiltFixedRef {
  const TiltRefNode* node = nullptr;
  double height = 0.0;
};
const TiltFixedRef fixedRef;

bool endsRun(const ToolPath* path, int i) {
  int kind = pathPointKind(path, i);
  return kind == PATH_KIND_LINK || kind == PATH_KIND_COLLISION;
}

// Moves points from..count - 1 of the path to start at `to` (arrays with room).
void moveTail(ToolPath* path, int from, int to) {
  // Reads the old point count, so the caller may change path->count only after this move.
  int n = path->count - from;
  if (n <= 0 || from == to) return;
  size_t k = static_cast<size_t>(n);
  std::memmove(path->params + to, path->params + from, k * sizeof *path->params);
  std::memmove(path->flags + to, path->flags + from, k * sizeof *path->flags);
  std::memmove(path->points + to, path->points + from, k * sizeof *path->points);
  if (path->axes) {
    std::memmove(path->axes + to, path->axes + from, k * sizeof *path->axes);
    std::memmove(path->bytes + to, path->bytes + from, k * sizeof *path->bytes);
  }
}

}  // namespace

const TiltRefNode* tiltFixedRefGet(double* height) {
  if (height) *height = fixedRef.height;
  return fixedRef.node;
}

int tiltNextRun(int start, const ToolPath* path, int* first, int* last) {
  if (!path || start >= path->count) return 0;
  if (start < 0) start = 0;
  *first = -1;
  *last = -1;
  int i = start;
  while (i < path->count && endsRun(path, i)) ++i;
  // Only link or collision points were left, so first and last stay at -1.
  if (i >= path->count) return 0;
  *first = i;
  while (i + 1 < path->count && !endsRun(path, i + 1)) ++i;
  *last = i;
  return 1;
}

int pathReplaceRange(ToolPath* path, int i0, int i1, const ToolPath* sub) {
  if (!path || !sub || i0 < 0 || i1 < i0 || i1 >= path->count) return -1;
  // A path cannot replace part of itself, because moving the tail would overwrite points still to
  // be copied.
  if (sub->count < 2 || !sub->axes || !sub->bytes || path == sub) return -1;
  double s0 = sub->params[0], span = sub->params[sub->count - 1] - s0;
  // Written as a negated comparison so that a NaN span is refused too.
  if (!(std::fabs(span) > kPathParamTol)) return -1;
  int removed = i1 - i0 + 1;
  // Summed in 64 bits so that a result too large for the 32-bit count is seen before it is
  // narrowed.
  int64_t newCount = static_cast<int64_t>(path->count) - removed + sub->count;
  if (newCount > INT32_MAX || pathReserve(path, static_cast<int32_t>(newCount)) < 0) return -1;

  double base = path->params[i0], top = path->params[i1];
  // With end parameters 2 and 4 and sub parameters 0, 5, 10 the scale is 0.2, and the middle point
  // gets 5 * 0.2 + 2 = 3.
  double scale = (top - base) / span;
  // The tail moves before the copy, since a sub-path longer than the stretch would otherwise
  // overwrite it.
  moveTail(path, i1 + 1, i0 + sub->count);
  for (int j = 0; j < sub->count; ++j) {
    int k = i0 + j;
    // The ends take the stretch's end parameters exactly, the points between
    // their share of it.
    path->params[k] = j == sub->count - 1 ? top : (sub->params[j] - s0) * scale + base;
    path->points[k] = sub->points[j];
    path->flags[k] = pathStoredFlag(sub->flags[j]);
    if (path->axes) {
      path->axes[k] = sub->axes[j];
      path->bytes[k] = sub->bytes[j];
    }
  }
  path->count = static_cast<int32_t>(newCount);
  return 1;
}

void pathReverseParams(ToolPath* path) {
  if (!path || path->count <= 0) return;
  // Parameters 0, 1, 3 become 3, 1, 0; with an odd count the middle entry stays.
  for (int a = 0, b = path->count - 1; a < b; ++a, --b) {
    double t = path->params[a];
    path->params[a] = path->params[b];
    path->params[b] = t;
  }
}

int axisNormalize(const Vec3& v, Vec3* out) {
  double len = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
  // Squares beyond the double range: the length of the scaled vector.
  if (std::isinf(len)) len = std::hypot(std::hypot(v.x, v.y), v.z);
  if (std::fabs(len) < kGeomTol) {
    *out = {0, 0, 0};
    return -1;
  }
  *out = {v.x / len, v.y / len, v.z / len};
  return 1;
}

int tiltHolderCheck(PathSettings* settings, ToolPath* run) {
  if (!settings || settings->collisionCheck == 0) return 1;
  return holderCollCheckPath(settings, run, settings->avoidCollision) < 0 ? -2 : 1;
}

void tiltMarkLastCollision() {
  Vec3 point{0, 0, 0};
  if (lastCollPointGet(&point)) ncOutMarkPoint(point);
}
