// The dropgrid program run as a user runs it: argument and mesh errors, the
// order of its rows on any number of threads, and its heights against a
// brute-force drop over every triangle (generated parts with near-degenerate
// features, and the real meshes of the shared data folder on a coarse grid).
#include "support/facet_files.h"
#include "support/grid_drop_reference.h"
#include "support/tip_drop_reference.h"
#include "support/rng.h"
#include "support/shared_data.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using testsupport::RefTriangle;
using testsupport::TempDir;

const std::string kProgram = std::string(KB_BIN_DIR) + "/dropgrid";

struct ProgramRun {
  int exitCode = -1;
  std::string out, err;
};

// Runs dropgrid with the arguments (each quoted) in `dir`.
ProgramRun dropgrid(const TempDir& dir, const std::vector<std::string>& args) {
  std::string cmd = "cd '" + dir.path() + "' && '" + kProgram + "'";
  for (const std::string& a : args) cmd += " '" + a + "'";
  cmd += " >'" + dir.file("out.txt") + "' 2>'" + dir.file("err.txt") + "'";
  ProgramRun r;
  int status = std::system(cmd.c_str());
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = testsupport::readFileBytes(dir.file("out.txt"));
  r.err = testsupport::readFileBytes(dir.file("err.txt"));
  return r;
}

int lineCount(const std::string& s) {
  int n = 0;
  for (char c : s) n += c == '\n';
  return n;
}

std::string num(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

struct Node {
  double x, y, z;
};
std::vector<Node> parseNodes(const std::string& out) {
  std::vector<Node> nodes;
  std::istringstream in(out);
  Node n;
  while (in >> n.x >> n.y >> n.z) nodes.push_back(n);
  return nodes;
}

RefTriangle tri(double ax, double ay, double az, double bx, double by, double bz, double cx, double cy, double cz) {
  return RefTriangle{{{ax, ay, az}, {bx, by, bz}, {cx, cy, cz}}};
}

// A height field over [0, n]^2 (unit cells, two triangles each) with random
// heights, plus features where drop kernels go wrong: a vertical wall, a
// spike (edges almost parallel to the tool axis), a face almost
// perpendicular to it (a near-vertical sliver), coincident corners (a
// degenerate triangle) and a flat plateau.
std::vector<RefTriangle> testPart(uint64_t seed, int n, double scale, double shift) {
  TestRng rng(seed);
  std::vector<double> h((n + 1) * (n + 1));
  for (double& v : h) v = rng.uniform(0.0, 2.0);
  for (int i = 2; i <= 4 && i <= n; ++i)
    for (int j = 2; j <= 4 && j <= n; ++j) h[j * (n + 1) + i] = 3.0;  // plateau
  auto at = [&](int i, int j) { return h[j * (n + 1) + i]; };
  std::vector<RefTriangle> t;
  auto add = [&](RefTriangle r) {
    for (auto& p : r.p) {
      p[0] = p[0] * scale + shift;
      p[1] = p[1] * scale + shift;
      p[2] = p[2] * scale;
    }
    t.push_back(r);
  };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      add(tri(i, j, at(i, j), i + 1, j, at(i + 1, j), i + 1, j + 1, at(i + 1, j + 1)));
      add(tri(i, j, at(i, j), i + 1, j + 1, at(i + 1, j + 1), i, j + 1, at(i, j + 1)));
    }
  const double m = 0.5 * n;
  add(tri(m, 1, 0, m, n - 1, 0, m, n - 1, 6));        // vertical wall along y
  add(tri(m, 1, 0, m, 1, 6, m, n - 1, 6));
  add(tri(1.5, m, 8, 1.4, m - 0.1, 0, 1.6, m - 0.1, 0));  // spike: edges nearly vertical
  add(tri(1.5, m, 8, 1.6, m - 0.1, 0, 1.5, m + 0.1, 0));
  add(tri(n - 1.5, m, 0, n - 1.5 + 1e-7, m + 1, 5, n - 1.5, m + 2, 0));  // almost vertical sliver
  add(tri(m + 1, m + 1, 4, m + 1, m + 1, 4, m + 2, m + 1, 4.5));         // two coincident corners
  return t;
}

