// Shared by the macro insertion tests: three-axis paths made by hand, the
// sequencing with the insertion switched on, and a tap that records every
// output point together with the NC records (link marks, elements, messages)
// in the order they were sent.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "drop_model_fixture.h"
#include "flank/path_list.h"
#include "flank/path_seq.h"
#include "flank/path_settings.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/record_tap.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "macros/link_output.h"
#include "macro_fixture.h"

namespace instest {

struct Event {
  bool point;
  Vec3 p;
  int kind;
  std::string line;  // a record other than a point
};

struct Recorder {
  fwtest::RecordTap tap{{0, 12, 31, 36}};
  std::vector<Event> events;
  int failFrom = -1;  // the point writer fails from this point on
  int points = 0;
  void drain() {
    for (std::string& l : tap.take()) events.push_back({false, {}, 0, l});
  }
};

inline Recorder*& recorder() {
  static Recorder* r = nullptr;
  return r;
}

inline int recordPoint(const Vec3& p, int kind) {
  Recorder* r = recorder();
  r->drain();
  r->events.push_back({true, p, kind, ""});
  ++r->points;
  return r->failFrom >= 0 && r->points > r->failFrom ? -1 : 0;
}
inline int recordBlock() { return 0; }
inline int recordAxis(const Vec3&, int) { return 0; }

// A run start with the recorder installed as the output.
class InsFixture : public macrotest::RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    recorder() = &rec;
    ncOutSetContext(&rec.tap.context);
    msgSetOutputContext(&rec.tap.context);
    linkSetOutputHooks(recordPoint, recordBlock, recordBlock);
    linkSetAxisHook(recordAxis);
    settings = pathSettingsInitial();
    settings.clearanceHeight = 20.0;
    settings.safetyDistance = 1.0;
    MacroDef& d = settings.macroDef;
    d.approachShape = d.retractShape = 0;
    d.approachRadius = d.retractRadius = 2.0;
  }
  void TearDown() override {
    linkClearOutputHooks();
    ncOutSetContext(nullptr);
    msgSetOutputContext(nullptr);
    recorder() = nullptr;
    RunFixture::TearDown();
  }
  std::vector<Event> take() {
    rec.drain();
    std::vector<Event> out;
    out.swap(rec.events);
    return out;
  }
  Recorder rec;
  PathSettings settings;
  // Every drop runs a team: two threads keep the tests short on a busy
  // machine (the team sizes are compared in the sequencing tests).
  droptest::Threads team{2};
};

struct Pt {
  int kind;
  Vec3 p;
};
using Pts = std::vector<Pt>;

inline ToolPath* makePath(const Pts& pts, int32_t id = 1) {
  ToolPath* path = pathCreate(static_cast<int32_t>(pts.size()) + 4, 1);
  double s = 0.0;
  for (size_t k = 0; k < pts.size(); ++k) {
    if (k > 0) s += vec3Distance(pts[k].p, pts[k - 1].p);
    pathAppend(path, s, pts[k].p, pathMakeFlag(pts[k].kind, 0), Vec3{0, 0, 1}, 1);
  }
  path->id = id;
  return path;
}

// A list visited in the order given (the sequencing reverses it first).
inline PathList* makeList(const std::vector<Pts>& paths) {
  PathList* list = pathListCreate();
  for (const Pts& pts : paths) {
    ToolPath* path = makePath(pts);
    pathListPrependCopy(list, path);
    pathFree(path);
  }
  return list;
}

// Points from a to b (inclusive) in n equal steps, of kind 0.
inline Pts line(const Vec3& a, const Vec3& b, int n) {
  Pts pts;
  for (int i = 0; i <= n; ++i) pts.push_back({0, vec3Add(a, vec3Scale(double(i) / n, vec3Sub(b, a)))});
  return pts;
}

// The sequencing of the paths with the insertion on: its result.
inline int sequence(const std::vector<Pts>& paths, PathSettings* settings, SurfaceModel* model) {
  pathSeqState()->macroInsert = 1;
  PathList* list = makeList(paths);
  const int r = pathSeqOutput(list, settings, model, 1, 1, 2, 1.0);
  pathListFree(list);
  return r;
}

inline std::vector<Vec3> pointsOf(const std::vector<Event>& events) {
  std::vector<Vec3> out;
  for (const Event& e : events)
    if (e.point) out.push_back(e.p);
  return out;
}

// The link mark codes in order ("12: 5005 linkMark code=N").
inline std::vector<int> marksOf(const std::vector<Event>& events) {
  std::vector<int> out;
  for (const Event& e : events) {
    int code = 0;
    if (!e.point && std::sscanf(e.line.c_str(), "12: 5005 linkMark code=%d", &code) == 1) out.push_back(code);
  }
  return out;
}

// Numbers of the messages sent.
inline std::vector<int> messagesOf(const std::vector<Event>& events) {
  std::vector<int> out;
  for (const Event& e : events) {
    const size_t at = e.line.find("text=\"");
    int number = 0;
    if (!e.point && at != std::string::npos && std::sscanf(e.line.c_str() + at + 6, "%d,", &number) == 1)
      out.push_back(number);
  }
  return out;
}

inline std::string text(const Vec3& p) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "(%.4f %.4f %.4f)", p.x + 0.0, p.y + 0.0, p.z + 0.0);
  return buf;
}

inline std::string dump(const std::vector<Event>& events) {
  std::string s;
  for (const Event& e : events) s += (e.point ? text(e.p) + (e.kind == 1 ? " F" : " R") : e.line) + "\n";
  return s;
}

// Every move between consecutive output points keeps the vertical tool clear
// of the part by the exact lift reference: sampled every 0.02 (at most 400
// samples a move), with the reference tool narrowed by `narrow` (a drop path
// meets a wall within its tolerance sideways) and `slack` allowed in depth.
inline ::testing::AssertionResult movesClear(const droptest::Scene& s, const std::vector<Vec3>& points,
                                             double slack, double narrow = 0.01) {
  const ToolShape& t = *s.m.m->tool;
  const oracle::Tool tool = lifttest::referenceTool(
      lifttest::ToolCase{"narrowed", t.type, t.radius - narrow, t.type == kToolFlat ? 0.0 : t.cornerRadius - narrow});
  for (size_t i = 1; i < points.size(); ++i) {
    const Vec3 a = points[i - 1], b = points[i];
    const int n = std::min(400, std::max(1, int(std::ceil(vec3Distance(a, b) / 0.02))));
    for (int k = 0; k <= n; ++k) {
      const Vec3 p = vec3Add(a, vec3Scale(double(k) / n, vec3Sub(b, a)));
      const double c = lifttest::residualLift(s.mesh, tool, p, Vec3{0, 0, 1});
      if (c > slack)
        return ::testing::AssertionFailure() << "the tool cuts " << c << " deep at " << text(p) << " on the move "
                                             << i << " from " << text(a) << " to " << text(b);
    }
  }
  return ::testing::AssertionSuccess();
}

}  // namespace instest
