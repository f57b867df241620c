/*
 * Takes the B or C column of an angle list with its allowed ranges, hands it in degrees to the
 * free-line fillet, and writes the resulting curve back into the list and, as vectors, into the
 * run's axes. List and run are parallel arrays, so a point inserted in one must land at the same
 * index in the other. Start and end conditions sit in one module-wide state, which has to be set
 * before the smoothing it is meant for. B and C share smoothCurve; C first unwraps its columns,
 * then tests its steep steps and may add points where the axes still turn too far.
 */
#include "flank/bc_smooth.h"

#include "collision/tool_asm_collide.h"
#include "fillet/freeline.h"
#include "fillet/freeline_entry.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_search.h"
#include "framework/mem.h"
#include "geometry/toolpath.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double kTol = 0.00001;
// More turns than this apart cannot be counted: the value fails.
constexpr double kMaxTurns = 4096.0;
// Points one step may insert at most (a path's own bound).
constexpr double kMaxInserted = 40000.0;

// Both smoothings consume their own end flag, while the start word and vector stay until set
// again. The start values are read just on the fillet route; the first method is not given them.
struct SmoothState {
  int32_t startWord = 0;
  Vec2 startVector{1.0, 0.0};
  int32_t endB = 0;
  int32_t endC = 0;
  int32_t filletRoute = 0;  // FreeLineFillet2 in place of the first method
  int32_t dumpCounter = 0;
};

SmoothState smooth;

// The start vector from the parameter step and the angle difference d (radians).
void setStart(int32_t flag, const Vec3& a1, double d, double dp) {
  // Flag 0 drops the word but leaves the vector at its last value.
  if (flag == 0) {
    smooth.startWord = 0;
    return;
  }
  smooth.startWord = 1;
  const bool axis = std::fabs(a1.x) >= kTol || std::fabs(a1.y) >= kTol || std::fabs(a1.z) >= kTol;
  const double e = d / kFreeLineDegToRad;
  // The vector is a unit direction in (parameter, degrees). With dp = 3 and a difference of 4
  // degrees, len is 5 and the result is (0.6, 0.8).
  const double len = std::sqrt(dp * dp + e * e);
  if (axis && std::fabs(dp) >= kTol && std::isfinite(len) && len > 0.0)
    smooth.startVector = Vec2{dp / len, e / len};
  else
    smooth.startVector = Vec2{0.0, 0.0};
}

// v brought into (-P, P] by whole turns; false when it cannot be turned.
bool turnIntoHalf(double* v) {
  // The bound keeps the two loops below short, and the finite test keeps an infinite value from
  // looping forever.
  if (!std::isfinite(*v) || std::fabs(*v) > kMaxTurns * kBcTwoPi) return false;
  while (*v > kBcUnwrapHalf) *v -= kBcTwoPi;
  while (*v <= -kBcUnwrapHalf) *v += kBcTwoPi;
  return true;
}

enum class Axis { B, C };

// Writes the call dump under `name` (or "zltop<n>" for a null name).
void dumpCall(const FreeLineTable* table, const char* name, double ys, double ye, const Vec2* svec) {
  char buf[32];
  if (!name) {
    ++smooth.dumpCounter;
    std::snprintf(buf, sizeof buf, "zltop%d", smooth.dumpCounter);
    name = buf;
  }
  freeLineDumpCall(table, name, ys, ye, svec, 0.05, 100.0);
}

