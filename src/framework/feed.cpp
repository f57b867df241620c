/*
 * Keeps the feed and spindle speed in force in one static state and writes them as "aliasUse",
 * "S", "FX" and "tr" parameters. feedResetOutput zeroes the values that feedBeginOutput then fills
 * in, so they must run in that order; feedEndHeader settles the aliases afterwards. For a point,
 * feedChoose turns a candidate into a choice, and feedApplyChoice writes when that choice changes
 * the state or a switched-off special feed left reemit set. feedSet and feedRestore write nothing:
 * they change the current pair and raise a flag for feedTakeChanged, while spindleSet and
 * spindleRestore write at once.
 */
#include "framework/feed.h"

#include <cmath>
#include <string>

#include "framework/host_send.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/textio.h"
#include "geometry/toolpath.h"
#include "geometry/vec.h"

// The order must match the FeedAlias values, because the index is the alias.
const char* const kFeedAliasNames[kFeedAliasCount] = {
    "FZ",
    "FX",
    "reducedFeedrate",
    "approachFeedrate",
    "retractFeedrate",
    "infeedFeedrate",
    "fullSectionFeedrate",
    "clearanceFeedrate",
    "leadingEdgeFeedrate",
    "trailingEdgeFeedrate",
    "finalPathFeedrate",
    "springPathFeedrate",
    "fastRetractFeedrate",
    "hatchFeedrate",
};

const char* const kSpindleAliasNames[kSpindleAliasCount] = {
    "S", "finalPathSpindleSpeed", "springPathSpindleSpeed", "fullSectionSpindleSpeed", "roughingSpeed", "approachSpeed",
};

namespace {

constexpr double kFeedTol = 1e-5;
// In force until feedBeginOutput replaces it with the base feed.
constexpr double kDefaultSplineFeed = 2000.0;

FeedOutput makeLoadState() {
  FeedOutput f{};
  f.alias = kFeedAliasFX;
  f.state = kFeedStateBase;
  f.saveMode = kFeedSaveNone;
  f.splineFeed = kDefaultSplineFeed;
  f.spindleAlias = 0;
  f.feeds.top = -1;
  f.feeds.base = {kFeedAliasFX, 0.0};
  f.spindles.top = -1;
  f.spindles.base = {0, 0.0};
  return f;
}

FeedOutput feeds = makeLoadState();

bool feedAliasValid(int alias) { return alias >= 0 && alias < kFeedAliasCount; }
bool spindleAliasValid(int alias) { return alias >= 0 && alias < kSpindleAliasCount; }

void sendParam(const char* name, const char* value) { hostSendParam(ncOutContext(), name, value); }

void sendNumberParam(const char* name, double value) {
  char text[kNcNumberSize];
  ncFmtNumber(text, value);
  sendParam(name, text);
}

// Makes (value, alias) current when the value differs by 1e-5 or more; an
// equal value keeps the old alias.
void feedMakeCurrent(double value, int alias) {
  // The tolerance also decides the flag: setting 1000.000001 over 1000 leaves value, alias and
  // changed as they were.
  if (std::fabs(feeds.current - value) >= kFeedTol) {
    feeds.current = value;
    feeds.alias = alias;
    feeds.changed = 1;
  }
}

void plungeFeedOut() {
  sendParam("aliasUse", kFeedAliasNames[kFeedAliasFZ]);
  sendParam("tr", "FZ");
}

void spindleOut(double speed) {
  sendParam("aliasUse", kSpindleAliasNames[feeds.spindleAlias]);
  sendNumberParam("S", speed);
  sendParam("tr", "S");
}

int stackPush(FeedStack* stack, double value, int alias) {
  // top is the index of the last entry, so a top of 99 means all 100 places are taken.
  if (stack->top + 1 >= kFeedStackSize) return -1;
  stack->top += 1;
  stack->entries[stack->top] = {alias, value};
  return 1;
}

// Switches one of the special feeds on (into `alias`) or back to the base feed.
void feedUseSpecial(double value, int alias, int on, int32_t* activeFlag) {
  // A value near 0 means the switch is not configured; returning here also keeps switching off
  // from disturbing the state.
  if (std::fabs(value) < kFeedTol) return;
  if (on == 1) {
    // When the special value already equals the current feed, nothing is written and the active
    // flag stays as it was.
    if (std::fabs(feeds.current - value) >= kFeedTol) {
      feeds.current = value;
      *activeFlag = 1;
      feeds.alias = alias;
      // Value and alias must be set before this call, which writes whatever pair is current.
      feedOutCurrent(0);
    }
    return;
  }
  // Switching off writes nothing itself. With the state already at base, feedApplyChoice would see
  // no change for choice 0, so reemit is what makes the next point write the feed.
  feeds.state = kFeedStateBase;
  // Approach and retract share this flag, and switching infeed off clears it too; infeedActive is
  // cleared by the infeed switch alone.
  feeds.approachActive = 0;
  if (activeFlag == &feeds.infeedActive) feeds.infeedActive = 0;
  feeds.reemit = 1;
  feeds.alias = kFeedAliasFX;
  if (std::fabs(feeds.current - feeds.base) >= kFeedTol) feeds.current = feeds.base;
}

}  // namespace

