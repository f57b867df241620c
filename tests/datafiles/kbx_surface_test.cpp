/*
 * Exercises the KBX surface reader by feeding it surface text and comparing the stored numbers and
 * the evaluated points with independent reference formulas. Text comes from a data file or from a
 * writer that turns a RefNurbs into an object; tests edit that text to reach special forms and
 * failures. kbxSurfRead appends the surfaces it finds to a KbxSurfArray that the test creates and
 * frees. The mirror and the allocation failure counter are global state, set just before a read
 * and reset after it, so that later tests start without them.
 */
#include "datafiles/kbx_surface.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "geometry/mirror.h"
#include "support/kbx_surface_writer.h"
#include "support/temp_dir.h"
#include "support/nurbs_reference.h"

namespace {

std::string dataPath(const char* name) { return std::string(KB_TEST_DATA_DIR) + "/datafiles/" + name; }

// Binary mode keeps the bytes unchanged, which the CR-LF test needs. A file that cannot be opened
// gives an empty string, so the caller notices it only through its own checks.
std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A private directory for the files a test writes.
class KbxSurfFiles : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this buffer, so it must be a modifiable array and not a
    // pointer to a literal. If the assertion fails, gtest skips the test body.
    char tmpl[] = "/tmp/kbxsurf_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so the files go first. A file created there without
    // write() is not in files_ and would keep the directory alive.
    for (const auto& f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
  }
  std::string write(const std::string& text) {
    // The number of files written so far makes the name: f0.kbx, then f1.kbx. One test can
    // therefore keep several files without overwriting an earlier one.
    std::string path = dir_ + "/f" + std::to_string(files_.size()) + ".kbx";
    EXPECT_TRUE(kbxWriteTextFile(path, text));
    files_.push_back(path);
    return path;
  }
  // Reads `text` as a surface file into a fresh array.
  KbxSurfArray* read(const std::string& text, int* result) {
    // The caller owns the array and has to free it, also when the result reports a failed read:
    // surfaces read before the failure are still in it.
    KbxSurfArray* a = kbxSurfArrayCreate(0);
    *result = kbxSurfRead(write(text).c_str(), a);
    return a;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

// The surface of surf_part.kbx: rows i of the quarter circle arc scaled by
// R[j] and lifted by Z[j].
RefNurbs partSurface() {
  RefNurbs r;
  r.orderU = 3;
  r.orderV = 4;
  r.numU = 3;
  r.numV = 5;
  // The knot count is the number of control points plus the order: 3 + 3 = 6 in u and 5 + 4 = 9 in
  // v.
  r.knotsU = {0, 0, 0, 1, 1, 1};
  r.knotsV = {0, 0, 0, 0, 0.4, 1, 1, 1, 1};
  const double q[3][2] = {{1, 0}, {1, 1}, {0, 1}};
  // The middle weight sqrt(0.5) makes the quadratic arc an exact circle. At u = 0.5 with radius 1,
  // x = (0.25 + 0.5 * 0.7071) / (0.5 + 0.5 * 0.7071) = 0.7071, and y is the same.
  const double w[3] = {1, std::sqrt(0.5), 1};
  const double radius[5] = {2.0, 2.25, 2.5, 3.0, 3.5};
  const double z[5] = {0.0, 0.5, 1.5, 2.0, 3.0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j) {
      // The v index j runs fastest, so point (i, j) is at i * 5 + j. The weights are pushed in the
      // same order and must stay parallel to the points.
      r.pts.push_back({radius[j] * q[i][0], radius[j] * q[i][1], z[j]});
      r.weights.push_back(w[i]);
    }
  return r;
}

// Corners of the trimming polygon in (u, v). The first corner is not repeated at the end, so the
// loop read from the file must have exactly these six points.
const std::vector<std::array<double, 2>> kPartTrim = {{0.1, 0.1}, {0.9, 0.1}, {0.9, 0.8},
                                                      {0.5, 0.95}, {0.2, 0.7}, {0.1, 0.4}};

// A flat sheet with S(u, v) = (u * sizeU, v * sizeV, 0) and no weights. Its normal du x dv points
// to +z for positive sizes. The points are listed with v fastest, so points[1][0] is the corner at
// x = sizeU, which the growth test uses to tell surfaces apart.
RefNurbs plane(double sizeU, double sizeV) {
  RefNurbs r;
  r.numU = r.numV = 2;
  r.knotsU = r.knotsV = {0, 0, 1, 1};
  r.pts = {{0, 0, 0}, {0, sizeV, 0}, {sizeU, 0, 0}, {sizeU, sizeV, 0}};
  return r;
}


// Lets a loop compare a Vec3 with the indexed reference vectors. An index other than 0 or 1 gives
// z.
double coord(const Vec3& p, int c) { return c == 0 ? p.x : c == 1 ? p.y : p.z; }

TEST(KbxSurfRead, PartSurfaceMatchesReference) {
  KbxSurfArray* a = kbxSurfArrayCreate(1);
  ASSERT_NE(a, nullptr);
  // A requested capacity of 1 is raised to at least 3, whereas a request for 5 is kept as it is
  // (see ArgumentsAndMissingFile).
  EXPECT_GE(a->capacity, 3);
  ASSERT_EQ(kbxSurfRead(dataPath("surf_part.kbx").c_str(), a), 1);
  ASSERT_EQ(a->count, 1);
  const KbxSurface& s = a->surfaces[0];
  RefNurbs ref = partSurface();
  EXPECT_EQ(s.surf.u_order, 3);
  EXPECT_EQ(s.surf.v_order, 4);
  EXPECT_EQ(s.surf.u_num, 3);
  EXPECT_EQ(s.surf.v_num, 5);
  EXPECT_EQ(s.surf.u_rational, 1);
  EXPECT_EQ(s.surf.v_rational, 1);
  EXPECT_EQ(s.surf.u_periodic, 0);
  EXPECT_EQ(s.hasOffset, 0);
  // Compared exactly, like the points and weights below: the reader has to store the parsed
  // doubles without any arithmetic on them. Tolerances start only where points are evaluated.
  for (int k = 0; k < 9; ++k) EXPECT_EQ(s.surf.v_knots[k], ref.knotsV[k]);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 5; ++j) {
      EXPECT_EQ(s.surf.points[i][j].x, ref.at(i, j)[0]);
      EXPECT_EQ(s.surf.points[i][j].z, ref.at(i, j)[2]);
      EXPECT_EQ(s.surf.weights[i][j], ref.weight(i, j));
    }
  // The trimming loop and its box.
  ASSERT_EQ(s.trimLoopCount, 1);
  ASSERT_EQ(s.trimLoops[0].count, 6);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(s.trimLoops[0].points[k].x, kPartTrim[k][0]);
    EXPECT_EQ(s.trimLoops[0].points[k].y, kPartTrim[k][1]);
  }
  EXPECT_EQ(s.trimMinU, 0.1);
  EXPECT_EQ(s.trimMaxU, 0.9);
  EXPECT_EQ(s.trimMinV, 0.1);
  EXPECT_EQ(s.trimMaxV, 0.95);

