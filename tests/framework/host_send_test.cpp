/*
 * Checks the functions that build host records and send them, by comparing the decoded lines that
 * a RecordTap collects with the expected text. The move senders compare a target with the last
 * position and axis, which the caller keeps and they update, so the steps of that test build on
 * one another. Other tests cover the remaining emitters, the cutting of long texts and the comment
 * parameters. The second half attaches the tap as the output of the numbered messages and checks
 * their format, their level filter and sending from several threads.
 */
#include "framework/host_send.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "framework/kvlist.h"
#include "framework/messages.h"
#include "record_tap.h"

namespace {

using Lines = std::vector<std::string>;

TEST(HostSend, MovesCarryOnlyWhatChanged) {
  fwtest::RecordTap tap;
  CycleContext* c = &tap.context;
  // Carried through the whole test: each successful send stores its target here, and the next call
  // is judged against it.
  double last[3] = {1, 2, 3};
  double lastAxis[3] = {0, 0, 1};
  const double same[3] = {1, 2, 3};
  const double up[3] = {0, 0, 1};
  EXPECT_EQ(hostSendRapid5(c, last, same, lastAxis, up), 0);
  EXPECT_TRUE(tap.take().empty());

  const double zOnly[3] = {1, 2, 3.5};
  // One changed coordinate sends two records, one on channel 31 and its NC counterpart on 32. Both
  // carry the full position, and the set flags mark z alone as changed.
  EXPECT_EQ(hostSendRapid5(c, last, zOnly, lastAxis, up), 1);
  EXPECT_EQ(tap.take(), (Lines{"31: 3107 rapid set=0,0,1 x=1 y=2 z=3.5", "32: 4016 ncRapid set=0,0,1 x=1 y=2 z=3.5"}));
  EXPECT_EQ(last[2], 3.5);

  // Below the NC number's resolution nothing counts as changed.
  const double tiny[3] = {1, 2, 3.5000001};
  const double tinyAxis[3] = {0, 0.000000001, 1};
  // Neither the 0.0000001 in z nor the 0.000000001 in the axis counts, so the result is 0 and the
  // stored position keeps 3.5 instead of drifting.
  EXPECT_EQ(hostSendFeed5(c, last, tiny, lastAxis, tinyAxis), 0);
  EXPECT_TRUE(tap.take().empty());
  EXPECT_EQ(last[2], 3.5);

  const double tilted[3] = {0, 0.6, 0.8};
  // The position stays and only the axis tilts, which selects the record type with axis fields:
  // set is 0,0,0 and axisSet is 0,1,1.
  EXPECT_EQ(hostSendRapid5(c, last, zOnly, lastAxis, tilted), 1);
  EXPECT_EQ(tap.take(), (Lines{"31: 3109 rapidAxis set=0,0,0 x=1 y=2 z=3.5 axisSet=0,1,1 i=0 j=0.6 k=0.8",
                               "32: 4019 ncRapidAxis set=0,0,0 x=1 y=2 z=3.5 axisSet=0,1,1 i=0 j=0.6 k=0.8"}));

  const double xMove[3] = {4, 2, 3.5};
  // The axis equals the tilted one sent before, so the plain feed record without axis comes out.
  // This also shows that the previous call stored the new axis.
  EXPECT_EQ(hostSendFeed5(c, last, xMove, lastAxis, tilted), 1);
  EXPECT_EQ(tap.take(), (Lines{"31: 3114 feed set=1,0,0 x=4 y=2 z=3.5", "32: 4007 ncFeed set=1,0,0 x=4 y=2 z=3.5"}));

  const double yMove[3] = {4, 5, 3.5};
  // Position and axis change together: y moves from 2 to 5, and the axis returns from (0, 0.6,
  // 0.8) to (0, 0, 1).
  EXPECT_EQ(hostSendFeed5(c, last, yMove, lastAxis, up), 1);
  EXPECT_EQ(tap.take(), (Lines{"31: 3118 feedAxis set=0,1,0 x=4 y=5 z=3.5 axisSet=0,1,1 i=0 j=0 k=1",
                               "32: 4020 ncFeedAxis set=0,1,0 x=4 y=5 z=3.5 axisSet=0,1,1 i=0 j=0 k=1"}));
  // The record bytes at the layout's offsets.
  const HostRecord r = tap.records().back();
  double z;
  int32_t flagY;
  std::memcpy(&z, r.bytes + 40, 8);
  std::memcpy(&flagY, r.bytes + 12, 4);
  EXPECT_EQ(z, 3.5);
  EXPECT_EQ(flagY, 1);
}

TEST(HostSend, ToolAxisIsSentAsAUnitVector) {
  fwtest::RecordTap tap;
  CycleContext* c = &tap.context;
  hostSendToolAxis(c, 0, 0, 2);
  // The length of (3, 0, -4) is 5, which gives 0.6, 0, -0.8.
  hostSendToolAxis(c, 3, 0, -4);
  // Too short to be a direction: the result is 0 and no line appears below.
  EXPECT_EQ(hostSendToolAxis(c, 0, 0, 1e-9), 0);
  EXPECT_EQ(tap.take(), (Lines{"11: 3131 toolAxis name=\"toolAxis\" text=\"0,0,1\"",
                               "11: 3131 toolAxis name=\"toolAxis\" text=\"0.6,0,-0.8\""}));
  // Program frame turned 90 degrees about z, with an origin that must not count:
  // the tool frame's x axis reads as -y in the program frame.
  const double program[4][4] = {{0, -1, 0, 10}, {1, 0, 0, 20}, {0, 0, 1, 30}, {0, 0, 0, 1}};
  std::memcpy(c->programFrame, program, sizeof program);
  hostSendFrameToolAxis(c, 1, 0, 0);
  EXPECT_EQ(tap.take(), (Lines{"11: 3131 toolAxis name=\"toolAxis\" text=\"0,-1,0\""}));
}

TEST(HostSend, EveryOtherEmitter) {
  fwtest::RecordTap tap;
  CycleContext* c = &tap.context;
  hostSendPlane(c, 12.5);
  // The direction also selects the NC record type: 1 gives 4008 and -1 gives 4009, while channel
  // 31 uses 3121 for both.
  hostSendArc(c, 1, 10, 20, 30, 40);
  hostSendArc(c, -1, 1, 2, 3, 4);
  hostSendParam(c, "FX", "2000");
  // A null last argument is written as the factor 1; the next call passes 0.5 and keeps it.
  hostSendAliasDef(c, "FX", "FX", "2000", nullptr);
  hostSendAliasDef(c, "reducedFeedrate", "FX", "1000", "0.5");
  hostSendTr5X(c);
  hostSendTr5X0(c);
  // An empty literal sends nothing, and neither does an element whose first text is empty further
  // down; the expected list has no line for either.
  EXPECT_EQ(hostSendLiteral(c, ""), 0);
  hostSendLiteral(c, "G1 X0");
  hostSendComment(c, "note");
  hostSendOutputEnd(c);
  hostSendMark101(c);
  hostSendMark121(c);
  // Null texts go out as empty fields, so t1 and t3 stay in their places.
  hostSendJobBegin(c, 7, "second", nullptr);
  hostSendJobEnd(c, 7, nullptr, "third");
  EXPECT_EQ(hostSendElementBegin(c, "", "x", "y"), 0);
  hostSendElementBegin(c, "3dPath", "poly", nullptr);
  hostSendElementEnd(c, "3dPath", "poly", nullptr);
  // The comment and the u value are joined into one text. An empty or null part is left out
  // together with its label, so the third polyline has an empty text.
  hostSendPolylineBegin(c, "pl", "c1", "0.5");
  hostSendPolylineBegin(c, "p2", "", "x");
  hostSendPolylineBegin(c, "p3", nullptr, nullptr);
  hostSendPolylineFirst(c, 1, 2, 3);
  hostSendPolylineNext(c, 4, 5, 6);
  hostSendPolylineEnd(c);
  hostSendMarkPoint(c, 1, 2, 3);
  hostSendError(c, "5,abc");
  const int zOnly[3] = {0, 0, 1};
  const double p[3] = {1, 2, 3};
  // Here the caller gives channel, type and flags, and a single record goes out, with no NC
  // counterpart on channel 32.
  hostSendMove3(c, kChanPath, kRecRapid, zOnly, p);
  hostSendPointListFirst(c, 1, 2, 3);
  hostSendPointListNext(c, 4, 5, 6);
  // The list must follow the order of the calls above, since the tap keeps the records in the
  // order they were sent.
  EXPECT_EQ(tap.take(), (Lines{
                            "31: 3102 plane z=12.5",
                            "32: 4002 ncPlane z=12.5",
                            "31: 3121 arc dir=1 x1=10 y1=20 x2=30 y2=40",
                            "32: 4008 ncArcDir1 x1=10 y1=20 x2=30 y2=40",
                            "31: 3121 arc dir=-1 x1=1 y1=2 x2=3 y2=4",
                            "32: 4009 ncArc x1=1 y1=2 x2=3 y2=4",
                            "10: 301 param name=\"FX\" text=\"2000\"",
                            "10: 301 param name=\"aliasDef\" text=\"FX,FX,2000,1\"",
                            "10: 301 param name=\"aliasDef\" text=\"reducedFeedrate,FX,1000,0.5\"",
                            "10: 301 param name=\"tr\" text=\"5X\"",
                            "10: 301 param name=\"tr\" text=\"5X0\"",
                            "32: 4101 literal text=\"G1 X0\"",
                            "2: 1001 comment text=\"note\"",
                            "12: 5004 outputEnd",
                            "12: 5005 linkMark code=101",
                            "12: 5005 linkMark code=121",
                            "12: 5001 elementBegin number=7 kind=1 t1=\"\" t2=\"second\" t3=\"\"",
                            "12: 5002 elementEnd number=7 kind=1 t1=\"\" t2=\"\" t3=\"third\"",
                            "12: 5001 elementBegin number=0 kind=4 t1=\"3dPath\" t2=\"poly\" t3=\"\"",
                            "12: 5002 elementEnd number=0 kind=4 t1=\"3dPath\" t2=\"poly\" t3=\"\"",
                            "41: 3001 polylineBegin name=\"pl\" text=\"cmnt[c1] u[0.5]\"",
                            "41: 3001 polylineBegin name=\"p2\" text=\"u[x]\"",
                            "41: 3001 polylineBegin name=\"p3\" text=\"\"",
                            "41: 3103 firstPoint x=1 y=2 z=3",
                            "41: 3113 nextPoint x=4 y=5 z=6",
                            "41: 3002 polylineEnd",
                            "42: 7001 marker x=1 y=2 z=3",
                            "0: 101 message name=\"error\" text=\"5,abc\"",
                            "31: 3107 rapid set=0,0,1 x=1 y=2 z=3",
                            "36: 3103 firstPoint x=1 y=2 z=3",
                            "36: 3113 nextPoint x=4 y=5 z=6",
                        }));
  // The marker carries its point three times.
  const HostRecord marker = tap.records()[26];
  for (size_t at : {16, 40, 64}) {
    double v[3];
    std::memcpy(v, marker.bytes + at, sizeof v);
    EXPECT_EQ(v[0], 1.0);
    EXPECT_EQ(v[2], 3.0);
  }
}

TEST(HostSend, TextsAreCutAtTheirFields) {
  fwtest::RecordTap tap;
  CycleContext* c = &tap.context;
  hostSendError(c, std::string(600, 'e').c_str());
  hostSendText(c, 0, 103, std::string(300, 'n').c_str(), "t");
  hostSendComment(c, std::string(900, 'l').c_str());
  const std::vector<HostRecord> records = tap.records();
  ASSERT_EQ(records.size(), 3u);
  // The text starts at 264 and keeps 519 characters, so with its terminating zero it ends at 264 +
  // 520 = 784.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(records[0].bytes + 264)), 519u);
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(records[1].bytes + 8)), 255u);
  // A name of 300 characters is cut to 255 and ends with its zero at byte 263, so it does not run
  // into the text that follows at 264.
  EXPECT_EQ(records[1].bytes[264], 't');
  // A comment has no name field: its text starts at 8 and may hold 775 characters, and 8 + 776 is
  // again 784.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(records[2].bytes + 8)), 775u);
  HostRecord element;
  recInit(element, kRecElementBegin);
  hostFillMessage(&element, 1, 4, std::string(300, 'a').c_str(), nullptr, "");
  // The three texts of an element start at 16, 272 and 528, which is 256 bytes apart, yet one
  // keeps at most 254 characters. A null and an empty text both leave a zero first byte.
  EXPECT_EQ(std::strlen(reinterpret_cast<const char*>(element.bytes + 16)), 254u);
  EXPECT_EQ(element.bytes[272], 0);
  EXPECT_EQ(element.bytes[528], 0);
}