const FeedOutput& feedOutput() { return feeds; }

int feedSet(double value, int alias) {
  if (!feedAliasValid(alias)) return -1;
  // Saving comes before the change: mode 2 must push the old pair, and a full stack must return
  // with the current feed untouched. With 1000 current, feedSet(500) in mode 2 pushes 1000, which
  // feedRestore brings back.
  if (feeds.saveMode == kFeedSaveNew && feedStackPush(value, alias) < 0) return -1;
  if (feeds.saveMode == kFeedSaveCurrent && feedStackPush(feeds.current, feeds.alias) < 0) return -1;
  feedMakeCurrent(value, alias);
  return 1;
}

int feedRestore() {
  double value;
  int alias;
  if (feedStackPop(&value, &alias) < 0) return -1;
  feedMakeCurrent(value, alias);
  return 1;
}

int feedSetSaveMode(int mode) {
  feeds.saveMode = mode;
  return mode;
}

void feedForceReduced(int flag) {
  feeds.forceReduced = flag;
  feeds.forcePersistent = flag != 0 ? 1 : 0;
}

void feedForceReducedOnce(int flag) {
  // feedChoose clears this flag at the first point that uses it, because forcePersistent is 0.
  feeds.forceReduced = flag;
  feeds.forcePersistent = 0;
}

// Reports the lasting force alone; a pending one-time force gives 0.
int feedIsReducedForced() { return feeds.forcePersistent; }

void feedUseApproach(int on) { feedUseSpecial(feeds.approach, kFeedAliasApproach, on, &feeds.approachActive); }
void feedUseRetract(int on) { feedUseSpecial(feeds.retract, kFeedAliasRetract, on, &feeds.approachActive); }
void feedUseInfeed(int on) { feedUseSpecial(feeds.infeed, kFeedAliasInfeed, on, &feeds.infeedActive); }

void feedSetSpecialValues(double approach, double retract, double infeed) {
  feeds.approach = approach;
  feeds.retract = retract;
  feeds.infeed = infeed;
}

void feedOutCurrent(int force) {
  // This return comes before reemit is cleared, so a caller that depends on the flag has to clear
  // it itself, as feedApplyChoice does.
  if (force == 0 && feeds.saveMode == kFeedSaveCurrent) return;
  ncOutSbsBracket(0);
  if (std::fabs(feeds.current) >= kFeedTol) sendParam("aliasUse", kFeedAliasNames[feeds.alias]);
  // Below a base feed of 1e-5 the ratio means nothing (and may not be finite).
  if (std::fabs(feeds.base) >= kFeedTol) {
    // The feed is written relative to the base: 500 over a base of 2000 gives 0.25 and the form
    // "FX*<ratio>", while 2000 over 2000 gives plain "FX".
    const double ratio = feeds.current / feeds.base;
    if (std::fabs(ratio) >= kFeedTol) {
      if (std::fabs(ratio - 1.0) < kFeedTol) {
        sendParam("tr", "FX");
      } else {
        char number[kNcNumberSize];
        ncFmtNumber(number, ratio);
        sendParam("tr", textFormatString("%s*%s", "FX", number).c_str());
      }
    }
  }
  feeds.reemit = 0;
}

