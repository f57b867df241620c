#include "collision/tool_asm.h"

#include "collision/colldet.h"
#include "collision/tool_holder_dims.h"
#include "support/tool_dims_fixture.h"
#include "flank/path_settings.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "geometry/growlist.h"
#include "geometry/rot_profile.h"
#include "geometry/trilist.h"
#include "support/alloc_steps.h"
#include "support/facet_files.h"
#include "support/temp_dir.h"
#include "surface/surf_model.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace {

using Lines = std::vector<std::string>;
using Seg = std::array<double, 4>;  // r0, z0, r1, z1
using testsupport::RefTriangle;

const std::string kData = std::string(KB_TEST_DATA_DIR) + "/collision/";
constexpr double kPiRef = 3.14159265358979323846;

std::string message(const std::string& text) { return "0: 101 message name=\"error\" text=\"" + text + "\""; }

// Sectors of a revolved segment of radius r by the chord rule: the fewest
// n >= 2 whose chords keep their sagitta r (1 - cos(pi / n)) = 2 r sin^2(pi /
// 2n) within t, at most 65,536; tolerances below 1e-5 count as 1e-5.
int64_t refSectors(double r, double t) {
  t = std::max(t, 1e-5);
  r = std::fabs(r);
  int64_t n = 2;
  while (n < 65536) {
    const double s = std::sin(kPiRef / (2.0 * double(n)));
    if (2.0 * r * s * s <= t) break;
    ++n;
  }
  return n;
}

RotProfile* profileOf(const std::vector<Seg>& segs, int16_t code = kProfHolder) {
  RotProfile* p = profCreate(int(segs.size()));
  for (const Seg& s : segs) profAppendSegment(p, {s[0], s[1], s[2], s[3]}, code);
  return p;
}

// Triangles the chord rule gives the profile: 2 n per segment, the code-3
// segments at their own tolerance.
int64_t refTriangles(const RotProfile* p, double tol, double code3Tol) {
  int64_t n = 0;
  for (int i = 0; i < p->count; ++i) {
    const Segment2& s = p->segments[i];
    n += 2 * refSectors(std::max(std::fabs(s.x1), std::fabs(s.x2)), p->codes[i] == kProfTool ? code3Tol : tol);
  }
  return n;
}

// The same for a hand profile offset by d (outward).
int64_t refOffsetTriangles(const std::vector<Seg>& segs, double d, double tol, double code3Tol = 0.01,
                           int16_t code = kProfHolder) {
  RotProfile* p = profileOf(segs, code);
  EXPECT_EQ(profOffset(p, d), 1);
  const int64_t n = refTriangles(p, tol, code3Tol);
  profFree(p);
  return n;
}

struct Box {
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  double maxR = 0.0;
};
Box boxOf(const TriListF* m) {
  Box b;
  for (int32_t i = 0; i < m->count; ++i)
    for (const Vec3F& v : m->data[i].p) {
      const double c[3] = {v.x, v.y, v.z};
      for (int k = 0; k < 3; ++k) {
        b.lo[k] = std::min(b.lo[k], c[k]);
        b.hi[k] = std::max(b.hi[k], c[k]);
      }
      b.maxR = std::max(b.maxR, std::hypot(double(v.x), double(v.y)));
    }
  return b;
}

using TriKey = std::array<float, 9>;
TriKey keyOf(const Triangle3F& t) {
  return {t.p[0].x, t.p[0].y, t.p[0].z, t.p[1].x, t.p[1].y, t.p[1].z, t.p[2].x, t.p[2].y, t.p[2].z};
}
TriKey keyOf(const RefTriangle& t) {
  TriKey k;
  for (int i = 0; i < 9; ++i) k[size_t(i)] = float(t.p[i / 3][i % 3]);
  return k;
}
// The same triangle whichever corner comes first (the loaders may start a
// facet at another corner, keeping the turning sense).
TriKey cyclic(const TriKey& k) {
  TriKey best = k;
  for (int r = 1; r < 3; ++r) {
    TriKey t;
    for (int i = 0; i < 9; ++i) t[size_t(i)] = k[size_t((i + 3 * r) % 9)];
    best = std::min(best, t);
  }
  return best;
}
std::multiset<TriKey> keysOf(const TriListF* m, bool anyFirstCorner = false) {
  std::multiset<TriKey> out;
  for (int32_t i = 0; i < m->count; ++i) out.insert(anyFirstCorner ? cyclic(keyOf(m->data[i])) : keyOf(m->data[i]));
  return out;
}
bool degenerate(const TriKey& k) {
  auto same = [&](int a, int b) { return k[3 * a] == k[3 * b] && k[3 * a + 1] == k[3 * b + 1] && k[3 * a + 2] == k[3 * b + 2]; };
  return same(0, 1) || same(1, 2) || same(0, 2);
}

// Every test starts from the load values and frees what it built.
class ToolAsmTest : public ::testing::Test {
 protected:
  void SetUp() override {
    toolAsmResetRun();
    msgSetOutputContext(&tap.context);
    threadsWere = omp_get_max_threads();
    omp_set_num_threads(2);  // two slots unless a test asks for more
  }
  void TearDown() override {
    memTestFailAfter(-1);
    toolAsmResetRun();
    msgSetOutputContext(nullptr);
    omp_set_num_threads(threadsWere);
    if (partLoaded) surfModelFreeGeometry(&part);
  }

  // A kind-4 part model of the reference cube (12 facets) with a bucket grid
  // and the test's tool.
  SurfaceModel* cubePart() {
    surfModelInit(&part, kSurfKindElements);
    part.tool = &tool;
    const std::string file = dir.write("cube.stl", testsupport::stlAscii(testsupport::refCube()));
    EXPECT_EQ(surfModelLoad(&part, file.c_str()), 0);
    EXPECT_EQ(surfModelBuildGrids(&part), 1);
    partLoaded = true;
    return &part;
  }

  // Messages (channel 0, type 101) sent since the last call.
  Lines messages() {
    Lines out;
    for (const std::string& l : tap.take())
      if (l.rfind("0: 101 ", 0) == 0) out.push_back(l);
    return out;
  }

  static ToolHolderDims dims() { return testsupport::ballToolDims(); }
  // The outlines of dims() as the holder and head from dimensions are drawn.
  const std::vector<Seg> holderDims = {{0, 50, 15, 50}, {15, 50, 20, 70}, {20, 70, 20, 100}};
  const std::vector<Seg> headDims = {{0, 100, 40, 100}, {40, 100, 60, 150}, {60, 150, 60, 200}};