TEST(HostSend, CommentParametersUpToLastComment) {
  fwtest::RecordTap tap;
  CycleContext* c = &tap.context;
  // kvSet returns the list head, which must be stored back each time.
  c->parameters = kvSet(nullptr, "comment_1", "a", kTagCall);
  c->parameters = kvSet(c->parameters, "comment_3", "c", kTagCall);
  c->parameters = kvSet(c->parameters, "comment_4", "d", kTagCall);
  c->parameters = kvSet(c->parameters, "comment_02", "x", kTagCall);
  c->parameters = kvSet(c->parameters, "lastComment", "3", kTagCall);
  // With lastComment 3 the texts of comment_1 and comment_3 go out. The missing number 2 is passed
  // over, comment_4 lies beyond the limit, and comment_02 is not taken for number 2.
  hostSendComments(c);
  EXPECT_EQ(tap.take(), (Lines{"2: 1001 comment text=\"a\"", "2: 1001 comment text=\"c\""}));
  c->parameters = kvSet(c->parameters, "lastComment", "2000000000", kTagCall);
  hostSendComments(c);  // a huge count costs nothing
  // The higher limit adds comment_4 to the first two; comment_02 is still left out.
  EXPECT_EQ(tap.take().size(), 3u);
  kvFree(c->parameters);
  c->parameters = nullptr;
}