std::vector<griddrop::Tri> refTris(const std::vector<RefTriangle>& in) {
  std::vector<griddrop::Tri> out;
  for (const RefTriangle& r : in) {
    griddrop::Tri t;
    for (int k = 0; k < 3; ++k) t.p[k] = griddrop::P{r.p[k][0], r.p[k][1], r.p[k][2]};
    out.push_back(t);
  }
  griddrop::snapHeights(&out);
  return out;
}

TEST(DropGrid, BadArgumentsEndWithOneErrorLine) {
  TempDir dir;
  const std::string mesh = dir.write("part.stl", testsupport::stlAscii(testPart(1, 4, 1.0, 0.0)));
  const std::vector<std::vector<std::string>> cases = {
      {},
      {mesh, "ball", "2", "0", "0", "0", "4", "4"},                      // one missing
      {mesh, "ball", "2", "0", "0", "0", "4", "4", "0.5", "9"},          // one too many
      {mesh, "cone", "2", "0", "0", "0", "4", "4", "0.5"},               // unknown type
      {mesh, "ball", "0", "0", "0", "0", "4", "4", "0.5"},               // R = 0
      {mesh, "flat", "-1", "0", "0", "0", "4", "4", "0.5"},              // R < 0
      {mesh, "ball", "2", "1", "0", "0", "4", "4", "0.5"},               // r for a ball
      {mesh, "flat", "2", "0.5", "0", "0", "4", "4", "0.5"},             // r for a flat end
      {mesh, "torus", "2", "0", "0", "0", "4", "4", "0.5"},              // torus r = 0
      {mesh, "torus", "2", "2", "0", "0", "4", "4", "0.5"},              // torus r = R
      {mesh, "torus", "2", "3", "0", "0", "4", "4", "0.5"},              // torus r > R
      {mesh, "ball", "2", "0", "0", "0", "4", "4", "0"},                 // step 0
      {mesh, "ball", "2", "0", "0", "0", "4", "4", "-0.5"},              // negative step
      {mesh, "ball", "2", "0", "4", "0", "0", "4", "0.5"},               // X1 < X0
      {mesh, "ball", "2", "0", "0", "4", "4", "0", "0.5"},               // Y1 < Y0
      {mesh, "ball", "nan", "0", "0", "0", "4", "4", "0.5"},             // not finite
      {mesh, "ball", "2", "0", "0", "0", "inf", "4", "0.5"},
      {mesh, "ball", "1e999", "0", "0", "0", "4", "4", "0.5"},           // overflows
      {mesh, "ball", "2,5", "0", "0", "0", "4", "4", "0.5"},             // a decimal comma
      {mesh, "ball", "2x", "0", "0", "0", "4", "4", "0.5"},              // trailing text
      {mesh, "ball", "", "0", "0", "0", "4", "4", "0.5"},                // empty
      {mesh, "ball", "2", "0", "0", "0", "1e6", "1e6", "0.01"},          // 1e16 nodes
      {mesh, "ball", "2", "0", "0", "0", "4", "4", "1e-300"},
      {mesh, "ball", "2", "0", "0", "0", "4", "4", "0.5", "--threads", "0"},
      {mesh, "ball", "2", "0", "0", "0", "4", "4", "0.5", "--threads", "x"},
      {mesh, "ball", "2", "0", "0", "0", "4", "4", "0.5", "--threads"},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    ProgramRun r = dropgrid(dir, cases[k]);
    EXPECT_EQ(r.exitCode, 1) << "case " << k;
    EXPECT_EQ(r.out, "") << "case " << k;
    EXPECT_EQ(lineCount(r.err), 1) << "case " << k << ": " << r.err;
    EXPECT_EQ(r.err.rfind("dropgrid: ", 0), 0u) << "case " << k << ": " << r.err;
  }
  ProgramRun help = dropgrid(dir, {"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("z = -10000"), std::string::npos) << help.out;
}

TEST(DropGrid, UnreadableOrMalformedMeshEndsWithOneErrorLine) {
  TempDir dir;
  std::string good = testsupport::stlBinary(testPart(2, 3, 1.0, 0.0));
  testsupport::StlBinaryOptions lying;
  lying.declaredCount = 1000;
  const std::vector<std::string> meshes = {
      dir.file("missing.stl"),
      dir.write("empty.stl", ""),
      dir.write("truncated.stl", good.substr(0, good.size() - 20)),
      dir.write("lying.stl", testsupport::stlBinary(testPart(2, 3, 1.0, 0.0), lying)),
      dir.write("nan.stl", testsupport::stlAscii({tri(0, 0, 0, 1, 0, NAN, 0, 1, 0)})),
      dir.write("inf.stl", testsupport::stlAscii({tri(0, 0, 0, 1, 0, 1, 0, 1e308 * 10, 0)})),
      dir.write("text.stl", "solid x\n facet normal 0 0 1\n outer loop\n vertex 1 2\n"),
      dir.write("nofacets.stl", "solid x\nendsolid x\n"),
      dir.write("deep.stl", testsupport::stlAscii({tri(0, 0, -9500, 1, 0, -9500, 0, 1, -9500)})),
      dir.path(),
      "/dev/zero",
  };
  for (const std::string& m : meshes) {
    ProgramRun r = dropgrid(dir, {m, "ball", "1", "0", "0", "0", "1", "1", "0.5"});
    EXPECT_EQ(r.exitCode, 2) << m;
    EXPECT_EQ(r.out, "") << m;
    EXPECT_EQ(lineCount(r.err), 1) << m << ": " << r.err;
  }
}

// Nodes far from the origin print every digit of their coordinates: each
// line whole, the values read back as given.
TEST(DropGrid, FarNodesPrintWholeLines) {
  TempDir dir;
  const std::string mesh = dir.write("part.stl", testsupport::stlAscii(testPart(1, 4, 1.0, 0.0)));
  for (const char* at : {"1e300", "-1.5e300", "-7e40"}) {
    ProgramRun r = dropgrid(dir, {mesh, "ball", "1", "0", at, at, at, at, "1"});
    EXPECT_EQ(r.exitCode, 0) << at << ": " << r.err;
    EXPECT_EQ(lineCount(r.out), 1) << at;
    const std::vector<Node> nodes = parseNodes(r.out);
    ASSERT_EQ(nodes.size(), 1u) << at << ": " << r.out.substr(0, 80);
    const double v = std::strtod(at, nullptr);
    EXPECT_NEAR(nodes[0].x, v, 1e-15 * std::fabs(v)) << at;
    EXPECT_NEAR(nodes[0].y, v, 1e-15 * std::fabs(v)) << at;
    EXPECT_EQ(nodes[0].z, -10000.0) << at;
  }
}

TEST(DropGrid, RowsComeInOrderAndTheSameOnEveryThreadCount) {
  TempDir dir;
  const std::string mesh = dir.write("part.stl", testsupport::stlAscii(testPart(3, 12, 1.0, 0.0)));
  // 0.3 steps over [-2, 13.1] x [-0.5, 12.7]: the top end is a node (13.2 /
  // 0.3 = 44), the right one is not (15.1 / 0.3 = 50.3); nodes beyond the
  // part touch nothing.
  const std::vector<std::string> grid = {"-2", "-0.5", "13.1", "12.7", "0.3"};
  std::string first;
  for (const char* threads : {"1", "2", "16"}) {
    std::vector<std::string> args = {mesh, "torus", "1.5", "0.4"};
    args.insert(args.end(), grid.begin(), grid.end());
    args.push_back("--threads");
    args.push_back(threads);
    ProgramRun r = dropgrid(dir, args);
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.err.find("points/s"), std::string::npos) << r.err;
    if (first.empty()) first = r.out;
    EXPECT_EQ(r.out, first) << threads << " threads";
  }
  std::vector<Node> nodes = parseNodes(first);
  ASSERT_EQ(nodes.size(), size_t(51 * 45));
  for (size_t k = 0; k < nodes.size(); ++k) {
    const int i = int(k % 51), j = int(k / 51);
    EXPECT_NEAR(nodes[k].x, -2.0 + 0.3 * i, 1e-6) << k;
    EXPECT_NEAR(nodes[k].y, -0.5 + 0.3 * j, 1e-6) << k;
  }
  EXPECT_EQ(nodes.front().z, -10000.0);  // (-2, -0.5): farther than 1.5 from the part
  EXPECT_GT(nodes.back().z, 0.0);        // (13, 12.7): over the part's corner
}

struct HeightCase {
  const char* type;
  griddrop::Cutter cutter;
  double R, r;
  double tolerance;
  double stride;  // grid step factor: the torus reference is a slow search
};

// The kernels leave out contacts within 1e-7 of the tool's rim, so a node
// whose brute-force contact lies on the rim may rest lower: down to the
// brute-force drop of a tool smaller by `rim`, never lower, never higher than
// the full tool's. Every other node matches the full tool within the tolerance.
// The nodes of a grid from (x0, y0) in steps of `step`, `columns` to a row, at
// the positions the program computes (x0 + i step); the printed ones must
// agree to their ten decimals.
struct Grid {
  double x0, y0, step;
  int64_t columns;
};

void expectHeights(const std::vector<griddrop::Tri>& tris, const HeightCase& c, const Grid& g,
                   const std::vector<Node>& printed, const std::string& label) {
  std::vector<Node> nodes = printed;
  for (size_t k = 0; k < nodes.size(); ++k) {
    const double x = g.x0 + double(int64_t(k) % g.columns) * g.step, y = g.y0 + double(int64_t(k) / g.columns) * g.step;
    ASSERT_NEAR(nodes[k].x, x, 1e-9 * std::max(1.0, std::fabs(x))) << label << " node " << k;
    ASSERT_NEAR(nodes[k].y, y, 1e-9 * std::max(1.0, std::fabs(y))) << label << " node " << k;
    nodes[k].x = x;
    nodes[k].y = y;
  }
  const double offset = c.cutter == griddrop::Cutter::Ball ? c.R : c.cutter == griddrop::Cutter::Torus ? c.r : 0.0;
  const double rim = 2e-7;
  int touched = 0, onRim = 0;
  for (const Node& n : nodes) {
    double h;
    if (!griddrop::meshDrop(tris, c.cutter, c.R, c.r, n.x, n.y, &h)) {
      EXPECT_EQ(n.z, -10000.0) << label << " at " << n.x << " " << n.y;
      continue;
    }
    ++touched;
    const double tol = c.tolerance * std::max(1.0, std::fabs(h));
    const double z = n.z + offset;  // the reference point's height
    if (std::fabs(z - h) <= tol) continue;
    ++onRim;
    double low = -1e300;
    const bool smaller = griddrop::meshDrop(tris, c.cutter, c.R - rim, std::min(c.r, c.R - rim), n.x, n.y, &low);
    if (smaller) {
      EXPECT_GE(z, low - tol) << label << " " << c.type << " at " << n.x << " " << n.y;
    }
    EXPECT_LE(z, h + tol) << label << " " << c.type << " at " << n.x << " " << n.y << " z - h " << z - h;
  }
  EXPECT_GT(touched, 0) << label;
  EXPECT_LE(onRim, touched / 10 + 1) << label << " " << c.type;
}

const HeightCase kHeightCases[] = {
    {"ball", griddrop::Cutter::Ball, 0.7, 0.0, 1e-9, 1.0},
    {"flat", griddrop::Cutter::Flat, 0.6, 0.0, 1e-9, 1.0},
    {"torus", griddrop::Cutter::Torus, 0.8, 0.25, 1e-6, 2.0},
};

// Generated parts of unit size, small, huge and far from the origin with one
// tool of the table.
void heightsMatch(const HeightCase& c) {
  TempDir dir;
  struct Part {
    uint64_t seed;
    double scale, shift, step;
  };
  const Part parts[] = {{4, 1.0, 0.0, 0.53}, {5, 0.05, 0.0, 0.57 * 0.05}, {6, 1e3, 0.0, 570.0}, {7, 1.0, 1e5, 0.57}};
  for (const Part& p : parts) {
    std::vector<RefTriangle> part = testPart(p.seed, 8, p.scale, p.shift);
    const std::string mesh = dir.write("part.stl", testsupport::stlAscii(part));
    std::vector<griddrop::Tri> tris = refTris(part);
    const double lo = p.shift - 0.5 * p.scale, hi = p.shift + 8.5 * p.scale;
    const double step = p.step * c.stride;
    ProgramRun r = dropgrid(dir, {mesh, c.type, num(c.R * p.scale), num(c.r * p.scale), num(lo), num(lo), num(hi),
                                  num(hi), num(step)});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    HeightCase scaled = c;
    scaled.R *= p.scale;
    scaled.r *= p.scale;
    const Grid g{lo, lo, step, int64_t(std::floor((hi - lo) / step + 1e-6)) + 1};
    expectHeights(tris, scaled, g, parseNodes(r.out), "seed " + std::to_string(p.seed));
  }
}

TEST(DropGrid, BallHeightsEqualABruteForceDropOverEveryTriangle) { heightsMatch(kHeightCases[0]); }
TEST(DropGrid, FlatHeightsEqualABruteForceDropOverEveryTriangle) { heightsMatch(kHeightCases[1]); }
TEST(DropGrid, TorusHeightsEqualABruteForceDropOverEveryTriangle) { heightsMatch(kHeightCases[2]); }

// Every real mesh on a coarse grid with one tool of the table.
void realMeshesMatch(const HeightCase& c) {
  const std::string folder = testsupport::sharedDataDir() + "/stl";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no shared meshes in " << folder;
  TempDir dir;
  int meshes = 0;
  for (const char* name : {"demo.stl", "sphere.stl", "cone_on_side.stl", "wheel_in_box.stl", "pycam-textbox.stl",
                           "ktoolcav.stl"}) {
    const std::string path = folder + "/" + name;
    std::vector<griddrop::Tri> tris;
    ASSERT_TRUE(griddrop::readStl(path, &tris)) << path;
    griddrop::snapHeights(&tris);
    ++meshes;
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (const griddrop::Tri& t : tris)
      for (const griddrop::P& q : t.p) {
        lo[0] = std::min(lo[0], q.x), hi[0] = std::max(hi[0], q.x);
        lo[1] = std::min(lo[1], q.y), hi[1] = std::max(hi[1], q.y);
      }
    const double size = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    const double step = size / 9.0 * c.stride;
    const int64_t columns = int64_t(std::floor((hi[0] - lo[0]) / step + 1e-6)) + 1;
    const int64_t nodes = columns * (int64_t(std::floor((hi[1] - lo[1]) / step + 1e-6)) + 1);
    HeightCase scaled = c;
    scaled.R = c.R * size / 30.0;
    scaled.r = c.r * size / 30.0;
    ProgramRun r = dropgrid(dir, {path, c.type, num(scaled.R), num(scaled.r), num(lo[0]), num(lo[1]), num(hi[0]),
                                  num(hi[1]), num(step)});
    ASSERT_EQ(r.exitCode, 0) << name << ": " << r.err;
    std::vector<Node> grid = parseNodes(r.out);
    EXPECT_EQ(int64_t(grid.size()), nodes) << name;
    expectHeights(tris, scaled, Grid{lo[0], lo[1], step, columns}, grid, name);
  }
  EXPECT_EQ(meshes, 6);
}

TEST(DropGrid, RealMeshesMatchABruteForceBallDrop) { realMeshesMatch(kHeightCases[0]); }
TEST(DropGrid, RealMeshesMatchABruteForceFlatDrop) { realMeshesMatch(kHeightCases[1]); }
TEST(DropGrid, RealMeshesMatchABruteForceTorusDrop) { realMeshesMatch(kHeightCases[2]); }

}  // namespace

