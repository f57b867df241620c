#include "flank/bc_avoid.h"

#include "collision/tool_asm.h"
#include "collision/tool_asm_collide.h"
#include "fillet/freeline.h"
#include "flank/bc_angle_list.h"
#include "flank/bc_search.h"
#include "flank/bc_selective.h"
#include "flank/bc_smooth.h"
#include "flank/path_settings.h"
#include "flank/tilt_path.h"
#include "framework/messages.h"
#include "geometry/axis.h"
#include "geometry/toolpath.h"

#include <omp.h>

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kHalfPi = 1.5707963267948966;
const Vec3 kVertical{0.0, 0.0, 1.0};

struct BcAvoidState {
  int32_t context = 0;
  int32_t messageFlag = 0;
};

BcAvoidState bcAvoid;

// Switches no operation of the system sets: the vertical pre-pass, no retry
// (and no fall-back from the selective procedures, no test of a cut run).
constexpr int32_t kVerticalPrePass = 0;
constexpr int32_t kNoRetry = 0;

void send(int number, const char* label) { msgSendValue(9, number, label, 0.0); }

const Vec3& axisOf(const ToolPath* path, int32_t i) { return path->axes ? path->axes[i] : kVertical; }

// The points from index `from` on tested in order: the first collision ends
// the path before it. 1, or that collision's result.
int32_t cutAtFirstCollision(ToolPath* path, int32_t from, int32_t to) {
  for (int32_t i = from; i <= to && i < path->count; ++i) {
    int32_t hit = 0;
    const int32_t r = toolAsmCollides(path->points[i], axisOf(path, i), &hit);
    if (r < 0) {
      path->count = i;
      return r;
    }
  }
  return 1;
}

// The run's axes tested again in order; the first collision flags its entry.
int32_t retestRun(const ToolPath* run, BcAngleList* list) {
  for (int32_t i = 0; i < run->count && i < list->count; ++i) {
    int32_t hit = 0;
    if (toolAsmCollides(run->points[i], run->axes[i], &hit) < 0) {
      list->entries[i].collides = 1;
      return -2;
    }
  }
  return 1;
}

int32_t mode(const PathSettings* s) { return s->avoidStrategy; }

// The largest B in [0, pi] (a value that is not finite allows none).
double tiltLimit(double maxTilt) {
  if (!(maxTilt >= 0.0)) return 0.0;
  return std::min(maxTilt, kPi);
}

// Angles and limits of every entry from the run's axes (step 6 of the driver):
// false when an angle is not finite.
bool setAngles(BcAngleList* list, const ToolPath* run, const PathSettings* s) {
  bool finite = true;
  for (int32_t i = 0; i < list->count; ++i) {
    BcAngleEntry& e = list->entries[i];
    bcVectorToB(run->axes[i], &e.b);
    bcVectorToC(run->axes[i], &e.c);  // a vertical axis keeps the C the creation borrowed
    e.cLow = e.c - s->avoidCWidthA;
    e.cHigh = e.c + s->avoidCWidthB;
    finite = finite && std::isfinite(e.b) && std::isfinite(e.c) && std::isfinite(e.cLow) && std::isfinite(e.cHigh);
  }
  if (!finite) return false;
  if (std::fabs(bcAngleBWindow()) >= 0.00001) bcAngleWindowB(list, bcAngleBWindow());
  bcAngleInitLimitsB(list, list->maxTilt);
  bcAngleInitLimitsC(list, list->maxTilt);
  bcAngleListUnwrapC(list);
  return true;
}

// The new axis of scratch point i from its entry; a point the C step limit
// inserted keeps its own axis while the angles still name it.
void writeAxis(ToolPath* run, const BcAngleEntry& e, int32_t i) {
  Vec3 a;
  bcVectorFromAngles(&a, e.c, e.b);
  if (pathPointCode(run, i) == PATH_CODE_INSERTED && vec3Dot(a, run->axes[i]) > 1.0 - 1e-12) return;
  run->axes[i] = a;
}

}  // namespace