// ----- numbered messages -----

struct MessageOutput {
  fwtest::RecordTap tap{{0}};
  MessageOutput() {
    msgSetOutputContext(&tap.context);
    msgSetLevel(nullptr, 3);
  }
  // The message output is shared by the whole program, so it is detached here, before the tap
  // member is destroyed, and the level goes back to 3 for the next test.
  ~MessageOutput() {
    msgSetOutputContext(nullptr);
    msgSetLevel(nullptr, 3);
  }
};

std::string message(const std::string& text) { return "0: 101 message name=\"error\" text=\"" + text + "\""; }

TEST(Messages, EverySenderFormatsNumberAndValue) {
  MessageOutput out;
  // A value as small as 0.000009 is written as a plain 0, while other values get six decimals. The
  // label never shows up in the sent text.
  EXPECT_EQ(msgSendValue(3, 100, "label", 0.000009), 1);
  EXPECT_EQ(msgSendValue(3, 101, "label", -2.5), 1);
  EXPECT_EQ(msgSendInt(1, 5, "label", 42L), 1);
  EXPECT_EQ(msgSendText(1, 5200, "label", "part.3df"), 1);
  EXPECT_EQ(msgSendTexts(1, 7, "label", "a", "b"), 1);
  EXPECT_EQ(msgSendValues(1, 8, "label", 1.5, -0.25), 1);
  // Without a value the text is the bare number, with no comma.
  EXPECT_EQ(msgSend(9, nullptr), 1);
  EXPECT_EQ(out.tap.take(), (Lines{message("100,0"), message("101,-2.500000"), message("5,42"),
                                   message("5200,part.3df"), message("7,a,b"), message("8,1.500000,-0.250000"),
                                   message("9")}));
}