void feedOutFactor(const ToolPath* path, int index) {
  if (pathPointHasFeedAlias(path, index)) sendParam("aliasUse", pathPointFeedAlias(path, index));
  sendParam("tr", textFormatString("%s*%.6lf", "FX", pathPointFeedFactor(path, index)).c_str());
}

void feedAdaptToAxisTurn(const Vec3& lastAxis, const Vec3& axis, const Vec3& lastPosition, const Vec3& point) {
  if (!(feeds.adaptFactor > kFeedTol)) {
    feeds.adaptActive = 0;
    return;
  }
  // The components are compared first, so an unchanged axis skips the angle computation.
  const bool turned = std::fabs(lastAxis.x - axis.x) >= 1e-11 || std::fabs(lastAxis.y - axis.y) >= 1e-11 ||
                      std::fabs(lastAxis.z - axis.z) >= 1e-11;
  if (!turned) return;
  const double angle = mathAcosClamped(vec3Dot(lastAxis, axis));
  if (angle < kFeedTol) return;
  const double s = vec3Distance(lastPosition, point);
  // The turn counts as extra path length. With distance 10, factor 2 and a turn of 1.5708, a feed
  // of 1000 becomes 10 / 13.1416 * 1000, about 761. Factor and angle are both positive here, so a
  // distance of 0 gives 0 and no division by zero.
  const double adapted = s / (s + feeds.adaptFactor * angle) * feeds.current;
  // Changes of less than 1 against the last adapted feed sent are suppressed, so small variations
  // do not add records.
  if (std::fabs(adapted - feeds.adaptedFeed) >= 1.0) {
    feeds.adaptedFeed = adapted;
    sendNumberParam("FX", adapted);
    sendParam("tr", "FX");
  }
}

int spindleSet(double speed, int alias) {
  if (!spindleAliasValid(alias)) return -1;
  // Such a speed succeeds without being pushed, so it leaves no entry for spindleRestore to drop.
  if (std::fabs(speed) < kFeedTol) return 1;
  if (spindleStackPush(speed, alias) < 0) return -1;
  ncOutSbsBracket(0);
  feeds.spindleAlias = alias;
  spindleOut(speed);
  return 1;
}

int spindleRestore() {
  double speed;
  int alias;
  // The entry is dropped even when the speed below it is too small to be written.
  if (spindleStackPop(&speed, &alias) < 0) return -1;
  ncOutSbsBracket(0);
  // Written as spindleSet writes it: nothing for a speed below 1e-5.
  if (std::fabs(speed) >= kFeedTol) {
    feeds.spindleAlias = alias;
    spindleOut(speed);
  }
  return 1;
}

void feedStackReset(double value, int alias) {
  // Old entries stay in the array but cannot be reached once top is -1. An alias outside the table
  // falls back to "FX".
  feeds.feeds.top = -1;
  feeds.feeds.base = {feedAliasValid(alias) ? alias : kFeedAliasFX, value};
}

void spindleStackReset(double value, int alias) {
  feeds.spindles.top = -1;
  feeds.spindles.base = {spindleAliasValid(alias) ? alias : 0, value};
}

int feedStackPush(double value, int alias) {
  if (!feedAliasValid(alias)) return -1;
  return stackPush(&feeds.feeds, value, alias);
}

int spindleStackPush(double value, int alias) {
  if (!spindleAliasValid(alias)) return -1;
  return stackPush(&feeds.spindles, value, alias);
}