// The curve of one angle through the table: steps 2 to 8 of both smoothings.
// lo, val and up are the corridor (radians, count values, owned by the
// caller); the angle and the run's axes are written back.
int32_t smoothCurve(BcAngleList* list, ToolPath* run, Axis axis, double* lo, double* val, double* up) {
  const int32_t n = list->count;
  int32_t& endFlag = axis == Axis::B ? smooth.endB : smooth.endC;
  if (endFlag) {
    // An armed end narrows the last range to a band centred on the current value, so that the end
    // target ye below equals that value. With lo 0, val 1 and up 4, w is 1 and the range becomes 0
    // to 2. A value outside its range gives a negative w and leaves the range alone.
    const double w = std::fmin(val[n - 1] - lo[n - 1], up[n - 1] - val[n - 1]);
    if (w >= 0.0) {
      lo[n - 1] = val[n - 1] - w;
      up[n - 1] = val[n - 1] + w;
    }
    endFlag = 0;
  }
  FreeLineTable* table = freeLineTableCreate(2 * n);
  if (!table) return -1;
  table->Count = n;
  for (int32_t i = 0; i < n; ++i) {
    table->Para[i] = list->entries[i].param;
    table->Plower[i] = lo[i];
    table->Pupper[i] = up[i];
    table->Pout[i] = val[i];
  }
  // Computed before the table is scaled, so it is still in radians and is converted at each call
  // that takes it.
  const double ye = (up[n - 1] + lo[n - 1]) / 2.0;
  freeLineTableScale(table, kFreeLineRadToDeg);
  int32_t r;
  if (!smooth.filletRoute) {
    // The first method draws over rising parameters (its fairing and band
    // smoothing refuse falling ones and its greedy lines keep no start): a
    // run whose parameters fall, as a tested approach checked from the run
    // outwards, is handed them mirrored, which gives the curve of the same
    // run with its parameters rising.
    const bool falling = n >= 2 && table->Para[n - 1] < table->Para[0];
    if (falling)
      for (int32_t i = 0; i < n; ++i) table->Para[i] = -table->Para[i];
    r = freeLineFirstMethod(table->Para, table->Plower, table->Pupper, table->Pout, table->Count);
    if (falling)
      for (int32_t i = 0; i < n; ++i) table->Para[i] = -table->Para[i];
  } else {
    const double first = axis == Axis::B ? list->entries[0].b : list->entries[0].c;
    Vec2 svec = smooth.startVector;
    // Null stands for no start direction, which is what the (0, 0) left by setStart turns into
    // here.
    Vec2* sv = (std::fabs(svec.x) >= kTol || std::fabs(svec.y) >= kTol) ? &svec : nullptr;
    const double c0 = list->entries[0].c * kFreeLineRadToDeg;
    if (axis == Axis::B) dumpCall(table, "zltop", c0, ye * kFreeLineRadToDeg, sv);
    r = FreeLineFillet2(table, int16_t(smooth.startWord), first * kFreeLineRadToDeg, sv, ye * kFreeLineRadToDeg,
                        nullptr, 0.05, 100.0);
    if (r <= 0) dumpCall(table, nullptr, c0, ye * kFreeLineRadToDeg, sv);
  }
  freeLineTableScale(table, kFreeLineDegToRad);
  // Zero counts as failure too; other negative results pass through unchanged for the caller.
  if (r == 0) r = -1;
  else if (r > 0) r = 1;

  // Samples the spline method inserted go into the run and the list at the
  // same index.
  for (int32_t i = 0; i < table->Count && r != -1; ++i) {
    // Ascending order matters: once the earlier insertions are done, table index i is also the
    // index the new point must get in the run and in the list. Any other index, or a point already
    // there, ends in -1.
    if (!table->InsertedFlags[i]) continue;
    Vec3 point, a;
    if (pathPointAxisAtParam(run, table->Para[i], &point, &a) < 0 ||
        pathFindOrInsertAtParam(run, table->Para[i], kTol) != 1 || pathLastFoundIndex() != i) {
      r = -1;
      break;
    }
    run->axes[i] = a;
    const int32_t j = bcAngleListInsert(list, table->Para[i], nullptr);
    if (j != i) {
      r = -1;
      break;
    }
    (axis == Axis::B ? list->entries[j].b : list->entries[j].c) = table->Pout[i];
  }
  if (list->count != run->count) r = -1;
  // After a failed insertion the lengths can differ, so the shorter one bounds the write-back. The
  // loop runs for negative results as well, so a failed smoothing can still have changed angles
  // and axes.
  const int32_t m = table->Count < list->count ? table->Count : list->count;
  for (int32_t i = 0; i < m; ++i) {
    BcAngleEntry& e = list->entries[i];
    // A non-finite result keeps the entry's previous angle, and the axis is built from that.
    if (std::isfinite(table->Pout[i])) (axis == Axis::B ? e.b : e.c) = table->Pout[i];
    bcVectorFromAngles(&run->axes[i], e.c, e.b);
  }
  freeLineTableFree(table);
  return r;
}

// Averaging needs both C values on the same turn: 3.1 and -3.1 would give 0, the opposite
// direction, while 3.1 and 3.18 give 3.14. Needs i >= 1.
bool middleFree(const BcAngleList* list, const ToolPath* run, int32_t i) {
  const BcAngleEntry& p = list->entries[i - 1];
  const BcAngleEntry& e = list->entries[i];
  const Vec3 mid = vec3Scale(0.5, vec3Add(run->points[i - 1], run->points[i]));
  Vec3 a;
  bcVectorFromAngles(&a, (p.c + e.c) / 2.0, (p.b + e.b) / 2.0);
  return bcTestIfEnabled(a, mid, nullptr) == 1;
}