TEST(Messages, LevelFilterTraceBitAndCut) {
  MessageOutput out;
  struct Case {
    int outputLevel;
    int level;
    int result;
    bool sent;
  };
  // The bit worth 8 does not count in the comparison: output level 11 acts as 3 and so refuses
  // level 4, and 9 against 9 compares as 1 against 1. The result is 1 for a level that passes and
  // 2 for one that is filtered.
  const Case cases[] = {
      {3, 1, 1, true}, {3, 3, 1, true}, {3, 4, 2, false}, {3, 11, 1, true},
      {11, 4, 2, false}, {11, 3, 1, true}, {0, 1, 2, false}, {9, 9, 1, true},
  };
  for (const Case& c : cases) {
    msgSetLevel("ignored.loc", c.outputLevel);
    EXPECT_EQ(msgSendValue(c.level, 1, "", 1.0), c.result) << c.outputLevel << "/" << c.level;
    EXPECT_EQ(out.tap.take().size(), c.sent ? 1u : 0u) << c.outputLevel << "/" << c.level;
  }
  // Trace texts go out as 9999 only with the trace bit in either level.
  msgSetLevel(nullptr, 3);
  // The level passes, hence 1, but neither level has the trace bit, so nothing is sent.
  EXPECT_EQ(msgTraceValue(3, "at %.2f", 1.5), 1);
  EXPECT_TRUE(out.tap.take().empty());
  EXPECT_EQ(msgTraceValue(11, "at %.2f", 1.5), 1);
  EXPECT_EQ(msgTraceInt(4, "n=%ld", 7L), 2);
  // Now the output level carries the trace bit, and a trace at the plain level 3 goes out.
  msgSetLevel(nullptr, 11);
  EXPECT_EQ(msgTraceInt(3, "n=%ld", 7L), 1);
  EXPECT_EQ(out.tap.take(), (Lines{message("9999,at 1.50"), message("9999,n=7")}));
  // 128 characters go whole; 129 are cut to 127.
  msgSetLevel(nullptr, 3);
  // The number and its comma take two characters: 2 + 126 = 128 still fits, while 2 + 127 = 129 is
  // cut to 127, which leaves 125 of the x characters.
  msgSendText(1, 1, "", std::string(126, 'x').c_str());
  msgSendText(1, 1, "", std::string(127, 'x').c_str());
  const Lines lines = out.tap.take();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], message("1," + std::string(126, 'x')));
  EXPECT_EQ(lines[1], message("1," + std::string(125, 'x')));
}