int32_t bcAvoidTestTask(BcAngleList* list, const ToolPath* run, int32_t i, int32_t first,
                        std::atomic<int32_t>* marker) {
  int32_t hit = 0;
  const int32_t r = toolAsmCollides(run->points[i], run->axes[i], &hit);
  if (r < 0) {
    list->entries[i].collides = 1;
    int32_t none = -1;
    marker->compare_exchange_strong(none, first + i);
  }
  return r;
}

int32_t bcAvoidTestRun(BcAngleList* list, const ToolPath* run, int32_t first) {
  const int32_t n = std::min(list->count, run->count);
  std::atomic<int32_t> marker{-1};
  // Each point writes only its own entry; the marker only tells whether some
  // point collides, so the result does not depend on the team.
#pragma omp parallel for schedule(dynamic, 1) num_threads(toolAsmTeamSize(std::min(omp_get_max_threads(), int(n > 0 ? n : 1))))
  for (int32_t i = 0; i < n; ++i) bcAvoidTestTask(list, run, i, first, &marker);
  return marker.load();
}

bool bcAvoidStartB(const ToolPath* run, const BcAngleList* list, int32_t context) {
  const bool keepFirst = (context & 1) && run->count >= 2;
  if (keepFirst) {
    freeLineSetKeepStart(1);
    bcSmoothStartB(1, run->axes[1], list->entries[0].b, run->params[1] - run->params[0]);
  } else {
    bcSmoothStartB(0, kVertical, 0.0, 0.0);
  }
  if (context & 2) bcSmoothEndB(1);
  return keepFirst;
}

bool bcAvoidStartC(const ToolPath* run, const BcAngleList* list, int32_t context) {
  const bool keepFirst = (context & 1) && run->count >= 2;
  if (keepFirst) {
    freeLineSetKeepStart(1);
    bcSmoothStartC(1, run->axes[1], list->entries[0].c, run->params[1] - run->params[0]);
  } else {
    bcSmoothStartC(0, kVertical, 0.0, 0.0);
  }
  if (context & 2) bcSmoothEndC(1);
  return keepFirst;
}

int32_t bcAvoidGlobalB(const PathSettings* s, ToolPath* run, BcAngleList* list, int32_t context) {
  if (!s || !run || !list || run->count < 1 || list->count != run->count) return -2;
  bcAvoidStartB(run, list, context);
  int32_t result;
  const int32_t r = bcSearchB(list, run, s->avoidCWidthA, s->avoidCWidthB, mode(s) == 3 ? 1 : 0);
  if (r == 0) {
    result = -2;
  } else {
    result = bcSmoothB(list, run);
    if (r == 2 && !bcCheckStepsB(list, run)) result = -2;
    else if (result >= 0) {
      bcAngleClearCollides(list);
      if (retestRun(run, list) < 0) result = -2;
    }
  }
  bcSmoothEndB(0);
  return result;
}

int32_t bcAvoidGlobalC(const PathSettings* s, ToolPath* run, BcAngleList* list, int32_t context) {
  if (!s || !run || !list || run->count < 1 || list->count != run->count) return -2;
  const Vec3 first = run->axes[0];
  const bool keepFirst = bcAvoidStartC(run, list, context);
  const double wA = s->avoidCWidthA, wB = s->avoidCWidthB;
  int32_t result = 0;
  const int32_t r = bcSearchC(list, run, wA, wB, mode(s) == 4 ? 1 : 0);
  if (r < 0) {
    result = -2;
  } else {
    if (r > 0) {
      if (r == 2) send(7104, "* B axis changed");
      result = bcSmoothC(list, run, kBcStepLimitC);
      if (result == -2) {
        bcAngleNarrowC(0.1, list);
        result = bcSmoothC(list, run, kBcStepLimitC);
      }
    } else {
      bcAngleNarrowC(0.1, list);
      result = bcSmoothC(list, run, kBcStepLimitC);
    }
    if (result < 0 && mode(s) == 4) {
      if (bcSearchC(list, run, kHalfPi, kHalfPi, 1) <= 0) result = -2;
      else result = bcSmoothC(list, run, kBcStepLimitC);
    }
    if (result >= 0) {
      bcAngleClearCollides(list);
      if (retestRun(run, list) < 0) result = -2;
      // The first axis kept: turned by more than about 10 degrees fails.
      if (result >= 0 && keepFirst && !list->entries[0].collides && vec3Dot(run->axes[0], first) < 0.9848) {
        list->entries[0].collides = 1;
        result = -2;
      }
    }
  }
  bcSmoothEndC(0);
  return result;
}