  // Points, derivatives, normals and the trim test against the references.
  // Grid points off the trimming polygon's edges.
  for (int a1 = 0; a1 < 20; ++a1)
    for (int b1 = 0; b1 < 20; ++b1) {
      // Samples are cell centres: 0.025, 0.075, 0.125 and so on. The straight edges at 0.1 and 0.9
      // fall between two samples, where a rounding difference cannot change the answer.
      double u = (a1 + 0.5) / 20.0, v = (b1 + 0.5) / 20.0;
      Vec3 p, du, dv, n;
      ASSERT_EQ(kbxSurfPoint(&s, u, v, &p), 0);
      RefVec want = refNurbsPoint(ref, u, v);
      EXPECT_NEAR(p.x, want[0], 1e-12);
      EXPECT_NEAR(p.y, want[1], 1e-12);
      EXPECT_NEAR(p.z, want[2], 1e-12);
      ASSERT_EQ(nurbsEvalDerivs(&s.surf, u, v, &du, &dv, &n), 1);
      RefVec su, sv;
      refNurbsDerivs(ref, u, v, &su, &sv);
      RefVec rn = refNormal(su, sv);
      for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(coord(du, c), su[c], 1e-10);
        EXPECT_NEAR(coord(dv, c), sv[c], 1e-10);
        EXPECT_NEAR(coord(n, c), rn[c], 1e-12);
      }
      // The winding number is signed and depends on the direction of the polygon, so it is reduced
      // to 0 or 1 before the comparison.
      EXPECT_EQ(nurbsTrimContains(u, v, &s), refWindingNumber(kPartTrim, u, v) != 0 ? 1 : 0) << u << " " << v;
    }
  EXPECT_EQ(kbxSurfArrayFree(a), 1);
}