  const ToolAsmModel& M() const { return *toolAsmModel(); }
  // Which parts every slot models (all slots alike), as a bit set.
  int slotParts() const {
    const ToolAsmThreadTable* t = M().threads;
    if (!t) return -1;
    int bits = 0;
    for (int p = 0; p < kAsmPartCount; ++p)
      if (t->slots[0].objects[p]) bits |= 1 << p;
    for (int32_t s = 0; s < t->count; ++s) {
      int b = 0;
      for (int p = 0; p < kAsmPartCount; ++p)
        if (t->slots[s].objects[p]) {
          b |= 1 << p;
          EXPECT_EQ(t->slots[s].objects[p]->triangles, M().partMesh[p]) << "the slot's object is over the part mesh";
          for (int32_t o = 0; o < s; ++o) EXPECT_NE(t->slots[o].objects[p], t->slots[s].objects[p]);
        }
      EXPECT_EQ(b, bits) << s;
      EXPECT_NE(t->slots[s].pairs, nullptr);
      EXPECT_GE(t->slots[s].pairs->capacity, kToolAsmPairCapacity);
    }
    return bits;
  }
  int obstacles() const {
    int bits = 0;
    for (int i = 0; i < kObstCount; ++i) {
      EXPECT_EQ(M().obstacle[i] != nullptr, M().obstacleMesh[i] != nullptr && M().obstacleMesh[i]->count > 0) << i;
      if (M().obstacle[i]) bits |= 1 << i;
    }
    return bits;
  }

  fwtest::RecordTap tap{{0}};
  testsupport::TempDir dir;
  ToolShape tool{kToolBall, 5, 5, 0, 0, 10, 0, 0, 0};
  SurfaceModel part{};
  bool partLoaded = false;
  int threadsWere = 1;
};

// ---- revolving ---------------------------------------------------------------------

// Sector counts by the chord rule: the largest radius of each segment and its
// tolerance (the code-3 one for tool pieces), the floor of 1e-5 and the cap.
TEST_F(ToolAsmTest, RevolvedSegmentsTakeTheChordRuleSectors) {
  struct Case {
    const char* what;
    Seg seg;
    int16_t code;
    double tol;
    int64_t sectors;  // by hand; 0: by the chord rule
  };
  const Case cases[] = {
      {"radius 10 within 0.01: pi / acos(0.999) = 70.24", {10, 0, 10, 5}, kProfHolder, 0.01, 71},
      {"the larger end radius counts", {2, 0, 10, 5}, kProfHolder, 0.01, 71},
      {"on the axis: two sectors", {0, 0, 0, 5}, kProfHolder, 0.01, 2},
      {"a radius below the tolerance", {0.004, 0, 0.004, 1}, kProfHolder, 0.01, 2},
      {"tolerance 0 counts as 1e-5", {10, 0, 10, 5}, kProfHolder, 0.0, 0},
      {"a negative tolerance too", {3, 0, 3, 5}, kProfHead, -1.0, 0},
      {"a tool piece at the code-3 tolerance 0.5", {10, 0, 10, 5}, kProfTool, 0.001, 0},
      {"a huge radius within 1e-5: capped", {1e6, 0, 1e6, 1}, kProfHolder, 1e-5, 65536},
      {"coarse: radius 1 within 0.9", {1, 0, 1, 1}, kProfHolder, 0.9, 0},
  };
  toolAsmSetExtraPart(0, 0.0, 0.5);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RotProfile* p = profileOf({c.seg}, c.code);
    const double t = c.code == kProfTool ? 0.5 : c.tol;
    const int64_t n = c.sectors ? c.sectors : refSectors(std::max(c.seg[0], c.seg[2]), t);
    if (c.sectors && c.sectors < 65536) {
      EXPECT_EQ(refSectors(std::max(c.seg[0], c.seg[2]), t), c.sectors);
    }
    EXPECT_EQ(toolAsmSectors(std::max(c.seg[0], c.seg[2]), t), n);
    TriListF* m = toolAsmMeshProfile(p, c.tol);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 2 * n);
    triListFFree(m);
    profFree(p);
  }
}

// Every vertex lies on its end's circle at the sector's angle, the bands are
// (q_k, s_k, q_k+1), (q_k+1, s_k, s_k+1), and every chord stays within the
// tolerance of its circle.
TEST_F(ToolAsmTest, RevolvedVerticesLieOnTheirCircles) {
  const std::vector<Seg> segs = {{0, 0, 8, 0}, {8, 0, 8, 12.5}, {8, 12.5, 3, 20}, {3, 20, 0, 20}};
  for (double tol : {0.5, 0.01, 1e-4}) {
    SCOPED_TRACE(tol);
    RotProfile* p = profileOf(segs);
    TriListF* m = toolAsmMeshProfile(p, tol);
    ASSERT_NE(m, nullptr);
    int32_t k0 = 0;
    for (const Seg& s : segs) {
      const int64_t n = refSectors(std::max(s[0], s[2]), tol);
      ASSERT_LE(k0 + 2 * n, m->count);
      auto check = [&](const Vec3F& v, double r, double z, int64_t k) {
        EXPECT_NEAR(std::hypot(double(v.x), double(v.y)), r, 2e-6 * std::max(r, 1.0));
        EXPECT_EQ(double(v.z), double(float(z)));
        if (r > 0) {
          const double want = 2.0 * kPiRef * double(k % n) / double(n);
          const double got = std::atan2(double(v.y), double(v.x));
          EXPECT_NEAR(std::remainder(got - want, 2.0 * kPiRef), 0.0, 1e-5) << k;
        }
      };
      for (int64_t k = 0; k < n; ++k) {
        const Triangle3F& a = m->data[k0 + 2 * k];
        const Triangle3F& b = m->data[k0 + 2 * k + 1];
        check(a.p[0], s[0], s[1], k);
        check(a.p[1], s[2], s[3], k);
        check(a.p[2], s[0], s[1], k + 1);
        EXPECT_EQ(keyOf(b)[0], keyOf(a)[6]);  // q_k+1 again
        check(b.p[1], s[2], s[3], k);
        check(b.p[2], s[2], s[3], k + 1);
        // Sagitta of the chord q_k q_k+1 (and s_k s_k+1): its midpoint's
        // distance from the circle.
        for (auto [u, w, r] : {std::tuple{a.p[0], a.p[2], s[0]}, std::tuple{b.p[1], b.p[2], s[2]}}) {
          const double mr = std::hypot((double(u.x) + w.x) / 2.0, (double(u.y) + w.y) / 2.0);
          EXPECT_LE(r - mr, std::max(tol, 1e-5) + 1e-5 * r);
        }
      }
      k0 += int32_t(2 * n);
    }
    EXPECT_EQ(k0, m->count);
    triListFFree(m);
    profFree(p);
  }
}

