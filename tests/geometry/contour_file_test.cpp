#include "geometry/contour_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "guide_fixtures.h"
#include "flank/length_unit.h"
#include "framework/mem.h"
#include "geometry/frame.h"
#include "geometry/mirror.h"
#include "geometry/segoffset.h"
#include "geometry/trilist.h"
#include "support/planar_distance.h"
#include "support/temp_dir.h"

namespace {

const std::string kFixture = std::string(KB_TEST_DATA_DIR) + "/geometry/tool_contours.kbx";
const std::string kHeader =
    "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\nContours\nwritten by the test\n";

struct Pt3 {
  double x, y, z;
};

void expectPoints(const GuideCurve* c, const std::vector<Pt3>& want, const std::string& what) {
  ASSERT_NE(c, nullptr) << what;
  ASSERT_EQ(c->count, static_cast<int>(want.size())) << what;
  ASSERT_NE(c->zValues, nullptr) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_NEAR(c->points[i].x, want[i].x, 1e-12) << what << " point " << i;
    EXPECT_NEAR(c->points[i].y, want[i].y, 1e-12) << what << " point " << i;
    EXPECT_NEAR(c->zValues[i], want[i].z, 1e-12) << what << " point " << i;
  }
}

struct Piece {
  double r0, z0, r1, z1;
};

void expectOutline(const RotProfile* p, const std::vector<Piece>& want, int code, const std::string& what) {
  ASSERT_NE(p, nullptr) << what;
  ASSERT_EQ(p->count, static_cast<int>(want.size())) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    const Segment2& s = p->segments[i];
    EXPECT_NEAR(s.x1, want[i].r0, 1e-12) << what << " segment " << i;
    EXPECT_NEAR(s.y1, want[i].z0, 1e-12) << what << " segment " << i;
    EXPECT_NEAR(s.x2, want[i].r1, 1e-12) << what << " segment " << i;
    EXPECT_NEAR(s.y2, want[i].z1, 1e-12) << what << " segment " << i;
    EXPECT_EQ(p->codes[i], code) << what << " segment " << i;
  }
}

class ContourFile : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override {
    memTestFailAfter(-1);
    reset();
  }
  static void reset() {
    contourFileResetRun();
    mirrorResetRun();
    frameResetRun();
    segOffsetResetRun();
    lengthUnitResetRun();
  }
  // A contour file of the given records.
  std::string file(const std::string& body, const std::string& name = "c.kbx") {
    return dir.write(name, kHeader + body);
  }
  testsupport::TempDir dir;
};

TEST_F(ContourFile, ReadsLinesAndArcsIntoCurves) {
  CurvePtr list(guideCurveReadContours(kFixture.c_str(), 0.01, 0));
  ASSERT_TRUE(list);
  GuideCurve* holder = list.get();
  EXPECT_STREQ(holder->name, "Holder");
  EXPECT_EQ(holder->kind, 'p');
  EXPECT_EQ(holder->ownsPoints, 1);
  EXPECT_EQ(holder->surfaceLevel, 12.5);
  EXPECT_EQ(holder->bottomLevel, 10.0);
  expectPoints(holder, {{0, 0, 0}, {10, 0, 0}, {15, 20, 0}, {15, 45, 0}, {0, 45, 0}}, "Holder");
  EXPECT_NEAR(holder->tEnd, 10 + std::hypot(5, 20) + 25 + 15, 1e-12);

  GuideCurve* head = holder->next;
  ASSERT_NE(head, nullptr);
  EXPECT_STREQ(head->name, "Head");
  EXPECT_EQ(head->surfaceLevel, 12.5);  // kept from the file's top
  EXPECT_EQ(head->bottomLevel, 8.5);
  // Quarter turn of radius 10 within 0.01: steps of 2 acos(0.999), 17 of them,
  // then the end point exactly.
  const double step = 2 * std::acos(0.999);
  ASSERT_EQ(head->count, 2 + 18 + 2);
  for (int k = 1; k <= 17; ++k) {
    const double a = -kPi / 2 + k * step;
    EXPECT_NEAR(head->points[1 + k].x, 10 + 10 * std::cos(a), 1e-9) << k;
    EXPECT_NEAR(head->points[1 + k].y, 60 + 10 * std::sin(a), 1e-9) << k;
    EXPECT_EQ(head->zValues[1 + k], 1.0);
  }
  EXPECT_EQ(head->points[19].x, 20.0);
  EXPECT_EQ(head->points[19].y, 60.0);
  for (int i = 1; i < 19; ++i) {
    // Every chord stays within the tolerance of the arc.
    Vec2 m{(head->points[i].x + head->points[i + 1].x) / 2, (head->points[i].y + head->points[i + 1].y) / 2};
    EXPECT_LE(10 - std::hypot(m.x - 10, m.y - 60), 0.01 + 1e-12) << i;
  }
  EXPECT_EQ(head->points[20].x, 20.0);
  EXPECT_EQ(head->points[20].y, 80.0);
  EXPECT_EQ(head->points[21].x, 0.0);

  GuideCurve* neck = head->next;
  ASSERT_NE(neck, nullptr);
  EXPECT_STREQ(neck->name, "Neck");
  expectPoints(neck, {{4, 0, 0}, {8, 10, 0}, {6, 20, 0}, {6, 30, 0}}, "Neck");
  EXPECT_EQ(neck->next, nullptr);
}

