/*
 * Converts small geometry texts and compares the contour files byte for byte, along with the
 * levels and start point stored in the cycle parameters. `Conversion` supplies the context, writes
 * the text into its own directory, runs `geoSourceConvert` and reads a result back by slot. Output
 * names and run directories are state outside the context, which is why the fixture resets them
 * both before and after use. The last test covers the plunge parser and the writer calls made with
 * no file open.
 */
#include "datafiles/geo_source.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "framework/common_cycle.h"
#include "framework/cycle_context.h"
#include "framework/temp_file.h"
#include "framework/textio.h"
#include "geometry/frame.h"
#include "geometry/mirror.h"
#include "support/temp_dir.h"

namespace {

using testsupport::readFileBytes;
using testsupport::TempDir;

const char* kHead = "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\n";

// A context whose parameter record names the geometry file; the run's private
// directory is made inside the test's own.
struct Conversion {
  // Declared first and therefore destroyed last: the resets in the destructor run while the
  // directory still exists.
  TempDir dir;
  CommonCycleParams params{};
  CycleContext ctx{};
  // `params.geoSource` points into this string, so it has to live as long as the context and not
  // just for the length of `run`.
  std::string source;
  Conversion() {
    frameResetRun();
    mirrorResetRun();
    geoSourceResetRun();
    tempFileResetRun();
    // The context points at a member of the same object, so a copied `Conversion` would still
    // refer to the record of the original.
    ctx.cycleRecord = &params;
    params.tempDirectory = const_cast<char*>(dir.path().c_str());
  }
  ~Conversion() {
    geoSourceResetRun();
    tempFileResetRun();
  }
  // The title and "sub" become the third and fourth lines of the file, ahead of the records. The
  // title is a parameter because the converter accepts or refuses a file by it.
  int run(const std::string& title, const std::string& body) {
    source = dir.write("geo.kbx", std::string(kHead) + title + "\nsub\n" + body);
    params.geoSource = const_cast<char*>(source.c_str());
    return geoSourceConvert(&ctx);
  }
  std::string out(int slot) { return readFileBytes(geoSourceOutputName(slot)); }
};

TEST(GeoSourceConvert, BoundaryContinuesFromThePreviousEnd) {
  Conversion c;
  // The second line leaves out its start values and z, so it begins at (10, 0, 0), where the first
  // ended. That shared point is written once: two lines give three points.
  ASSERT_EQ(c.run("Geometry", "{\nv3Dtype(boundary)\noContour[boundary]()\noL(x[0/10] y[0/0] z[0/0])\n"
                              "oL(x[/10] y[/10])\n}\n"),
            1);
  std::string name = geoSourceOutputName(kBndBoundary);
  EXPECT_EQ(name, std::string(tempFileRunDir("")) + "/" + std::to_string(getpid()) + ".bnd");
  // `rfind` with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(name.rfind(c.dir.path() + "/", 0), 0u);  // inside the run's directory
  EXPECT_EQ(c.out(kBndBoundary),
            "**BND 1\nX0.000000 Y0.000000 Z0.000000\nX10.000000 Y0.000000 Z0.000000\n"
            "X10.000000 Y10.000000 Z0.000000\n**END\n");
}

TEST(GeoSourceConvert, RefusedFilesWriteNothing) {
  Conversion c;
  // The same kind of contour that is accepted under the title "Geometry" is refused under another
  // title, and no output name is set.
  EXPECT_EQ(c.run("Surface", "{\nv3Dtype(boundary)\noL(x[0/10] y[0/0] z[0/0])\n}\n"), -1);
  EXPECT_STREQ(geoSourceOutputName(kBndBoundary), "");
  c.params.geoSource = const_cast<char*>("/nonexistent/geo.kbx");
  EXPECT_EQ(geoSourceConvert(&c.ctx), -1);
  c.params.geoSource = nullptr;
  EXPECT_EQ(geoSourceConvert(&c.ctx), -1);
  EXPECT_EQ(geoSourceConvert(nullptr), -1);
}

TEST(GeoSourceConvert, FilesPerTypeCountsAndAppends) {
  Conversion c;
  std::string body;
  // The start x is the loop number, which makes the contents of the profile files tell them apart.
  for (int k = 0; k < 3; ++k) body += "{\nv3Dtype(profile)\noContour()\nvsideOfCompensation(rightOfContour)\n"
                                      "oL(x[" + std::to_string(k) + "/5] y[0/0] z[1/1])\n}\n";
  body += "{\nv3Dtype(boundary)\noL(x[0/1] y[0/0] z[0/0])\n}\n{\nv3Dtype(boundary)\noL(x[2/3] y[0/0] z[0/0])\n}\n";
  body += "{\nv3Dtype(synch)\noContour[synch]()\noL(x[0/10] y[1/2] z[3/4])\n}\n";
  body += "{\nv3Dtype(inclination)\noContour[inclination]()\noL(x[0/1] y[0/1] z[0/1])\n}\n";
  body += "{\nvsurface(2.5)\nvdepth(-1.25)\noP(x[7] y[8] z[9])\n}\n";
  // The count covers all brace blocks: three profiles, two boundaries, one synch, one inclination,
  // and the block that holds only levels and a start point.
  EXPECT_EQ(c.run("Geometry", body), 8);
  EXPECT_EQ(c.out(kBndProfile), "**PRF 1\nX0.000000 Y0.000000 Z1.000000\nX5.000000 Y0.000000 Z1.000000\n**END\n");
  // A second profile goes to its own file in slot 4, while the second boundary below is appended
  // to the first one's file. In both cases the block number goes on to 2.
  EXPECT_EQ(c.out(4), "**PRF 2\nX1.000000 Y0.000000 Z1.000000\nX5.000000 Y0.000000 Z1.000000\n**END\n");
  EXPECT_EQ(std::string(geoSourceOutputName(4)).substr(std::string(geoSourceOutputName(4)).size() - 4), ".pr2");
  EXPECT_EQ(c.out(kBndBoundary),
            "**BND 1\nX0.000000 Y0.000000 Z0.000000\nX1.000000 Y0.000000 Z0.000000\n**END\n"
            "**BND 2\nX2.000000 Y0.000000 Z0.000000\nX3.000000 Y0.000000 Z0.000000\n**END\n");
  // A synch line holds both ends of the segment, the start in lower case and the end in upper
  // case.
  EXPECT_EQ(c.out(kBndSynch), "**SYN 1\nx0.000000 y1.000000 z3.000000 X10.000000 Y2.000000 Z4.000000\n**END\n");
  EXPECT_EQ(c.out(kBndInclination), "**PRF 1\nX0.000000 Y0.000000 Z0.000000\nX1.000000 Y1.000000 Z1.000000\n**END\n");
  EXPECT_EQ(geoSourceSynchGiven(), 1);
  EXPECT_EQ(geoSourceSide(), 1);
  EXPECT_EQ(c.params.surface, 2.5);
  EXPECT_EQ(c.params.depth, -1.25);
  EXPECT_EQ(c.params.startPointGiven, 1);
  EXPECT_EQ(c.params.startPoint[2], 9.0);
}

// Arc points on the circle, by the closed form of the angle step.
TEST(GeoSourceConvert, ArcsStepAroundTheCentre) {
  struct Case {
    const char* arc;
    double a0, sweep;  // start angle and signed sweep, degrees
    double r;
  };
  // Each x and y lists start, end and centre. The sign gives the direction, so going from 0 to 90
  // degrees clockwise takes -270. Equal ends mean a full circle, and a radius of 0.00005 is too
  // small to give points. The z start is left out, and 2 is expected at every point.
  const Case cases[] = {
      {"oA(o[+] x[10/0/0] y[0/10/0] z[/2])", 0, 90, 10},      // quarter, counter-clockwise
      {"oA(o[-] x[10/0/0] y[0/10/0] z[/2])", 0, -270, 10},    // the same ends clockwise
      {"oA(o[+] x[10/-10/0] y[0/0/0] z[/2])", 0, 180, 10},    // half circle
      {"oA(o[-] x[10/10/0] y[0/0/0] z[/2])", 0, -360, 10},    // full circle
      {"oA(o[+] x[5/5/5] y[5.00005/5.00005/5] z[/2])", 0, 0, 0},  // r 0.00005: nothing
  };
  for (const Case& k : cases) {
    Conversion c;
    c.params.circularMacroSegmentAngle = 30;
    ASSERT_EQ(c.run("Geometry", std::string("{\nv3Dtype(boundary)\n") + k.arc + "\n}\n"), 1);
    std::string got = c.out(kBndBoundary);
    std::string want = "**BND 1\n";
    if (k.r > 0) {
      // The small subtraction keeps a step that lands on the end from being counted, as the end is
      // added separately. For 90 degrees, 89.999 / 30 gives 2 steps, so the points are at 0, 30
      // and 60, then the end at 90.
      int steps = (int)std::floor((std::fabs(k.sweep) - 1e-3) / 30.0 + 1e-9);
      double dir = k.sweep < 0 ? -1 : 1;
      for (int i = 0; i <= steps; ++i) {
        double a = (k.a0 + dir * 30.0 * i) * M_PI / 180.0;
        want += textFormatString("X%.6lf Y%.6lf Z%.6lf\n", k.r * std::cos(a), k.r * std::sin(a), 2.0);
      }
      double e = (k.a0 + k.sweep) * M_PI / 180.0;
      // Without this, cos(-270) comes out as a tiny negative number and prints as -0.000000. The
      // stepped points are not cleaned, since their rounding shows in the output too.
      auto clean = [](double v) { return std::fabs(v) < 1e-9 ? 0.0 : v; };  // the end is given exactly
      want += textFormatString("X%.6lf Y%.6lf Z%.6lf\n", clean(k.r * std::cos(e)), clean(k.r * std::sin(e)), 2.0);
    }
    want += "**END\n";
    EXPECT_EQ(got, want) << k.arc;
  }
}

// Synch and segment contours go into files of the one name "snc": the second
// type to come keeps what the first wrote, in either order.
TEST(GeoSourceConvert, SynchAndSegmentShareTheirFile) {
  const std::string synch = "{\nv3Dtype(synch)\noContour[synch]()\noL(x[0/10] y[1/2] z[3/4])\n}\n";
  const std::string segment = "{\nv3Dtype(segment)\noContour[segment]()\noL(x[5/6] y[7/8] z[9/1])\n}\n";
  // Both blocks carry number 1 although they share a file, because each type counts its own
  // contours.
  const std::string synchBlock = "**SYN 1\nx0.000000 y1.000000 z3.000000 X10.000000 Y2.000000 Z4.000000\n**END\n";
  const std::string segmentBlock = "**SYN 1\nx5.000000 y7.000000 z9.000000 X6.000000 Y8.000000 Z1.000000\n**END\n";
  for (bool synchFirst : {true, false}) {
    Conversion c;
    ASSERT_EQ(c.run("Geometry", synchFirst ? synch + segment : segment + synch), 2);
    // Two slots lead to one name, so reading through either gives both blocks in the order they
    // were converted.
    EXPECT_STREQ(geoSourceOutputName(kBndSynch), geoSourceOutputName(kBndSegment));
    EXPECT_EQ(c.out(kBndSynch), synchFirst ? synchBlock + segmentBlock : segmentBlock + synchBlock);
  }
}

// A coordinate or level that is NaN or infinite is bad input: the read ends
// there as a failure, nothing of that record is written (never as 0), the
// file being written is closed, and the context keeps its values.
TEST(GeoSourceConvert, NonFiniteNumbersEndTheReadAsAFailure) {
  const std::string before = "{\nv3Dtype(boundary)\noL(x[0/1] y[0/0] z[0/0])\n";
  // If reading went on past the bad record, this would add a point and set the surface to 4; the
  // checks below would notice either.
  const std::string after = "oL(x[/2] y[/0] z[/0])\n}\n{\nvsurface(4)\n}\n";
  // 1e999 is beyond the range of a double and so counts as infinite, although the text itself is
  // an ordinary number.
  const char* bad[] = {
      "oL(x[/nan] y[/5] z[/0])\n",
      "oL(x[/5] y[/inf] z[/0])\n",
      "oL(x[1e999/5] y[0/5] z[0/0])\n",
      "oL(x[/5] y[/5] z[/-nan])\n",
      "oA(o[+] x[1/-1/nan] y[0/0/0] z[/0])\n",
      "oP(x[nan] y[0] z[0])\n",
      "vsurface(nan)\n",
      "vdepth(-inf)\n",
  };
  for (const char* b : bad) {
    Conversion c;
    c.params.surface = 7;
    c.params.depth = 8;
    EXPECT_EQ(c.run("Geometry", before + b + after), -1) << b;
    // The closing **END shows that the block was finished properly in spite of the failure, with
    // only the points read before the bad record.
    EXPECT_EQ(c.out(kBndBoundary), "**BND 1\nX0.000000 Y0.000000 Z0.000000\nX1.000000 Y0.000000 Z0.000000\n**END\n")
        << b;
    EXPECT_EQ(c.params.surface, 7) << b;
    EXPECT_EQ(c.params.depth, 8) << b;
    EXPECT_EQ(c.params.startPointGiven, 0) << b;
  }
}

TEST(BndParsePlunge, SeparatorsAndHalves) {
  struct Case {
    const char* text;
    int result;
    double x, y;
  };
  // Comma and slash both separate, and a third number is ignored: "1,2/3" gives 1 and 2. With only
  // one number the result is 0 and both outputs keep their earlier -9.
  const Case cases[] = {{"1.5,2.5", 1, 1.5, 2.5}, {"3/4", 1, 3, 4}, {"1,2/3", 1, 1, 2}, {"7", 0, -9, -9}, {"", 0, -9, -9}};
  for (const Case& c : cases) {
    double x = -9, y = -9;
    EXPECT_EQ(bndParsePlunge(c.text, &x, &y), c.result) << c.text;
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
  }
  EXPECT_EQ(bndFileClose(), 0);
  EXPECT_EQ(bndWritePoint({0, 0, 0}, {1, 1, 1}), 1);  // no file: nothing, no failure
}

}  // namespace