// Profiles that give no triangles: none, no segments, no height.
TEST_F(ToolAsmTest, FlatOrEmptyProfilesGiveTheEmptyMesh) {
  RotProfile* none = profCreate(3);
  RotProfile* flat = profileOf({{0, 3, 5, 3}, {5, 3, 9, 3 + 5e-6}});
  for (const RotProfile* p : {static_cast<const RotProfile*>(nullptr), static_cast<const RotProfile*>(none),
                              static_cast<const RotProfile*>(flat)}) {
    TriListF* m = toolAsmMeshProfile(p, 0.01);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->count, 0);
    EXPECT_EQ(collDetCreate(m), nullptr) << "no object: the part is not tested";
    triListFFree(m);
  }
  profFree(none);
  profFree(flat);
}

// A profile that would revolve into more triangles than a mesh may hold is
// refused, before anything is allocated for it.
TEST_F(ToolAsmTest, HugeRevolvedMeshesAreRefused) {
  std::vector<Seg> segs;
  for (int i = 0; i < 200; ++i) segs.push_back({1e6, double(i), 1e6, double(i + 1)});
  RotProfile* p = profileOf(segs);
  EXPECT_EQ(toolAsmMeshProfile(p, 0.0), nullptr);  // 200 x 131,072 triangles
  profFree(p);
}

// ---- meshes of models and files -------------------------------------------------------

// Facets give (c0, c1, c2) and (c0, c2, c3), triangles their floats; a
// further model follows the model; without a grid in element order.
TEST_F(ToolAsmTest, ModelsAreMeshedElementByElement) {
  SurfaceModel m;
  surfModelInit(&m, kSurfKindElements);
  QuadFacet f[2];
  const Vec3 quad[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0.5}, {0, 1, 0.5}};
  const Vec3 tri[4] = {{2, 0, 0}, {3, 0, 0}, {2, 1, 1}, {2, 1, 1}};
  for (int k = 0; k < 4; ++k) {
    quadFacetSetCorner(&f[0], k, quad[k]);
    quadFacetSetCorner(&f[1], k, tri[k]);
  }
  m.elements = f;
  m.elementCount = 2;
  SurfaceSubModel sub{};
  sub.kind = kSurfKindTriangles;
  sub.triangles = triListCreate(2);
  triListAppend(sub.triangles, Triangle3{{{0.1, 0.2, 0.3}, {1.0 / 3.0, 0, 0}, {0, 0, 7}}});
  m.subModels = &sub;
  EXPECT_EQ(toolAsmModelElementCount(&m), 3);
  TriListF* mesh = toolAsmMeshFromModel(&m);
  ASSERT_NE(mesh, nullptr);
  const std::vector<TriKey> want = {
      {0, 0, 0, 1, 0, 0, 1, 1, 0.5f}, {0, 0, 0, 1, 1, 0.5f, 0, 1, 0.5f},
      {2, 0, 0, 3, 0, 0, 2, 1, 1},    {2, 0, 0, 2, 1, 1, 2, 1, 1},  // the repeated corner: degenerate
      {0.1f, 0.2f, 0.3f, float(1.0 / 3.0), 0, 0, 0, 0, 7},
  };
  ASSERT_EQ(mesh->count, int32_t(want.size()));
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(keyOf(mesh->data[i]), want[i]) << i;
  EXPECT_GE(mesh->capacity, 6) << "twice the elements for a facet model";
  triListFFree(mesh);
  triListFree(sub.triangles);
}

// With a grid every element that the grid lists is meshed once, whatever
// number of cells list it; models from STL, binary facet and kbx files.
TEST_F(ToolAsmTest, GriddedModelsAndFilesGiveEachElementOnce) {
  const std::vector<RefTriangle> cube = testsupport::refCube();
  std::multiset<TriKey> want;
  for (const RefTriangle& t : cube) want.insert(cyclic(keyOf(t)));
  SurfaceModel* p = cubePart();
  ASSERT_NE(p->grid, nullptr);
  TriListF* mesh = toolAsmMeshFromModel(p);
  ASSERT_NE(mesh, nullptr);
  std::multiset<TriKey> got;
  for (const TriKey& k : keysOf(mesh, true))
    if (!degenerate(k)) got.insert(k);
  EXPECT_EQ(mesh->count, 24);
  EXPECT_EQ(got, want) << "each facet once, its second triangle degenerate";
  triListFFree(mesh);

  const std::vector<std::pair<std::string, std::string>> files = {
      {"cube.stl", testsupport::stlAscii(cube)},
      {"cube_bin.stl", testsupport::stlBinary(cube)},
      {"cube.fct", testsupport::facetBinary(cube)},
  };
  for (const auto& [name, bytes] : files) {
    SCOPED_TRACE(name);
    const std::string path = dir.write(name, bytes);
    EXPECT_EQ(toolAsmFileExists(path.c_str()), 1);
    for (double capacitySwitch : {0.0, 1.0}) {
      TriListF* m = toolAsmMeshFromFile(path.c_str(), capacitySwitch, 2.5);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(keysOf(m, true), want);
      EXPECT_GE(m->capacity, capacitySwitch > 0 ? 24 : 12);
      triListFFree(m);
    }
  }
  // A kbx polyhedron of six four-cornered faces: two triangles each.
  const std::string kbx = std::string(KB_TEST_DATA_DIR) + "/surface/cube.kbx";
  TriListF* m = toolAsmMeshFromFile(kbx.c_str(), 0.0, 1.0);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->count, 12);
  const Box b = boxOf(m);
  EXPECT_EQ(b.lo[2], 0);
  EXPECT_EQ(b.hi[2], 6);
  triListFFree(m);
}

// Names that are no obstacle file: empty, missing, not a regular file,
// unreadable content.
TEST_F(ToolAsmTest, FilesThatDoNotLoadGiveNoMesh) {
  testsupport::Watchdog watchdog;
  std::vector<std::string> missing = testsupport::specialFiles(dir);
  missing.push_back(dir.file("none.stl"));
  for (const std::string& name : missing) {
    SCOPED_TRACE(name);
    EXPECT_EQ(toolAsmFileExists(name.c_str()), 0);
    EXPECT_EQ(toolAsmMeshFromFile(name.c_str(), 0.0, 1.0), nullptr);
  }
  EXPECT_EQ(toolAsmFileExists(""), 0);
  EXPECT_EQ(toolAsmFileExists(nullptr), 0);
  for (const std::string& bytes : {std::string(), std::string("solid x\nfacet normal 0 0 1\nouter loop\n"),
                                   std::string("\x01\x02 no facets here")}) {
    const std::string name = dir.write("bad.stl", bytes);
    EXPECT_EQ(toolAsmFileExists(name.c_str()), 1);
    EXPECT_EQ(toolAsmMeshFromFile(name.c_str(), 0.0, 1.0), nullptr) << bytes.size();
  }
}