TEST_F(ContourFile, ArcsTurnByTheirDirection) {
  struct Case {
    const char* what;
    const char* o;
    double ex, ey;  // end point; centre (0, 0), start (10, 0)
    double sweep;   // signed
  } cases[] = {
      {"counter-clockwise quarter", "+", 0, 10, kPi / 2},
      {"clockwise the long way", "-", 0, 10, -3 * kPi / 2},
      {"clockwise quarter", "-x", 0, -10, -kPi / 2},
      {"opposite end: half turn", "+", -10, 0, kPi},
      {"opposite end, clockwise", "-", -10, 0, -kPi},
      {"end on the start: half turn", "+", 10, 0, kPi},
  };
  for (const Case& k : cases) {
    PtList* list = ptListCreate(16);
    ASSERT_EQ(contourFileAddArc(k.o[0], list, 0.5, {10, 0}, {k.ex, k.ey}, 3.0, {0, 0}, 0), 1) << k.what;
    // Chord angle for radius 10 within 0.5: 2 acos(0.95).
    const double step = 2 * std::acos(0.95);
    const int chords = static_cast<int>(std::floor((std::fabs(k.sweep) - 0.0001) / step));
    ASSERT_EQ(list->count, chords + 2) << k.what;
    for (int i = 1; i <= chords; ++i) {
      const double a = std::copysign(i * step, k.sweep);
      EXPECT_NEAR(list->data[i].x, 10 * std::cos(a), 1e-9) << k.what << " " << i;
      EXPECT_NEAR(list->data[i].y, 10 * std::sin(a), 1e-9) << k.what << " " << i;
      EXPECT_EQ(list->data[i].z, 3.0);
    }
    EXPECT_EQ(list->data[list->count - 1].x, k.ex) << k.what;
    EXPECT_EQ(list->data[list->count - 1].y, k.ey) << k.what;
    triListFree(list);
  }
  // A radius below 0.0001 adds nothing; a tolerance of 0 still ends (steps of 0.001).
  PtList* list = ptListCreate(16);
  EXPECT_EQ(contourFileAddArc('+', list, 0.01, {1, 1}, {2, 2}, 0, {1, 1.00005}, 0), 1);
  EXPECT_EQ(list->count, 0);
  EXPECT_EQ(contourFileAddArc('+', list, 0.0, {1, 0}, {0, 1}, 0, {0, 0}, 0), 1);
  EXPECT_EQ(list->count, static_cast<int>(std::floor((kPi / 2 - 0.0001) / 0.001)) + 2);
  triListFree(list);
}

