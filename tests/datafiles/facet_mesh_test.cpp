/*
 * Loads one reference cube through the triangle and quad loaders and compares the meshes, boxes
 * and order with values worked out here from the same cube. `reference` builds the expected
 * triangles, `canonical` puts them in the loaders' order, and `expectMesh` and `expectBox` compare
 * without tolerance. Frame, mirror and scale settings outlive a single load, so a test that
 * changes them has to put them back, by `FrameGuard` or by `facetMeshResetRun`. The last tests
 * leave files aside and exercise corner rotation, orientation and the growing quad list directly.
 */
#include "datafiles/facet_mesh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "datafiles/facet_bin.h"
#include "datafiles/stl.h"
#include "geometry/frame.h"
#include "geometry/mirror.h"
#include "support/facet_files.h"
#include "support/temp_dir.h"

using testsupport::RefTriangle;
using testsupport::TempDir;

namespace {

const std::string kData = std::string(KB_TEST_DATA_DIR) + "/datafiles/";
const char* const kCubeFiles[] = {"cube_plain.3df", "cube_coded.3df", "cube_hex.3df"};

using Tri = std::array<std::array<double, 3>, 3>;

Tri fromRef(const RefTriangle& r) {
  Tri t;
  for (int c = 0; c < 3; ++c)
    for (int k = 0; k < 3; ++k) t[c][k] = r.p[c][k];
  return t;
}

Tri fromList(const Triangle3& r) {
  Tri t;
  for (int c = 0; c < 3; ++c) t[c] = {r.p[c].x, r.p[c].y, r.p[c].z};
  return t;
}

double top(const Tri& t) { return std::max({t[0][2], t[1][2], t[2][2]}); }

// The loaders' form, worked out independently: each triangle turned so that
// its first highest corner leads, then highest first with ties in input order.
std::vector<Tri> canonical(std::vector<Tri> tris) {
  // The strict comparison keeps the first of equally high corners: heights 1, 3, 3 give lead 1, so
  // the corners come out as 1, 2, 0. Turning in a cycle, rather than swapping, keeps the
  // triangle's direction of travel.
  for (Tri& t : tris) {
    int lead = 0;
    for (int c = 1; c < 3; ++c)
      if (t[c][2] > t[lead][2]) lead = c;
    Tri r;
    for (int c = 0; c < 3; ++c) r[c] = t[(lead + c) % 3];
    t = r;
  }
  // Stability is what leaves triangles with equal tops in input order; a plain sort could shuffle
  // them and the element-by-element comparison would fail.
  std::stable_sort(tris.begin(), tris.end(), [](const Tri& a, const Tri& b) { return top(a) > top(b); });
  return tris;
}

// Gives the expected triangles, optionally with every corner moved first. The transform has to run
// before `canonical`, because a mirrored z changes which corner is highest and which triangle
// comes first.
std::vector<Tri> reference(const std::function<void(std::array<double, 3>&)>& transform = nullptr) {
  std::vector<Tri> out;
  for (const RefTriangle& r : testsupport::refCube()) {
    Tri t = fromRef(r);
    if (transform)
      for (auto& c : t) transform(c);
    out.push_back(t);
  }
  return canonical(out);
}

// Copies the corners out in list order, so the result stays usable after the list has been freed.
std::vector<Tri> listTriangles(const TriList* list) {
  std::vector<Tri> out;
  for (int32_t k = 0; k < list->count; ++k) out.push_back(fromList(list->data[k]));
  return out;
}

// Box of a set of triangles.
void boxOf(const std::vector<Tri>& tris, Vec3* lo, Vec3* hi) {
  *lo = Vec3{1e300, 1e300, 1e300};
  *hi = Vec3{-1e300, -1e300, -1e300};
  // The box starts inverted, so the first corner replaces both ends on each axis. With no
  // triangles it stays at 1e300 and -1e300.
  for (const Tri& t : tris)
    for (const auto& c : t) {
      lo->x = std::min(lo->x, c[0]);
      lo->y = std::min(lo->y, c[1]);
      lo->z = std::min(lo->z, c[2]);
      hi->x = std::max(hi->x, c[0]);
      hi->y = std::max(hi->y, c[1]);
      hi->z = std::max(hi->z, c[2]);
    }
}

// Exact equality works because a box end is one of the corner coordinates, picked by min or max
// and not computed.
void expectBox(const Vec3& lo, const Vec3& hi, const std::vector<Tri>& tris, const std::string& what) {
  Vec3 elo, ehi;
  boxOf(tris, &elo, &ehi);
  EXPECT_EQ(lo.x, elo.x) << what;
  EXPECT_EQ(lo.y, elo.y) << what;
  EXPECT_EQ(lo.z, elo.z) << what;
  EXPECT_EQ(hi.x, ehi.x) << what;
  EXPECT_EQ(hi.y, ehi.y) << what;
  EXPECT_EQ(hi.z, ehi.z) << what;
}

// Checks a loaded triangle mesh against the expected triangles: same
// triangles in the same order, mesh box and one box per triangle.
void expectMesh(const FacetMeshNode* node, const std::vector<Tri>& expected, const std::string& what) {
  // A failed ASSERT returns from this helper only, not from the calling test, so a caller that
  // uses the node afterwards still needs its own null check.
  ASSERT_NE(node, nullptr) << what;
  EXPECT_EQ(listTriangles(node->mesh), expected) << what;
  expectBox(node->mesh->boxMin, node->mesh->boxMax, expected, what);
  // Box k belongs to triangle k, so this also shows that the boxes agree with the sorted order and
  // not with the order in the file.
  for (int32_t k = 0; k < node->mesh->count; ++k) expectBox(node->elemBoxMin[k], node->elemBoxMax[k], {expected[k]}, what);
}

// Triangles of a binary facet file, read record by record.
std::vector<Tri> readFacetFile(const std::string& path, int format) {
  std::vector<Tri> out;
  unsigned char header[kFacetBinHeader2];
  QuadFacet f;
  if (format == 1) {
    // The open is expected to return 1, and that same number is then passed to the header, record
    // and close calls.
    EXPECT_EQ(facetBinOpen(path.c_str(), kFacetBinRead), 1);
    EXPECT_EQ(facetBinReadHeader(1, header), 0);
    // The count check comes first, so no record is read beyond the number in the header; a nonzero
    // read result ends the loop early. Only corners 0 to 2 are taken, as the facets read here are
    // triangles.
    for (int32_t k = 0, n = facetBinHeaderCount(header); k < n && facetBinReadRecord(1, &f) == 0; ++k) {
      Triangle3 t{{quadFacetCorner(f, 0), quadFacetCorner(f, 1), quadFacetCorner(f, 2)}};
      out.push_back(fromList(t));
    }
    EXPECT_EQ(facetBinClose(1), 0);
  } else {
    EXPECT_EQ(facetBin2Open(path.c_str(), kFacetBinRead), 1);
    EXPECT_EQ(facetBin2ReadHeader(1, header), 0);
    for (int32_t k = 0, n = facetBinHeaderCount(header); k < n && facetBin2ReadRecord(1, &f) == 0; ++k) {
      Triangle3 t{{quadFacetCorner(f, 0), quadFacetCorner(f, 1), quadFacetCorner(f, 2)}};
      out.push_back(fromList(t));
    }
    // Closing in format 2 is expected to return the number of records read, whereas format 1
    // returns 0.
    EXPECT_EQ(facetBin2Close(1), static_cast<int>(out.size()));
  }
  return out;
}

TEST(FacetMesh, OneCubeInEveryFormLoadsTheSame) {
  const std::vector<Tri> expected = reference();
  for (const char* file : kCubeFiles) {
    FacetMeshNode* node = facetLoadTriangleMesh((kData + file).c_str(), "POLY", 1);
    expectMesh(node, expected, file);
    // `expectMesh` has already reported a null node, but the test goes on, so the fields are read
    // only when there is one.
    if (node) {
      EXPECT_STREQ(node->name, "POLY");
      EXPECT_EQ(node->tag, 1);
      EXPECT_EQ(node->next, nullptr);
    }
    facetMeshListFree(node);
  }
  // the other forms give the same triangles in the loaders' order
  TempDir dir;
  const std::vector<RefTriangle> cube = testsupport::refCube();
  testsupport::StlBinaryOptions be;
  be.bigEndian = true;
  testsupport::FacetBinOptions two;
  two.format = 2;
  two.version = 2.0f;
  struct Form {
    const char* name;
    std::string bytes;
    int facetFormat;  // 0: STL
  };
  const Form forms[] = {
      {"ascii.stl", testsupport::stlAscii(cube), 0},
      {"le.stl", testsupport::stlBinary(cube), 0},
      {"be.stl", testsupport::stlBinary(cube, be), 0},
      {"format1.fct", testsupport::facetBinary(cube), 1},
      {"format2.fct", testsupport::facetBinary(cube, two), 2},
  };
  for (const Form& f : forms) {
    std::string path = dir.write(f.name, f.bytes);
    std::vector<Tri> tris;
    if (f.facetFormat == 0) {
      TriList* list = stlRead(path.c_str());
      ASSERT_NE(list, nullptr) << f.name;
      tris = listTriangles(list);
      triListFree(list);
    } else {
      double version = 0;
      // The integer part of the version picks the record reader: 2.0 becomes 2 and has to match
      // the format the file was written in.
      ASSERT_EQ(facetBinReadVersion(path.c_str(), &version), 1);
      EXPECT_EQ(static_cast<int>(version), f.facetFormat) << f.name;
      tris = readFacetFile(path, f.facetFormat);
    }
    // These readers are not expected to sort or turn anything, so their triangles pass through
    // `canonical` before the comparison.
    EXPECT_EQ(canonical(tris), expected) << f.name;
  }
}

TEST(FacetMesh, QuadMeshOfTheCube) {
  std::vector<std::vector<double>> tops;
  for (const char* file : kCubeFiles) {
    // The last argument is 0 here and no diagonal boxes are expected; the orientation test passes
    // 1 and finds them.
    FacetQuadMeshNode* node = facetLoadQuadMesh((kData + file).c_str(), "POLY", 1, 0);
    ASSERT_NE(node, nullptr) << file;
    ASSERT_EQ(node->mesh->count, 6) << file;
    EXPECT_EQ(node->diagMin, nullptr);
    std::vector<Tri> all;
    std::vector<double> keys;
    for (int32_t k = 0; k < 6; ++k) {
      const QuadFacet& f = node->mesh->data[k];
      EXPECT_EQ(f.flags, 0);
      std::vector<Tri> corners;
      double key = -1e300;
      for (int c = 0; c < 4; ++c) {
        Vec3 v = quadFacetCorner(f, c);
        // Each corner becomes a triangle of three equal points, which lets `expectBox` serve for
        // quads: four such triangles span exactly the box of the facet.
        corners.push_back(Tri{{{v.x, v.y, v.z}, {v.x, v.y, v.z}, {v.x, v.y, v.z}}});
        key = std::max(key, v.z);
      }
      keys.push_back(key);
      expectBox(node->elemBoxMin[k], node->elemBoxMax[k], corners, file);
      all.insert(all.end(), corners.begin(), corners.end());
    }
    // Ascending order over reverse iterators means descending from front to back, with equal
    // heights allowed.
    EXPECT_TRUE(std::is_sorted(keys.rbegin(), keys.rend())) << file;  // highest first
    expectBox(node->mesh->boxMin, node->mesh->boxMax, all, file);
    tops.push_back(keys);
    facetQuadMeshListFree(node);
  }
  // Three faces reach z = 6, two reach 5, and one has its highest corner at 2. The other two
  // encodings must give the same list.
  EXPECT_EQ(tops[0], (std::vector<double>{6, 6, 6, 5, 5, 2}));
  EXPECT_EQ(tops[1], tops[0]);
  EXPECT_EQ(tops[2], tops[0]);
}

// The corner transform of the loaders, worked out from the settings below.
struct FrameGuard {
  // The destructor also runs when an ASSERT leaves the test early, so the next test does not
  // inherit a frame, mirror or scale.
  ~FrameGuard() {
    frameResetRun();
    mirrorResetRun();
    facetMeshResetRun();
  }
};

TEST(FacetMesh, CornersGoIntoWorkingCoordinates) {
  FrameGuard guard;
  const Vec3 x{1, 0, 0}, y{0, 1, 0}, z{0, 0, 1};
  // program frame moved up by 10, scale 2 in x, tool frame at (1, 2, 3)
  ASSERT_EQ(progFrameSet(Vec3{0, 0, 10}, x, y, z), 0);
  facetSetScale(Vec3{2, 1, 1});
  // the expected corners: program frame, scale, then (with the tool frame) the
  // mirror and the tool frame's origin
  auto working = [](bool toolFrame, bool mirrored) {
    // For a corner (1, 2, 6) the frame gives z = -4 and the scale x = 2. Without the mirror the
    // tool origin then leads to (1, 0, -7); with it z first becomes 4 and the result is (1, 0, 1).
    // Subtracting the origin before mirroring would give another z.
    return reference([=](std::array<double, 3>& c) {
      c[2] -= 10;
      c[0] *= 2;
      if (!toolFrame) return;
      if (mirrored) c[2] = -c[2];
      c[0] -= 1;
      c[1] -= 2;
      c[2] -= 3;
    });
  };
  struct Step {
    const char* what;
    bool toolFrame, mirrored;
    std::function<void()> setUp;
  };
  // The steps build on each other and must stay in this order: the tool frame set in the second is
  // still active in the third and fourth, and the fourth only switches off the mirror made in the
  // third, so it expects the same corners as the second.
  const Step steps[] = {
      {"program frame and scale, no tool frame", false, false, [] {}},
      {"with the tool frame", true, false, [&] {
         frameSetTool(Vec3{1, 2, 3}, x, y, z);
         ASSERT_EQ(frameInit(), 1);
       }},
      // a mirror in the plane z = 0 for facets turns the cube upside down
      {"mirrored", true, true, [&] {
         ASSERT_EQ(mirrorCreate(Vec3{0, 0, 0}, z, Vec3{0, 0, 0}, Vec3{0, 0, 0}), 1);
         mirrorKindSet(kMirrorFacets, 1);
       }},
      {"mirror off for facets", true, false, [] { mirrorKindSet(kMirrorFacets, 0); }},
  };
  // The set-up runs before the load because the corners are transformed while the file is loaded;
  // a mesh already in memory would not show the new settings.
  for (const Step& s : steps) {
    s.setUp();
    FacetMeshNode* node = facetLoadTriangleMesh((kData + "cube_plain.3df").c_str(), "a", 2);
    expectMesh(node, working(s.toolFrame, s.mirrored), s.what);
    facetMeshListFree(node);
  }

  // the run start puts the scale back
  facetMeshResetRun();
  // The guard resets the scale too, but only when the test ends; reading the value back needs the
  // explicit call above.
  EXPECT_EQ(facetScale().x, 1.0);
}

// Twice the signed area of three successive corners seen along z, positive for counter-clockwise:
// (0,0), (1,0), (1,1) gives 1. If three corners lie in a line, the next start corner is tried, the
// index wrapping from 4 to 0. A vertical facet has no area in this view and gives 0.
double xyArea(const QuadFacet& f) {
  for (int s = 0; s < 3; ++s) {
    Vec3 a = quadFacetCorner(f, s), b = quadFacetCorner(f, s + 1), c = quadFacetCorner(f, (s + 2) % 4);
    double area = (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
    if (std::fabs(area) >= 1e-5) return area;
  }
  return 0;
}

TEST(FacetMesh, QuadsTurnCounterClockwiseWithDiagonalBoxes) {
  FrameGuard guard;
  const std::string path = kData + "cube_plain.3df";
  // without the tool frame nothing is turned: the bottom runs clockwise
  FacetQuadMeshNode* node = facetLoadQuadMesh(path.c_str(), "POLY", 1, 1);
  ASSERT_NE(node, nullptr);
  int clockwise = 0;
  // The comparison adds 1 for each clockwise facet; vertical sides give 0 and are not counted.
  for (int32_t k = 0; k < node->mesh->count; ++k) clockwise += xyArea(node->mesh->data[k]) < 0;
  EXPECT_EQ(clockwise, 1);
  facetQuadMeshListFree(node);

  // This tool frame sits at the origin with unit axes, so coordinates stay as they were and only
  // the turning of the facets can differ from the first load.
  frameSetTool(Vec3{0, 0, 0}, Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1});
  ASSERT_EQ(frameInit(), 1);
  node = facetLoadQuadMesh(path.c_str(), "POLY", 1, 1);
  ASSERT_NE(node, nullptr);
  ASSERT_NE(node->diagMin, nullptr);
  // The comparisons below allow only a few units in the last place, so the loader has to use this
  // same eight-digit factor; the full value of 1/sqrt(2) would already differ too much.
  const double r = 0.70710678;
  bool sawTop = false;
  for (int32_t k = 0; k < node->mesh->count; ++k) {
    const QuadFacet& f = node->mesh->data[k];
    EXPECT_GE(xyArea(f), 0) << k;
    // Facet k has its u range at index 2k and its v range at 2k + 1. Corner (4,0) gives the
    // largest u, 4r, corner (0,4) the smallest, -4r, and v runs from 0 at (0,0) to 8r at (4,4).
    if (quadFacetCorner(f, 0).z >= 4 && quadFacetCorner(f, 1).z >= 4 && quadFacetCorner(f, 2).z >= 4) {
      // the top over the square (0,0)-(4,4): u = r (x - y), v = r (x + y)
      sawTop = true;
      EXPECT_DOUBLE_EQ(node->diagMin[2 * k], -4 * r);
      EXPECT_DOUBLE_EQ(node->diagMax[2 * k], 4 * r);
      EXPECT_DOUBLE_EQ(node->diagMin[2 * k + 1], 0);
      EXPECT_DOUBLE_EQ(node->diagMax[2 * k + 1], 8 * r);
    }
  }
  // Without this the test would pass even if no facet met the condition and no diagonal box was
  // compared.
  EXPECT_TRUE(sawTop);
  facetQuadMeshListFree(node);
}

TEST(FacetMesh, LoadFailuresGiveNothing) {
  TempDir dir;
  const std::string header = "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\nT\nS\n";
  // The bytes of a good file are the base of the truncated case, so an unreadable file must stop
  // the test before the subtraction of 60 wraps around.
  const std::string cube = testsupport::readFileBytes(kData + "cube_plain.3df");
  ASSERT_FALSE(cube.empty());
  struct Case {
    const char* what;
    std::string path;
  };
  const Case cases[] = {
      {"missing file", dir.file("missing.3df")},
      {"no faces", dir.write("empty.3df", header + "oPolyhedron[p]() { }")},
      {"no polyhedron", dir.write("none.3df", header)},
      {"not a kbx file", dir.write("bad.3df", "solid x\n")},
      {"truncated", dir.write("cut.3df", cube.substr(0, cube.size() - 60))},
      {"bad index", dir.write("neg.3df", header + "oPolyhedron[p]() { oPset[1]() { oP[-1](x[0]) } }")},
      {"cut inside a face body", dir.write("cutv.3df", header + "oPolyhedron[p]() { mP[1](+0+0+0 +1+0+0 +1+1+0 +0+1+0)"
                                                                 " mV(1/1//2//3//4")},
      {"NaN coordinate", dir.write("nan.3df", header + "oPolyhedron[p]() { oPset[1]() { oP[1](x[nan]) oP[2](x[1])"
                                                         " oP[3](y[1]) } oFace(vx[1/1] vx[1/2] vx[1/3]) }")},
  };
  for (const Case& c : cases) {
    // The working directory is the temporary one during both loads, so a file written under a
    // relative name ends up there.
    testsupport::CwdGuard cwd(dir.path());
    EXPECT_EQ(facetLoadTriangleMesh(c.path.c_str(), "POLY", 1), nullptr) << c.what;
    EXPECT_EQ(facetLoadQuadMesh(c.path.c_str(), "POLY", 1, 1), nullptr) << c.what;
  }
  {
    // finite in the file, beyond double once scaled
    testsupport::CwdGuard cwd(dir.path());
    const std::string big = dir.write(
        "big.3df", header + "oPolyhedron[p]() { oPset[1]() { oP[1](x[0]) oP[2](x[1.5e308]) oP[3](y[1]) }"
                            " oFace(vx[1/1] vx[1/2] vx[1/3]) }");
    // The unscaled load comes first to show that the file itself is accepted. With scale 2 the x
    // of 1.5e308 becomes 3e308, above the largest double of about 1.8e308, and both loaders must
    // refuse the infinite corner.
    FacetMeshNode* fine = facetLoadTriangleMesh(big.c_str(), "POLY", 1);
    EXPECT_NE(fine, nullptr);
    facetMeshListFree(fine);
    facetSetScale({2, 1, 1});
    EXPECT_EQ(facetLoadTriangleMesh(big.c_str(), "POLY", 1), nullptr);
    EXPECT_EQ(facetLoadQuadMesh(big.c_str(), "POLY", 1, 0), nullptr);
    // This test has no `FrameGuard`, so the scale of 2 would otherwise carry over into the loads
    // that follow.
    facetMeshResetRun();
  }
  // a long name is cut to 127 characters
  FacetMeshNode* node = facetLoadTriangleMesh((kData + "cube_plain.3df").c_str(), std::string(300, 'n').c_str(), 0);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(std::string(node->name), std::string(127, 'n'));
  facetMeshListFree(node);
  facetMeshListFree(nullptr);
  facetQuadMeshListFree(nullptr);
}

TEST(FacetMesh, TrianglesTurnTheirHighestCornerFirst) {
  struct Case {
    double z[3];
    int lead;
  };
  const Case cases[] = {{{1, 3, 3}, 1}, {{3, 1, 2}, 0}, {{1, 2, 3}, 2}, {{2, 2, 2}, 0}, {{1, 1, 3}, 2}, {{3, 3, 1}, 0}};
  for (const Case& c : cases) {
    // The x of each corner is its original index, so the x values after the call show the
    // rotation: lead 1 must read 1, 2, 0.
    Triangle3 t{{Vec3{0, 0, c.z[0]}, Vec3{1, 0, c.z[1]}, Vec3{2, 0, c.z[2]}}};
    triangleTopVertexFirst(&t);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(t.p[k].x, (c.lead + k) % 3) << c.z[0] << c.z[1] << c.z[2];
  }
  // The tops are compared wherever they stand: corner 1 in `a`, corner 2 in `b`. A difference of
  // 0.000005 counts as equal, one of 0.0001 does not, and the result is 1 when the second triangle
  // is higher, which sorts highest first.
  Triangle3 a{{Vec3{0, 0, 1}, Vec3{0, 0, 2}, Vec3{0, 0, 0}}};
  Triangle3 b = a;
  b.p[2].z = 2.000005;
  EXPECT_EQ(facetTriCompareTop(a, b), 0);
  b.p[2].z = 2.0001;
  EXPECT_EQ(facetTriCompareTop(a, b), 1);
  EXPECT_EQ(facetTriCompareTop(b, a), -1);
}

TEST(FacetMesh, QuadFacetOrientation) {
  auto facet = [](std::initializer_list<Vec3> corners) {
    QuadFacet f;
    // A nonzero value, so that the check after turning can tell that the flags were left alone.
    f.flags = 8;
    int k = 0;
    for (const Vec3& v : corners) quadFacetSetCorner(&f, k++, v);
    return f;
  };
  struct Case {
    const char* what;
    QuadFacet in;
    bool swapped;
  };
  // In the third case corners 0, 1, 2 give area 0, so corners 1, 2, 3 decide: (1,0), (2,0), (1,-1)
  // gives -1, clockwise. The triangle is stored as a quad with its last corner repeated.
  const Case cases[] = {
      {"counter-clockwise", facet({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}}), false},
      {"clockwise", facet({{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}}), true},
      {"first three in a line, then clockwise", facet({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, -1, 0}}), true},
      {"first three in a line, then counter-clockwise", facet({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 1, 0}}), false},
      {"vertical: left alone", facet({{0, 0, 0}, {1, 0, 0}, {1, 0, 1}, {0, 0, 1}}), false},
      {"triangle clockwise", facet({{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 0, 0}}), true},
  };
  for (const Case& c : cases) {
    QuadFacet f = c.in;
    quadFacetOrientCcw(&f);
    EXPECT_EQ(f.flags, 8);
    // Turning exchanges corners 1 and 3 and so reverses the direction while the facet still starts
    // at corner 0.
    Vec3 p1 = quadFacetCorner(f, 1), q1 = quadFacetCorner(c.in, c.swapped ? 3 : 1);
    Vec3 p3 = quadFacetCorner(f, 3), q3 = quadFacetCorner(c.in, c.swapped ? 1 : 3);
    EXPECT_TRUE(p1.x == q1.x && p1.y == q1.y && p1.z == q1.z) << c.what;
    EXPECT_TRUE(p3.x == q3.x && p3.y == q3.y && p3.z == q3.z) << c.what;
  }
}