// ---- the set-ups ---------------------------------------------------------------------------

// The tool against the part alone: the part-test length, the taper cone of a
// ball and of a torus, the slots without objects.
TEST_F(ToolAsmTest, PartOnlySetupPreparesThePartTest) {
  struct Case {
    const char* what;
    int16_t type;
    double corner, tipLength, taperAngle, allowance;
    double length;                      // part-test length by hand
    double z0, r0, z1, r1;              // cone by hand (taper on)
  };
  const double s10 = std::sin(10 * kPiRef / 180), c10 = std::cos(10 * kPiRef / 180), t10 = std::tan(10 * kPiRef / 180);
  const Case cases[] = {
      {"a ball without taper", kToolBall, 5, 20, 0, 0, 20, 0, 0, 0, 0},
      {"no tip length: the stick-out", kToolBall, 5, 0, 0, 0, 50, 0, 0, 0, 0},
      {"a tapered ball", kToolBall, 5, 20, 10, 0, 20, -5 * s10, 5 * c10, 20, 5 * c10 + t10 * (20 + 5 * s10)},
      {"a tapered ball with an allowance of 1", kToolBall, 5, 20, 10, 1, 20, -4 * s10, 1 + 4 * c10, 20,
       1 + 4 * c10 + t10 * (20 + 4 * s10)},
      {"a tapered torus, corner 2", kToolTorus, 2, 20, 10, 0, 20, -2 * s10, 3 + 2 * c10, 20,
       3 + 2 * c10 + t10 * (20 + 2 * s10)},
      {"a tapered flat end", kToolFlat, 0, 20, 10, 0, 20, 0, 5, 20, 5 + t10 * 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toolAsmResetRun();
    SurfaceModel* p = partLoaded ? &part : cubePart();
    p->stockAllowance = c.allowance;
    tool = ToolShape{c.type, 5, c.corner, 0, 20, 10, 0, c.taperAngle, int16_t(c.taperAngle != 0 ? 1 : 0)};
    PathSettings ps{};
    ps.maxTilt = 0.4;
    ps.holderDims = dims();
    ps.holderDims.type = c.type;
    ps.holderDims.cornerRadius = c.corner;
    ps.holderDims.tipLength = c.tipLength;
    ps.holderDims.taperAngle = c.taperAngle;
    omp_set_num_threads(3);
    ASSERT_EQ(toolAsmSetupPartOnly(p, &ps), 1);
    EXPECT_EQ(M().maxTilt, 0.4);
    EXPECT_DOUBLE_EQ(M().partTestLength, c.length);
    ASSERT_NE(M().partTest, nullptr);
    EXPECT_NE(M().partTest->tool, p->tool) << "a copy with its own tool";
    EXPECT_EQ(M().partTest->elements, p->elements) << "sharing the part's geometry";
    EXPECT_DOUBLE_EQ(M().partTest->tool->radius, 5 - c.allowance);
    EXPECT_EQ(tool.radius, 5) << "the part's own tool stays";
    EXPECT_EQ(M().partTestValid, 1);
    EXPECT_NE(M().partTestGrid, nullptr);
    if (c.taperAngle != 0) {
      EXPECT_NEAR(M().coneStartZ, c.z0, 1e-12);
      EXPECT_NEAR(M().coneStartRadius, c.r0, 1e-12);
      EXPECT_NEAR(M().coneEndZ, c.z1, 1e-12);
      EXPECT_NEAR(M().coneEndRadius, c.r1, 1e-12);
    }
    ASSERT_NE(M().threads, nullptr);
    EXPECT_EQ(M().threads->count, 3) << "omp_get_max_threads() at set-up";
    EXPECT_EQ(slotParts(), 0);
    EXPECT_EQ(obstacles(), 0);
    // While the part-test model exists the set-up does nothing.
    const SurfaceModel* before = M().partTest;
    EXPECT_EQ(toolAsmSetupPartOnly(p, &ps), 1);
    EXPECT_EQ(M().partTest, before);
    p->stockAllowance = 0;
  }
  // A reduced radius of 1e-5 or less leaves the part test invalid.
  toolAsmResetRun();
  part.stockAllowance = 5;
  tool.taperOn = 0;
  PathSettings ps{};
  ps.holderDims = dims();
  ASSERT_EQ(toolAsmSetupPartOnly(&part, &ps), 1);
  EXPECT_EQ(M().partTestValid, 0);
  EXPECT_EQ(M().partTest->tool->radius, 5);
}

// The holder and head of the dimensions against the part's own mesh.
TEST_F(ToolAsmTest, ToolSetupMeshesHolderAndHeadFromTheDimensions) {
  SurfaceModel* p = cubePart();
  const ToolHolderDims d = dims();
  for (double tol : {1.0, 0.05, 0.0}) {
    SCOPED_TRACE(tol);
    omp_set_num_threads(4);
    ASSERT_EQ(toolAsmSetupTool(p, &d, tol, 0.7), 1);
    EXPECT_EQ(messages(), Lines{});
    EXPECT_EQ(M().toolRadius, 5);
    EXPECT_EQ(M().coneAngle, 0.3);
    EXPECT_EQ(M().maxTilt, 0.7);
    double h = 0, r = 0;
    EXPECT_EQ(toolAsmGetExtent(&h, &r), &h);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(r, 60);
    ASSERT_NE(M().obstacleMesh[kObstCommon], nullptr);
    EXPECT_EQ(M().obstacleMesh[kObstCommon]->count, 24);
    RotProfile* holder = profileOf(holderDims);
    RotProfile* head = profileOf(headDims, kProfHead);
    ASSERT_NE(M().partMesh[kAsmHolder], nullptr);
    ASSERT_NE(M().partMesh[kAsmHead], nullptr);
    EXPECT_EQ(M().partMesh[kAsmHolder]->count, refTriangles(holder, tol, 0.01));
    EXPECT_EQ(M().partMesh[kAsmHead]->count, refTriangles(head, tol, 0.01));
    profFree(holder);
    profFree(head);
    const Box hb = boxOf(M().partMesh[kAsmHolder]);
    EXPECT_NEAR(hb.lo[2], 50, 1e-5);
    EXPECT_NEAR(hb.hi[2], 100, 1e-5);
    EXPECT_NEAR(hb.maxR, 20, 2e-5);
    EXPECT_EQ(slotParts(), (1 << kAsmHolder) | (1 << kAsmHead));
    EXPECT_EQ(M().threads->count, 4);
    EXPECT_EQ(obstacles(), 1 << kObstCommon);
    EXPECT_EQ(M().partTest, nullptr) << "no part test after this set-up";
    toolAsmFree();
  }
}

// The holder set-up: clearances raised to the allowance, mesh tolerances,
// the shank piece, obstacle files, the part-test length.
TEST_F(ToolAsmTest, HolderSetupTable) {
  struct Case {
    const char* what;
    double A, Ch, Cd;           // stock allowance, clearances
    double meshTolHolder, meshTolHead;
    double shaft;               // shaft diameter
    double holderOffset, mh, headOffset, md;  // by hand
    double length;              // part-test length
    bool headFile;
  };
  const Case cases[] = {
      {"clearances 2 and 1", 0, 2, 1, 0, 0, 10, 2 + 1.2 * 1, 1, 1 + 1.2 * 0.5, 0.5, 50, false},
      {"allowance 3 raises both", 3, 2, 1, 0, 0, 10, 3 + 1.2 * 3, 3, 3 + 1.2 * 3, 3, 50, false},
      {"allowance 1.5 raises the head only", 1.5, 2, 1, 0, 0, 10, 2 + 1.2 * 1, 1, 1.5 + 1.2 * 1.5, 1.5, 50, true},
      {"mesh tolerances given", 0, 2, 1, 0.25, 0.125, 10, 2 + 1.2 * 0.25, 0.25, 1 + 1.2 * 0.125, 0.125, 50, true},
      {"mesh tolerances below 1e-5 are not given", 0, 2, 1, 5e-6, -5e-6, 10, 2 + 1.2, 1, 1 + 0.6, 0.5, 50, false},
      {"clearance 0: tolerance floor", 0, 0, 0, 0, 0, 10, 0, 0, 0, 0, 50, false},
      {"a shank wider than the cutter: the tip length", 0, 2, 1, 0, 0, 12, 2 + 1.2, 1, 1 + 0.6, 0.5, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toolAsmResetRun();
    SurfaceModel* p = partLoaded ? &part : cubePart();
    p->stockAllowance = c.A;
    toolAsmSetMeshTol(c.meshTolHolder, c.meshTolHead);
    ToolHolderDims d = dims();
    d.shaftDiameter = c.shaft;
    const std::string cube = dir.write("holder.stl", testsupport::stlAscii(testsupport::refCube()));
    const std::string headFile = c.headFile ? cube : "";
    ASSERT_EQ(toolAsmSetupHolder(p, &d, 0.0, cube.c_str(), headFile.c_str(), "", "", c.Ch, c.Cd), 1);
    EXPECT_EQ(messages(), Lines{});
    ASSERT_NE(M().partMesh[kAsmHolder], nullptr);
    ASSERT_NE(M().partMesh[kAsmHead], nullptr);
    if (c.shaft == 10) {
      EXPECT_EQ(M().partMesh[kAsmHolder]->count, refOffsetTriangles(holderDims, c.holderOffset, c.mh))
          << "offset " << c.holderOffset << " meshed within " << c.mh;
      EXPECT_NEAR(boxOf(M().partMesh[kAsmHolder]).lo[2], 50 - c.holderOffset, 1e-4);
    } else {
      // The shank piece from the tip length up under the holder.
      EXPECT_NEAR(boxOf(M().partMesh[kAsmHolder]).lo[2], 20 - c.holderOffset, 1e-4);
    }
    EXPECT_EQ(M().partMesh[kAsmHead]->count, refOffsetTriangles(headDims, c.headOffset, c.md, 0.01, kProfHead));
    const Box kb = boxOf(M().partMesh[kAsmHead]);
    EXPECT_NEAR(kb.lo[2], 100 - c.headOffset, 1e-4);
    double h = 0, r = 0;
    toolAsmGetExtent(&h, &r);
    EXPECT_NEAR(h, kb.hi[2], 1e-4) << "the head was the last profile";
    EXPECT_NEAR(r, 60 + c.headOffset, 1e-4);
    EXPECT_GE(M().coneAngle, 0.3);
    EXPECT_NE(M().obstacleMesh[kObstHolder], nullptr);
    EXPECT_EQ(M().obstacleMesh[kObstHead] != nullptr, c.headFile);
    EXPECT_EQ(obstacles(), (1 << kObstHolder) | (c.headFile ? 1 << kObstHead : 0));
    EXPECT_EQ(slotParts(), (1 << kAsmHolder) | (1 << kAsmHead));
    EXPECT_DOUBLE_EQ(M().partTestLength, c.length);
    ASSERT_NE(M().partTest, nullptr);
    EXPECT_DOUBLE_EQ(M().partTest->tool->radius, 5 - c.A);
  }
}

// Contours from files: the holder from its file at the stick-out, the head
// from its own file on top of the holder; a readable file without the
// contour leaves that part unmodelled.
TEST_F(ToolAsmTest, HolderSetupReadsContours) {
  SurfaceModel* p = cubePart();
  const ToolHolderDims d = dims();
  const std::string both = kData + "assembly_contours.kbx", holderOnly = kData + "holder_only.kbx";
  ASSERT_EQ(toolAsmSetupHolder(p, &d, 0.0, "", "", both.c_str(), both.c_str(), 2, 1), 1);
  // Holder (0,50) (20,50) (25,90) (0,90) offset by 3.2; the head starts at
  // the holder's top (90): (0,90) (50,90) (50,150) (0,150) offset by 1.6.
  EXPECT_EQ(M().partMesh[kAsmHolder]->count,
            refOffsetTriangles({{0, 50, 20, 50}, {20, 50, 25, 90}, {25, 90, 0, 90}}, 3.2, 1));
  EXPECT_EQ(M().partMesh[kAsmHead]->count,
            refOffsetTriangles({{0, 90, 50, 90}, {50, 90, 50, 150}, {50, 150, 0, 150}}, 1.6, 0.5));
  const Box kb = boxOf(M().partMesh[kAsmHead]);
  EXPECT_NEAR(kb.lo[2], 90 - 1.6, 1e-4);
  EXPECT_NEAR(kb.hi[2], 150 + 1.6, 1e-4);
  EXPECT_NEAR(kb.maxR, 51.6, 1e-4);
  RotProfile* offsetHolder = profileOf({{0, 50, 20, 50}, {20, 50, 25, 90}, {25, 90, 0, 90}});
  ASSERT_EQ(profOffset(offsetHolder, 3.2), 1);
  EXPECT_EQ(M().coneAngle, std::max(0.3, profMaxConeAngle(offsetHolder)));
  EXPECT_GT(M().coneAngle, 0.3);
  profFree(offsetHolder);
  EXPECT_EQ(obstacles(), 0);

  ASSERT_EQ(toolAsmSetupHolder(p, &d, 0.0, "", "", holderOnly.c_str(), holderOnly.c_str(), 2, 1), 1);
  EXPECT_NE(M().partMesh[kAsmHolder], nullptr);
  EXPECT_EQ(M().partMesh[kAsmHead], nullptr) << "no head contour: the head is not modelled";
  EXPECT_EQ(slotParts(), 1 << kAsmHolder);
  EXPECT_EQ(messages(), Lines{});
}

// The full set-up: the raising chain of the clearances (written back), the
// shank at the code-3 tolerance, extension, holder and head stacked from the
// contour file, the head left out when not checked, the part test.
TEST_F(ToolAsmTest, FullSetupTable) {
  struct Case {
    const char* what;
    double A;
    std::array<double, 4> C;     // shank, extension, holder, head clearances
    std::array<double, 4> want;  // raised clearances by hand
    std::array<double, 4> mesh;  // mesh tolerances by hand: shank, extension, holder, head
    int checkHead;
  };
  const Case cases[] = {
      {"no allowance", 0, {1, 2, 0.5, 4}, {1, 2, 0.5, 4}, {0.5, 1, 0.25, 2}, 1},
      {"allowance 3: the chain", 3, {1, 2, 0.5, 4}, {3, 3, 3, 4}, {3, 3, 3, 2}, 1},
      {"allowance above every clearance", 5, {1, 2, 0.5, 4}, {5, 5, 5, 5}, {5, 5, 5, 5}, 1},
      {"allowance 1.5: shank and holder", 1.5, {1, 2, 0.5, 4}, {1.5, 2, 2, 4}, {1.5, 1, 1, 2}, 1},
      {"head not checked", 0, {1, 2, 0.5, 4}, {1, 2, 0.5, 4}, {0.5, 1, 0.25, 2}, 0},
  };
  const std::string contours = kData + "assembly_contours.kbx";
  const std::string cube = dir.write("obstacle.stl", testsupport::stlAscii(testsupport::refCube()));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    toolAsmResetRun();
    toolAsmSetExtraPart(0, 0.0, 0.05);
    SurfaceModel* p = partLoaded ? &part : cubePart();
    p->stockAllowance = c.A;
    // A further model with a tool of its own: the part test's copy gets the main tool.
    SurfaceSubModel* sub = static_cast<SurfaceSubModel*>(memAllocZero(sizeof(SurfaceSubModel)));
    sub->kind = kSurfKindTriangles;
    sub->tool = ToolShape{kToolFlat, 1, 0, 0, 0, 0, 0, 0, 0};
    p->subModels = sub;
    ToolHolderDims d = dims();
    d.shaftDiameter = 12;
    ToolAsmSetupRec rec{contours.c_str(), c.checkHead, cube.c_str(), cube.c_str(), "", cube.c_str(),
                        c.C[3], c.C[2], c.C[1], c.C[0]};
    omp_set_num_threads(2);
    ASSERT_EQ(toolAsmSetupFull(p, &d, 0.0, &rec), 1);
    EXPECT_EQ(messages(), Lines{});
    EXPECT_EQ(rec.shankClearance, c.want[0]);
    EXPECT_EQ(rec.extensionClearance, c.want[1]);
    EXPECT_EQ(rec.holderClearance, c.want[2]);
    EXPECT_EQ(rec.headClearance, c.want[3]);
    EXPECT_STREQ(rec.headMesh, c.checkHead ? cube.c_str() : "");
    const double os = c.want[0] + 1.2 * c.mesh[0], oe = c.want[1] + 1.2 * c.mesh[1];
    const double oh = c.want[2] + 1.2 * c.mesh[2], od = c.want[3] + 1.2 * c.mesh[3];
    // Shank: (5,20) (6,20) (6,50), tool pieces at the code-3 tolerance.
    ASSERT_NE(M().partMesh[kAsmTool], nullptr);
    EXPECT_EQ(M().partMesh[kAsmTool]->count, refOffsetTriangles({{5, 20, 6, 20}, {6, 20, 6, 50}}, os, 9, 0.05, kProfTool));
    // Extension 50..80, holder 80..120, head 120..180 (the contours stacked).
    ASSERT_NE(M().partMesh[kAsmExtension], nullptr);
    EXPECT_EQ(M().partMesh[kAsmExtension]->count,
              refOffsetTriangles({{0, 50, 12, 50}, {12, 50, 12, 80}, {12, 80, 0, 80}}, oe, c.mesh[1]));
    ASSERT_NE(M().partMesh[kAsmHolder], nullptr);
    EXPECT_EQ(M().partMesh[kAsmHolder]->count,
              refOffsetTriangles({{0, 80, 20, 80}, {20, 80, 25, 120}, {25, 120, 0, 120}}, oh, c.mesh[2]));
    const Box eb = boxOf(M().partMesh[kAsmExtension]), hb = boxOf(M().partMesh[kAsmHolder]);
    EXPECT_NEAR(eb.lo[2], 50 - oe, 1e-4);
    EXPECT_NEAR(eb.hi[2], 80 + oe, 1e-4);
    EXPECT_NEAR(hb.lo[2], 80 - oh, 1e-4);
    double h = 0, r = 0;
    toolAsmGetExtent(&h, &r);
    if (c.checkHead) {
      ASSERT_NE(M().partMesh[kAsmHead], nullptr);
      EXPECT_EQ(M().partMesh[kAsmHead]->count,
                refOffsetTriangles({{0, 120, 50, 120}, {50, 120, 50, 180}, {50, 180, 0, 180}}, od, c.mesh[3]));
      EXPECT_NEAR(h, 180 + od, 1e-4);
      EXPECT_NEAR(r, 50 + od, 1e-4);
    } else {
      EXPECT_EQ(M().partMesh[kAsmHead], nullptr);
      EXPECT_NEAR(h, 120 + oh, 1e-4) << "the holder was the last profile";
    }
    EXPECT_EQ(slotParts(), (1 << kAsmTool) | (1 << kAsmExtension) | (1 << kAsmHolder) | (c.checkHead ? 1 << kAsmHead : 0));
    EXPECT_EQ(M().threads->count, 2);
    EXPECT_EQ(obstacles(), (1 << kObstTool) | (1 << kObstHolder) | (c.checkHead ? 1 << kObstHead : 0));
    // Part-test length: the tip length 20 raised to the stick-out.
    EXPECT_EQ(M().partTestLength, 50);
    ASSERT_NE(M().partTest, nullptr);
    ASSERT_NE(M().partTest->subModels, nullptr);
    EXPECT_EQ(M().partTest->subModels->tool.type, kToolBall);
    EXPECT_DOUBLE_EQ(M().partTest->subModels->tool.radius, 5 - c.A > 1e-5 ? 5 - c.A : 5)
        << "a radius that would not stay above 1e-5 stays";
    EXPECT_EQ(M().partTestValid, 5 - c.A > 1e-5 ? 1 : 0);
    EXPECT_EQ(sub->tool.radius, 1) << "the part's further model keeps its tool";
    EXPECT_GT(M().coneAngle, 0.3);
    toolAsmFree();
    p->subModels = nullptr;
    memFree(sub);
  }
}

// ---- failures -------------------------------------------------------------------------------

// Each failure fails the set-up with its message; toolAsmFree then frees
// whatever was built (the sanitizer builds show a leak).
TEST_F(ToolAsmTest, FailuresFailTheSetupWithTheirMessage) {
  SurfaceModel* p = cubePart();
  const std::string cube = dir.write("ok.stl", testsupport::stlAscii(testsupport::refCube()));
  const std::string bad = dir.write("bad.stl", "solid nothing\n");
  const std::string missing = dir.file("missing.stl");
  const std::string contours = kData + "assembly_contours.kbx";
  const std::string noContours = dir.file("none.kbx");
  const std::string brokenContours = dir.write("broken.kbx", "Korbith Data Exchange File\nkBX-Version: 1.0\nt\ns\noContour[Holder]()\n{\n");
  const ToolHolderDims d = dims();
  auto holder = [&](const std::string& holderMesh, const std::string& headMesh, const std::string& holderKbx,
                    const std::string& headKbx, double Ch, double Cd) {
    return [=, &d] {
      return toolAsmSetupHolder(p, &d, 0.0, holderMesh.c_str(), headMesh.c_str(), holderKbx.c_str(), headKbx.c_str(),
                                Ch, Cd);
    };
  };
  auto full = [&](const std::string& contour, const std::string& meshName, std::array<double, 4> C) {
    return [=, &d] {
      ToolHolderDims e = d;
      e.shaftDiameter = 12;
      ToolAsmSetupRec rec{contour.c_str(), 1, meshName.c_str(), meshName.c_str(), meshName.c_str(), meshName.c_str(),
                          C[3], C[2], C[1], C[0]};
      return toolAsmSetupFull(p, &e, 0.0, &rec);
    };
  };
  struct Case {
    const char* what;
    std::function<int()> setup;
    Lines want;
  };
  const Case cases[] = {
      {"a missing holder mesh", holder(missing, "", "", "", 2, 1), {message("5200," + missing)}},
      {"an unreadable holder mesh", holder(bad, "", "", "", 2, 1), {message("5200," + bad)}},
      {"an unreadable head mesh", holder(cube, bad, "", "", 2, 1), {message("5200," + bad)}},
      {"a missing holder contour file", holder("", "", noContours, "", 2, 1), {message("5200," + noContours)}},
      {"a broken head contour file", holder("", "", "", brokenContours, 2, 1), {message("5200," + brokenContours)}},
      {"a holder offset that fails", holder("", "", "", "", -100, 1), {message("777,0")}},
      {"a head offset that fails", holder("", "", "", "", 2, -100), {message("779,0")}},
      {"both offsets fail", holder("", "", "", "", -100, -100), {message("777,0"), message("779,0")}},
      {"a missing tool mesh", full(contours, missing, {1, 1, 1, 1}), {message("5200," + missing)}},
      {"an unreadable contour file", full(brokenContours, cube, {1, 1, 1, 1}), {message("5200," + brokenContours)}},
      {"a missing contour file", full(noContours, "", {1, 1, 1, 1}), {message("5200," + noContours)}},
      {"an extension offset that fails", full(contours, "", {1, -100, 1, 1}), {message("778,0")}},
      {"a head offset of the full set-up", full(contours, "", {1, 1, 1, -100}), {message("779,0")}},
  };
  // An allowance below every clearance keeps the negative ones, whose inward
  // offsets leave nothing of the profiles.
  p->stockAllowance = -1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.setup(), -1);
    EXPECT_EQ(messages(), c.want);
    toolAsmFree();
  }
  p->stockAllowance = 0;
  // A contour missing from a readable file is no failure.
  EXPECT_EQ(holder("", "", kData + "holder_only.kbx", kData + "holder_only.kbx", 2, 1)(), 1);
  EXPECT_EQ(messages(), Lines{});
}