TEST_F(KbxSurfFiles, CrlfLinesReadAsLf) {
  std::string text = readText(dataPath("surf_part.kbx"));
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  int r;
  // The added 0x1A byte after the last line must end the input quietly, neither failing the read
  // nor producing another surface.
  KbxSurfArray* a = read(crlf + "\x1a", &r);
  ASSERT_EQ(r, 1);
  ASSERT_EQ(a->count, 1);
  EXPECT_EQ(a->surfaces[0].trimLoops[0].count, 6);
  Vec3 p;
  ASSERT_EQ(kbxSurfPoint(&a->surfaces[0], 0.3, 0.6, &p), 0);
  RefVec want = refNurbsPoint(partSurface(), 0.3, 0.6);
  EXPECT_NEAR(p.x, want[0], 1e-12);
  kbxSurfArrayFree(a);
}

TEST_F(KbxSurfFiles, SurfacesInFileOrderAndNoSurface) {
  KbxSurfWriteOptions second;
  // The second object has another keyword and a trim type other than curve2D. It must still be
  // read as a surface, but without trimming loops.
  second.object = "oPipeSrf";
  second.trimmed = true;
  second.trimType = "surface3D";
  std::string text = kbxSurfFileHeader() + kbxSurfObjectText(plane(3, 2), {}) +
                     "oSomething[1](x[1])\n" + kbxSurfObjectText(refQuarterCylinder(), second);
  int r;
  KbxSurfArray* a = read(text, &r);
  ASSERT_EQ(r, 1);
  ASSERT_EQ(a->count, 2);
  EXPECT_EQ(a->surfaces[0].surf.u_order, 2);
  EXPECT_EQ(a->surfaces[1].surf.u_order, 3);
  EXPECT_EQ(a->surfaces[1].surf.u_rational, 1);
  EXPECT_EQ(a->surfaces[1].trimLoopCount, 0);
  // Without trimming points the box stays inverted, minimum above maximum. Any first point would
  // then set both limits, and code that uses the box must check trimLoopCount first.
  EXPECT_EQ(a->surfaces[1].trimMinU, DBL_MAX);
  EXPECT_EQ(a->surfaces[1].trimMaxV, -DBL_MAX);
  // A second file appends.
  EXPECT_EQ(kbxSurfRead(write(text).c_str(), a), 1);
  EXPECT_EQ(a->count, 4);
  kbxSurfArrayFree(a);

  a = read(kbxSurfFileHeader() + "; nothing here\noL(x[1] y[2])\n", &r);
  EXPECT_EQ(r, 1);
  EXPECT_EQ(a->count, 0);
  kbxSurfArrayFree(a);
}

TEST_F(KbxSurfFiles, OffsetMovesAlongTheUnitNormal) {
  // Offsets up to a magnitude of 0.0001, that value included, count as no offset, so the surface
  // point must then be the plain one. The larger values are applied with their sign.
  struct Case {
    double offset;
    int hasOffset;
  } cases[] = {{0.00005, 0}, {-0.0001, 0}, {0.5, 1}, {-0.25, 1}};
  for (const Case& c : cases) {
    KbxSurfWriteOptions options;
    options.offset = c.offset;
    int r;
    KbxSurfArray* a = read(kbxSurfFileHeader() + kbxSurfObjectText(plane(3, 2), options) +
                               kbxSurfObjectText(refQuarterCylinder(), options),
                           &r);
    ASSERT_EQ(r, 1);
    ASSERT_EQ(a->count, 2);
    const KbxSurface& flat = a->surfaces[0];
    const KbxSurface& round = a->surfaces[1];
    EXPECT_EQ(flat.hasOffset, c.hasOffset) << c.offset;
    double d = c.hasOffset ? c.offset : 0.0;
    Vec3 p;
    ASSERT_EQ(kbxSurfPoint(&flat, 0.5, 0.25, &p), 0);
    // On the 3 by 2 plane, (0.5, 0.25) maps to x = 0.5 * 3 = 1.5 and y = 0.25 * 2 = 0.5. The
    // normal is +z, so the whole offset appears in z.
    EXPECT_NEAR(p.x, 1.5, 1e-14);
    EXPECT_NEAR(p.y, 0.5, 1e-14);
    EXPECT_NEAR(p.z, d, 1e-14);
    // The cylinder's normal points outward: the radius grows by the offset.
    for (double u : {0.0, 0.3, 0.7, 1.0}) {
      ASSERT_EQ(kbxSurfPoint(&round, u, 0.5, &p), 0);
      EXPECT_NEAR(std::hypot(p.x, p.y), 1.0 + d, 1e-12) << c.offset << " " << u;
      EXPECT_NEAR(p.z, 1.0, 1e-12);
    }
    kbxSurfArrayFree(a);
  }
}

