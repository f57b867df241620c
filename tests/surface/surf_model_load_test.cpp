// Loading surface models from the three facet file forms, model pairs, merges,
// and the conversion of an extra part file through the conversion library.
#include "surface/surf_model.h"

#include "framework/mem.h"
#include "geometry/frame.h"
#include "geometry/mirror.h"
#include "surface/bucket_grid.h"
#include "surface/contact.h"

#include "model_fixture.h"
#include "support/facet_files.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using surftest::ModelHolder;
using testsupport::RefTriangle;
using testsupport::TempDir;

struct FailGuard {
  ~FailGuard() { memTestFailAfter(-1); }
};

// The reference cube as an exchange-file polyhedron (read as one by its name).
const std::string kCubeKbx = std::string(KB_TEST_DATA_DIR) + "/surface/cube.kbx";

// A binary facet file of format 1 holding the given facets as they are.
std::string facetFileOf(const std::vector<QuadFacet>& facets, int64_t declared = -1,
                        float version = 1.0f) {
  std::string out;
  testsupport::putF32(out, version);
  for (int i = 0; i < 15; ++i) testsupport::putF64(out, 0.0);  // boxes and centre
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) testsupport::putF64(out, r == c ? 1.0 : 0.0);
  testsupport::putI32(out, int32_t(declared < 0 ? int64_t(facets.size()) : declared));
  for (const QuadFacet& f : facets) {
    testsupport::putI16(out, f.flags);
    for (int k = 0; k < 4; ++k) {
      Vec3 p = quadFacetCorner(f, k);
      testsupport::putF64(out, p.x);
      testsupport::putF64(out, p.y);
      testsupport::putF64(out, p.z);
    }
  }
  return out;
}

double topOf(const SurfaceModel* m, int i) {
  if (m->kind == kSurfKindTriangles) return surftest::topOf(m->triangles->data[i]);
  double t = -1e300;
  for (int k = 0; k < 4; ++k) t = std::max(t, quadFacetCorner(m->elements[i], k).z);
  return t;
}

// Loaded models are sorted highest first (facets up to their 1e-5 comparison),
// every element box holds its element and the model box holds them all.
void expectWellFormed(const SurfaceModel* m) {
  int n = surfModelCount(m);
  ASSERT_GT(n, 0);
  double slack = m->kind == kSurfKindTriangles ? 0.0 : 1e-5;
  for (int i = 1; i < n; ++i) EXPECT_LE(topOf(m, i), topOf(m, i - 1) + slack) << i;
  for (int i = 0; i < n; ++i) {
    int corners = m->kind == kSurfKindTriangles ? 3 : 4;
    Vec3 lo{1e300, 1e300, 1e300}, hi{-1e300, -1e300, -1e300};
    for (int k = 0; k < corners; ++k) {
      Vec3 p = m->kind == kSurfKindTriangles ? m->triangles->data[i].p[k]
                                             : quadFacetCorner(m->elements[i], k);
      boxExtend(p, &lo, &hi);
    }
    EXPECT_EQ(m->elemBoxMin[i].x, lo.x);
    EXPECT_EQ(m->elemBoxMin[i].z, lo.z);
    EXPECT_EQ(m->elemBoxMax[i].y, hi.y);
    EXPECT_EQ(m->elemBoxMax[i].z, hi.z);
    EXPECT_GE(lo.x, m->boxMin.x);
    EXPECT_GE(lo.y, m->boxMin.y);
    EXPECT_GE(lo.z, m->boxMin.z);
    EXPECT_LE(hi.x, m->boxMax.x);
    EXPECT_LE(hi.y, m->boxMax.y);
    EXPECT_LE(hi.z, m->boxMax.z);
  }
  EXPECT_EQ(m->subModels, nullptr);
  EXPECT_EQ(m->grid, nullptr);
}

void expectNoGeometry(const SurfaceModel* m) {
  EXPECT_EQ(m->triangles, nullptr);
  EXPECT_EQ(m->elements, nullptr);
  EXPECT_EQ(m->elemBoxMin, nullptr);
  EXPECT_EQ(m->elemBoxMax, nullptr);
}

