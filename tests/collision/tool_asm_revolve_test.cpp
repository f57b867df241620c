// Revolved meshes checked against the independent reference of
// support/revolve_reference on random profiles from near-degenerate families
// (axis segments, zero-length and flat segments, radii near the tolerance,
// huge and tiny radii, hostile tolerances), and the obstacle and contour
// files that are no regular files.
#include "collision/tool_asm.h"

#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "geometry/rot_profile.h"
#include "geometry/trilist.h"
#include "support/alloc_steps.h"
#include "support/facet_files.h"
#include "support/revolve_reference.h"
#include "support/temp_dir.h"
#include "collision/tool_holder_dims.h"
#include "support/tool_dims_fixture.h"
#include "surface/surf_model.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Seg = std::array<double, 4>;  // r0, z0, r1, z1
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A profile holding exactly these segments (none skipped), its box over
// every end point.
RotProfile* rawProfile(const std::vector<Seg>& segs, const std::vector<int16_t>& codes) {
  RotProfile* p = profCreate(int(segs.size()));
  for (size_t i = 0; i < segs.size(); ++i) {
    const Seg& s = segs[i];
    p->segments[i] = {s[0], s[1], s[2], s[3]};
    p->codes[i] = codes[i];
    p->minR = std::min({p->minR, s[0], s[2]});
    p->maxR = std::max({p->maxR, s[0], s[2]});
    p->minZ = std::min({p->minZ, s[1], s[3]});
    p->maxZ = std::max({p->maxZ, s[1], s[3]});
  }
  p->count = int32_t(segs.size());
  return p;
}

std::vector<testsupport::RevolveTri> trianglesOf(const TriListF* m) {
  std::vector<testsupport::RevolveTri> out(size_t(m->count));
  for (int32_t i = 0; i < m->count; ++i)
    for (int c = 0; c < 3; ++c) {
      out[size_t(i)][size_t(3 * c)] = m->data[i].p[c].x;
      out[size_t(i)][size_t(3 * c + 1)] = m->data[i].p[c].y;
      out[size_t(i)][size_t(3 * c + 2)] = m->data[i].p[c].z;
    }
  return out;
}

// The tolerance a segment is meshed within: below 1e-5 (also 0, negative
// and NaN) it is 1e-5.
double effective(double t) { return t >= 1e-5 ? t : 1e-5; }

// Lowest height and largest radius of a mesh's corners.
void box(const TriListF* mesh, double* loZ, double* maxR) {
  *loZ = 1e300;
  *maxR = 0;
  for (int32_t i = 0; i < mesh->count; ++i)
    for (const Vec3F& v : mesh->data[i].p) {
      *loZ = std::min(*loZ, double(v.z));
      *maxR = std::max(*maxR, std::hypot(double(v.x), double(v.y)));
    }
}

class ToolAsmRevolveTest : public ::testing::Test {
 protected:
  void SetUp() override { toolAsmResetRun(); }
  void TearDown() override { toolAsmResetRun(); }
};

