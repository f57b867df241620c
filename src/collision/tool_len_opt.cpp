/*
 * Finds, in whole steps, how far the tool can shorten or must lengthen over the tested positions.
 * toolLenOptFeed turns a result into a collision kind and passes it to toolLenOptTest, which tries
 * shifted assemblies through toolLenOptShiftedFree and adjusts bestReduce or bestExtend. The kinds
 * seen on the way are kept as flags, from which toolLenOptReport picks its messages at the end.
 * All of it works on the single optimizer pointer, and a null pointer means there is nothing to
 * do.
 */
#include "collision/tool_len_opt.h"

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "collision/tool_holder_dims.h"
#include "flank/length_unit.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/textio.h"
#include "surface/surf_model.h"

#include <cmath>
#include <cstdint>
#include <string>

namespace {

constexpr double kTol = 1e-5;
constexpr double kMinStep = 0.1;
constexpr int32_t kExtraSteps = 100;

ToolLenOptimizer* optimizer = nullptr;

// trunc(v) as int32, clamped to the int32 range (NaN gives 0).
int32_t truncSteps(double v) {
  // The range checks come before the cast because converting NaN or an out-of-range double to an
  // integer is undefined.
  if (!(v == v)) return 0;
  if (v >= double(INT32_MAX)) return INT32_MAX;
  if (v <= double(INT32_MIN)) return INT32_MIN;
  return int32_t(std::trunc(v));
}

bool freeAt(const ToolLenOptimizer& o, int32_t steps, const Vec3& p, const Vec3& a) {
  // Negative counts shorten: -3 steps of 0.5 shift the assembly by -1.5 along the axis.
  return toolLenOptShiftedFree(double(steps) * o.step, p, a) == 1;
}

// lo free, hi colliding: bisect while the free count lies more than one step
// above the colliding one; lo. A free count below the colliding one (an
// obstacle the longer tool meets again) is kept as it is.
int32_t bisectSteps(const ToolLenOptimizer& o, int32_t lo, int32_t hi, const Vec3& p, const Vec3& a) {
  // From lo 0 and hi -8 with -5 the last free count, the probes -4, -6 and -5 end at -5. The
  // 64-bit sums keep counts near the int32 limits from overflowing.
  while (int64_t(lo) - int64_t(hi) > 1) {
    const int32_t mid = int32_t((int64_t(lo) + int64_t(hi)) / 2);
    if (freeAt(o, mid, p, a)) lo = mid;
    else hi = mid;
  }
  return lo;
}

void send(int number) { msgSendValue(9, number, "* Tool length", 0.0); }

std::string lengthText(double v) { return textFormatString("%.2lf", v); }

}  // namespace

const ToolLenOptimizer* toolLenOptCurrent() { return optimizer; }

int toolLenOptCreate(const ToolHolderDims& dims, int32_t reduce, int32_t extend, double step, double clearance) {
  toolLenOptFree();
  // The zeroed memory is what starts all seen and reported flags at 0.
  auto* o = static_cast<ToolLenOptimizer*>(memAllocZero(sizeof(ToolLenOptimizer)));
  if (!o) return -1;
  o->reduce = reduce != 0;
  o->extend = extend != 0;
  o->step = step >= kMinStep ? step : kMinStep;  // NaN too
  o->active = 1;
  o->referenceLength = dims.stickOut + (dims.type == kToolBall ? dims.radius : dims.cornerRadius);
  o->availableLength = dims.stickOut - dims.tipLength - dims.chamferLength;
  o->clearance = clearance;
  // Stick-out 50, tip 30 and chamfer 5 leave 15; with step 2 that is -7, truncated so that the
  // steps never exceed the available length.
  o->startCount = truncSteps(-(o->availableLength / o->step));
  // Starts at the full shortening; free positions that would collide there then move it towards 0.
  o->bestReduce = o->reduce ? o->startCount : 0;
  if (o->bestReduce > 0) o->bestReduce = 0;  // no shank to use
  o->bestExtend = 0;
  optimizer = o;
  return 1;
}

void toolLenOptFree() {
  memFree(optimizer);
  optimizer = nullptr;
}

void toolLenOptResetRun() { toolLenOptFree(); }

void toolLenOptSetActive(int32_t on) {
  if (optimizer) optimizer->active = on != 0;
}

int32_t toolLenOptShiftedFree(double shift, const Vec3& p, const Vec3& a) {
  int32_t r;
  // A vertical axis has its own test, which takes no axis, so the shift goes straight into z.
  if (std::fabs(a.x) < kTol && std::fabs(a.y) < kTol) {
    int32_t code = 0;
    r = toolAsmTestVertical(Vec3{p.x, p.y, p.z + shift}, 0, &code);
  } else {
    int32_t index = -1;
    r = toolAsmCollidesHolder(vec3Add(p, vec3Scale(shift, a)), a, &index);
  }
  return r >= 0 ? 1 : 0;
}