int32_t bcAvoidSwitchMode(BcAngleList* list, const PathSettings* s, ToolPath* run, int32_t context) {
  if (!run || run->count <= 0) return 1;
  if (!list || !s) return -2;
  if (!bcAvoid.messageFlag) send(6011, "*Warning: Try to avoid tool head collision");
  freeLineSetKeepStart(0);
  const int32_t m = mode(s), sub = s->avoidSubMode;
  if ((m >= 1 && m <= 4) && sub != 0 && sub != 2) {
    send(7154, "* B/C mode not yet implemented");
    return -2;
  }
  int32_t r = 1;
  if (m == 1 || m == 3) {
    if (sub == 0) {
      if (!bcAvoid.messageFlag) send(7150, "*Global B-axis avoidance activated");
      r = bcAvoidGlobalB(s, run, list, context);
    } else {
      if (!bcAvoid.messageFlag) send(7151, "*Global selective B-axis avoidance activated");
      r = bcAvoidSelectiveB(list, run, s, context);
      if (r == -3 && !kNoRetry) {
        send(7155, "*temporary global avoidance");
        for (int32_t i = 0; i < list->count; ++i) list->entries[i].state = 1;
        r = bcAvoidGlobalB(s, run, list, context);
      }
    }
  } else if (m == 2 || m == 4) {
    if (sub == 0) {
      if (!bcAvoid.messageFlag) send(7152, "*Global C-axis avoidance activated");
      r = bcAvoidGlobalC(s, run, list, context);
    } else {
      if (!bcAvoid.messageFlag) send(7153, "*Global selective C-axis avoidance activated");
      r = bcAvoidSelectiveC(list, run, s, context);
      if (r == -3 && !kNoRetry) {
        send(7155, "*Termporary global avoidance");
        r = bcAvoidGlobalC(s, run, list, context);
      }
    }
  }
  bcAvoid.messageFlag = 1;
  return r;
}

int32_t bcAvoidVerticalRun(const PathSettings* s, ToolPath* run) {
  if (!s || !run || !run->axes || run->count <= 0) return 0;
  const double length = 5.0 * s->holderDims.radius;
  const Vec3 kept = run->axes[0];
  for (int32_t i = 0; i < run->count; ++i) run->axes[i] = kVertical;
  double b0 = 0.0;
  bcVectorToB(kept, &b0);
  if (bcAvoid.context != 0 && b0 >= 0.00001) {
    int32_t k = -1;
    double along = 0.0;
    for (int32_t i = 1; i < run->count; ++i) {
      along += vec3Distance(run->points[i], run->points[i - 1]);
      if (along >= length) {
        k = i;
        break;
      }
    }
    run->axes[0] = kept;
    if (k < 0) {
      for (int32_t i = 0; i < run->count; ++i) run->axes[i] = kept;
    } else {
      double sm = 0.0;
      for (int32_t m = 1; m <= k; ++m) {
        sm += vec3Distance(run->points[m], run->points[m - 1]);
        axisRotateToward(&run->axes[m], kVertical, kept, bcBlend7(sm, 0.0, along, 0.0, b0));
      }
    }
  }
  for (int32_t i = 0; i < run->count; ++i) {
    int32_t hit = 0;
    if (toolAsmCollides(run->points[i], run->axes[i], &hit) < 0) return 0;
  }
  return 1;
}

