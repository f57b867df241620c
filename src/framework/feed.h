// Feeds and spindle speeds of the NC output: the feed in force, its alias, the
// feed and spindle stacks and the records that write them.
//
// Every feed in the NC text is a multiple of "FX", the base feed that only the
// technology header writes. A feed alias or spindle alias index names an entry
// of kFeedAliasNames / kSpindleAliasNames; an index outside its table is
// refused. Like the rest of the NC output this runs on the cycle's thread only.
#pragma once

#include <cstdint>

struct ToolPath;
struct Vec3;

constexpr int kFeedAliasCount = 14;
constexpr int kSpindleAliasCount = 6;
// 0 "FZ", 1 "FX", 2 "reducedFeedrate", 3 "approachFeedrate", 4 "retractFeedrate",
// 5 "infeedFeedrate", 6 "fullSectionFeedrate", 7 "clearanceFeedrate", 8
// "leadingEdgeFeedrate", 9 "trailingEdgeFeedrate", 10 "finalPathFeedrate", 11
// "springPathFeedrate", 12 "fastRetractFeedrate", 13 "hatchFeedrate".
extern const char* const kFeedAliasNames[kFeedAliasCount];
// 0 "S", 1 "finalPathSpindleSpeed", 2 "springPathSpindleSpeed", 3
// "fullSectionSpindleSpeed", 4 "roughingSpeed", 5 "approachSpeed".
extern const char* const kSpindleAliasNames[kSpindleAliasCount];

enum FeedAlias : int32_t {
  kFeedAliasFZ = 0,
  kFeedAliasFX = 1,
  kFeedAliasReduced = 2,
  kFeedAliasApproach = 3,
  kFeedAliasRetract = 4,
  kFeedAliasInfeed = 5,
  kFeedAliasClearance = 7,
  kFeedAliasFastRetract = 12,
};

// Which feed the point writers keep in force.
enum FeedState : int32_t { kFeedStateBase = 0, kFeedStateReduced = 1, kFeedStatePlunge = 2 };

// What feedSet saves on the feed stack: nothing, the new pair, the current pair.
enum FeedSaveMode : int32_t { kFeedSaveNone = 0, kFeedSaveNew = 1, kFeedSaveCurrent = 2 };

constexpr int kFeedStackSize = 100;

struct FeedStackEntry {
  int32_t alias;
  double value;
};

// A stack of 100 {alias, value} entries over a base entry.
struct FeedStack {
  FeedStackEntry entries[kFeedStackSize];
  int32_t top;  // -1 when empty
  FeedStackEntry base;
};

struct FeedOutput {
  double base;     // "FX"
  double reduced;  // the reduced feed (the base feed when none is given)
  double current;
  int32_t alias;    // alias index of the current feed
  int32_t state;    // FeedState
  int32_t changed;  // set by feedSet / feedRestore: the next feed move writes the feed
  int32_t reemit;   // set when a special feed is switched off: the next feed point writes it
  int32_t saveMode;
  int32_t forceReduced, forcePersistent;
  double approach, retract, infeed;  // feed values of the three switches (0: switch has no effect)
  int32_t approachActive, infeedActive;
  double splineFeed;  // the feed passed to the spline writers
  int32_t spindleAlias;
  FeedStack feeds, spindles;
  // Feed adaptation to tool-axis turns (off unless a factor is set).
  double adaptFactor;
  int32_t adaptActive;
  double adaptedFeed;
};

const FeedOutput& feedOutput();

// feedSet: saves by the save mode (a full stack gives -1 and changes nothing),
// then makes (value, alias) current when the value differs from the current
// feed by 1e-5 or more. 1, or -1 (also for an alias outside the table).
int feedSet(double value, int alias);
// Pops the feed stack and makes the popped pair current by the same rule; 1,
// or -1 on an empty stack.
int feedRestore();
int feedSetSaveMode(int mode);
// The force-reduced flag: kept until switched off, or for the next feed point only.
void feedForceReduced(int flag);
void feedForceReducedOnce(int flag);
int feedIsReducedForced();
// Switch to the approach (alias 3), retract (4) or infeed (5) feed (on = 1),
// or back to the base feed; nothing while that feed's value is below 1e-5.
void feedUseApproach(int on);
void feedUseRetract(int on);
void feedUseInfeed(int on);
// The values those switches use; a new output sets them to 0 and this cycle
// never sets them.
void feedSetSpecialValues(double approach, double retract, double infeed);
// Writes the current feed relative to "FX": "aliasUse" with its alias name
// (for a feed of 1e-5 or more), then "tr" = "FX" or "FX*<ratio>". No ratio is
// written for a ratio or a base feed below 1e-5 in magnitude. Nothing when
// force is 0 and the save mode is 2.
void feedOutCurrent(int force);
// "aliasUse" with the point's feed alias when it has one, then "tr" =
// "FX*<factor>" with the point's feed factor ("%.6lf").
void feedOutFactor(const ToolPath* path, int index);
// Scales the feed down for a tool-axis turn between the last sent axis and
// the current one (only while an adaptation factor is set).
void feedAdaptToAxisTurn(const Vec3& lastAxis, const Vec3& axis, const Vec3& lastPosition, const Vec3& point);

// Pushes {alias, speed} and writes "aliasUse", "S" and "tr" = "S"; nothing
// (result 1) for a speed below 1e-5. 1, or -1 when the stack is full or the
// alias is outside the table.
int spindleSet(double speed, int alias);
// Drops the top entry and writes the one below it (or the base speed); 1, or
// -1 on an empty stack.
int spindleRestore();

void feedStackReset(double value, int alias);
void spindleStackReset(double value, int alias);
int feedStackPush(double value, int alias);
int spindleStackPush(double value, int alias);
// The top entry, then the stack shrinks; never the base entry. -1 when empty.
int feedStackPop(double* value, int* alias);
// The stack shrinks, then the entry now on top, or the base entry once the
// stack became empty. -1 when it was empty.
int spindleStackPop(double* value, int* alias);

// For the NC output's writers and technology header.
// A new output: every feed 0, the switches off, the flags clear.
void feedResetOutput();
// The technology header's feeds: base, reduced (the base when exactly 0) and
// current feed, the stacks reset over the base feed and the spindle speed.
void feedBeginOutput(double base, double reduced, double spindleSpeed);
// After the header: feed alias 1 ("FX"), spindle alias 0 ("S").
void feedEndHeader();
// The feed a point writer puts in force: `candidate` 0 base, 1 steep (reduced),
// 2 along the negative tool axis (plunge), adjusted by the force-reduced flag
// and the active switches; the three-axis writer forces the reduced feed
// whatever the move and also yields to an active infeed feed.
int feedChoose(int candidate, int threeAxis);
void feedApplyChoice(int choice, int threeAxis);
// The feed changed flag, cleared by the call.
int feedTakeChanged();

// Run start: every feed and spindle value, stack and flag back to its load value.
void feedResetRun();