// Random profiles: each segment's band has the fewest sectors whose sagitta
// stays within its tolerance (at most 65,536), every corner sits on its end's
// circle at its sector's angle, and every triangle stays within the tolerance
// of the true surface of revolution.
TEST_F(ToolAsmRevolveTest, RandomProfilesMatchTheIndependentReference) {
  std::mt19937_64 rng(36);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const double tolerances[] = {0.0, -1.0, kNaN, 1e-300, 1e-6, 1e-5, 1e-3, 0.01, 0.3, 5.0, 1e3, kInf};
  auto radius = [&]() -> double {
    switch (int(u(rng) * 14)) {
      case 0: return 0.0;
      case 1: return 1e-9 * u(rng);
      case 2: return 1e-5 * (0.5 + u(rng));  // near the tolerance floor
      case 3: return 1e3 + 1e4 * u(rng);     // huge: many sectors
      default: return 0.1 + 60 * u(rng);
    }
  };
  int cases = 0, capped = 0, chordChecked = 0, fewSectors = 0;
  for (int iter = 0; iter < 80; ++iter) {
    const double tol = tolerances[size_t(iter) % std::size(tolerances)];
    const double code3 = tolerances[size_t(iter / 7) % std::size(tolerances)];
    toolAsmSetExtraPart(0, 0.0, code3);
    const int count = 1 + int(u(rng) * 5);
    std::vector<Seg> segs;
    std::vector<int16_t> codes;
    const double sign = u(rng) < 0.1 ? -1.0 : 1.0;  // a profile of negative radii revolves to |r|
    double r = radius(), z = 100 * (u(rng) - 0.5);
    for (int i = 0; i < count; ++i) {
      double r1 = r, z1 = z;
      switch (int(u(rng) * 6)) {
        case 0: break;                                          // zero length
        case 1: r1 = r * (1 + 1e-12); z1 = z + 1e-9; break;     // almost a point, almost flat
        case 2: r1 = radius(); break;                           // flat ring
        case 3: z1 = z + 10 * u(rng); break;                    // a cylinder
        case 4: r1 = 0.0; r = 0.0; z1 = z + u(rng); break;      // on the axis
        default: r1 = radius(); z1 = z + 20 * (u(rng) - 0.3); break;  // a cone, up or down
      }
      segs.push_back({sign * r, z, sign * r1, z1});
      codes.push_back(u(rng) < 0.3 ? int16_t(kProfTool) : int16_t(kProfHolder));
      r = r1;
      z = z1;
    }
    RotProfile* p = rawProfile(segs, codes);
    TriListF* m = toolAsmMeshProfile(p, tol);
    ASSERT_NE(m, nullptr) << iter;
    double zlo = 1e300, zhi = -1e300;
    for (const Seg& s : segs) {
      zlo = std::min({zlo, s[1], s[3]});
      zhi = std::max({zhi, s[1], s[3]});
    }
    if (zlo + 1e-5 > zhi) {
      EXPECT_EQ(m->count, 0) << iter << ": no height, no mesh";
    } else {
      const std::vector<testsupport::RevolveTri> tris = trianglesOf(m);
      size_t first = 0;
      for (size_t i = 0; i < segs.size(); ++i) {
        const Seg& s = segs[i];
        SCOPED_TRACE(::testing::Message() << "profile " << iter << " segment " << i << ": " << s[0] << " " << s[1]
                                          << " " << s[2] << " " << s[3] << " tol " << tol << " code3 " << code3);
        const double t = effective(codes[i] == kProfTool ? code3 : tol);
        const double rmax = std::max(std::fabs(s[0]), std::fabs(s[2]));
        const int64_t n = toolAsmSectors(rmax, t);
        if (n == 65536) {
          ++capped;
          EXPECT_GT(testsupport::revolveSagitta(rmax, 65536), t) << "capped only when more are needed";
        } else {
          EXPECT_TRUE(testsupport::revolveSectorsFewest(rmax, t, n)) << n << " sectors, radius " << rmax << " tol " << t;
        }
        const double scale = std::max({1.0, rmax, std::fabs(s[1]), std::fabs(s[3])});
        const bool chords = n <= 512;
        chordChecked += chords;
        fewSectors += n <= 3;
        EXPECT_EQ(testsupport::revolveCheckBand(tris, first, n, s[0], s[1], s[2], s[3], 4e-7 * scale,
                                                chords ? t + 4e-7 * scale : -1.0),
                  "");
        first += size_t(2 * n);
        ++cases;
      }
      EXPECT_EQ(first, tris.size()) << iter;
    }
    triListFFree(m);
    profFree(p);
  }
  EXPECT_GT(cases, 200);
  EXPECT_GT(capped, 0);
  EXPECT_GT(fewSectors, 20);
  EXPECT_GT(chordChecked, 130);
}

// Hand values of the chord rule, against the reference too: the radius whose
// sagitta at n sectors is exactly the tolerance takes n + 1 sectors at most.
TEST_F(ToolAsmRevolveTest, SectorCountsAtTheirBounds) {
  struct Case {
    double r, t;
    int64_t want;
  };
  const Case cases[] = {
      {10, 0.01, 71},            // pi / acos(0.999) = 70.24
      {0, 0.01, 2},              // on the axis
      {1e-5, 1e-5, 3},           // pi / acos(0) = 2 exactly: one more than the two that suffice
      {4e-5, 1e-5, 5},           // pi / acos(3/4) = 4.35
      {5, 20, 2},                // a tolerance beyond the radius
      {1e6, 0.0, 65536},         // capped
      {kInf, 0.01, 65536},       // no finite count
      {1, kNaN, 0},              // NaN tolerance: the floor
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "r " << c.r << " t " << c.t);
    const int64_t n = toolAsmSectors(c.r, c.t);
    if (c.want) {
      EXPECT_EQ(n, c.want);
    } else {
      EXPECT_TRUE(testsupport::revolveSectorsFewest(c.r, 1e-5, n));
    }
  }
}