int32_t toolLenOptFeed(const Vec3& point, const Vec3& axis, int32_t kind, int32_t result) {
  if (!optimizer) return result;
  // A kind given by the caller wins; the result is decoded only when the kind is 0.
  if (kind == 0 && result < 0) {
    switch (result) {
      case -10:
      case -5: kind = kCollPart; break;
      case -7: kind = kCollTool; break;
      case -6: kind = kCollExtension; break;
      case -4: kind = kCollHead; break;
      default: kind = kCollHolder; break;
    }
  }
  return toolLenOptTest(point, axis, kind);
}

int32_t toolLenOptTest(const Vec3& p, const Vec3& a, int32_t kind) {
  ToolLenOptimizer* o = optimizer;
  if (!o || !o->active) return 1;
  // Flags are set before the extend check, so collisions that cannot be removed still reach the
  // report.
  if (kind == kCollHolder) o->seenHolder = 1;
  else if (kind == kCollHead) o->seenHead = 1;
  else if (kind == kCollExtension) o->seenExtension = 1;
  else if (kind != kCollFree) o->seenOther = 1;  // part, cone, tool, unknown kinds

  if (kind == kCollFree) {
    if (!o->reduce || o->bestReduce == 0) return 1;
    if (freeAt(*o, o->bestReduce, p, a)) return 1;
    // 0 can serve as the free end because this position was just reported free without a shift.
    o->bestReduce = bisectSteps(*o, 0, o->bestReduce, p, a);
    return 1;
  }
  // Only extension, holder and head move with the tool length: the tool, its
  // cone and the part stay where they are.
  if (!o->extend || (kind != kCollHolder && kind != kCollHead && kind != kCollExtension)) return -2;
  // Steps that cover the height up to the clearance: clearance 100, z 20 and step 0.5 give 160. A
  // point above it starts at 0.
  int32_t lo = truncSteps((o->clearance - p.z) / o->step);
  if (lo < 0) lo = 0;
  if (!freeAt(*o, lo, p, a)) {
    // One more try 100 steps further out, capped at INT32_MAX, before the position counts as not
    // removable.
    lo = lo > INT32_MAX - kExtraSteps ? INT32_MAX : lo + kExtraSteps;
    if (!freeAt(*o, lo, p, a)) return -2;
  }
  const int32_t hi = o->bestExtend;
  // The length kept so far already frees this position, so nothing changes.
  if (freeAt(*o, hi, p, a)) return 1;
  o->bestExtend = bisectSteps(*o, lo, hi, p, a);
  return 1;
}

int toolLenOptReportUnresolved(int type) {
  ToolLenOptimizer* o = optimizer;
  if (!o) return 0;
  // Another type gets column -1: nothing is sent, yet the kinds seen are still marked as reported.
  const int column = type == 0 ? 0 : type == 2 ? 1 : type == 3 ? 2 : -1;
  int any = 0;
  auto report = [&](uint8_t seen, uint8_t* reported, const int numbers[3]) {
    if (!seen || *reported) return;
    if (column >= 0) {
      send(numbers[column]);
      any = 1;
    }
    *reported = 1;
  };
  static const int head[3] = {5510, 5520, 5530}, holder[3] = {5511, 5521, 5531};
  static const int extension[3] = {5512, 5522, 5532}, other[3] = {5513, 5523, 5533};
  // With lengthening on, these three kinds are left to the length messages.
  if (!o->extend) {
    report(o->seenHead, &o->reportedHead, head);
    report(o->seenHolder, &o->reportedHolder, holder);
    report(o->seenExtension, &o->reportedExtension, extension);
  }
  report(o->seenOther, &o->reportedOther, other);
  return any;
}

void toolLenOptReport(int type) {
  if (!optimizer) return;
  toolLenOptReportUnresolved(type);
  const ToolLenOptimizer& o = *optimizer;
  const double L = o.referenceLength, u = lengthUnit;
  if (o.seenOther) send(5543);
  else if (!o.extend) {
    if (o.seenExtension) send(5542);
    else if (o.seenHolder) send(5541);
    else if (o.seenHead) send(5540);
  }
  const bool assembly = o.seenHead || o.seenHolder || o.seenExtension;
  if (o.extend) {
    if (assembly) {
      // 12 steps of 0.5 on a reference length of 80 suggest 86; dividing by the length unit
      // happens only for output.
      const double e = double(o.bestExtend) * o.step;
      if (o.bestExtend != 0) {
        msgSendTexts(9, 5505, "* Tool length", lengthText(L / u).c_str(), lengthText((e + L) / u).c_str());
        msgSendValue(9, 5500, "* Tool length", e / u);
      } else {
        send(5506);
      }
    } else if (!o.reduce) {
      // With shortening on, the branch below answers instead, so 5506 is not sent twice.
      send(5506);
    }
  }
  if (o.reduce) {
    if (assembly) {
      if (!o.extend) send(5506);
    } else if (o.bestReduce != 0) {
      // bestReduce is negative here, so r + L is the shorter length: -7 steps of 2 turn 55 into
      // 41.
      const double r = double(o.bestReduce) * o.step;
      msgSendTexts(9, 5504, "* Tool length", lengthText(L / u).c_str(), lengthText((r + L) / u).c_str());
    } else {
      send(5506);
    }
  }
}