bool usable(const BcAngleList* list, const ToolPath* run) {
  return list && run && run->axes && list->count > 0 && list->count == run->count;
}

}  // namespace

void bcSmoothStartB(int32_t flag, const Vec3& a1, double b0, double dp) {
  setStart(flag, a1, b0 - mathAcosClamped(a1.z), dp);
}

void bcSmoothStartC(int32_t flag, const Vec3& a1, double c0, double dp) {
  double c1 = 0.0;
  double f = bcVectorToC(a1, &c1) ? c0 - c1 : 0.0;
  // NAN makes the length in setStart non-finite, which yields the vector (0, 0) with the start
  // word still 1.
  if (!turnIntoHalf(&f)) f = NAN;
  setStart(flag, a1, f, dp);
}

void bcSmoothEndB(int32_t flag) { smooth.endB = flag; }
void bcSmoothEndC(int32_t flag) { smooth.endC = flag; }
int32_t bcSmoothStartWord() { return smooth.startWord; }
Vec2 bcSmoothStartVector() { return smooth.startVector; }
int32_t bcSmoothEndFlagB() { return smooth.endB; }
int32_t bcSmoothEndFlagC() { return smooth.endC; }

int32_t bcRunValid(const ToolPath* run) {
  if (!run || run->count < 1) return 0;
  for (int32_t i = 1; i < run->count; ++i) {
    // Written as a negated >= so that a NaN also fails. The direction is not checked, so runs with
    // falling parameters are valid.
    if (!(std::fabs(run->params[i] - run->params[i - 1]) >= kTol)) return 0;
    if (!(vec3Distance(run->points[i], run->points[i - 1]) >= kTol)) return 0;
  }
  return 1;
}

int32_t bcRunInsertAt(double param, Vec3* axis, ToolPath* run) {
  Vec3 point, a;
  if (pathPointAxisAtParam(run, param, &point, &a) < 0) return 0;
  const int r = pathFindOrInsertAtParam(run, param, kTol);
  if (r < 0) return 0;
  // An existing point keeps its own axis, although the caller still receives the interpolated one.
  if (r == 1) run->axes[pathLastFoundIndex()] = a;
  if (axis) *axis = a;
  return 1;
}

int32_t bcSmoothB(BcAngleList* list, ToolPath* run) {
  if (!usable(list, run) || !bcRunValid(run)) return -1;
  const int32_t n = list->count;
  // One block holds all three columns, so freeing lo releases val and up as well.
  double* lo = static_cast<double*>(memAllocZero(sizeof(double) * 3 * static_cast<size_t>(n)));
  if (!lo) return -1;
  double* val = lo + n;
  double* up = val + n;
  for (int32_t i = 0; i < n; ++i) {
    lo[i] = list->entries[i].bLow;
    val[i] = list->entries[i].b;
    up[i] = list->entries[i].bHigh;
  }
  const int32_t r = smoothCurve(list, run, Axis::B, lo, val, up);
  memFree(lo);
  return r;
}

int32_t bcSmoothCurveC(BcAngleList* list, ToolPath* run) {
  if (!list || list->count <= 0) return 1;
  if (!usable(list, run) || !bcRunValid(run)) return -1;
  const int32_t n = list->count;
  double* lo = bcAngleUnwrapColumn(list, 1);
  double* up = bcAngleUnwrapColumn(list, 2);
  double* val = bcAngleUnwrapColumn(list, 3);
  int32_t r = -1;
  if (lo && up && val && bcAngleWidthsOk(up, lo, n)) {
    r = smoothCurve(list, run, Axis::C, lo, val, up);
    // The test comes after the write-back, so on -2 the list and the run already hold the new
    // curve.
    if (r > 0 && !bcCheckStepsC(list, run)) r = -2;
  }
  memFree(lo);
  memFree(up);
  memFree(val);
  return r;
}