// Obstacle and contour files named but not regular files (a FIFO, a
// directory) or empty: the set-up fails with 5200 and the name, and never
// waits for a writer.
// A cube part (kind 4, gridded) with a ball of radius 5, and dimensions
// whose holder is (0,50) (15,50) (20,70) (20,100) and head (0,100) (40,100)
// (60,150) (60,200).
class ToolAsmSetupProbe : public ToolAsmRevolveTest {
 protected:
  void SetUp() override {
    ToolAsmRevolveTest::SetUp();
    msgSetOutputContext(&tap.context);
    surfModelInit(&part, kSurfKindElements);
    part.tool = &tool;
    const std::string cube = dir.write("cube.stl", testsupport::stlAscii(testsupport::refCube()));
    ASSERT_EQ(surfModelLoad(&part, cube.c_str()), 0);
    ASSERT_EQ(surfModelBuildGrids(&part), 1);
    d = testsupport::ballToolDims();
    d.coneAngle = 0;
  }
  void TearDown() override {
    ToolAsmRevolveTest::TearDown();
    msgSetOutputContext(nullptr);
    surfModelFreeGeometry(&part);
  }
  testsupport::TempDir dir;
  fwtest::RecordTap tap{{0}};
  ToolShape tool{kToolBall, 5, 5, 0, 0, 10, 0, 0, 0};
  SurfaceModel part{};
  ToolHolderDims d{};
};

TEST_F(ToolAsmSetupProbe, NamedFilesThatAreNoRegularFilesFailTheSetup) {
  const std::string fifo = dir.file("pipe.stl");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir.file("folder.stl");
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  const std::string empty = dir.write("empty.stl", "");
  const std::string emptyKbx = dir.write("empty.kbx", "");
  struct Case {
    const char* what;
    std::string holderMesh, headMesh, holderKbx;
  };
  const Case cases[] = {
      {"a FIFO as holder mesh", fifo, "", ""},   {"a folder as head mesh", "", folder, ""},
      {"an empty holder mesh", empty, "", ""},   {"a FIFO as contour file", "", "", fifo},
      {"a folder as contour file", "", "", folder},
      {"an empty contour file", "", "", emptyKbx},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    tap.take();
    EXPECT_EQ(toolAsmSetupHolder(&part, &d, 0.0, c.holderMesh.c_str(), c.headMesh.c_str(), c.holderKbx.c_str(), "", 2,
                                 1),
              -1);
    const std::string name = !c.holderMesh.empty() ? c.holderMesh : !c.headMesh.empty() ? c.headMesh : c.holderKbx;
    bool found = false;
    for (const std::string& l : tap.take()) found = found || l.find("5200," + name) != std::string::npos;
    EXPECT_TRUE(found) << "5200 with the name";
    toolAsmFree();
    toolAsmFree();  // twice: safe
  }
}

// The stock allowance x of the holder set-up: the holder is offset by x,
// then by its clearance, then raised by x; the head offset by x and its
// clearance, then raised by x. Clearances 2 and 1 give 2 + 1.2 * 1 = 3.2 and
// 1 + 1.2 * 0.5 = 1.6: the lowest points stay at 50 - 3.2 and 100 - 1.6, the
// largest radii grow by x.
TEST_F(ToolAsmSetupProbe, HolderSetupOffsetsAndRaisesByTheAllowance) {
  for (double x : {0.0, 0.5, 1.5, -0.5}) {
    SCOPED_TRACE(x);
    ASSERT_EQ(toolAsmSetupHolder(&part, &d, x, "", "", "", "", 2, 1), 1);
    const ToolAsmModel* m = toolAsmModel();
    ASSERT_NE(m->partMesh[kAsmHolder], nullptr);
    ASSERT_NE(m->partMesh[kAsmHead], nullptr);
    double loZ, maxR;
    box(m->partMesh[kAsmHolder], &loZ, &maxR);
    EXPECT_NEAR(loZ, 50 - 3.2, 1e-4);
    EXPECT_NEAR(maxR, 20 + x + 3.2, 1e-4);
    box(m->partMesh[kAsmHead], &loZ, &maxR);
    EXPECT_NEAR(loZ, 100 - 1.6, 1e-4);
    EXPECT_NEAR(maxR, 60 + x + 1.6, 1e-4);
    toolAsmFree();
  }
}