TEST_F(ContourFile, PresetsAndUnreadableValues) {
  std::string path = file(
      "oL(x[1/2] y[3/4] z[5/6])\n"  // outside a contour: ignored
      "oContour[C]()\n{\n"
      "  oL(x[0/1] y[0/0])\n"           // z: no text yet, 0
      "  oL(x[/abc] y[/7] z[/9])\n"     // x2 is no number: keeps 1
      "  oL(x[5])\n"                    // x1 = 5, x2 = x3 = 'abc': keep their values
      "  oL(x[//] y[2/2])\n"            // empty parts keep the presets
      "  vsurface(oops)\n"              // not a number: 0
      "}\n");
  CurvePtr c(guideCurveReadContours(path.c_str(), 0.01, 0));
  // Each line adds its end point: x2 'abc' keeps the 1 of the line before, the
  // empty parts of 'x[//]' keep the texts 'abc' (so the values 5 and 1).
  expectPoints(c.get(), {{0, 0, 0}, {1, 0, 0}, {1, 7, 9}, {1, 7, 9}, {1, 2, 9}}, "presets");
  EXPECT_EQ(c->surfaceLevel, 0.0);
}

TEST_F(ContourFile, BadFilesGiveNothing) {
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"a closing scope without a contour", "}\n"},
      {"a closing scope before the contour's own", "oContour[A]()\noL(x[0/1] y[0/0])\n}\n"},
      {"nested scopes", "oContour[A]()\n{\n{\noL(x[0/1] y[0/0])\n}\n}\n"},
      {"a nested scope closed once", "oContour[A]()\n{\n{\noL(x[0/1] y[0/0])\n}\n"},
      {"a scope without a contour", "{\noL(x[0/1] y[0/0])\n}\n"},
      {"a contour left open", "oContour[A]()\n{\noL(x[0/1] y[0/0])\n"},
      {"a second contour inside the first", "oContour[A]()\noContour[B]()\n{\n}\n"},
      {"no contour", "oL(x[0/1] y[0/0])\nvsurface(1)\n"},
      {"NaN coordinate", "oContour[A]()\n{\noL(x[nan/1] y[0/0])\n}\n"},
      {"infinite coordinate", "oContour[A]()\n{\noL(x[0/1e999] y[0/0])\n}\n"},
      {"infinite arc centre", "oContour[A]()\n{\noA(x[1/0/inf] y[0/1/0])\n}\n"},
      {"infinite surface", "vsurface(inf)\noContour[A]()\n{\noL(x[0/1] y[0/0])\n}\n"},
      {"NaN depth", "oContour[A]()\n{\nvdepth(NAN)\noL(x[0/1] y[0/0])\n}\n"},
      {"NaN frame axis", "vCs_x(1,nan,0)\noContour[A]()\n{\noL(x[0/1] y[0/0])\n}\n"},
      // Finite values whose chord length or level difference lies beyond double.
      {"a line longer than double", "oContour[A]()\n{\noL(x[-1e308/1e308] y[0/0])\n}\n"},
      {"an arc of radius near double", "oContour[A]()\n{\noL(x[0/1e308] y[50/50])\noA(o[-] x[/21/10] y[/25/60])\n}\n"},
      {"levels that overflow", "vsurface(1e308)\nvdepth(-1e308)\noContour[A]()\n{\noL(x[0/1] y[0/0])\n}\n"},
      {"broken off inside a record", "oContour[A]()\n{\noL(x[0/1] y[0/0]"},
      {"a syntax error", "oContour[A]()\n{\noL(x[0/1] y[0/0]) ?\n}\n"},
  };
  for (const Case& k : cases) {
    std::string path = file(k.body);
    EXPECT_EQ(guideCurveReadContours(path.c_str(), 0.01, 0), nullptr) << k.what;
    EXPECT_EQ(profFromContourFile(path.c_str(), "A", 0.01, 0.0, 1), nullptr) << k.what;
  }
  // The same good file reads, so the cases above fail for their own reason.
  std::string good = file("oContour[A]()\n{\noL(x[0/1] y[0/0])\n}\n");
  CurvePtr c(guideCurveReadContours(good.c_str(), 0.01, 0));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->count, 2);

  EXPECT_EQ(guideCurveReadContours(dir.file("missing.kbx").c_str(), 0.01, 0), nullptr);
  EXPECT_EQ(guideCurveReadContours(dir.path().c_str(), 0.01, 0), nullptr);  // a directory
  std::string fifo = dir.file("pipe.kbx");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(guideCurveReadContours(fifo.c_str(), 0.01, 0), nullptr);  // refused, never waits for a writer
  std::string notKbx = dir.write("plain.kbx", "just text\n");
  EXPECT_EQ(guideCurveReadContours(notKbx.c_str(), 0.01, 0), nullptr);
  EXPECT_EQ(guideCurveReadContours(nullptr, 0.01, 0), nullptr);

  // Out of memory anywhere: no list, or the whole one, never a shorter one.
  for (long n = 0; n < 400; n += 3) {
    memTestFailAfter(n);
    GuideCurve* got = guideCurveReadContours(kFixture.c_str(), 0.01, 0);
    memTestFailAfter(-1);
    if (!got) continue;
    std::vector<int> counts;
    for (GuideCurve* c = got; c; c = c->next) counts.push_back(c->count);
    EXPECT_EQ(counts, (std::vector<int>{5, 22, 4})) << n;
    guideCurveListFree(got);
  }
}