int bcAvoidPath(ToolPath* path, const PathSettings* settings) {
  int result = 1;
  if (!path || path->count <= 0) {
    bcAvoid.context = 0;
    return 1;
  }
  ToolPath* scratch = settings && path->axes ? pathCreate(path->count, 1) : nullptr;
  if (!scratch) {
    // Nothing can be moved: the path is only tested and cut.
    result = cutAtFirstCollision(path, 0, path->count - 1);
    bcAvoid.context = 0;
    return result;
  }
  PathSettings s = *settings;
  s.maxTilt = tiltLimit(s.maxTilt);
  const int32_t contextWord = bcAvoid.context;
  BcAngleList* list = nullptr;
  int32_t start = 0, first = 0, last = 0;
  bool retried = false;
  while (tiltNextRun(start, path, &first, &last)) {
    if (first == last) {
      pathSetPointKind(path, first, PATH_KIND_LINK);  // no run of one point
      start = first;
      continue;
    }
    if (pathCopyRange(scratch, path, first, last) < 0) {
      const int32_t r = cutAtFirstCollision(path, 0, path->count - 1);
      if (r < 0) result = r;
      break;
    }
    if (kVerticalPrePass && bcAvoidVerticalRun(&s, scratch)) {
      if (pathReplaceRange(path, first, last, scratch) == 1) {
        start = first + scratch->count;
        continue;
      }
      pathCopyRange(scratch, path, first, last);
    }
    list = bcAngleListCreate(scratch, s.tiltAngle, s.maxTilt);
    if (!list) {
      // No memory, or every axis of the run vertical.
      const int32_t r = cutAtFirstCollision(path, 0, path->count - 1);
      if (r < 0) result = r;
      break;
    }
    const bool finite = setAngles(list, scratch, &s);
    int32_t context = contextWord;
    const int32_t marker = bcAvoidTestRun(list, scratch, first);
    if (context != 0 && list->entries[0].collides) {
      if (result == 1) result = 2;
      context = 0;
    }
    if (marker == -1) {
      bcAngleListFree(list);
      list = nullptr;
      retried = false;
      start = last + 1;
      continue;
    }
    // A run whose angles cannot be turned is not avoided.
    const int32_t r = finite ? bcAvoidSwitchMode(list, &s, scratch, context) : -2;
    bcSmoothEndB(0);
    bcSmoothEndC(0);
    const int32_t m = mode(&s);
    if (r < 0 && !retried && !kNoRetry && (m == 3 || m == 4)) {
      s.avoidStrategy = static_cast<int16_t>(7 - m);  // the other extended mode, kept for later runs
      retried = true;
      bcAngleListFree(list);
      list = nullptr;
      start = first;
      continue;
    }
    retried = false;
    bool failed = r < 0;
    if (!failed) {
      int32_t keep = list->count;
      for (int32_t i = 0; i < list->count; ++i) {
        if (list->entries[i].collides) {
          keep = i;
          break;
        }
        writeAxis(scratch, list->entries[i], i);
      }
      if (keep < list->count) {
        // The path ends before the point that still collides; the kept points
        // take their own parameters.
        result = -20;
        path->count = first;
        for (int32_t i = 0; i < keep; ++i)
          if (pathAppend(path, scratch->params[i], scratch->points[i], scratch->flags[i], scratch->axes[i],
                         scratch->bytes[i]) < 0)
            break;
        break;
      }
      if (pathReplaceRange(path, first, last, scratch) < 0) failed = true;
    }
    if (failed) {
      // The unchanged run tested in order: the path ends before its first
      // collision (after the run when the sequential test finds none).
      result = -20;
      if (kNoRetry) {
        path->count = last + 1;
        break;
      }
      const int32_t cut = cutAtFirstCollision(path, first, last);
      if (cut < 0) result = cut;
      else path->count = last + 1;
      break;
    }
    last = first + scratch->count - 1;
    bcAngleListFree(list);
    list = nullptr;
    start = last + 1;
  }
  bcAvoid.context = 0;
  bcAngleListFree(list);
  pathFree(scratch);
  return result;
}

void bcAvoidSetContext(int32_t context) { bcAvoid.context = context; }
int32_t bcAvoidContext() { return bcAvoid.context; }
int32_t bcAvoidMessageFlag() { return bcAvoid.messageFlag; }

void bcAvoidResetRun() { bcAvoid = BcAvoidState(); }