TEST_F(KbxSurfFiles, CurveSetGivesOneLoopOfAllContours) {
  KbxSurfWriteOptions options;
  options.trimmed = true;
  KbxTrimContour outer = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
  KbxTrimContour inner = {{0.4, 0.4}, {0.6, 0.4}, {0.5, 0.6}};
  // The outer list holds loops and the inner one the contours of a loop. This is one loop with two
  // contours, while {{outer}, {inner}} below is two loops with one contour each.
  options.loops = {{outer, inner}};
  int r;
  KbxSurfArray* a = read(kbxSurfFileHeader() + kbxSurfObjectText(plane(1, 1), options), &r);
  ASSERT_EQ(r, 1);
  ASSERT_EQ(a->count, 1);
  const KbxSurface& s = a->surfaces[0];
  ASSERT_EQ(s.trimLoopCount, 1);
  ASSERT_EQ(s.trimLoops[0].count, 7);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(s.trimLoops[0].points[k].x, outer[k][0]);
  // The inner contour follows the four outer points in the same array, so its points start at
  // index 4 and the loop has 4 + 3 = 7 points.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(s.trimLoops[0].points[4 + k].y, inner[k][1]);
  kbxSurfArrayFree(a);

  // Two loops: both read, and the trim test answers 0 for a surface of two.
  options.loops = {{outer}, {inner}};
  a = read(kbxSurfFileHeader() + kbxSurfObjectText(plane(1, 1), options), &r);
  ASSERT_EQ(r, 1);
  ASSERT_EQ(a->surfaces[0].trimLoopCount, 2);
  EXPECT_EQ(a->surfaces[0].trimLoops[1].count, 3);
  // (0.2, 0.2) lies inside the outer square and outside the inner triangle, so the 0 comes from
  // the number of loops and not from the position of the point.
  EXPECT_EQ(nurbsTrimContains(0.2, 0.2, &a->surfaces[0]), 0);
  kbxSurfArrayFree(a);
}

// The text of one trimmed plane whose trim section is `trim` (from the line
// after the last control row).
std::string planeWithTrim(const std::string& trim) {
  std::string body = kbxSurfObjectText(plane(1, 1), {});
  // The cut also removes the brace that closes the object, so `trim` has to supply it. That is why
  // the trim texts in the cases end with a closing brace of their own.
  body = body.substr(0, body.rfind("}\n\n"));  // drop the untrimmed closing lines
  size_t at = body.find("trimmed[false]");
  body.replace(at, 14, "trimmed[true]");
  return kbxSurfFileHeader() + body + trim;
}