int feedStackPop(double* value, int* alias) {
  FeedStack& s = feeds.feeds;
  // Unlike spindleStackPop, this hands out the top entry itself, since feedSet may have pushed the
  // pair to return to.
  if (s.top < 0) return -1;
  *value = s.entries[s.top].value;
  *alias = s.entries[s.top].alias;
  s.top -= 1;
  return 1;
}

int spindleStackPop(double* value, int* alias) {
  FeedStack& s = feeds.spindles;
  if (s.top < 0) return -1;
  // The top entry is the speed being left, so it goes first. Over a base of 3000 with 5000 and
  // 8000 pushed, the pops give 5000, then 3000, then -1.
  s.top -= 1;
  const FeedStackEntry& e = s.top >= 0 ? s.entries[s.top] : s.base;
  *value = e.value;
  *alias = e.alias;
  return 1;
}

void feedResetOutput() {
  // Aliases, state, save mode, force flags and stacks are not touched here; the save mode and
  // force flags last until they are set again or feedResetRun runs.
  feeds.changed = 0;
  feeds.reemit = 0;
  feeds.approachActive = 0;
  feeds.infeedActive = 0;
  feeds.base = 0.0;
  feeds.reduced = 0.0;
  feeds.current = 0.0;
  feeds.approach = 0.0;
  feeds.retract = 0.0;
  feeds.infeed = 0.0;
}

void feedBeginOutput(double base, double reduced, double spindleSpeed) {
  feeds.base = base;
  // With no reduced feed given both values are equal, which feedChoose recognises by exact
  // comparison to turn a steep candidate back into 0.
  feeds.reduced = reduced == 0.0 ? base : reduced;
  feeds.current = base;
  feeds.state = kFeedStateBase;
  feedStackReset(base, kFeedAliasFX);
  spindleStackReset(spindleSpeed, 0);
  feeds.splineFeed = base;
}

void feedEndHeader() {
  feeds.alias = kFeedAliasFX;
  feeds.spindleAlias = 0;
}

int feedChoose(int candidate, int threeAxis) {
  int choice = candidate;
  if (choice == 1 && feeds.base == feeds.reduced) choice = 0;
  // The force runs after the equality test and can therefore select 1 even when both feeds are
  // equal. Outside the three-axis writer a plunge candidate of 2 is not overridden.
  if (feeds.forceReduced && (threeAxis || choice == 0)) {
    choice = 1;
    // A one-time force is used up here, even if an active switch below sets the choice back to 0.
    if (!feeds.forcePersistent) feeds.forceReduced = 0;
  }
  if (feeds.approachActive) choice = 0;
  if (threeAxis && feeds.infeedActive) choice = 0;
  return choice;
}

void feedApplyChoice(int choice, int threeAxis) {
  // Each of the first three branches writes on a change of state, so a run of points with the same
  // choice gives one record. Plunge leaves feeds.current alone.
  if (choice == 2 && feeds.state != kFeedStatePlunge) {
    ncOutSbsBracket(0);
    plungeFeedOut();
    feeds.state = kFeedStatePlunge;
  } else if (choice == 1 && feeds.state != kFeedStateReduced) {
    feeds.current = feeds.reduced;
    feeds.alias = kFeedAliasReduced;
    feedOutCurrent(0);
    feeds.state = kFeedStateReduced;
  } else if (choice == 0 && feeds.state != kFeedStateBase && !feeds.approachActive) {
    // Back on the base feed, the alias in use is "FX" again.
    feeds.current = feeds.base;
    feeds.alias = kFeedAliasFX;
    feedOutCurrent(0);
    feeds.state = kFeedStateBase;
  } else if (feeds.reemit) {
    if (threeAxis && choice == 2)
      plungeFeedOut();
    else
      feedOutCurrent(0);
    // Cleared here as well, because neither plungeFeedOut nor an early return of feedOutCurrent
    // does it.
    feeds.reemit = 0;
  }
}

int feedTakeChanged() {
  const int changed = feeds.changed;
  feeds.changed = 0;
  return changed;
}

// Assigns in place, so references obtained from feedOutput stay valid.
void feedResetRun() { feeds = makeLoadState(); }
