// Path sequencing on random path sets against the brute-force run order of
// tests/support: the order, direction and every point of the runs through
// the element generator, the moves between runs over the clearance plane,
// ties, coincident runs, NaN points, many runs, thread counts and a second
// run in one process.
#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "collision/tool_asm.h"
#include "flank/path_list.h"
#include "flank/path_seq.h"
#include "flank/path_settings.h"
#include "framework/run_reset.h"
#include "geometry/frame.h"
#include "geometry/toolpath.h"
#include "macros/link_macro_elem.h"
#include "macros/link_output.h"
#include "support/rng.h"
#include "support/run_order_reference.h"
#include "surface/surf_model.h"

namespace {

struct Move {
  int kind;  // 1 feed, 0 rapid
  Vec3 p;
};
std::vector<Move> moves;

int pointWriter(const Vec3& p, int kind) {
  moves.push_back({kind, p});
  return 0;
}
int blockWriter() { return 0; }
int axisWriter(const Vec3&, int) { return 0; }

constexpr double kClearance = 100.0;

struct Job {
  PathSettings settings = pathSettingsInitial();
  ToolShape tool{};
  SurfaceModel model{};
  Job(bool macros) {
    runResetAll();
    moves.clear();
    linkSetOutputHooks(pointWriter, blockWriter, blockWriter);
    linkSetAxisHook(axisWriter);
    // Every run is entered over the clearance plane, so the output shows the
    // runs as stretches between rises (near runs would be entered by infeeds).
    settings.safetyDistanceLimit = 0;
    if (!macros) {
      settings.macroDef.approachRadius = 0;
      settings.macroDef.retractRadius = 0;
      settings.safetyDistance = 0;
    }
    settings.clearanceHeight = kClearance;
    settings.maxStep = 0;  // no intermediate points: every feed move is a path point
    tool.type = 1;
    tool.radius = 5;
    tool.cornerRadius = 5;
    model.kind = 0;
    model.tolerance = 0.01;
    model.tool = &tool;
    // The links test the tool against a part without facets: every position is free.
    EXPECT_EQ(toolAsmSetupPartOnly(&model, &settings), 1);
    linkMacroElemReset();
  }
  ~Job() {
    linkClearOutputHooks();
    runResetAll();
  }
  // Sequences `paths` (visited in the order given) and finishes.
  int run(const std::vector<runref::Path>& paths, int b, int c, const std::vector<Vec3>* axes = nullptr) {
    PathList* list = pathListCreate();
    for (size_t n = 0; n < paths.size(); ++n) {
      const runref::Path& rp = paths[n];
      ToolPath* path = pathCreate(static_cast<int32_t>(rp.points.size()) + 1, 1);
      for (size_t k = 0; k < rp.points.size(); ++k) {
        const Vec3 p{rp.points[k].x, rp.points[k].y, rp.points[k].z};
        const Vec3 axis = axes ? (*axes)[(n * 7 + k) % axes->size()] : Vec3{0, 0, 1};
        pathAppend(path, static_cast<double>(k), p, pathMakeFlag(rp.kinds[k], 0), axis, 1);
      }
      pathListPrependCopy(list, path);  // the sequencing reverses the list first
      pathFree(path);
    }
    int r = pathSeqOutput(list, &settings, &model, 1, b, c, 1.0);
    pathListFree(list);
    if (r > 0) r = linkMacroElemFinish(&settings, &model) == 0 ? 1 : -100;
    return r;
  }
};

bool within(const Vec3& a, const Vec3& b) {
  return std::fabs(a.x - b.x) < 1e-5 && std::fabs(a.y - b.y) < 1e-5 && std::fabs(a.z - b.z) < 1e-5;
}
bool touching(const runref::P3& a, const runref::P3& b) {
  return std::fabs(a.x - b.x) < 0.001 && std::fabs(a.y - b.y) < 0.001 && std::fabs(a.z - b.z) < 0.001;
}

std::string text(const Vec3& p) {
  char buf[96];
  snprintf(buf, sizeof buf, "(%.9g %.9g %.9g)", p.x + 0.0, p.y + 0.0, p.z + 0.0);
  return buf;
}
using Group = std::vector<std::string>;

// The expected stretches below the plane: the reference's runs, a run that
// starts where the last one ended continuing it, coincident neighbours once.
std::vector<Group> expectedGroups(const std::vector<runref::Run>& runs) {
  std::vector<Group> groups;
  Vec3 last{};
  bool has = false;
  for (size_t r = 0; r < runs.size(); ++r) {
    const bool joined = r > 0 && touching(runs[r - 1].back(), runs[r].front());
    if (!joined) {
      groups.emplace_back();
      has = false;
    }
    for (const runref::P3& q : runs[r]) {
      const Vec3 p{q.x, q.y, q.z};
      if (has && within(p, last)) continue;
      groups.back().push_back(text(p));
      last = p;
      has = true;
    }
  }
  return groups;
}

// The output's stretches of points below the plane.
std::vector<Group> outputGroups() {
  std::vector<Group> groups;
  bool open = false;
  for (const Move& m : moves) {
    if (m.p.z >= kClearance - 1.0) {
      open = false;
      continue;
    }
    if (!open) groups.emplace_back();
    open = true;
    groups.back().push_back(text(m.p));
  }
  return groups;
}

// Every rapid move that changes the plan position runs at or over the plane,
// and the output ends there.
void expectTraversesOverThePlane(const char* what) {
  for (size_t i = 1; i < moves.size(); ++i) {
    const Vec3 a = moves[i - 1].p, b = moves[i].p;
    if (moves[i].kind != 0 || std::hypot(a.x - b.x, a.y - b.y) < 1e-9) continue;
    EXPECT_GE(a.z, kClearance) << what << " move " << i << " " << text(a) << " -> " << text(b);
    EXPECT_GE(b.z, kClearance) << what << " move " << i << " " << text(a) << " -> " << text(b);
  }
  if (!moves.empty()) {
    EXPECT_GE(moves.back().p.z, kClearance) << what;
  }
}

runref::Path randomPath(TestRng& rng, int family) {
  runref::Path p;
  const int n = 1 + static_cast<int>(rng.next() % 14);
  double x = std::floor(rng.uniform(0, 20)), y = std::floor(rng.uniform(0, 20)), z = std::floor(rng.uniform(-5, 5));
  for (int i = 0; i < n; ++i) {
    if (family % 2 == 1) {  // continuous coordinates
      x += rng.uniform(-3, 3);
      y += rng.uniform(-3, 3);
      z += rng.uniform(-4, 4);
    } else {  // lattice steps, some zero (coincident points), some climbing more than 5
      x += static_cast<double>(rng.next() % 3) - 1.0;
      y += static_cast<double>(rng.next() % 3) - 1.0;
      z += rng.next() % 5 == 0 ? 6.0 * (static_cast<double>(rng.next() % 3) - 1.0) : 0.0;
    }
    z = std::max(-40.0, std::min(40.0, z));
    const uint64_t k = rng.next() % 20;
    p.points.push_back({x, y, z});
    p.kinds.push_back(k < 4 ? PATH_KIND_LINK
                            : (k < 8 ? PATH_KIND_COLLISION : (k < 9 && family >= 2 ? PATH_KIND_REMOVED : PATH_KIND_REGULAR)));
  }
  return p;
}

std::vector<runref::Path> randomSet(TestRng& rng, int family) {
  std::vector<runref::Path> set;
  const int n = 1 + static_cast<int>(rng.next() % 6);
  for (int i = 0; i < n; ++i) set.push_back(randomPath(rng, family));
  return set;
}

// Random sets, lattice and continuous, every switch setting: the output's
// runs are the reference's, point for point.
TEST(PathSeqRandom, RunOrderMatchesTheReference) {
  TestRng rng(30);
  int runsSeen = 0;
  for (int round = 0; round < 300; ++round) {
    const int family = round % 3 == 2 ? 2 + round % 2 : round % 2;  // 2, 3: with kind-3 points, which the list leaves out
    const std::vector<runref::Path> set = randomSet(rng, family);
    const int b = 1 + (round / 3) % 2, c = 1 + (round / 6) % 2;
    // The list holds copies of the paths without their kind-3 points.
    std::vector<runref::Path> listed;
    for (const runref::Path& pp : set) {
      listed.emplace_back();
      for (size_t q = 0; q < pp.points.size(); ++q) {
        if (pp.kinds[q] == PATH_KIND_REMOVED) continue;
        listed.back().points.push_back(pp.points[q]);
        listed.back().kinds.push_back(pp.kinds[q]);
      }
    }
    const std::vector<runref::Run> runs = runref::sequence(listed, b, c, 1.0, 5.0, 0.01);
    runsSeen += static_cast<int>(runs.size());
    Job job(false);
    ASSERT_EQ(job.run(set, b, c), 1) << round;
    const std::vector<Group> got = outputGroups(), expected = expectedGroups(runs);
    if (got != expected) {
      std::string dump;
      for (const runref::Path& pp : set) {
        dump += "\n  path:";
        for (size_t q = 0; q < pp.points.size(); ++q)
          dump += " " + std::to_string(pp.kinds[q]) + text({pp.points[q].x, pp.points[q].y, pp.points[q].z});
      }
      EXPECT_EQ(got, expected) << "round " << round << " b " << b << " c " << c << dump;
    }
    expectTraversesOverThePlane("random");
  }
  EXPECT_GT(runsSeen, 500);
}

// With the macros, the safety distance and tilted axes: every move between
// runs that changes the plan position stays over the clearance plane of the
// working coordinates. Every other round the working frame is turned and
// shifted against the NC frame; the NC moves are taken back to working
// coordinates for the check.
TEST(PathSeqRandom, LinksStayOverTheClearancePlane) {
  TestRng rng(3030);
  const std::vector<Vec3> axes = {{0, 0, 1}, {0.6, 0, 0.8}, {0, -0.6, 0.8}, {0.28, 0.96, 0}, {0, 0, 1}};
  for (int round = 0; round < 100; ++round) {
    const std::vector<runref::Path> set = randomSet(rng, round % 2);
    Job job(true);
    const bool moved = round % 4 >= 2;
    if (moved) {
      const double c = std::cos(M_PI / 6), s = std::sin(M_PI / 6), c2 = std::cos(M_PI / 9), s2 = std::sin(M_PI / 9);
      frameSetTool({10, -5, 3}, {c, s, 0}, {-s * c2, c * c2, s2}, {s * s2, -c * s2, c2});
      frameSetNc({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
      ASSERT_EQ(frameInit(), 1);
    }
    job.settings.safetyDistanceLimit = round % 3 == 0 ? 0.0 : 10.0;  // every run far, or near ones linked
    ASSERT_EQ(job.run(set, 1 + round % 2, 2, &axes), 1) << round;
    if (moved) {
      for (Move& m : moves) frameNcToTool(&m.p);
      // Back in working coordinates the plane's height comes out within rounding.
      for (Move& m : moves)
        if (std::fabs(m.p.z - kClearance) < 1e-9) m.p.z = kClearance;
    }
    expectTraversesOverThePlane(moved ? "macros, moved frame" : "macros");
  }
}

struct Hand {
  const char* what;
  std::vector<runref::Path> paths;
  int b, c;
};

runref::Path straight(double y, double x0, double x1, int kind = PATH_KIND_REGULAR) {
  runref::Path p;
  const double step = x1 > x0 ? 1.0 : -1.0;
  for (double x = x0; step * (x1 - x) >= -1e-9; x += step) {
    p.points.push_back({x, y, 0});
    p.kinds.push_back(kind);
  }
  return p;
}
runref::Path joined(std::initializer_list<runref::Path> parts) {
  runref::Path all;
  for (const runref::Path& p : parts) {
    all.points.insert(all.points.end(), p.points.begin(), p.points.end());
    all.kinds.insert(all.kinds.end(), p.kinds.begin(), p.kinds.end());
  }
  return all;
}
runref::Path linkAt(double x, double y) { return {{{x, y, 50}}, {PATH_KIND_LINK}}; }

// Near-degenerate and hostile sets: single points, only collisions,
// coincident runs, equal distances (the first run and the first path win),
// each against the reference and at 1, 2, 8 and 16 threads alike.
TEST(PathSeqRandom, TiesCoincidentRunsAndSinglePoints) {
  const runref::Path twoRuns = joined({straight(0, 0, 4), linkAt(5, 0), straight(0, 6, 10)});
  const Hand cases[] = {
      {"single points and single collision points", {{{{0, 0, 0}}, {0}}, {{{1, 0, 0}}, {10}}, {{{2, 0, 0}, {3, 0, 0}}, {0, 2}}},
       1, 2},
      {"collision points only", {straight(0, 0, 5, PATH_KIND_COLLISION), straight(3, 5, 0, PATH_KIND_COLLISION)}, 2, 2},
      {"coincident runs in two paths", {straight(0, 0, 5), straight(0, 0, 5)}, 1, 2},
      {"coincident runs, zig-zag", {straight(0, 0, 5), straight(0, 0, 5), straight(0, 0, 5)}, 2, 1},
      {"a run that starts where the last one ended", {straight(0, 0, 5), straight(0, 5, 10)}, 1, 2},
      {"two runs of one path equally far from the last end: the first", {straight(5, 10, 0), twoRuns}, 1, 1},
      {"equal distances, previous-path comparison", {straight(2, 0, 10), straight(-2, 0, 10), twoRuns}, 1, 2},
      {"two runs within the gap of the last end: the one nearer the middle point of four",
       {straight(0, 0, 3), {{{3, 0.8, 0}, {1, 0.3, 0}, {0, 0, 50}, {3.2, 0.9, 0}, {2, 0.4, 0}}, {0, 0, 2, 0, 0}}}, 1, 1},
      {"runs equally far from the end and the middle", {straight(4, 0, 10), joined({straight(8, 0, 10), linkAt(0, 0), straight(0, 0, 10)})},
       1, 2},
  };
  // Worked by hand: after the run x = 0 .. 3 the middle point is (2, 0, 0),
  // 0.4 from the run (3.2, 0.9) - (2, 0.4) and about 0.55 from the other.
  EXPECT_EQ(expectedGroups(runref::sequence(cases[7].paths, 1, 1, 1.0, 5.0, 0.01))[1][0], text({3.2, 0.9, 0}));
  for (const Hand& h : cases) {
    const std::vector<Group> expected = expectedGroups(runref::sequence(h.paths, h.b, h.c, 1.0, 5.0, 0.01));
    for (int threads : {1, 2, 8, 16}) {
      omp_set_num_threads(threads);
      Job job(false);
      ASSERT_EQ(job.run(h.paths, h.b, h.c), 1) << h.what;
      EXPECT_EQ(outputGroups(), expected) << h.what << " at " << threads << " threads";
      expectTraversesOverThePlane(h.what);
    }
  }
  omp_set_num_threads(omp_get_num_procs());
}

// A second job in one process, after a different one and the run reset,
// gives the output of a fresh process.
TEST(PathSeqRandom, SecondRunAfterTheResetRepeatsTheFirst) {
  TestRng rng(77);
  const std::vector<runref::Path> set = randomSet(rng, 0);
  std::vector<Move> first;
  {
    Job job(false);
    ASSERT_EQ(job.run(set, 2, 2), 1);
    first = moves;
  }
  {
    Job other(true);
    TestRng r2(78);
    ASSERT_EQ(other.run(randomSet(r2, 1), 1, 2), 1);
  }
  Job job(false);
  ASSERT_EQ(job.run(set, 2, 2), 1);
  ASSERT_EQ(moves.size(), first.size());
  for (size_t i = 0; i < moves.size(); ++i) {
    EXPECT_EQ(moves[i].kind, first[i].kind) << i;
    EXPECT_EQ(text(moves[i].p), text(first[i].p)) << i;
  }
}

// NaN coordinates end neither in a crash nor a hang; a cutting run holding a
// NaN point has no finite length and is dropped, the others go out.
TEST(PathSeqRandom, NanPointsAndManyRuns) {
  const double nan = std::nan("");
  runref::Path poisoned = straight(0, 0, 5);
  poisoned.points[2].z = nan;
  const std::vector<runref::Path> set = {poisoned, straight(3, 0, 5)};
  {
    Job job(false);
    ASSERT_EQ(job.run(set, 1, 2), 1);
    EXPECT_EQ(outputGroups(), expectedGroups(runref::sequence(set, 1, 2, 1.0, 5.0, 0.01)));
    EXPECT_EQ(outputGroups().size(), 1u);
  }
  // A collision run with a NaN point goes out with the macros and returns.
  {
    runref::Path colliding = straight(0, 0, 5, PATH_KIND_COLLISION);
    colliding.points[3].x = nan;
    Job job(true);
    const int r = job.run({colliding, straight(3, 0, 5)}, 2, 2);
    EXPECT_TRUE(r == 1 || r < 0) << r;
  }
  // 300 runs of two points in one path and 40 paths of one run each.
  runref::Path many;
  for (int k = 0; k < 300; ++k) {
    many.points.push_back({static_cast<double>(k % 17), static_cast<double>(k / 17), 0});
    many.points.push_back({static_cast<double>(k % 17) + 0.5, static_cast<double>(k / 17), 0});
    many.points.push_back({0, 0, 50});
    many.kinds.insert(many.kinds.end(), {PATH_KIND_REGULAR, PATH_KIND_REGULAR, PATH_KIND_LINK});
  }
  std::vector<runref::Path> big = {many};
  for (int k = 0; k < 40; ++k) big.push_back(straight(-3.0 - k, 0, 3));
  const std::vector<runref::Run> runs = runref::sequence(big, 2, 2, 1.0, 5.0, 0.01);
  EXPECT_EQ(runs.size(), 340u);
  Job job(false);
  ASSERT_EQ(job.run(big, 2, 2), 1);
  EXPECT_EQ(outputGroups(), expectedGroups(runs));
}

}  // namespace