TEST_F(ContourFile, ArcPointsAreBoundedPerFile) {
  // A half turn of radius 1e6 at tolerance 0.01 takes the smallest step,
  // 0.001 rad: 3142 chords from one short record. 100 of them still read; 400
  // pass the file's limit of 2^20 points, in one contour or spread over many,
  // and the read fails instead of filling memory.
  auto arcs = [](int n, bool contourEach) {
    std::string body = contourEach ? "" : "oContour[A]()\n{\n";
    for (int i = 0; i < n; ++i) {
      if (contourEach) body += "oContour[A]()\n{\n";
      body += i % 2 ? "oA(o[+] x[-1e6/1e6/0] y[0/0/0])\n" : "oA(o[+] x[1e6/-1e6/0] y[0/0/0])\n";
      if (contourEach) body += "}\n";
    }
    return contourEach ? body : body + "}\n";
  };
  CurvePtr ok(guideCurveReadContours(file(arcs(100, false)).c_str(), 0.01, 0));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->count, 100 * 3142 + 1);
  EXPECT_GT(400 * 3142, kContourFileMaxPoints);
  EXPECT_EQ(guideCurveReadContours(file(arcs(400, false), "one.kbx").c_str(), 0.01, 0), nullptr);
  EXPECT_EQ(guideCurveReadContours(file(arcs(400, true), "many.kbx").c_str(), 0.01, 0), nullptr);
}

TEST_F(ContourFile, NamesLineEndsAndEmptyContours) {
  std::string longName(300, 'n');
  std::string path = file("oContour[" + longName + "]()\r\n{\r\n  oL(x[0/1] y[0/0])\r\n}\r\noContour[E]()\r\n{\r\n}\r\n");
  CurvePtr c(guideCurveReadContours(path.c_str(), 0.01, 0));
  ASSERT_TRUE(c);
  EXPECT_EQ(std::string(c->name), longName.substr(0, 259));
  ASSERT_NE(c->next, nullptr);
  EXPECT_STREQ(c->next->name, "E");
  EXPECT_EQ(c->next->count, 0);
  EXPECT_EQ(profFromContourFile(path.c_str(), "E", 0.01, 0.0, 1), nullptr);  // no points
  EXPECT_EQ(profFromContourFile(path.c_str(), "e", 0.01, 0.0, 1), nullptr);  // names match exactly
}