// Every allocation of a set-up refused in turn: -1, never a crash, and
// nothing is left once toolAsmFree ran (the sanitizer builds show a leak).
class ToolAsmAllocTest : public ToolAsmTest {
 protected:
  void stepThrough(const std::function<int()>& setup) {
    const testsupport::AllocationSteps steps = testsupport::stepAllocationFailures(
        [&] { return setup() == 1; },
        [&](bool ok, bool refused, long) {
          if (!refused) {
            EXPECT_TRUE(ok);
          }
          if (ok) {
            EXPECT_NE(M().threads, nullptr);
          }
          toolAsmFree();
          tap.take();
        },
        3000);
    EXPECT_TRUE(steps.finished);
    EXPECT_GT(steps.refused, 0);
  }
  void SetUp() override {
    ToolAsmTest::SetUp();
    p = cubePart();
    d.shaftDiameter = 12;
    ps.holderDims = d;
  }
  SurfaceModel* p = nullptr;
  ToolHolderDims d = dims();
  PathSettings ps{};
};

TEST_F(ToolAsmAllocTest, PartOnlyAndTool) {
  stepThrough([&] { return toolAsmSetupPartOnly(p, &ps); });
  stepThrough([&] { return toolAsmSetupTool(p, &d, 2.0, 0.5); });
}

