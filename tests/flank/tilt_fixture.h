// What the tilt strategy tests share: the message and record tap, a private
// current directory for the dumps, the holder and head of
// testsupport::ballToolDims set up over a box obstacle, runs built from
// points, and the outline reference that says whether a tilted position
// clears a wall.
#pragma once

#include "../collision/part_fixture.h"
#include "../framework/record_tap.h"
#include "collision/tool_asm.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "support/asm_outline.h"
#include "support/temp_dir.h"
#include "support/tool_dims_fixture.h"
#include "surface/zmap.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tilttest {

// The holder and head of testsupport::ballToolDims as radius over height
// above the tool tip (the shaft of radius 5 below them).
inline const std::vector<asmref::OutlineSeg>& assemblyOutline() {
  static const std::vector<asmref::OutlineSeg> outline = {{5, 0, 5, 50},     {0, 50, 15, 50},   {15, 50, 20, 70},
                                                          {20, 70, 20, 100}, {0, 100, 40, 100}, {40, 100, 60, 150},
                                                          {60, 150, 60, 200}};
  return outline;
}

// How far along +y the assembly on the unit axis a with its tip at p reaches.
inline double reachY(const Vec3& p, const Vec3& a) {
  const double aa[3] = {a.x, a.y, a.z}, u[3] = {0, 1, 0};
  return p.y + asmref::outlineReachAlong(assemblyOutline(), aa, u);
}

struct RunPoint {
  Vec3 p;
  int kind;
};

class TiltTest : public ::testing::Test {
 protected:
  void SetUp() override {
    runResetAll();
    ncOutSetContext(&tap.context);
    threadsWere = omp_get_max_threads();
    settings = pathSettingsInitial();
    settings.zMap = &zmap;
    settings.holderDims = testsupport::ballToolDims();
  }
  void TearDown() override {
    runResetAll();
    ncOutSetContext(nullptr);
    omp_set_num_threads(threadsWere);
  }

  // The assembly set up over one box (sixteen slots), the holder check on.
  void wall(const asmref::Box& box) {
    omp_set_num_threads(16);
    toolAsmResetRun();
    ASSERT_TRUE(part.load(asmref::boxTriangles(box)));
    const ToolHolderDims d = testsupport::ballToolDims();
    ASSERT_EQ(toolAsmSetupTool(&part.model, &d, 0.001, 0.7), 1);
    settings.collisionCheck = 1;
  }

  // A run with axes (0, 0, 1), parameters 0, 1, 2 ...
  static ToolPath* makeRun(const std::vector<Vec3>& pts, int kind = 0) {
    ToolPath* path = pathCreate(int32_t(pts.size()) + 1, 1);
    for (size_t i = 0; i < pts.size(); ++i)
      pathAppend(path, double(i), pts[i], pathMakeFlag(kind, 0), Vec3{0, 0, 1}, 0);
    return path;
  }

  // The numbers of the messages sent since the last call, whether a marked
  // point went out, and the points of the polylines sent.
  std::vector<std::string> messages(bool* marked = nullptr, std::vector<Vec3>* polyline = nullptr) {
    std::vector<std::string> got;
    bool mark = false;
    for (const std::string& l : tap.take()) {
      const size_t at = l.find("text=\"");
      if (l.compare(0, 3, "0: ") == 0 && at != std::string::npos)
        got.push_back(l.substr(at + 6, l.find(',', at) - at - 6));
      if (l.compare(0, 4, "42: ") == 0) mark = true;
      Vec3 p{};
      if (polyline && l.compare(0, 4, "41: ") == 0 &&
          (std::sscanf(l.c_str(), "41: 3103 firstPoint x=%lf y=%lf z=%lf", &p.x, &p.y, &p.z) == 3 ||
           std::sscanf(l.c_str(), "41: 3113 nextPoint x=%lf y=%lf z=%lf", &p.x, &p.y, &p.z) == 3))
        polyline->push_back(p);
    }
    if (marked) *marked = mark;
    return got;
  }

  fwtest::RecordTap tap;
  testsupport::TempDir dir;
  testsupport::CwdGuard cwd{dir.path()};
  colltest::TestPart part;
  ZMap zmap{};
  PathSettings settings{};
  int threadsWere = 1;
};

}  // namespace tilttest