int32_t bcSmoothC(BcAngleList* list, ToolPath* run, double maxStep) {
  const int32_t r = bcSmoothCurveC(list, run);
  if (r < 0) return r;
  // An empty list comes back from the curve step as 1 and leaves here with it.
  if (!usable(list, run)) return r;
  if (!(maxStep > 0.0)) return -1;  // no step limit can be kept
  const double cosStep = std::cos(maxStep);
  for (int32_t k = 1; k < run->count; ++k) {
    if (pathPointKind(run, k - 1) != 0 || pathPointKind(run, k) != 0) continue;
    const double dot = vec3Dot(run->axes[k - 1], run->axes[k]);
    // A larger cosine means a smaller angle, so steps within the limit are passed over without an
    // arc cosine.
    if (dot > cosStep) continue;
    const double angle = mathAcosClamped(dot);
    if (!(angle / maxStep < kMaxInserted)) return -1;
    // For an angle of 0.1 and a maxStep of 0.035, m is 2, and the points at u = 1/3 and 2/3 leave
    // turns of about 0.033.
    const int32_t m = int32_t(angle / maxStep);
    BcAngleEntry& e0 = list->entries[k - 1];
    double ck = list->entries[k].c;
    const double c0 = e0.c;
    if (!std::isfinite(ck) || !std::isfinite(c0) || std::fabs(ck - c0) > kMaxTurns * kBcTwoPi) return -1;
    while (ck > c0 + kTol) ck -= kBcTwoPi;
    while (ck < c0 - kTol) ck += kBcTwoPi;
    // Together with the loops above, this picks the shorter way round. With c0 = 0.1 and ck = 6.2
    // the loops end at 6.2 again, and 6.1 exceeds pi, so ck becomes about -0.083.
    if (ck - c0 > kPi) ck -= kBcTwoPi;
    list->entries[k].c = ck;
    // Copied before the loop, because the first insertion shifts entry k and index k then names a
    // new point.
    const double p0 = e0.param, p1 = list->entries[k].param;
    const double b0 = e0.b, b1 = list->entries[k].b;
    int32_t inserted = 0;
    for (int32_t j = 1; j <= m; ++j) {
      const double u = double(j) / double(m + 1);
      const double p = (1.0 - u) * p0 + u * p1;
      const double cu = (1.0 - u) * c0 + u * ck;
      Vec3 axis;
      bcVectorFromAngles(&axis, cu, (1.0 - u) * b0 + u * b1);
      const int f = pathFindOrInsertAtParam(run, p, kTol);
      if (f < 0) return -1;
      // A point already within the tolerance stays as it is and is not counted, which keeps k
      // right below.
      if (f == 0) continue;
      const int32_t idx = pathLastFoundIndex();
      if (toolAsmAvoidByTilt(run->points[idx], &axis, 1, 0) < 0) return -1;
      run->axes[idx] = axis;
      const int32_t li = bcAngleListInsert(list, p, &axis);
      if (li < 0 || li != idx) return -1;
      // The entry keeps the axis the tilt gave, on the turn of its neighbours.
      double& c = list->entries[li].c;
      while (c > cu + kPi) c -= kBcTwoPi;
      while (c <= cu - kPi) c += kBcTwoPi;
      ++inserted;
    }
    // Moves k to the shifted end point of this step, so the new gaps are not examined again. With
    // k = 4 and two insertions, the old point 4 is now 6 and the loop goes on at 7.
    k += inserted;
  }
  return r;
}

int32_t bcCheckStepsB(BcAngleList* list, const ToolPath* run) {
  if (!usable(list, run)) return 1;
  for (int32_t i = 1; i < list->count; ++i) {
    if (!(std::fabs(list->entries[i].b - list->entries[i - 1].b) >= kBcStepCheckB)) continue;
    if (!middleFree(list, run, i)) {
      list->entries[i].state = -1;
      return 0;
    }
  }
  return 1;
}

int32_t bcCheckStepsC(const BcAngleList* list, const ToolPath* run) {
  if (!usable(list, run)) return 1;
  for (int32_t i = 1; i < list->count; ++i) {
    const BcAngleEntry& p = list->entries[i - 1];
    const BcAngleEntry& e = list->entries[i];
    // A change of 0.15 over 2 parameter units is 0.075 and gets tested; over 3 units it is 0.05
    // and is skipped.
    if (!(std::fabs((e.c - p.c) / (e.param - p.param)) > kBcSlopeCheckC)) continue;
    if (!middleFree(list, run, i)) return 0;
  }
  return 1;
}

// Stays in force over later smoothings until it is set again or bcSmoothResetRun clears it.
void bcSmoothSetFilletRoute(int32_t on) { smooth.filletRoute = on; }

void bcSmoothResetRun() { smooth = SmoothState(); }