// The contour and facet file readers (and the grids of their models) step
// through their own allocations in their tests: here the outlines come from
// the dimensions (the holder with a shank piece) and the full set-up models
// the shank alone.
TEST_F(ToolAsmAllocTest, HolderAndFull) {
  stepThrough([&] { return toolAsmSetupHolder(p, &d, 0.0, "", "", "", "", 4, 4); });
  stepThrough([&] {
    ToolAsmSetupRec rec{"", 1, "", "", "", "", 4, 4, 4, 4};
    return toolAsmSetupFull(p, &d, 0.0, &rec);
  });
}

// ---- slots --------------------------------------------------------------------------------

// Teams of 1, 2, 8 and 16 threads each find their own slot; a team larger
// than the table finds none beyond it; nested teams do not fork a testing
// loop and their further threads are refused.
TEST_F(ToolAsmTest, EveryThreadOfATeamHasItsOwnSlot) {
  SurfaceModel* p = cubePart();
  PathSettings ps{};
  ps.holderDims = dims();
  omp_set_num_threads(16);
  ASSERT_EQ(toolAsmSetupPartOnly(p, &ps), 1);
  const ToolAsmThreadTable* table = M().threads;
  ASSERT_EQ(table->count, 16);
  for (int n : {1, 2, 8, 16, 20}) {
    SCOPED_TRACE(n);
    EXPECT_EQ(toolAsmTeamSize(n), std::min(n, 16));
    std::vector<ToolAsmSlot*> seen(size_t(n), nullptr);
#pragma omp parallel num_threads(n)
    {
      ToolAsmSlot* slot = toolAsmSlotCurrent();
      if (slot) {
        slot->hitCode = omp_get_thread_num();  // each slot written by its thread only
        slot->moved = 1;
      }
      seen[size_t(omp_get_thread_num())] = slot;
    }
    for (int i = 0; i < n; ++i) {
      if (i < 16) {
        EXPECT_EQ(seen[size_t(i)], &table->slots[i]) << i;
        EXPECT_EQ(table->slots[i].hitCode, i);
      } else {
        EXPECT_EQ(seen[size_t(i)], nullptr) << "beyond the table: refused";
      }
    }
  }
  EXPECT_EQ(toolAsmSlotAt(-1), nullptr);
  EXPECT_EQ(toolAsmSlotAt(16), nullptr);
  EXPECT_EQ(toolAsmSlotAt(15), &table->slots[15]);

  const int levels = omp_get_max_active_levels();
  omp_set_max_active_levels(2);
  std::vector<std::array<ToolAsmSlot*, 3>> nested(4);
  std::vector<int> team(4, 0);
#pragma omp parallel num_threads(4)
  {
    const int outer = omp_get_thread_num();
    team[size_t(outer)] = toolAsmTeamSize(8);
#pragma omp parallel num_threads(3)
    nested[size_t(outer)][size_t(omp_get_thread_num())] = toolAsmSlotCurrent();
  }
  omp_set_max_active_levels(levels);
  for (int o = 0; o < 4; ++o) {
    EXPECT_EQ(team[size_t(o)], 1) << "a testing loop inside a team does not fork";
    EXPECT_EQ(nested[size_t(o)][0], &table->slots[o]) << "the outer thread's slot";
    EXPECT_EQ(nested[size_t(o)][1], nullptr);
    EXPECT_EQ(nested[size_t(o)][2], nullptr);
  }
  toolAsmFree();
  EXPECT_EQ(toolAsmSlotCurrent(), nullptr) << "no table";
  EXPECT_EQ(toolAsmTeamSize(8), 1);
}

