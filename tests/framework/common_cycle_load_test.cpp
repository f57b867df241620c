// The common cycle's own init and run methods, through a test context whose
// init and run slots are the common cycle's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "datafiles/geo_source.h"
#include "framework/common_cycle.h"
#include "framework/cycle_context.h"
#include "framework/host_channels.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/ncout.h"
#include "framework/temp_file.h"
#include "framework_fixture.h"
#include "geometry/frame.h"
#include "platform/core/record_text.h"

namespace {

// Records caught by the listener, as "<channel>: <text>". It is shared by all contexts and emptied
// when a CommonContext is built, so only one may be in use at a time.
std::vector<std::string> seen;

int listen(CycleContext*, const HostRecord* r, intptr_t channel) {
  seen.push_back(std::to_string(channel) + ": " + recordText(r->bytes, 6));
  return 1;
}

// At the first record every channel the init made gets the recorder.
void attach(CycleContext* c, int event, HostCallbacks*) {
  // The init method creates the channels, so listeners can be added only once it has run that far.
  // The first record is the moment when they exist and nothing has been missed yet.
  if (event != kEventFirstRecord) return;
  // The channel's number is passed along as the listener's own argument, which is how listen()
  // knows where a record came from.
  for (HostChannel* ch = c->channels; ch; ch = ch->next) hostAddListener(c, ch->number, listen, ch->number, listen, ch->number);
}

// Builds a cycle context around the common cycle's methods and takes it down again. It frees
// params.geoSource and params.frame, so tests must give those memory from memStrDup; polySource
// and tempDirectory are only borrowed.
struct CommonContext {
  CommonCycleParams params{};
  CycleContext ctx;
  CommonContext() {
    seen.clear();
    ctx.parent = cycleCommonContext();
    ctx.methods.init = commonCycleInit;
    ctx.methods.run = commonCycleLoadGeometry;
    ctx.cycleRecord = &params;
    ctx.title = "test cycle";
    ctx.eventHook = attach;
    params.defaultMessageFile = "common.loc";
  }
  ~CommonContext() {
    // The finish method's cycle end clears the tool contours that the cycle
    // start loaded, then frees the channels.
    commonCycleFinish(&ctx);
    hostFreeChannels(&ctx);
    kvFree(ctx.parameters);
    memFree(params.geoSource);
    memFree(params.frame);
    // The output module still points at this context after a load, and the context is about to go.
    ncOutSetContext(nullptr);
    geoSourceResetRun();
    tempFileResetRun();
  }
  void set(const char* n, const char* v) { ctx.parameters = kvSet(ctx.parameters, n, v, kTagCall); }
  std::vector<int> channels() {
    std::vector<int> out;
    for (HostChannel* ch = ctx.channels; ch; ch = ch->next) out.push_back(ch->number);
    return out;
  }
  bool sent(const std::string& part) {
    return std::any_of(seen.begin(), seen.end(), [&](const std::string& l) { return l.find(part) != l.npos; });
  }
  std::string param(const char* n) {
    char* v = kvGet(ctx.parameters, n, nullptr);
    std::string s = v ? v : "<none>";
    memFree(v);
    return s;
  }
};

TEST(CommonCycleInit, ChannelsAndLayersFollowTheSwitchesAndLevel) {
  struct Case {
    const char *nc, *drill, *original;
    uint16_t level;
    std::vector<int> channels;
    std::string layers;
  };
  // Channels 4 to 6 follow the level: none at 0, 4 and 5 at 2, all three at 3. The third row has
  // none of 3, 32 and 33, so "TRUE" and an empty switch do not count as "true". Channel 30 appears
  // only with the drill switch on.
  const Case cases[] = {
      {"true", "false", "true", 0, {0, 1, 2, 3, 10, 11, 12, 20, 31, 32, 33, 35, 36, 41, 42}, "3,32,33,12,20,35,36,41,42"},
      {"false", "true", "no", 2, {0, 1, 2, 4, 5, 10, 11, 12, 20, 30, 31, 35, 36, 41, 42}, "30,12,20,35,36,41,42"},
      {"TRUE", "", "", 3, {0, 1, 2, 4, 5, 6, 10, 11, 12, 20, 31, 35, 36, 41, 42}, "12,20,35,36,41,42"},
  };
  for (const Case& c : cases) {
    CommonContext t;
    t.set("NCOutp", c.nc);
    t.set("drillPointsOutp", c.drill);
    t.set("originalOutp", c.original);
    t.ctx.messageLevel = c.level;
    EXPECT_EQ(commonCycleInit(&t.ctx), 1);
    EXPECT_EQ(t.channels(), c.channels) << c.nc << c.drill << c.original << c.level;
    // The closing quote is part of the search text, so a longer list of layers would not match.
    EXPECT_TRUE(t.sent("layers\" text=\"" + c.layers + "\"")) << c.layers;
    EXPECT_TRUE(t.sent("msgFile\" text=\"common.loc\""));
    EXPECT_TRUE(t.sent("3131 toolAxis"));
  }
}

TEST(CommonCycleInit, GeometrySourceAndJob) {
  for (int pcf : {0, 1}) {
    CommonContext t;
    t.ctx.pcfMode = pcf;
    t.set("geoSource", "in.kbx");
    t.set("geoOut", "out.kbx");
    t.set("ppJobID", "7");
    t.ctx.cfgMode = 1;
    EXPECT_EQ(commonCycleInit(&t.ctx), 1);
    EXPECT_EQ(t.param("sourceGeometry"), "in.kbx");
    uint16_t tag = 0;
    memFree(kvGet(t.ctx.parameters, "sourceGeometry", &tag));
    EXPECT_EQ(tag, kTagDerived);
    // In pcf mode the parameter takes the output's name, while params.geoSource keeps the input's.
    // Otherwise the parameter stays and params.geoSource remains null.
    EXPECT_EQ(t.param("geoSource"), pcf ? "out.kbx" : "in.kbx");
    EXPECT_STREQ(t.params.geoSource, pcf ? "in.kbx" : nullptr);
    EXPECT_EQ(t.ctx.toolContoursEnabled, 1);
    EXPECT_TRUE(t.sent("5001")) << pcf;
  }
  // Zero, a negative number, trailing letters and an empty text are no job number, so the job
  // record is not sent.
  for (const char* job : {"0", "-3", "7x", ""}) {
    CommonContext t;
    t.set("ppJobID", job);
    commonCycleInit(&t.ctx);
    EXPECT_FALSE(t.sent("5001")) << job;
  }
}

TEST(CommonCycleLoadGeometry, LoadsThePartConvertsAndRemovesOnlyItsOwnFiles) {
  fwtest::TempDir dir;
  std::string geo = dir.write("geo.kbx",
                              "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\nGeometry\nsub\n"
                              "{\nv3Dtype(boundary)\noL(x[0/10] y[0/0] z[0/0])\n}\n");
  std::string mine = dir.write("keep.bnd", "not the run's\n");
  // The context is rebuilt for both passes, and its destructor finishes the first cycle before the
  // second starts.
  for (int remove : {1, 0}) {
    CommonContext t;
    frameResetRun();
    t.params.polySource = const_cast<char*>(KB_TEST_DATA_DIR "/datafiles/cube_plain.3df");
    t.params.geoSource = memStrDup(geo.c_str());
    t.params.tempDirectory = const_cast<char*>(dir.path().c_str());
    t.params.removeTempFiles = remove;
    t.params.ncFormat = 2;
    t.params.frame = memStrDup("1/2/3/0/0/0");
    t.params.frameOn = t.params.frameOff = 1;
    // Puts a file the run did not make into its list of temporary names, to see whether removal
    // goes by that list alone.
    std::snprintf(t.params.tempNames[0], kTempNameSize, "%s", mine.c_str());
    commonCycleInit(&t.ctx);
    ASSERT_EQ(commonCycleLoadGeometry(&t.ctx), 1);
    EXPECT_EQ(ncOutContext(), &t.ctx);
    EXPECT_EQ(ncOutState().splineMode, 2);
    EXPECT_TRUE(t.sent("frameOn"));
    EXPECT_TRUE(t.sent("frameOff"));
    // The load uses up the frame and clears the pointer, so the destructor has no stale pointer to
    // free.
    EXPECT_EQ(t.params.frame, nullptr);
    struct stat st;
    std::string bnd = geoSourceOutputName(kBndBoundary);
    ASSERT_FALSE(bnd.empty());
    // The boundary file must exist exactly when removal is off.
    EXPECT_EQ(stat(bnd.c_str(), &st) == 0, remove == 0) << remove;
    EXPECT_EQ(stat(mine.c_str(), &st), 0);  // not made by the run: never removed
    t.params.polySource = nullptr;
  }
  CommonContext t;
  // A part that cannot be opened makes the load return 0 instead of 1.
  t.params.polySource = const_cast<char*>("/nonexistent/part.3df");
  commonCycleInit(&t.ctx);
  EXPECT_EQ(commonCycleLoadGeometry(&t.ctx), 0);
  t.params.polySource = nullptr;
}

}  // namespace