std::atomic<int> insideDispatch{0};
std::atomic<int> overlaps{0};
int exclusiveListener(CycleContext*, const HostRecord*, intptr_t) {
  // fetch_add returns the count before the call, so anything but 0 means that another thread is
  // inside the listener at the same time.
  if (insideDispatch.fetch_add(1) != 0) ++overlaps;
  // Keeps the thread inside for a while, to make an overlap likely to show. The volatile counter
  // stops the compiler from removing the empty loop.
  for (volatile int spin = 0; spin < 200; ++spin) {
  }
  insideDispatch.fetch_sub(1);
  return 1;
}

TEST(Messages, SentFromParallelLoopsNoneLostOrTorn) {
  MessageOutput out;
  // The first-record step is left pending, so it takes place while the threads are already
  // sending; the end of the test expects it to be done.
  out.tap.context.firstRecordPending = 1;
  hostAddListener(&out.tap.context, 0, exclusiveListener, 0, nullptr, 0);
  overlaps = 0;
  constexpr int kCount = 4000;
#pragma omp parallel for num_threads(8) schedule(dynamic, 7)
  // The number is derived from the value, so a message mixed from two threads gives itself away: i
  // = 10 must arrive as "1003,10".
  for (int i = 0; i < kCount; ++i) msgSendInt(1, 1000 + i % 7, "label", static_cast<long>(i));
  const std::vector<HostRecord> records = out.tap.records();
  ASSERT_EQ(records.size(), static_cast<size_t>(kCount));
  std::vector<int> seen(kCount, 0);
  for (const HostRecord& r : records) {
    int number = 0;
    long value = -1;
    ASSERT_EQ(std::sscanf(reinterpret_cast<const char*>(r.bytes + 264), "%d,%ld", &number, &value), 2);
    // The value is used as an index below, so its range is checked first.
    ASSERT_GE(value, 0);
    ASSERT_LT(value, kCount);
    EXPECT_EQ(number, 1000 + value % 7);
    ++seen[value];
  }
  // The order of arrival is left open because the threads share the work; what counts is that each
  // value came exactly once.
  for (int i = 0; i < kCount; ++i) EXPECT_EQ(seen[i], 1) << i;
  EXPECT_EQ(overlaps.load(), 0);  // one dispatch at a time
  EXPECT_EQ(out.tap.context.firstRecordPending, 0);
}

}  // namespace