TEST_F(ContourFile, FrameAndMirrorWithTheTransformFlag) {
  std::string path = file(
      "vCs_o(1,2,3)\nvCs_x(0,1,0)\nvCs_y(-1,0,0)\nvCs_z(0,0,1)\n"
      "oContour[A]()\n{\n  oL(x[1/2] y[0/0] z[0/0])\n}\n");
  // Without the flag the frame does not apply.
  CurvePtr plain(guideCurveReadContours(path.c_str(), 0.01, 0));
  expectPoints(plain.get(), {{1, 0, 0}, {2, 0, 0}}, "untransformed");
  // With it: x turns into y, then the origin is added.
  CurvePtr framed(guideCurveReadContours(path.c_str(), 0.01, 1));
  expectPoints(framed.get(), {{1, 3, 3}, {1, 4, 3}}, "in the contour frame");

  // The frame's values stay for the next file until set again.
  std::string next = file("oContour[B]()\n{\n  oL(x[1/2] y[0/0] z[0/0])\n}\n", "d.kbx");
  CurvePtr kept(guideCurveReadContours(next.c_str(), 0.01, 1));
  expectPoints(kept.get(), {{1, 3, 3}, {1, 4, 3}}, "kept frame");
  contourFileResetRun();
  CurvePtr reset(guideCurveReadContours(next.c_str(), 0.01, 1));
  expectPoints(reset.get(), {{1, 0, 0}, {2, 0, 0}}, "after the run reset");

  // A mirror in one plane (x -> -x) with the tool-contour switch on: the points
  // are mirrored with the flag, and the curve is reversed to keep its sense.
  ASSERT_EQ(mirrorCreate({0, 0, 0}, {1, 0, 0}, {0, 0, 0}, {0, 0, 0}), 1);
  mirrorKindSet(kMirrorToolContours, 1);
  ASSERT_EQ(mirrorOrientationSign(), -1);
  CurvePtr mirrored(guideCurveReadContours(next.c_str(), 0.01, 1));
  expectPoints(mirrored.get(), {{-2, 0, 0}, {-1, 0, 0}}, "mirrored");
  CurvePtr reversed(guideCurveReadContours(next.c_str(), 0.01, 0));
  expectPoints(reversed.get(), {{2, 0, 0}, {1, 0, 0}}, "reversed only");
  // Into working coordinates: a tool frame shifted by (0, 0, 5).
  frameSetTool({0, 0, 5}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  frameSetNc({0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1});
  ASSERT_EQ(frameInit(), 1);
  mirrorKindSet(kMirrorToolContours, 0);
  CurvePtr working(guideCurveReadContours(next.c_str(), 0.01, 1));
  expectPoints(working.get(), {{1, 0, -5}, {2, 0, -5}}, "working coordinates");

  // The profile reader reads with the switch off and puts it back.
  mirrorKindSet(kMirrorToolContours, 1);
  ProfilePtr p(profFromContourFile(next.c_str(), "B", 0.01, 0.0, 1));
  // (1,0) -> (2,0) read forwards: the piece from the axis merges with it.
  expectOutline(p.get(), {{0, 0, 2, 0}, {2, 0, 0, 0}}, 1, "not reversed");
  EXPECT_EQ(mirrorKindEnabled(kMirrorToolContours), 1);
  mirrorFree();
}

TEST_F(ContourFile, ProfilesFromContours) {
  ProfilePtr holder(profFromContourFile(kFixture.c_str(), "Holder", 0.01, 5.0, 1));
  // The first point moves to height 5; the way back to the axis is clamped to
  // the widest radius and closed again by the closing piece.
  expectOutline(holder.get(), {{0, 5, 10, 5}, {10, 5, 15, 25}, {15, 25, 15, 50}, {15, 50, 0, 50}}, 1, "Holder");
  EXPECT_EQ(holder->minZ, 5.0);
  EXPECT_EQ(holder->maxR, 15.0);

  ProfilePtr neck(profFromContourFile(kFixture.c_str(), "Neck", 0.01, -2.0, 3));
  expectOutline(neck.get(), {{0, -2, 4, -2}, {4, -2, 8, 8}, {8, 8, 8, 28}, {8, 28, 0, 28}}, 3, "Neck");

  lengthUnit = 2.0;
  ProfilePtr scaled(profFromContourFile(kFixture.c_str(), "Neck", 0.01, 1.0, 3));
  expectOutline(scaled.get(), {{0, 1, 8, 1}, {8, 1, 16, 21}, {16, 21, 16, 61}, {16, 61, 0, 61}}, 3, "Neck, unit 2");
  // A coordinate that the unit or the shift to the start height carries
  // beyond double gives no profile.
  const std::string huge = file("oContour[H]()\n{\noL(x[1e308/1e308] y[0/1])\n}\n", "huge.kbx");
  EXPECT_EQ(profFromContourFile(huge.c_str(), "H", 0.01, 0.0, 1), nullptr);
  lengthUnit = 1.0;
  ASSERT_TRUE(ProfilePtr(profFromContourFile(huge.c_str(), "H", 0.01, 0.0, 1)));
  const std::string tall = file("oContour[T]()\n{\noL(x[1/2] y[1e308/1e308])\n}\n", "tall.kbx");
  EXPECT_EQ(profFromContourFile(tall.c_str(), "T", 0.01, -1e308, 1), nullptr);
  EXPECT_TRUE(ProfilePtr(profFromContourFile(tall.c_str(), "T", 0.01, 1e307, 1)));

  EXPECT_EQ(profFromContourFile(kFixture.c_str(), "Missing", 0.01, 0.0, 1), nullptr);
  EXPECT_EQ(profFromContourFile(kFixture.c_str(), nullptr, 0.01, 0.0, 1), nullptr);
  EXPECT_EQ(profFromContourFile(dir.file("none.kbx").c_str(), "Holder", 0.01, 0.0, 1), nullptr);
}

TEST_F(ContourFile, OffsetOfAContourProfileKeepsItsDistance) {
  ProfilePtr head(profFromContourFile(kFixture.c_str(), "Head", 0.01, 50.0, 1));
  ASSERT_TRUE(head);
  // The arc's chords: each is one segment, none merged away.
  EXPECT_EQ(head->count, 21);
  std::vector<planar::Seg> input;
  for (int i = 0; i < head->count; ++i) {
    const Segment2& s = head->segments[i];
    input.push_back({s.x1, s.y1, s.x2, s.y2});
  }
  for (double d : {0.5, 1.5, 4.0}) {
    ProfilePtr p(profCopy(head.get()));
    ASSERT_EQ(profOffset(p.get(), d), 1) << d;
    ASSERT_GT(p->count, 2) << d;
    for (int i = 0; i < p->count; ++i) {
      const Segment2& s = p->segments[i];
      EXPECT_GE(planar::pointContour({s.x1, s.y1}, input), d - 1e-6) << d << " vertex " << i;
      EXPECT_GE(planar::pointContour({s.x2, s.y2}, input), d - 1e-6) << d << " vertex " << i;
      if (i) {
        EXPECT_NEAR(s.x1, p->segments[i - 1].x2, 1e-9) << d << " joint " << i;
        EXPECT_NEAR(s.y1, p->segments[i - 1].y2, 1e-9) << d << " joint " << i;
      }
    }
    EXPECT_NEAR(p->minZ, 50.0 - d, 1e-9) << d;  // the bottom face moves down by d
    EXPECT_NEAR(p->maxR, 20.0 + d, 1e-9) << d;  // the side moves out by d
  }
}

TEST_F(ContourFile, ClampMonotoneAndTripleTexts) {
  Vec2 pts[5] = {{0, 0}, {3, 1}, {2, 5}, {4, 4}, {1, 6}};
  GuideCurve* c = guideCurveCreate(pts, 5, kGuidePolyline);
  EXPECT_EQ(guideCurveClampMonotone(c), 1);
  const double x[] = {0, 3, 3, 4, 4}, y[] = {0, 1, 5, 5, 6};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(pts[i].x, x[i]) << i;
    EXPECT_EQ(pts[i].y, y[i]) << i;
  }
  EXPECT_EQ(guideCurveClampMonotone(c), 0);
  guideCurveListFree(c);

  Vec3 v{9, 9, 9};
  EXPECT_EQ(contourParseXyz("1.5,-2,3e1", &v), 1);
  EXPECT_EQ(v.x, 1.5);
  EXPECT_EQ(v.y, -2.0);
  EXPECT_EQ(v.z, 30.0);
  EXPECT_EQ(contourParseXyz("1,2", &v), -1);
  EXPECT_EQ(v.x, 1.5);  // unchanged
  EXPECT_EQ(contourParseXyz("x,y,z", &v), 1);
  EXPECT_EQ(v.x, 0.0);  // atof of a non-number
}

}  // namespace