// ---- lifetime -------------------------------------------------------------------------------

// toolAsmFree clears every pointer, twice safely; a run after a reset builds
// the same models as the first.
TEST_F(ToolAsmTest, FreeClearsAllAndASecondRunBuildsTheSame) {
  SurfaceModel* p = cubePart();
  const std::string cube = dir.write("ok.stl", testsupport::stlAscii(testsupport::refCube()));
  const std::string contours = kData + "assembly_contours.kbx";
  ToolHolderDims d = dims();
  d.shaftDiameter = 12;
  auto build = [&] {
    toolAsmSetExtraPart(0, 0.0, 0.05);
    toolAsmSetMeshTol(0.5, 0.75);
    ToolAsmSetupRec rec{contours.c_str(), 1, cube.c_str(), cube.c_str(), cube.c_str(), cube.c_str(), 1, 1, 1, 1};
    EXPECT_EQ(toolAsmSetupFull(p, &d, 0.0, &rec), 1);
    std::vector<std::multiset<TriKey>> meshes;
    for (const TriListF* m : M().partMesh) meshes.push_back(m ? keysOf(m) : std::multiset<TriKey>{});
    for (const TriListF* m : M().obstacleMesh) meshes.push_back(m ? keysOf(m) : std::multiset<TriKey>{});
    return meshes;
  };
  const auto first = build();
  toolAsmResetRun();
  EXPECT_EQ(M().holderMeshTol, 0.0) << "the load values";
  EXPECT_EQ(M().code3Tolerance, 0.01);
  EXPECT_EQ(M().partCheck, 1);
  EXPECT_EQ(M().partTestValid, 1);
  EXPECT_EQ(build(), first);
  for (int twice = 0; twice < 2; ++twice) {
    toolAsmFree();
    const ToolAsmModel& m = M();
    EXPECT_EQ(m.threads, nullptr);
    for (int i = 0; i < kAsmPartCount; ++i) EXPECT_EQ(m.partMesh[i], nullptr);
    for (int i = 0; i < kObstCount; ++i) {
      EXPECT_EQ(m.obstacleMesh[i], nullptr);
      EXPECT_EQ(m.obstacle[i], nullptr);
    }
    EXPECT_EQ(m.partTest, nullptr);
    EXPECT_EQ(m.partTestGrid, nullptr);
    EXPECT_EQ(m.altModel, nullptr);
  }
}

// The setters store their values; the alternative obstacle only while an
// alternative model exists (never).
TEST_F(ToolAsmTest, SettersStoreTheirValues) {
  EXPECT_EQ(toolAsmSetPartCheck(0), 1);
  EXPECT_EQ(toolAsmSetPartCheck(1), 0);
  EXPECT_EQ(toolAsmSetContactCheck(1), 1);
  EXPECT_EQ(M().contactCheck, 1);
  toolAsmSetAltObstacle(1);
  EXPECT_EQ(M().altObstacle, 0);
  toolAsmSetThickShaft(1);
  EXPECT_EQ(M().thickShaft, 1);
  toolAsmSetMaxTilt(0.25);
  EXPECT_EQ(M().maxTilt, 0.25);
  toolAsmSetExtraPart(0, 2.0, 0.125);
  EXPECT_EQ(M().extraPartAxial, 2.0);
  EXPECT_EQ(M().code3Tolerance, 0.125);
}

}  // namespace