// Every allocation of an obstacle mesh from a file (the reader, the grid,
// the seen-flags, the mesh) refused in turn: null or the file's twelve
// triangles, each once; nothing leaks (the sanitizer builds show it).
TEST_F(ToolAsmSetupProbe, ObstacleFilesUnderRefusedAllocations) {
  const std::vector<testsupport::RefTriangle> cube = testsupport::refCube();
  const std::string file = dir.write("obstacle.stl", testsupport::stlBinary(cube));
  TriListF* mesh = nullptr;
  const testsupport::AllocationSteps steps = testsupport::stepAllocationFailures(
      [&] {
        mesh = toolAsmMeshFromFile(file.c_str(), 0.0, 2.0);
        return mesh != nullptr;
      },
      [&](bool ok, bool refused, long) {
        if (!refused) {
          EXPECT_TRUE(ok);
        }
        if (ok) {
          EXPECT_EQ(mesh->count, int32_t(cube.size()));
          std::vector<std::array<float, 9>> got, want;
          for (int32_t i = 0; i < mesh->count; ++i) {
            std::array<float, 9> k{};
            for (int c = 0; c < 3; ++c) {
              // Each triangle from its least corner, keeping its turning sense.
              int first = 0;
              for (int e = 1; e < 3; ++e) {
                const Vec3F& a = mesh->data[i].p[e];
                const Vec3F& b = mesh->data[i].p[first];
                if (std::tie(a.x, a.y, a.z) < std::tie(b.x, b.y, b.z)) first = e;
              }
              const Vec3F& v = mesh->data[i].p[(first + c) % 3];
              k[size_t(3 * c)] = v.x;
              k[size_t(3 * c + 1)] = v.y;
              k[size_t(3 * c + 2)] = v.z;
            }
            got.push_back(k);
          }
          for (const testsupport::RefTriangle& t : cube) {
            std::array<float, 9> k{};
            int first = 0;
            for (int e = 1; e < 3; ++e)
              if (std::tie(t.p[e][0], t.p[e][1], t.p[e][2]) < std::tie(t.p[first][0], t.p[first][1], t.p[first][2]))
                first = e;
            for (int c = 0; c < 3; ++c)
              for (int j = 0; j < 3; ++j) k[size_t(3 * c + j)] = float(t.p[(first + c) % 3][j]);
            want.push_back(k);
          }
          std::sort(got.begin(), got.end());
          std::sort(want.begin(), want.end());
          EXPECT_EQ(got, want);
        }
        triListFFree(mesh);
        mesh = nullptr;
      },
      2000);
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 3);
}

// The full set-up with an allowance x stacks the parts on the extension
// offset by x: extension (0,50) (12,50) (12,80) (0,80) whose top rises to 80 +
// x, the holder (from 80 + x, 40 high) and the head (on the holder's top, 60
// high) each offset by x and their clearance, then raised by x. Clearances
// 1, 2, 0.5, 4 (shank, extension, holder, head) give the offsets 2 + 1.2 * 1 = 3.2 (extension), 0.5 + 1.2 *
// 0.25 = 0.8 (holder), 4 + 1.2 * 2 = 6.4 (head).
TEST_F(ToolAsmSetupProbe, FullSetupStacksThePartsOnTheAllowance) {
  const std::string contours = std::string(KB_TEST_DATA_DIR) + "/collision/assembly_contours.kbx";
  d.shaftDiameter = 12;
  for (double x : {0.0, 1.0, 0.25}) {
    SCOPED_TRACE(x);
    ToolAsmSetupRec rec{contours.c_str(), 1, "", "", "", "", 4, 0.5, 2, 1};
    ASSERT_EQ(toolAsmSetupFull(&part, &d, x, &rec), 1);
    const ToolAsmModel* m = toolAsmModel();
    struct Want {
      int part;
      double loZ, maxR;
    };
    const Want want[] = {
        {kAsmExtension, 50 - 3.2, 12 + x + 3.2},
        {kAsmHolder, 80 + x - 0.8, -1},  // its widest corner is sloped: the offset rounds it
        {kAsmHead, 120 + x - 6.4, 50 + x + 6.4},
    };
    for (const Want& w : want) {
      SCOPED_TRACE(w.part);
      ASSERT_NE(m->partMesh[w.part], nullptr);
      double loZ, maxR;
      box(m->partMesh[w.part], &loZ, &maxR);
      EXPECT_NEAR(loZ, w.loZ, 1e-4);
      if (w.maxR > 0) {
        EXPECT_NEAR(maxR, w.maxR, 1e-4);
      }
    }
    toolAsmFree();
  }
}

}  // namespace