// The real meshes against a second, independent brute force (its own STL
// reader and a concave-maximum search over every triangle) on grids that fall
// between the nodes of the test above.
TEST(DropGrid, RealMeshesMatchTheTipBruteForce) {
  const std::string folder = testsupport::sharedDataDir() + "/stl";
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no shared meshes in " << folder;
  TempDir dir;
  struct Tool {
    const char* type;
    double R, r;  // times the mesh size / 30; r as the reference takes it
    double tolerance;
  };
  const Tool tools[] = {{"ball", 1.1, 1.1, 1e-9}, {"flat", 0.8, 0.0, 1e-9}, {"torus", 1.3, 0.35, 1e-6}};
  int compared = 0, mesh = 0;
  for (const char* name : {"demo.stl", "sphere.stl", "cone_on_side.stl", "wheel_in_box.stl", "pycam-textbox.stl",
                           "ktoolcav.stl"}) {
    const std::string path = folder + "/" + name;
    const Tool& t = tools[mesh++ % 3];  // each tool on two meshes
    std::vector<tipdrop::Tri3> tris;
    ASSERT_TRUE(tipdrop::readStlFile(path, &tris)) << path;
    tipdrop::snapCornerHeights(&tris);
    std::sort(tris.begin(), tris.end(), [](const tipdrop::Tri3& a, const tipdrop::Tri3& b) {
      return std::max({a.p[0].z, a.p[1].z, a.p[2].z}) > std::max({b.p[0].z, b.p[1].z, b.p[2].z});
    });
    double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
    for (const tipdrop::Tri3& t : tris)
      for (const tipdrop::Pt& q : t.p) {
        lo[0] = std::min(lo[0], q.x), hi[0] = std::max(hi[0], q.x);
        lo[1] = std::min(lo[1], q.y), hi[1] = std::max(hi[1], q.y);
      }
    const double size = std::max(hi[0] - lo[0], hi[1] - lo[1]);
    const double step = size / 13.0, x0 = lo[0] + step / 3.0, y0 = lo[1] + step / 7.0;
    const int64_t columns = int64_t(std::floor((hi[0] - x0) / step + 1e-6)) + 1;
    {
      const double R = t.R * size / 30.0, r = t.r * size / 30.0;
      const std::string corner = std::string(t.type) == "torus" ? num(r) : "0";
      ProgramRun run = dropgrid(dir, {path, t.type, num(R), corner, num(x0), num(y0), num(hi[0]), num(hi[1]), num(step),
                                      "--threads", "3"});
      ASSERT_EQ(run.exitCode, 0) << name << ": " << run.err;
      const std::vector<Node> nodes = parseNodes(run.out);
      ASSERT_GT(nodes.size(), 50u) << name;
      for (size_t k = 0; k < nodes.size(); ++k) {
        const double x = x0 + double(int64_t(k) % columns) * step, y = y0 + double(int64_t(k) / columns) * step;
        ASSERT_NEAR(nodes[k].x, x, 1e-9 * std::max(1.0, std::fabs(x))) << name << " node " << k;
        const tipdrop::Bracket b = tipdrop::meshTipBracket({R, r}, x, y, tris, 2e-7);
        const std::string where = std::string(name) + " " + t.type + " at " + num(x) + " " + num(y);
        if (!b.foundHigh) {
          EXPECT_EQ(nodes[k].z, -10000.0) << where;
          continue;
        }
        const double tol = t.tolerance * std::max(1.0, std::fabs(b.high));
        if (!b.foundLow) {
          EXPECT_TRUE(nodes[k].z == -10000.0 || nodes[k].z <= b.high + tol) << where;
          continue;
        }
        ++compared;
        EXPECT_LE(nodes[k].z, b.high + tol) << where << " above by " << nodes[k].z - b.high;
        EXPECT_GE(nodes[k].z, b.low - tol) << where << " below by " << b.low - nodes[k].z;
      }
    }
  }
  EXPECT_GT(compared, 400);
}