TEST(QuadFacetListTest, CreateAppendAndBox) {
  QuadFacetList* list = quadFacetListCreate(0);
  ASSERT_NE(list, nullptr);
  // Asking for 0 still gives room for two facets, and the empty box is inverted so that the first
  // append sets both ends.
  EXPECT_EQ(list->capacity, 2);
  EXPECT_EQ(list->boxMin.x, 1e10);
  EXPECT_EQ(list->boxMax.z, -1e10);
  QuadFacet f;
  f.flags = 0;
  // Corner k is (k, -k, 2k), so the box must run from (0, -3, 0) to (3, 0, 6).
  for (int k = 0; k < 4; ++k) quadFacetSetCorner(&f, k, Vec3{double(k), -double(k), 2.0 * k});
  for (int n = 1; n <= 5; ++n) EXPECT_EQ(quadFacetListAppend(list, f), n);
  EXPECT_EQ(list->capacity, 6);  // 2 -> 3 -> 4 -> 6
  EXPECT_EQ(list->boxMin.x, 0);
  EXPECT_EQ(list->boxMax.x, 3);
  EXPECT_EQ(list->boxMin.y, -3);
  EXPECT_EQ(list->boxMax.z, 6);
  EXPECT_EQ(quadFacetListAppend(list, list->data[4]), 6);  // from inside the array
  EXPECT_EQ(quadFacetCorner(list->data[5], 3).z, 6);
  EXPECT_EQ(quadFacetListAppend(nullptr, f), -1);
  quadFacetListFree(list);
}

}  // namespace