// The first oL of a contour gives two points, x[0/1] meaning u = 0 and u = 1, and a later oL adds
// one, so num[3] goes with two lines. A contour with bad numbers does not fail the read: its loop
// stays in trimLoopCount with no points, and the reader must still find the end of the section.
TEST_F(KbxSurfFiles, TrimSectionForms) {
  struct Case {
    const char* what;
    std::string trim;
    int loops;                  // trimLoopCount
    std::vector<int> counts;    // points per loop
    std::vector<double> lastX;  // u of each loop's last point
  } cases[] = {
      {"type and count on lines of their own",
       "  oTrim\n  (\n  type[curve2D]\n  num[1]\n  )\n  {\n  oContour[1](num[3])\n  {\n"
       "    oL (x[0/1] y[0/0])\n    oL (x[1] y[1])\n  }\n  }\n}\n",
       1, {3}, {1}},
      {"not an oTrim line", "  oSomething(type[curve2D] num[1])\n}\n", 0, {}, {}},
      {"contour count 0 gives an empty loop",
       "  oTrim(type[curve2D] num[1])\n  {\n  oContour[1](num[0])\n  }\n}\n", 1, {0}, {}},
      {"a loop of a single oL", "  oTrim(type[curve2D] num[1])\n  {\n  oL[1](num[2])\n  }\n}\n", 1, {0}, {}},
      {"comments and empty lines before content lines",
       "\n; trims\n  oTrim(type[curve2D] num[1])\n  {\n\n; loop\n  oContour(num[3])\n  {\n"
       "    oL (start x[0/1] y[0/0])\n    oL (x[1] y[1])\n  }\n  }\n}\n",
       1, {3}, {1}},
      {"count 1 keeps both points of the first segment",
       "  oTrim(type[curve2D] num[1])\n  {\n  oContour(num[1])\n  {\n    oL (x[0/1] y[0/0])\n  }\n  }\n}\n", 1,
       {2}, {1}},
      {"a contour that ends early keeps the points given",
       "  oTrim(type[curve2D] num[1])\n  {\n  oContour(num[5])\n  {\n"
       "    oL (x[0/1] y[0/0])\n    oL (x[1] y[1])\n  }\n  }\n}\n",
       1, {3}, {1}},
      {"a segment written with both ends gives its end",
       "  oTrim(type[curve2D] num[1])\n  {\n  oContour(num[3])\n  {\n"
       "    oL (x[0/1] y[0/0])\n    oL (x[1/0.5] y[0/1])\n  }\n  }\n}\n",
       1, {3}, {0.5}},
      {"more segments than announced fail the contour",
       "  oTrim(type[curve2D] num[1])\n  {\n  oContour(num[3])\n  {\n"
       "    oL (x[0/1] y[0/0])\n    oL (x[1] y[1])\n    oL (x[0] y[1])\n  }\n  }\n}\n",
       1, {0}, {}},
      {"a first line without two points per coordinate fails the contour",
       "  oTrim(type[curve2D] num[1])\n  {\n  oContour(num[3])\n  {\n"
       "    oL (x[0] y[0])\n    oL (x[1] y[1])\n  }\n  }\n}\n",
       1, {0}, {}},
      {"a NaN trimming point fails the contour",
       "  oTrim(type[curve2D] num[1])\n  {\n  oContour(num[3])\n  {\n"
       "    oL (x[0/1] y[0/0])\n    oL (x[nan] y[1])\n  }\n  }\n}\n",
       1, {0}, {}},
      {"an infinite first segment fails the contour",
       "  oTrim(type[curve2D] num[1])\n  {\n  oContour(num[3])\n  {\n"
       "    oL (x[0/inf] y[0/0])\n    oL (x[1] y[1])\n  }\n  }\n}\n",
       1, {0}, {}},
      {"a count beyond the file fails the contour",
       "  oTrim(type[curve2D] num[1])\n  {\n  oContour(num[300000])\n  {\n"
       "    oL (x[0/1] y[0/0])\n    oL (x[1] y[1])\n  }\n  }\n}\n",
       1, {0}, {}},
      {"a failed contour of a set leaves the others",
       "  oTrim(type[curve2D] num[1])\n  {\n  oCrvSet(num[2])\n  {\n"
       "  oContour(num[0])\n"
       "  oContour(num[3])\n  {\n    oL (x[0/1] y[0/0])\n    oL (x[0.5] y[1])\n  }\n  }\n  }\n}\n",
       1, {3}, {0.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int r;
    KbxSurfArray* a = read(planeWithTrim(c.trim) + kbxSurfObjectText(plane(2, 2), {}), &r);
    ASSERT_EQ(r, 1);
    // The surface after the trim is read too: the layout stayed in step.
    ASSERT_EQ(a->count, 2);
    EXPECT_EQ(a->surfaces[1].surf.points[1][1].x, 2.0);
    const KbxSurface& s = a->surfaces[0];
    ASSERT_EQ(s.trimLoopCount, c.loops);
    for (size_t k = 0; k < c.counts.size(); ++k) {
      EXPECT_EQ(s.trimLoops[k].count, c.counts[k]);
      // Cases whose loops are empty give no lastX, and an empty loop has no last point to index.
      if (k < c.lastX.size() && c.counts[k] > 0) {
        EXPECT_EQ(s.trimLoops[k].points[c.counts[k] - 1].x, c.lastX[k]);
      }
    }
    kbxSurfArrayFree(a);
  }
}

// Replaces the first occurrence of `from` in `text`.
std::string edited(std::string text, const std::string& from, const std::string& to) {
  // A pattern that is not found is reported and the text returned unchanged. Without that report,
  // a change in the writer's format would show up only as a puzzling result of the case using it.
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST_F(KbxSurfFiles, BadSurfacesFailTheRead) {
  const std::string good = kbxSurfObjectText(plane(1, 1), {});
  const std::string rational = kbxSurfObjectText(refQuarterCylinder(), {});
  KbxSurfWriteOptions trimmed;
  trimmed.trimmed = true;
  trimmed.loops = {{{{0, 0}, {1, 0}, {1, 1}}}};
  const std::string withTrim = kbxSurfObjectText(plane(1, 1), trimmed);
  // Two control points with order 3 and 2 + 3 = 5 knots: the knot count agrees, so the read can
  // fail only because the order exceeds the number of points.
  RefNurbs overOrdered = plane(1, 1);
  overOrdered.orderU = 3;
  overOrdered.knotsU = {0, 0, 0, 1, 1};
  struct Case {
    const char* what;
    std::string object;
    // Cut-off texts must stand at the end of the file. With a good object appended, the reader
    // would run on into that object's lines instead of meeting the end of the file.
    bool last = false;  // the file ends with it
  } cases[] = {
      {"order 1 in u", edited(good, "order[2/2]", "order[1/4]")},
      {"order 1 in v", edited(good, "order[2/2]", "order[2/1]")},
      {"order above the control point count", kbxSurfObjectText(overOrdered, {})},
      {"order 50", edited(rational, "order[3/2]", "order[50/2]")},
      {"one control point row", edited(good, "nco[2]", "nco[1]")},
      {"u knot count disagrees", edited(good, "oKnots[u](num[4])", "oKnots[u](num[5])")},
      {"v knot count leaves one column", edited(good, "oKnots[v](num[4])", "oKnots[v](num[3])")},
      {"v knot count negative", edited(good, "oKnots[v](num[4])", "oKnots[v](num[-4])")},
      {"v knot count too large", edited(good, "oKnots[v](num[4])", "oKnots[v](num[400001])")},
      {"v knot count beyond the file", edited(good, "oKnots[v](num[4])", "oKnots[v](num[9000])")},
      {"u count beyond the file", edited(good, "nco[2]", "nco[300000]")},
      {"u count beyond the limit", edited(good, "nco[2]", "nco[2147483647]")},
      {"row count disagrees", edited(good, "oRow[0](num[2])", "oRow[0](num[3])")},
      {"knot without a value", edited(good, "k[1]", "k[]")},
      {"rational point without a weight", edited(rational, " h[1])", ")")},
      {"point without z", edited(good, " z[0])", ")")},
      {"negative number of trimming curves", edited(withTrim, "num[1])\n  {", "num[-1])\n  {")},
      // numbers that no surface can be evaluated with
      {"decreasing u knots", edited(good, "k[1]\n    k[1]", "k[1]\n    k[0.5]")},
      {"decreasing v knots", edited(good, "oKnots[v](num[4])\n  (\n  {\n    k[0]", "oKnots[v](num[4])\n  (\n  {\n    k[2]")},
      {"periodic direction whose first knot is far beyond the period",
       edited(edited(good, "periodicu[false]", "periodicu[true]"), "k[0]", "k[1e300]")},
      {"NaN knot", edited(good, "k[1]", "k[nan]")},
      {"infinite knot", edited(good, "k[1]", "k[inf]")},
      {"knot beyond double", edited(good, "k[1]", "k[1e999]")},
      {"NaN coordinate", edited(good, "oP(x[0]", "oP(x[nan]")},
      {"infinite coordinate", edited(good, " z[0])", " z[-infinity])")},
      {"NaN weight", edited(rational, " h[1])", " h[nan])")},
      {"NaN offset", edited(good, "offset[0]", "offset[nan]")},
      {"infinite offset", edited(good, "offset[0]", "offset[inf]")},
      {"end of file in the knots", good.substr(0, good.find("k[1]")), true},
      {"end of file in the control points", good.substr(0, good.find("oRow[1]") + 20), true},
      {"end of file before the trim", withTrim.substr(0, withTrim.find("  oTrim")), true},
      {"end of file inside a contour", withTrim.substr(0, withTrim.find("    oL (x[1]")), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int r;
    // A good surface first: it stays in the array.
    KbxSurfArray* a = read(kbxSurfFileHeader() + good + c.object + (c.last ? "" : good), &r);
    EXPECT_EQ(r, -1);
    EXPECT_EQ(a->count, 1);
    kbxSurfArrayFree(a);
  }
}

TEST_F(KbxSurfFiles, MirrorAppliesToTheSurfacesOfEachFileOnce) {
  const std::string path = write(kbxSurfFileHeader() + kbxSurfObjectText(refQuarterCylinder(), {}));
  // The plane x = 5: (x, y, z) becomes (10 - x, y, z).
  ASSERT_EQ(mirrorCreate({5, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}), 1);
  KbxSurfArray* a = kbxSurfArrayCreate(0);
  // With the kind switched off, the first read must leave the points alone although a mirror
  // exists. The two reads after switching it on must reflect only their own new surface: a second
  // reflection of surface 1 would bring it back, 10 - (10 - x) = x.
  mirrorKindSet(kMirrorKbxSurfaces, 0);
  ASSERT_EQ(kbxSurfRead(path.c_str(), a), 1);
  mirrorKindSet(kMirrorKbxSurfaces, 1);
  ASSERT_EQ(kbxSurfRead(path.c_str(), a), 1);
  ASSERT_EQ(kbxSurfRead(path.c_str(), a), 1);
  mirrorFree();
  ASSERT_EQ(a->count, 3);
  const RefNurbs ref = refQuarterCylinder();
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 2; ++j) {
      EXPECT_EQ(a->surfaces[0].surf.points[i][j].x, ref.at(i, j)[0]);
      for (int k = 1; k < 3; ++k) {
        EXPECT_NEAR(a->surfaces[k].surf.points[i][j].x, 10.0 - ref.at(i, j)[0], 1e-12);
        EXPECT_NEAR(a->surfaces[k].surf.points[i][j].y, ref.at(i, j)[1], 1e-12);
        EXPECT_NEAR(a->surfaces[k].surf.points[i][j].z, ref.at(i, j)[2], 1e-12);
      }
    }
  kbxSurfArrayFree(a);
}

// The offset surface of a mirrored surface is the mirror image of the offset
// surface: a reflection in one plane reverses du x dv, so the stored offset
// changes sign; two planes keep the orientation and the offset.
TEST_F(KbxSurfFiles, MirroredOffsetStaysOnItsSide) {
  // A failing ASSERT_ returns from the test at once, and this destructor then drops the global
  // mirror. After a normal run it follows the loop's own mirrorFree, so the test relies on a
  // repeated call being accepted.
  struct Restore {
    ~Restore() { mirrorFree(); }
  } restore;
  struct Case {
    const char* what;
    Vec3 normal2;  // second plane through the origin; null: one plane only
    double offset;
    int sign;
  } cases[] = {
      {"one plane, offset -0.5", {0, 0, 0}, -0.5, -1},
      {"one plane, offset 0.25", {0, 0, 0}, 0.25, -1},
      {"two planes, offset -0.5", {0, 1, 0}, -0.5, 1},
      {"two planes, offset 0.25", {0, 1, 0}, 0.25, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    KbxSurfWriteOptions options;
    options.offset = c.offset;
    const std::string path = write(kbxSurfFileHeader() + kbxSurfObjectText(refQuarterCylinder(), options));
    // The plane x = 5 first: the axis x = y = 0 goes to x = 10 (and stays
    // there in the plane y = 0).
    ASSERT_EQ(mirrorCreate({5, 0, 0}, {1, 0, 0}, {0, 0, 0}, c.normal2), 1);
    ASSERT_EQ(mirrorOrientationSign(), c.sign);
    KbxSurfArray* a = kbxSurfArrayCreate(0);
    ASSERT_EQ(kbxSurfRead(path.c_str(), a), 1);
    mirrorFree();
    ASSERT_EQ(a->count, 1);
    for (double u : {0.0, 0.3, 0.7, 1.0})
      for (double v : {0.2, 0.9}) {
        Vec3 p;
        ASSERT_EQ(kbxSurfPoint(&a->surfaces[0], u, v, &p), 0);
        // The distance is measured from the mirrored axis x = 10, y = 0. Offset -0.5 must give
        // radius 0.5; if one reflection left the stored sign alone, the reversed normal would give
        // 1.5.
        EXPECT_NEAR(std::hypot(p.x - 10.0, p.y), 1.0 + c.offset, 1e-12) << u;
        EXPECT_NEAR(p.z, 2.0 * v, 1e-12);
      }
    kbxSurfArrayFree(a);
  }
}

TEST_F(KbxSurfFiles, ArgumentsAndMissingFile) {
  KbxSurfArray* a = kbxSurfArrayCreate(5);
  EXPECT_EQ(a->capacity, 5);
  // A null argument returns 0, which is distinct from the -1 of a file that cannot be opened or
  // read. The array stays empty in these cases.
  EXPECT_EQ(kbxSurfRead(nullptr, a), 0);
  EXPECT_EQ(kbxSurfRead(dataPath("surf_part.kbx").c_str(), nullptr), 0);
  EXPECT_EQ(kbxSurfRead((dir_ + "/missing.kbx").c_str(), a), -1);
  EXPECT_EQ(a->count, 0);
  EXPECT_EQ(kbxSurfArrayFree(a), 1);
  EXPECT_EQ(kbxSurfArrayFree(nullptr), 1);
}

TEST_F(KbxSurfFiles, ArrayGrowsBeyondItsFirstCapacity) {
  std::string text = kbxSurfFileHeader();
  // Widths 1 to 7 make the surfaces distinguishable, so the check below finds one that was lost,
  // duplicated or damaged when the array was enlarged.
  for (int k = 0; k < 7; ++k) text += kbxSurfObjectText(plane(k + 1, 1), {});
  int r;
  KbxSurfArray* a = read(text, &r);
  ASSERT_EQ(r, 1);
  ASSERT_EQ(a->count, 7);
  for (int k = 0; k < 7; ++k) EXPECT_EQ(a->surfaces[k].surf.points[1][0].x, k + 1.0);
  kbxSurfArrayFree(a);
}

TEST_F(KbxSurfFiles, OutOfMemoryFailsCleanly) {
  const std::string text = readText(dataPath("surf_part.kbx")) + kbxSurfObjectText(plane(1, 1), {});
  const std::string path = write(text);
  // Every allocation in turn fails: the read fails, never crashes or leaks; a
  // contour without memory fails its surface too (a trim that lost a contour
  // would not be the file's surface).
  int complete = 0;
  for (long n = 0; n < 30; ++n) {
    // Created before the failure is armed, so that the failing allocation belongs to the read and
    // not to the array itself.
    KbxSurfArray* a = kbxSurfArrayCreate(0);
    ASSERT_NE(a, nullptr);
    memTestFailAfter(n);
    int r = kbxSurfRead(path.c_str(), a);
    // Disarmed before the checks and the next array creation, which must not run into the
    // simulated failure.
    memTestFailAfter(-1);
    EXPECT_TRUE(r == 1 || r == -1) << n;
    if (r == 1) {
      EXPECT_EQ(a->count, 2) << n;
      ASSERT_EQ(a->surfaces[0].trimLoopCount, 1) << n;
      // Unlike a contour with bad numbers, which leaves an empty loop in a successful read, a
      // contour that ran out of memory must not pass as success. A result of 1 therefore requires
      // all six points.
      EXPECT_EQ(a->surfaces[0].trimLoops[0].count, 6) << n;
      ++complete;
    }
    kbxSurfArrayFree(a);
  }
  // At least one run has to complete. This shows that 30 steps go past the last allocation of the
  // read, and that the content checks above were really executed.
  EXPECT_GT(complete, 0);
}

TEST(KbxSurfPoint, UnusableSurfaceFails) {
  KbxSurface s{};
  // The value 7 is a marker: a failed evaluation must leave the output point as it was.
  Vec3 p = {7, 7, 7};
  EXPECT_EQ(kbxSurfPoint(&s, 0.5, 0.5, &p), -1);
  EXPECT_EQ(p.x, 7.0);
  EXPECT_EQ(kbxSurfPoint(nullptr, 0.5, 0.5, &p), -1);
}

TEST(KbxSurfRead, FifosDevicesAndDirectoriesAreMissingFiles) {
  testsupport::TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer appears, so a reader that opened it
  // plainly would hang here instead of returning -1.
  testsupport::Watchdog watchdog;
  for (const std::string& name : testsupport::specialFiles(dir)) {
    KbxSurfArray* a = kbxSurfArrayCreate(0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(kbxSurfRead(name.c_str(), a), -1) << name;
    EXPECT_EQ(a->count, 0);
    kbxSurfArrayFree(a);
  }
}

}  // namespace