// The triangles of a triangle model in a canonical order.
std::vector<std::array<double, 9>> triangleSet(const SurfaceModel* m) {
  std::vector<std::array<double, 9>> out;
  for (int i = 0; i < m->triangles->count; ++i) {
    const Triangle3& t = m->triangles->data[i];
    out.push_back({t.p[0].x, t.p[0].y, t.p[0].z, t.p[1].x, t.p[1].y, t.p[1].z, t.p[2].x, t.p[2].y,
                   t.p[2].z});
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Largest ball lift over a model's elements (facets as two triangles).
double largestLift(const SurfaceModel* m, const Vec3& c, const Vec3& d, double radius) {
  ContactQuery q{};
  q.position = c;
  q.direction = d;
  q.best = -1e9;
  q.radius = q.ringRadius = radius;
  for (int i = 0; i < surfModelCount(m); ++i) {
    if (m->kind == kSurfKindTriangles) {
      contactSetTriangle(&q, m->triangles->data[i]);
      triLiftBall(&q);
    } else {
      contactSetFacetFirst(&q, m->elements[i]);
      triLiftBall(&q);
      contactSetFacetSecond(&q, m->elements[i]);
      triLiftBall(&q);
    }
  }
  return q.best;
}

// The reference cube in the three file forms.
struct CubeFiles {
  TempDir dir;
  std::string stl, stlBinary, facet, facet2;
  CubeFiles() {
    std::vector<RefTriangle> cube = testsupport::refCube();
    stl = dir.write("cube.stl", testsupport::stlAscii(cube, "\r\n"));
    stlBinary = dir.write("cube_bin.STL", testsupport::stlBinary(cube));
    facet = dir.write("cube_facets", testsupport::facetBinary(cube));
    facet2 = dir.write("cube_facets.v2", testsupport::facetBinary(cube, testsupport::facetBinFormat2()));
  }
};

}  // namespace

// The same part as STL (both forms), .3df polyhedron and binary facet file (both
// formats) gives the same triangle model: the same triangles, each with its
// highest corner first, sorted highest first.
TEST(SurfModelLoad, EveryFileFormGivesTheSameTriangleModel) {
  CubeFiles files;
  std::vector<std::vector<std::array<double, 9>>> sets;
  for (const std::string& name : {files.stl, files.stlBinary, kCubeKbx, files.facet, files.facet2}) {
    ModelHolder m(kSurfKindTriangles);
    ASSERT_EQ(surfModelLoad(m.m, name.c_str()), 0) << name;
    ASSERT_EQ(m->triangles->count, 12) << name;
    expectWellFormed(m.m);
    for (int i = 0; i < 12; ++i) {
      const Triangle3& t = m->triangles->data[i];
      EXPECT_GE(t.p[0].z, std::max(t.p[1].z, t.p[2].z)) << name;
    }
    EXPECT_EQ(m->boxMin.x, 0);
    EXPECT_EQ(m->boxMax.y, 4);
    EXPECT_EQ(m->boxMax.z, 6);
    sets.push_back(triangleSet(m.m));
  }
  for (size_t i = 1; i < sets.size(); ++i) EXPECT_EQ(sets[i], sets[0]) << i;
}

// As element models the .3df file keeps its six four-cornered faces while the
// other forms hold twelve triangles; the surface is the same, so is every lift.
TEST(SurfModelLoad, EveryFileFormGivesTheSameElementSurface) {
  CubeFiles files;
  std::vector<ModelHolder*> models;
  std::vector<int> counts;
  for (const std::string& name : {files.stl, files.stlBinary, kCubeKbx, files.facet, files.facet2}) {
    models.push_back(new ModelHolder(kSurfKindElements));
    ASSERT_EQ(surfModelLoad(models.back()->m, name.c_str()), 0) << name;
    expectWellFormed(models.back()->m);
    counts.push_back(models.back()->m->elementCount);
  }
  EXPECT_EQ(counts, (std::vector<int>{12, 12, 6, 12, 12}));
  for (double x = -1; x <= 5; x += 0.75)
    for (double y = -1; y <= 5; y += 0.75) {
      Vec3 c{x, y, 12}, d{0.1, -0.2, -0.97};
      double want = largestLift(models[0]->m, c, d, 1.5);
      for (size_t i = 1; i < models.size(); ++i)
        EXPECT_NEAR(largestLift(models[i]->m, c, d, 1.5), want, 1e-9) << i;
    }
  for (size_t i = 1; i < models.size(); ++i) {
    EXPECT_EQ(models[i]->m->boxMin.z, models[0]->m->boxMin.z);
    EXPECT_EQ(models[i]->m->boxMax.z, models[0]->m->boxMax.z);
  }
  for (ModelHolder* h : models) delete h;
}

TEST(SurfModelLoad, ChoiceOfReaderByName) {
  TempDir dir;
  std::vector<RefTriangle> cube = testsupport::refCube();
  std::string stlText = testsupport::stlAscii(cube);
  struct Case {
    std::string name, bytes;
    int result;
  } cases[] = {
      {"PART.STL", stlText, 0},                                     // STL in any case
      {"part.stl.bak", stlText, -4},                                // read as a binary facet file
      {"noextension", testsupport::facetBinary(cube), 0},           // binary facet file
      {"part.kbx", std::string("not an exchange file\n"), -2},      // the mesh loader fails
  };
  for (int kind : {kSurfKindTriangles, kSurfKindElements, 5}) {
    for (const Case& c : cases) {
      ModelHolder m(kind);
      EXPECT_EQ(surfModelLoad(m.m, dir.write(c.name, c.bytes).c_str()), c.result)
          << c.name << " kind " << kind;
      if (c.result == 0) {
        EXPECT_EQ(surfModelCount(m.m), 12);
        // Kind 5 is an element model.
        EXPECT_EQ(m->elements != nullptr, kind != kSurfKindTriangles);
      } else {
        expectNoGeometry(m.m);
      }
    }
  }
}

TEST(SurfModelLoad, FailuresLeaveNoGeometry) {
  TempDir dir;
  std::vector<RefTriangle> cube = testsupport::refCube();
  QuadFacet f = surftest::facetOf({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0});
  std::string good = facetFileOf({f, f});
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const std::string good2 = testsupport::facetBinary(cube, testsupport::facetBinFormat2());
  std::string nanStl = testsupport::stlBinary(cube);
  std::string nanFloat;
  testsupport::putF32(nanFloat, std::nanf(""));
  nanStl.replace(84 + 50 * 7 + 12 + 4, 4, nanFloat);  // y of the first vertex of record 7
  struct Case {
    const char* what;
    std::string name;
    int result;
  } cases[] = {
      {"empty name", "", -2},
      {"missing file", dir.file("missing"), -2},
      {"shorter than a version", dir.write("tiny", "ab"), -2},
      {"version 3", dir.write("v3", facetFileOf({f}, -1, 3.0f)), -4},
      // versions that no int holds are refused before any conversion
      {"version 6.9e10", dir.write("vbig", facetFileOf({f}, -1, 6.9e10f)), -4},
      {"version -2.5e9", dir.write("vneg", facetFileOf({f}, -1, -2.5e9f)), -4},
      {"version NaN", dir.write("vnan", facetFileOf({f}, -1, std::nanf(""))), -4},
      {"version infinite", dir.write("vinf", facetFileOf({f}, -1, HUGE_VALF)), -4},
      {"version 0.5", dir.write("vhalf", facetFileOf({f}, -1, 0.5f)), -4},
      {"NaN corner", dir.write("cnan", facetFileOf({f, surftest::facetOf({0, 0, 0}, {1, nan, 0}, {1, 1, 0}, {0, 1, 0})})),
       -4},
      {"infinite corner",
       dir.write("cinf", facetFileOf({surftest::facetOf({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, -inf}), f})), -4},
      {"format 2 cut inside its header", dir.write("short2", good2.substr(0, 700)), -4},
      {"STL with a NaN vertex", dir.write("nan.stl", nanStl), -2},
      {"zero records", dir.write("zero", facetFileOf({}, 0)), -4},
      {"header only", dir.write("short", good.substr(0, 200)), -4},
      {"count beyond the file", dir.write("over", facetFileOf({f}, 5)), -4},
      {"empty STL", dir.write("empty.stl", "solid nothing\nendsolid nothing\n"), -2},
      {"broken STL", dir.write("broken.stl", "solid x\nfacet normal 0 0 1\nouter loop\nvertex 1 2\n"), -2},
  };
  for (int kind : {kSurfKindTriangles, kSurfKindElements}) {
    for (const Case& c : cases) {
      ModelHolder m(kind);
      EXPECT_EQ(surfModelLoad(m.m, c.name.c_str()), c.result) << c.what << " kind " << kind;
      expectNoGeometry(m.m);
    }
    // The readers are free again after each failure: good files of both
    // formats still load.
    ModelHolder m(kind);
    EXPECT_EQ(surfModelLoad(m.m, dir.write("good", good).c_str()), 0);
    ModelHolder m2(kind);
    EXPECT_EQ(surfModelLoad(m2.m, dir.write("good2", good2).c_str()), 0);
  }
}

// A coordinate that the file holds as a finite number can still overflow in the
// tool frame: the model would get an infinite box. Such a load fails too.
TEST(SurfModelLoad, CornersOverflowingTheFrameFailTheLoad) {
  TempDir dir;
  struct Restore {
    ~Restore() { frameResetRun(); }
  } restore;
  const double h = std::sqrt(0.5);
  frameSetTool({0, 0, 0}, {h, h, 0}, {-h, h, 0}, {0, 0, 1});  // turned by 45 degrees about z
  ASSERT_EQ(frameInit(), 1);
  const double big = 1.5e308;  // x' = (x - y) h: finite; y' = (x + y) h: beyond DBL_MAX
  QuadFacet f = surftest::facetOf({0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0});
  QuadFacet huge = surftest::facetOf({0, 0, 0}, {big, big, 0}, {1, 1, 0}, {0, 1, 0});
  const std::string facets = dir.write("huge", facetFileOf({f, huge}));
  const std::string stl = dir.write(
      "huge.stl", "solid h\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1.5e308 1.5e308 0\n"
                  "vertex 0 1 0\nendloop\nendfacet\nendsolid h\n");
  for (int kind : {kSurfKindTriangles, kSurfKindElements}) {
    ModelHolder a(kind), b(kind), c(kind);
    EXPECT_EQ(surfModelLoad(a.m, facets.c_str()), -4) << kind;
    expectNoGeometry(a.m);
    EXPECT_EQ(surfModelLoad(b.m, stl.c_str()), -2) << kind;
    expectNoGeometry(b.m);
    EXPECT_EQ(surfModelLoad(c.m, dir.write("fine", facetFileOf({f, f})).c_str()), 0) << kind;
  }
}

// One outlying vertex (a 134-byte STL whose triangle is 3e8 long) must not make
// the grid ask for a column per unit of length: the grid stays small, holds
// the triangle where it lies, and the build succeeds.
TEST(SurfModelLoad, OutlyingVertexGetsABoundedGrid) {
  TempDir dir;
  const std::string bytes = testsupport::stlBinary({RefTriangle{{{0, 0, 0}, {3e8, 0, 0}, {0, 1, 1}}}});
  ASSERT_EQ(bytes.size(), 134u);
  const std::string name = dir.write("long.stl", bytes);
  for (int kind : {kSurfKindTriangles, kSurfKindElements}) {
    ModelHolder m(kind);
    ASSERT_EQ(surfModelLoad(m.m, name.c_str()), 0);
    ASSERT_EQ(surfModelBuildGrids(m.m), 1);
    ASSERT_NE(m->grid, nullptr);
    EXPECT_EQ(m->grid->rows, 1);
    EXPECT_EQ(m->grid->columns, 1024);
    for (double x : {0.0, 1.5e8, 3e8}) {
      const BucketCell* cell = bucketGridCell(m->grid, x, 0.5);
      ASSERT_GE(cell->count, 1) << x;
      EXPECT_EQ(cell->indices[0], 0) << x;
    }
  }
}

TEST(SurfModelLoad, OutOfMemoryFailsCleanly) {
  CubeFiles files;
  FailGuard guard;
  for (int kind : {kSurfKindTriangles, kSurfKindElements})
    for (const std::string& name : {files.stl, files.facet, kCubeKbx}) {
      bool loaded = false;
      for (long n = 0; n < 5000 && !loaded; ++n) {
        ModelHolder m(kind);
        memTestFailAfter(n);
        int r = surfModelLoad(m.m, name.c_str());
        memTestFailAfter(-1);
        if (r == 0) {
          loaded = true;
          expectWellFormed(m.m);
        } else {
          EXPECT_LT(r, 0);
          expectNoGeometry(m.m);
        }
      }
      EXPECT_TRUE(loaded) << name;
    }
}

// Triangle models split a facet of four distinct corners into (p0, p1, p2) and
// (p0, p2, p3), take a facet with a repeated corner as one triangle, and snap
// corner heights closer than 1e-4 to the higher one; element models keep the
// facets as read.
TEST(SurfModelLoad, FacetRecordsIntoTrianglesAndElements) {
  TempDir dir;
  QuadFacet four = surftest::facetOf({0, 0, 0}, {4, 0, 0.5}, {4, 4, 1}, {0, 4, 0.5});
  QuadFacet repeated = surftest::facetOf({10, 0, 0}, {10, 0, 0}, {14, 0, 2}, {14, 4, 3});
  QuadFacet close = surftest::facetOf({20, 0, 5}, {24, 0, 5.00009}, {24, 4, 3}, {24, 4, 3});
  close.flags = 8;
  std::string name = dir.write("facets", facetFileOf({four, repeated, close}));

  ModelHolder tri(kSurfKindTriangles);
  ASSERT_EQ(surfModelLoad(tri.m, name.c_str()), 0);
  ASSERT_EQ(tri->triangles->count, 4);
  std::vector<std::array<double, 9>> got = triangleSet(tri.m);
  std::vector<std::array<double, 9>> want = {
      {4, 4, 1, 0, 0, 0, 4, 0, 0.5},             // (p0, p1, p2), highest corner first
      {4, 4, 1, 0, 4, 0.5, 0, 0, 0},             // (p0, p2, p3)
      {14, 4, 3, 10, 0, 0, 14, 0, 2},            // repeated corner moved last: one triangle
      {20, 0, 5.00009, 24, 0, 5.00009, 24, 4, 3}};  // 5 snapped to 5.00009
  std::sort(want.begin(), want.end());
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(got[i][k], want[i][k], 1e-12) << i << " " << k;
  expectWellFormed(tri.m);

  ModelHolder quad(kSurfKindElements);
  ASSERT_EQ(surfModelLoad(quad.m, name.c_str()), 0);
  ASSERT_EQ(quad->elementCount, 3);
  EXPECT_EQ(quad->elements[0].flags, 8);  // highest first: the close facet
  EXPECT_EQ(quadFacetCorner(quad->elements[0], 1).z, 5.00009);
  EXPECT_EQ(quadFacetCorner(quad->elements[1], 0).x, 10);  // kept as read
  EXPECT_EQ(quadFacetCorner(quad->elements[1], 1).x, 10);
  expectWellFormed(quad.m);
}

TEST(SurfModelLoad, StlHeightsSnapInTriangleModelsOnly) {
  TempDir dir;
  RefTriangle t{{{0, 0, 1}, {4, 0, 1.00009}, {0, 4, 0.5}}};
  // 2.0001 - 2 is a little above 1e-4 in binary (1.0001 - 1 is below it).
  RefTriangle u{{{10, 0, 2}, {14, 0, 2.0001}, {10, 4, 0.5}}};
  std::string name = dir.write("snap.stl", testsupport::stlAscii({t, u}));
  ModelHolder tri(kSurfKindTriangles);
  ASSERT_EQ(surfModelLoad(tri.m, name.c_str()), 0);
  for (int i = 0; i < 2; ++i) {
    const Triangle3& s = tri->triangles->data[i];
    if (s.p[0].x < 5) {
      EXPECT_EQ(s.p[0].z, 1.00009);  // both set to the higher one
      EXPECT_EQ(s.p[1].z, 1.00009);
    } else {
      EXPECT_EQ(s.p[0].z, 2.0001);  // 0.0001 apart: kept
      EXPECT_EQ(s.p[2].z, 2.0);
    }
  }
  ModelHolder quad(kSurfKindElements);
  ASSERT_EQ(surfModelLoad(quad.m, name.c_str()), 0);
  for (int i = 0; i < 2; ++i)
    for (int k = 0; k < 4; ++k) {
      double z = quadFacetCorner(quad->elements[i], k).z;
      EXPECT_TRUE(z == 1 || z == 1.00009 || z == 2 || z == 2.0001 || z == 0.5) << z;
    }
}

// Corners come into working coordinates through the tool frame, after the
// mirror of facet models when it is on.
TEST(SurfModelLoad, FrameAndMirrorApplyToEveryForm) {
  CubeFiles files;
  struct Restore {
    ~Restore() {
      mirrorFree();
      frameResetRun();
    }
  } restore;
  frameSetTool({10, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  ASSERT_EQ(frameInit(), 1);
  mirrorCreate({0, 0, 0}, {0, 1, 0}, {0, 0, 0}, {0, 0, 0});  // y -> -y
  for (const std::string& name : {files.stl, kCubeKbx, files.facet})
    for (int kind : {kSurfKindTriangles, kSurfKindElements}) {
      ModelHolder m(kind);
      ASSERT_EQ(surfModelLoad(m.m, name.c_str()), 0) << name;
      EXPECT_EQ(m->boxMin.x, -10) << name;
      EXPECT_EQ(m->boxMax.x, -6) << name;
      EXPECT_EQ(m->boxMin.y, -4) << name;
      EXPECT_EQ(m->boxMax.y, 0) << name;
      EXPECT_EQ(m->boxMax.z, 6) << name;
    }
}

// ---- pairs and merges ----------------------------------------------------------

TEST(SurfModelLoad, PairMergesTheSecondFile) {
  TempDir dir;
  std::vector<RefTriangle> cube = testsupport::refCube();
  std::vector<RefTriangle> raised = cube;
  for (RefTriangle& t : raised)
    for (auto& p : t.p) p[0] += 10, p[2] += 0.5;
  std::string first = dir.write("a.stl", testsupport::stlAscii(cube));
  std::string second = dir.write("b", testsupport::facetBinary(raised));
  for (int kind : {kSurfKindTriangles, kSurfKindElements}) {
    ModelHolder m(kind);
    m->tolerance = 0.03;
    ASSERT_EQ(surfModelLoadPair(m.m, first.c_str(), second.c_str()), 0);
    EXPECT_EQ(surfModelCount(m.m), 24);
    expectWellFormed(m.m);
    EXPECT_EQ(m->boxMin.x, 0);
    EXPECT_EQ(m->boxMax.x, 14);
    EXPECT_EQ(m->boxMax.z, 6.5);
    EXPECT_EQ(m->tolerance, 0.03);
    EXPECT_EQ(m->tool->radius, 1.0);  // the model keeps its own tool
    // A missing second file: the first file alone, result 0.
    ModelHolder alone(kind);
    EXPECT_EQ(surfModelLoadPair(alone.m, first.c_str(), dir.file("missing").c_str()), 0);
    EXPECT_EQ(surfModelCount(alone.m), 12);
    // A failing first file: its code, nothing loaded.
    ModelHolder none(kind);
    EXPECT_EQ(surfModelLoadPair(none.m, dir.file("missing").c_str(), second.c_str()), -2);
    expectNoGeometry(none.m);
  }
}

TEST(SurfModelLoad, PairOutOfMemoryReleasesEverything) {
  TempDir dir;
  std::string first = dir.write("a.stl", testsupport::stlAscii(testsupport::refCube()));
  std::string second = dir.write("b.stl", testsupport::stlAscii(testsupport::refCube()));
  FailGuard guard;
  for (int kind : {kSurfKindTriangles, kSurfKindElements}) {
    bool merged = false;
    for (long n = 0; n < 200 && !merged; ++n) {
      ModelHolder m(kind);
      memTestFailAfter(n);
      int r = surfModelLoadPair(m.m, first.c_str(), second.c_str());
      memTestFailAfter(-1);
      if (r == 0 && surfModelCount(m.m) == 24) {
        merged = true;
        expectWellFormed(m.m);
      } else if (r == 0) {
        EXPECT_EQ(surfModelCount(m.m), 12);  // the second load failed
      } else {
        expectNoGeometry(m.m);
      }
    }
    EXPECT_TRUE(merged);
  }
}

TEST(SurfModelLoad, MergeAndShift) {
  for (int kind : {kSurfKindTriangles, kSurfKindElements}) {
    ModelHolder a(kind), b(kind);
    std::vector<Triangle3> ta = {Triangle3{{{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}},
                                 Triangle3{{{0, 0, 3}, {1, 0, 3}, {0, 1, 3}}}};
    std::vector<Triangle3> tb = {Triangle3{{{5, 5, 2}, {6, 5, 2}, {5, 6, 2}}},
                                 Triangle3{{{5, 5, 9}, {6, 5, 9}, {5, 6, 9}}}};
    if (kind == kSurfKindTriangles) {
      surftest::fillTriangles(a.m, ta);
      surftest::fillTriangles(b.m, tb);
    } else {
      std::vector<QuadFacet> fa, fb;
      for (auto& t : ta) fa.push_back(quadFacetFromTriangle(t, 0));
      for (auto& t : tb) fb.push_back(quadFacetFromTriangle(t, 0));
      surftest::fillFacets(a.m, fa);
      surftest::fillFacets(b.m, fb);
    }
    ASSERT_EQ(surfModelMerge(a.m, b.m), 0);
    ASSERT_EQ(surfModelCount(a.m), 4);
    expectWellFormed(a.m);
    EXPECT_EQ(topOf(a.m, 0), 9);
    EXPECT_EQ(topOf(a.m, 3), 1);
    EXPECT_EQ(a->boxMax.x, 6);
    EXPECT_EQ(a->boxMax.z, 9);
    surfModelShiftZ(-1, a.m);
    EXPECT_EQ(topOf(a.m, 0), 8);
    EXPECT_EQ(topOf(a.m, 3), 0);
    EXPECT_EQ(a->boxMax.z, 9);  // boxes are not touched
  }
}

// ---- the extra part file through the conversion library -------------------------------

TEST(FacetFileConvert, ConvertsStlAndPolyhedraIntoFacetFiles) {
  CubeFiles files;
  ModelHolder want(kSurfKindTriangles);
  ASSERT_EQ(surfModelLoad(want.m, files.stl.c_str()), 0);
  for (const std::string& input : {files.stl, files.stlBinary, kCubeKbx}) {
    std::string out = files.dir.file("extra.3df");
    ASSERT_EQ(facetFileConvert(input.c_str(), out.c_str(), KB_BIN_DIR, 0.01), 0) << input;
    ModelHolder m(kSurfKindTriangles);
    ASSERT_EQ(surfModelLoad(m.m, out.c_str()), 0) << input;  // "extra.3df": a binary facet file
    EXPECT_EQ(triangleSet(m.m), triangleSet(want.m)) << input;
  }
}

TEST(FacetFileConvert, LibraryDirectoryAndFailures) {
  TempDir dir;
  std::string input = dir.write("part.stl", testsupport::stlAscii(testsupport::refCube()));
  std::string out = dir.file("extra.3df");
  std::string binDir = std::string(KB_BIN_DIR) + "/";
  // Absolute directories with or without the closing '/'; an empty, blank or
  // relative directory means the module's own directory (the test program's).
  for (const std::string& d : {std::string(KB_BIN_DIR), binDir, std::string(), std::string(" x"),
                               std::string("relative/dir")})
    EXPECT_EQ(facetFileConvert(input.c_str(), out.c_str(), d.c_str(), 0.01), 0) << d;
  EXPECT_EQ(facetFileConvert(input.c_str(), out.c_str(), nullptr, 0.01), 0);
  // No library there, or a directory too long for the path: -1.
  EXPECT_EQ(facetFileConvert(input.c_str(), out.c_str(), dir.path().c_str(), 0.01), -1);
  std::string longDir = "/" + std::string(1100, 'a');
  EXPECT_EQ(facetFileConvert(input.c_str(), out.c_str(), longDir.c_str(), 0.01), -1);
  // The library's own failures are non-zero results.
  EXPECT_NE(facetFileConvert(dir.file("missing.stl").c_str(), out.c_str(), KB_BIN_DIR, 0.01), 0);
  EXPECT_NE(facetFileConvert(input.c_str(), dir.file("no/such/dir/x").c_str(), KB_BIN_DIR, 0.01), 0);
  EXPECT_NE(facetFileConvert(input.c_str(), out.c_str(), KB_BIN_DIR, -1.0), 0);
}

// ---- real meshes ----------------------------------------------------------------------

TEST(SurfModelLoad, RealPublicMeshes) {
  const char* env = std::getenv("KB_SHARED_DATA_DIR");
  const std::string dir = std::string(env && env[0] ? env : KB_SHARED_DATA_DIR) + "/stl/";
  FILE* probe = std::fopen((dir + "demo.stl").c_str(), "rb");
  if (!probe) GTEST_SKIP() << "no shared meshes at " << dir;
  std::fclose(probe);
  struct Mesh {
    const char* name;
    int facets;
  } meshes[] = {{"demo.stl", 1894},          {"sphere.stl", 962},        {"cone_on_side.stl", 676},
                {"wheel_in_box.stl", 6102}, {"pycam-textbox.stl", 1444}, {"ktoolcav.stl", 4090}};
  TempDir tmp;
  for (const Mesh& mesh : meshes) {
    std::string path = dir + mesh.name;
    for (int kind : {kSurfKindTriangles, kSurfKindElements}) {
      ModelHolder m(kind);
      ASSERT_EQ(surfModelLoad(m.m, path.c_str()), 0) << mesh.name;
      EXPECT_EQ(surfModelCount(m.m), mesh.facets) << mesh.name;
      expectWellFormed(m.m);
      EXPECT_EQ(surfModelBuildGrids(m.m), 1);
      EXPECT_NE(m->grid, nullptr);
    }
    // Through the conversion library into a binary facet file: the same model.
    std::string out = tmp.file("extra.3df");
    ASSERT_EQ(facetFileConvert(path.c_str(), out.c_str(), KB_BIN_DIR, 0.01), 0) << mesh.name;
    ModelHolder fromStl(kSurfKindTriangles), fromFacets(kSurfKindTriangles);
    ASSERT_EQ(surfModelLoad(fromStl.m, path.c_str()), 0);
    ASSERT_EQ(surfModelLoad(fromFacets.m, out.c_str()), 0);
    EXPECT_EQ(triangleSet(fromFacets.m), triangleSet(fromStl.m)) << mesh.name;
  }
  // A pair of two meshes.
  ModelHolder pair(kSurfKindElements);
  ASSERT_EQ(surfModelLoadPair(pair.m, (dir + "demo.stl").c_str(), (dir + "sphere.stl").c_str()), 0);
  EXPECT_EQ(pair->elementCount, 1894 + 962);
  expectWellFormed(pair.m);
}
