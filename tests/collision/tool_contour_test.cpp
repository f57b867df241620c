/*
 * Checks how named tool contours are read from an exchange file into a ToolContourSet, built
 * element by element, and loaded for a run. A reader test writes a small file through ContourRead,
 * calls toolContourRead, then compares the contours, the result code (1 read, 0 no usable file, -1
 * bad content) and the traced text. The set is kept between the reads of a test, so a case also
 * shows that what an earlier read left is gone. Taking the traces empties the tap, which ties a
 * text to the read just before it. The remaining tests call the building functions directly,
 * refuse allocations, and pass a CycleContext to toolContourLoad.
 */
#include "collision/tool_contour.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "framework/cycle_context.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/record_tap.h"
#include "support/alloc_steps.h"
#include "support/temp_dir.h"

namespace {

const std::string kFixture = std::string(KB_TEST_DATA_DIR) + "/collision/tool_contour_set.kbx";
// The signature and version lines must stay exactly as they are: FilesThatCannotBeReadAreMissing
// shows that a change in either makes the read return 0, and then no body written by these tests
// would be looked at.
const std::string kHeader =
    "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\ncontours\nwritten by the test\n";

// A plain copy of one contour element. Kind 0 is the start point, 1 a line, 2 a clockwise arc and
// 3 a counter-clockwise arc; x and y are the end point, a and b the arc's centre, which stay 0 for
// kinds 0 and 1.
struct Elem {
  int kind;
  double x, y, a, b;
};
using Contour = std::vector<Elem>;

// Copies count elements, not capacity, so zeroed spare slots do not show up. With count 0 the loop
// is skipped and a null element array is not touched.
Contour contourOf(const ToolContourSet& set, int index) {
  const ToolContour& c = set.contours[index];
  Contour out;
  for (int32_t k = 0; k < c.count; ++k) {
    const ToolContourElem& e = c.elements[k];
    out.push_back({e.kind, e.x, e.y, e.a, e.b});
  }
  return out;
}

void expectContour(const ToolContourSet& set, int index, const Contour& want) {
  SCOPED_TRACE("contour " + std::to_string(index));
  const Contour got = contourOf(set, index);
  // The loop below indexes got by want's size, so a length mismatch has to stop here. The
  // assertion leaves this helper alone; the calling test carries on.
  ASSERT_EQ(got.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    SCOPED_TRACE("element " + std::to_string(k));
    EXPECT_EQ(got[k].kind, want[k].kind);
    EXPECT_DOUBLE_EQ(got[k].x, want[k].x);
    EXPECT_DOUBLE_EQ(got[k].y, want[k].y);
    EXPECT_DOUBLE_EQ(got[k].a, want[k].a);
    EXPECT_DOUBLE_EQ(got[k].b, want[k].b);
  }
}

// Looks at counts and not at arrays, because a set that was filled before may keep its allocated
// arrays and still be empty.
bool setEmpty(const ToolContourSet& set) {
  for (const ToolContour& c : set.contours)
    if (c.count != 0) return false;
  return true;
}

// Counts and arrays as the contour's own invariants require.
void expectSound(const ToolContourSet& set) {
  for (const ToolContour& c : set.contours) {
    EXPECT_GE(c.count, 0);
    EXPECT_LE(c.count, c.capacity);
    EXPECT_LE(c.count, kToolContourMaxElements);
    // Arrays grow in whole steps, so a capacity is 0, 32, 64 and so on; 0 also passes, as it must
    // for a contour that was not filled.
    EXPECT_EQ(c.capacity % kToolContourGrowth, 0);
    // The start point stands first and is not repeated: kind 0 at index 0, kinds of 1 and up after
    // it. An arc takes its own start from the element before it, so it could not stand first.
    if (c.count > 0) {
      EXPECT_EQ(c.elements[0].kind, 0);
    }
    for (int32_t k = 1; k < c.count; ++k) EXPECT_GE(c.elements[k].kind, 1);
  }
}

// The traces sent since the last call ("9999,<text>" each).
class ContourRead : public testing::Test {
 protected:
  void SetUp() override {
    msgSetOutputContext(&tap.context);
    // Without the trace bit the failure texts would not reach the tap, and the tests that compare
    // them would find none.
    msgSetLevel(nullptr, kMsgLevelTrace | kMsgTraceBit);
  }
  // The set's arrays are released here because the struct is filled by C-style calls. The output
  // context is reset before the fixture's members are destroyed, so messages no longer point at a
  // tap that is gone.
  void TearDown() override {
    toolContourClear(&set);
    msgSetLevel(nullptr, kMsgLevelTrace);
    msgSetOutputContext(nullptr);
  }
  std::vector<std::string> traces() {
    std::vector<std::string> out;
    for (const std::string& l : tap.take()) {
      const size_t at = l.find("text=\"9999,");
      // The search text is 11 characters long, so at + 11 is the first character after the comma.
      // The length is one less than what remains, which drops the record's last character, the
      // closing quote; this relies on the text being the record's last field.
      if (at != std::string::npos) out.push_back(l.substr(at + 11, l.size() - at - 12));
    }
    return out;
  }
  std::string file(const std::string& name, const std::string& body) { return dir.write(name, kHeader + body); }

  fwtest::RecordTap tap{{0}};
  testsupport::TempDir dir;
  // Zeroed so that the first read meets counts of 0 and null arrays. Later reads in the same test
  // work on whatever the earlier one left.
  ToolContourSet set{};
};

// The fixture worked out by hand: a ball end of radius 5 about (0, 5) in two
// counter-clockwise eighths, a holder cone that starts with a line, a head
// with a clockwise quarter about (40, 40); names in any case, parts left out
// continue from the previous element's end, and elements outside a selected
// contour's own scope are ignored.
TEST_F(ContourRead, FixtureFillsTheFiveContoursByName) {
  ASSERT_EQ(toolContourRead(kFixture.c_str(), &set), 1);
  // The first eighth ends 45 degrees round from the tip (0, 0): s = 3.5355, so the end is (3.5355,
  // 1.4645), and the second eighth goes on to (5, 5).
  const double s = 5 * std::sqrt(0.5);
  expectContour(set, kContourTool,
                {{0, 0, 0, 0, 0}, {3, s, 5 - s, 0, 5}, {3, 5, 5, 0, 5}, {1, 5, 30, 0, 0}, {1, 0, 30, 0, 0}});
  expectContour(set, kContourHolder, {{0, 6, 30, 0, 0}, {1, 20, 30, 0, 0}, {1, 25, 40, 0, 0}, {1, 0, 40, 0, 0}});
  expectContour(set, kContourHead, {{0, 0, 40, 0, 0}, {1, 30, 40, 0, 0}, {2, 40, 50, 40, 40}, {1, 0, 50, 0, 0}});
  expectContour(set, kContourExtension, {{0, 0, 0, 0, 0}, {1, 12, 0, 0, 0}, {1, 12, 30, 0, 0}});
  expectContour(set, kContourExtrusion, {});
  for (const ToolContour& c : set.contours)
    if (c.count > 0) {
      EXPECT_EQ(c.capacity, kToolContourGrowth);
    }
  // Each arc ends on the circle about its centre through its start.
  for (int index : {int(kContourTool), int(kContourHead)}) {
    const Contour c = contourOf(set, index);
    for (size_t k = 1; k < c.size(); ++k) {
      // Kinds 0 and 1 have no centre. For an arc the element before it supplies the start: in the
      // head, (30, 40) to the centre (40, 40) gives radius 10, and the end (40, 50) must lie at
      // the same distance.
      if (c[k].kind < 2) continue;
      const double r0 = std::hypot(c[k - 1].x - c[k].a, c[k - 1].y - c[k].b);
      EXPECT_NEAR(std::hypot(c[k].x - c[k].a, c[k].y - c[k].b), r0, 1e-12);
      EXPECT_DOUBLE_EQ(r0, index == kContourTool ? 5.0 : 10.0);
    }
  }
  // A read that succeeds within the element limit is silent, which lets the failure tests count
  // the traces of the bad file alone.
  EXPECT_TRUE(traces().empty());
}

// The first character decides: a leading "-" gives kind 2, so "-+" is 2 while "+-" is 3. Other
// text, such as "ccw", and a missing parameter give 3.
TEST_F(ContourRead, ArcKindFollowsTheSignOfItsDirectionText) {
  const struct {
    const char* direction;  // the "o" parameter, or none
    int kind;
  } cases[] = {{nullptr, 3}, {"+", 3}, {"1", 3}, {"-", 2}, {"-1", 2}, {"+-", 3}, {"-+", 2}, {"ccw", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.direction ? c.direction : "(none)");
    // For the null case the parameter is left out altogether and not written as an empty one.
    const std::string o = c.direction ? std::string("o[") + c.direction + "] " : "";
    // The three parts of a coordinate are start, end and centre, so this arc runs from (10, 0) to
    // (0, 10) about (0, 0). The points are the same for both directions, which leaves the kind as
    // the sole difference.
    const std::string path = file("arc.kbx", "oContour[Tool]()\n{\n oA(" + o + "x[10/0/0] y[0/10/0])\n}\n");
    ASSERT_EQ(toolContourRead(path.c_str(), &set), 1);
    expectContour(set, kContourTool, {{0, 10, 0, 0, 0}, {c.kind, 0, 10, 0, 0}});
  }
}

TEST_F(ContourRead, ContourNamesMatchInAnyCaseAndOnlyAtTheTop) {
  const struct {
    const char* body;
    int index;  // the one contour filled, or -1
  } cases[] = {
      {"oContour[tool]()\n{ oM(x[/1] y[/2]) }\n", kContourTool},
      {"oContour[EXTRUSION]()\n{ oM(x[/1] y[/2]) }\n", kContourExtrusion},
      {"oContour[hOLDER]()\n{ oM(x[/1] y[/2]) }\n", kContourHolder},
      {"oContour[Head]()\n{ oM(x[/1] y[/2]) }\n", kContourHead},
      {"oContour[extension]()\n{ oM(x[/1] y[/2]) }\n", kContourExtension},
      {"oContour[Heads]()\n{ oM(x[/1] y[/2]) }\n", -1},
      {"oContour()\n{ oM(x[/1] y[/2]) }\n", -1},              // no name
      {"ocontour[Tool]()\n{ oM(x[/1] y[/2]) }\n", -1},        // the class name is exact
      {"oContour[Tool]()\n{ { oM(x[/1] y[/2]) } }\n", -1},    // depth 2
      {"oContour[Tool]()\n{ }\n{ oM(x[/1] y[/2]) }\n", -1},   // the name ends with its scope
      {"oContour[Tool]()\noX()\n{ oM(x[/1] y[/2]) }\n", kContourTool},  // pending until "{"
      {"oContour[Tool]()\n} }\n{ oM(x[/1] y[/2]) }\n", kContourTool},   // "}" at the top closes nothing
      {"oContour[Tool]()\n{ oP(x[/1] y[/2]) om(x[/1]) }\n", -1},       // other classes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    ASSERT_EQ(toolContourRead(file("names.kbx", c.body).c_str(), &set), 1);
    // The record reads the second part of each coordinate, giving a start at (1, 2). An index of
    // -1 equals no k, so all five contours are then expected empty, including the one the previous
    // case filled.
    for (int k = 0; k < kContourCount; ++k) expectContour(set, k, k == c.index ? Contour{{0, 1, 2, 0, 0}} : Contour{});
  }
}

TEST_F(ContourRead, StartPointsAndPresets) {
  // An ignored second start point still moves the current position: after starts at (1, 1) and (5,
  // 5), a line with x 2 alone ends at (2, 5), not (2, 1). A line or arc that meets an empty
  // contour adds two elements, first a start from its first parts and then itself, so x[1/2/..]
  // y[4/5/..] gives a start at (1, 4) and a line to (2, 5). Parts a record does not use are not
  // parsed, so text such as "abc" there does no harm. A number too small for a double reads as 0
  // and is accepted.
  const struct {
    const char* what;
    const char* body;
    Contour want;
  } cases[] = {
      {"a second start point is ignored", "oM(x[/1] y[/1]) oM(x[/5] y[/5]) oL(x[/2])", {{0, 1, 1, 0, 0}, {1, 2, 5, 0, 0}}},
      {"parts left out at the start read 0", "oL(x[/3])", {{0, 0, 0, 0, 0}, {1, 3, 0, 0, 0}}},
      {"an arc before any start point", "oA(o[-] x[1/0/0] y[0/1/0])", {{0, 1, 0, 0, 0}, {2, 0, 1, 0, 0}}},
      {"an arc's left-out centre is the previous end", "oM(x[/2] y[/3]) oA(x[/4] y[/5])",
       {{0, 2, 3, 0, 0}, {3, 4, 5, 2, 3}}},
      {"blank parts and C-locale numbers", "oM(x[ /1.5e1 ] y[/-0x1p-2]) oL(x[/+.25] y[/1E-400])",
       {{0, 15, -0.25, 0, 0}, {1, 0.25, 0, 0, 0}}},
      {"further parts after the third are not read", "oL(x[1/2/3/nan] y[4/5/6/x])", {{0, 1, 4, 0, 0}, {1, 2, 5, 0, 0}}},
      {"a start point reads only its second point", "oM(x[abc/7] y[nan/8])", {{0, 7, 8, 0, 0}}},
      {"a line reads no third point", "oL(x[0/1/abc] y[0/1/inf])", {{0, 0, 0, 0, 0}, {1, 1, 1, 0, 0}}},
      {"a record without coordinates", "oM() oL()", {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = file("presets.kbx", std::string("oContour[Tool]()\n{\n") + c.body + "\n}\n");
    ASSERT_EQ(toolContourRead(path.c_str(), &set), 1);
    expectContour(set, kContourTool, c.want);
  }
}

// Every failure leaves all five contours empty, including those read whole
// before it, and is traced; none crashes or blocks.
TEST_F(ContourRead, BadFilesLeaveTheWholeSetEmpty) {
  // Fills the holder with two valid elements first, so the emptied set proves that contours
  // completed earlier are withdrawn too.
  const std::string good = "oContour[Holder]()\n{ oM(x[/1] y[/1]) oL(x[/2]) }\n";
  const std::string syntax = "* tool contour: syntax error or the file breaks off (code ";
  // Elements are numbered from 1 through the whole file, not per contour: the two records of the
  // holder are 1 and 2, so the first record in the tool contour is 3. A line that also creates the
  // start point still counts once.
  const std::string value = "* tool contour: element 3 holds a value that is no finite number";
  // A value must be a finite number that uses up the whole part, so "12abc" and "1,5" fail just as
  // NaN and overflow do. The too-long case is a finite double in itself; it is refused for its 24
  // characters. Scopes still open at the end are counted, 1 or 2 here, while a cut inside a record
  // is reported as a syntax error.
  const struct {
    const char* what;
    std::string body;
    std::string trace;
  } cases[] = {
      {"NaN", good + "oContour[Tool]()\n{ oL(x[0/nan] y[0/0]) }\n", value},
      {"negative NaN", good + "oContour[Tool]()\n{ oL(x[0/-NAN] y[0/0]) }\n", value},
      {"infinity", good + "oContour[Tool]()\n{ oL(x[0/1] y[0/inf]) }\n", value},
      {"beyond double", good + "oContour[Tool]()\n{ oL(x[0/1e999] y[0/0]) }\n", value},
      {"below double", good + "oContour[Tool]()\n{ oL(x[0/-1e309] y[0/0]) }\n", value},
      {"no number", good + "oContour[Tool]()\n{ oL(x[0/abc] y[0/0]) }\n", value},
      {"trailing text", good + "oContour[Tool]()\n{ oL(x[0/12abc] y[0/0]) }\n", value},
      {"decimal comma", good + "oContour[Tool]()\n{ oL(x[0/1,5] y[0/0]) }\n", value},
      {"arc centre", good + "oContour[Tool]()\n{ oA(x[0/1/nan] y[0/0/0]) }\n", value},
      {"first point of a line that starts", good + "oContour[Tool]()\n{ oL(x[q/1] y[0/0]) }\n", value},
      {"number too long to hold",
       good + "oContour[Tool]()\n{ oL(x[0/-1.2345678901234567e+300] y[0/0]) }\n", value},
      {"a later element", good + "oContour[Tool]()\n{ oM(x[/0] y[/0]) oL(x[/1]) oL(x[/2] y[/x]) }\n",
       "* tool contour: element 5 holds a value that is no finite number"},
      {"cut inside a record", good + "oContour[Tool]()\n{ oL(x[0/1] y[0", syntax + "1)"},
      {"cut inside a scope", good + "oContour[Tool]()\n{ oL(x[0/1] y[0/0])\n",
       "* tool contour: the file ends inside 1 open scopes"},
      {"cut inside nested scopes", good + "oContour[Tool]()\n{ oL(x[0/1] y[0/0]) {\n",
       "* tool contour: the file ends inside 2 open scopes"},
      {"a character out of place", good + "oContour[Tool]()\n{ oL(x[0/1] y[0/0]) ) }\n", syntax + "11)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The fixture read leaves no trace, so the single one taken below comes from the bad file.
    ASSERT_EQ(toolContourRead(kFixture.c_str(), &set), 1);  // a full set first
    EXPECT_EQ(toolContourRead(file("bad.kbx", c.body).c_str(), &set), -1);
    EXPECT_TRUE(setEmpty(set));
    expectSound(set);
    const std::vector<std::string> t = traces();
    // Must stop the test on a mismatch, since t[0] is read next.
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0], c.trace);
  }
}

TEST_F(ContourRead, FilesThatCannotBeReadAreMissing) {
  testsupport::Watchdog watchdog;  // a FIFO or standard input must not block
  std::vector<std::string> names = testsupport::specialFiles(dir);
  names.push_back(dir.file("absent.kbx"));
  // One digit of the signature differs from kHeader here, and the version in the next file. Both
  // count as no exchange file and give 0, unlike bad content after a valid header, which gives -1.
  names.push_back(dir.write("header.kbx", "Korbith Data Exchange File (c) Quillfern, 1994\nkBX-Version: 1.0\nt\ns\n"));
  names.push_back(dir.write("version.kbx", "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 2.0\nt\ns\n"));
  names.push_back(dir.write("empty.kbx", ""));
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    ASSERT_EQ(toolContourRead(kFixture.c_str(), &set), 1);
    EXPECT_EQ(toolContourRead(name.c_str(), &set), 0);
    EXPECT_TRUE(setEmpty(set));
    EXPECT_EQ(traces(), std::vector<std::string>{"* tool contour: file missing, not a regular file or no exchange file"});
  }
  // A name that begins with "|" has its own trace text, which shows that it is turned away before
  // being treated as a missing file.
  for (const char* pipe : {"| stdin", "|cat /etc/passwd", "|"}) {
    SCOPED_TRACE(pipe);
    ASSERT_EQ(toolContourRead(kFixture.c_str(), &set), 1);
    EXPECT_EQ(toolContourRead(pipe, &set), 0);
    EXPECT_TRUE(setEmpty(set));
    EXPECT_EQ(traces(), std::vector<std::string>{"* tool contour: no file to read"});
  }
  // No name at all is a normal state and not an error: the set is emptied and 0 comes back, but
  // nothing is traced.
  for (const char* none : {static_cast<const char*>(nullptr), ""}) {
    ASSERT_EQ(toolContourRead(kFixture.c_str(), &set), 1);
    EXPECT_EQ(toolContourRead(none, &set), 0);
    EXPECT_TRUE(setEmpty(set));
    EXPECT_TRUE(traces().empty());
  }
  EXPECT_EQ(toolContourRead(kFixture.c_str(), nullptr), 0);
}

// A contour of many elements grows by 32 at a time and keeps at most the
// most elements; a second read into the same set reuses the arrays (no leak
// under the sanitizer builds).
TEST_F(ContourRead, GrowthCapAndRereads) {
  // Element k lies at x = k, starting from 0, so the last x tells how many elements were kept and
  // that they are in file order.
  auto lines = [](int n) {
    std::string body = "oContour[Head]()\n{\noM(x[/0] y[/0])\n";
    for (int k = 1; k < n; ++k) body += "oL(x[/" + std::to_string(k) + "])\n";
    return body + "}\n";
  };
  // Capacity is the count rounded up to a multiple of 32: 33 elements need 64, and the maximum of
  // 10000 needs 313 steps, which is 10016. Going over the maximum by 40 is still a successful
  // read; the surplus is dropped with one trace.
  const struct {
    int elements;  // in the file
    int count, capacity;
  } cases[] = {{32, 32, 32}, {33, 33, 64}, {64, 64, 64}, {65, 65, 96},
               {kToolContourMaxElements, kToolContourMaxElements, 10016},
               {kToolContourMaxElements + 40, kToolContourMaxElements, 10016}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.elements);
    // Reads keep the arrays they find, so without this the capacity of a case could be left over
    // from the one before.
    toolContourClear(&set);
    ASSERT_EQ(toolContourRead(file("many.kbx", lines(c.elements)).c_str(), &set), 1);
    const ToolContour& head = set.contours[kContourHead];
    EXPECT_EQ(head.count, c.count);
    EXPECT_EQ(head.capacity, c.capacity);
    EXPECT_EQ(head.elements[head.count - 1].x, c.count - 1);
    EXPECT_EQ(head.elements[head.count - 1].kind, 1);
    expectSound(set);
    const std::vector<std::string> t = traces();
    if (c.elements > kToolContourMaxElements)
      EXPECT_EQ(t, std::vector<std::string>{"* tool contour: more than 10000 elements, the rest ignored"});
    else
      EXPECT_TRUE(t.empty());
  }
  // Reread: the large array stays and holds the small contour from its start.
  const ToolContourElem* array = set.contours[kContourHead].elements;
  ASSERT_EQ(toolContourRead(kFixture.c_str(), &set), 1);
  EXPECT_EQ(set.contours[kContourHead].elements, array);
  EXPECT_EQ(set.contours[kContourHead].capacity, 10016);
  expectContour(set, kContourHead, {{0, 0, 40, 0, 0}, {1, 30, 40, 0, 0}, {2, 40, 50, 40, 40}, {1, 0, 50, 0, 0}});
  // Slot 4 held a line to x = 4 in the large contour. The head now has four elements, so this is
  // the first slot past its end and must not show the old values.
  EXPECT_EQ(set.contours[kContourHead].elements[4].kind, 0);  // the rest zeroed
  EXPECT_EQ(set.contours[kContourHead].elements[4].x, 0.0);
  ASSERT_EQ(toolContourRead(kFixture.c_str(), &set), 1);
  // Five and not ten: a reread replaces the contour and does not append to it.
  EXPECT_EQ(contourOf(set, kContourTool).size(), 5u);
}

TEST(ToolContourOps, StartAndAppendFollowTheContoursState) {
  ToolContourSet set{};
  ToolContour& c = set.contours[kContourTool];
  // Nothing is appended to an empty contour.
  EXPECT_EQ(toolContourAddLine(1, 2, &c), 0);
  EXPECT_EQ(toolContourAddArc(1, 2, 3, 4, &c), 0);
  EXPECT_EQ(toolContourAddArcNeg(1, 2, 3, 4, &c), 0);
  EXPECT_EQ(c.count, 0);
  EXPECT_EQ(c.elements, nullptr);
  ASSERT_EQ(toolContourStart(-1, -2, &c), 1);
  // A refused start changes nothing; the comparison below still finds (-1, -2) as the first point.
  EXPECT_EQ(toolContourStart(7, 7, &c), 0);  // only on an empty contour
  EXPECT_EQ(toolContourAddLine(1, 2, &c), 1);
  EXPECT_EQ(toolContourAddArcNeg(3, 4, 5, 6, &c), 1);
  EXPECT_EQ(toolContourAddArc(7, 8, 9, 10, &c), 1);
  expectContour(set, kContourTool, {{0, -1, -2, 0, 0}, {1, 1, 2, 0, 0}, {2, 3, 4, 5, 6}, {3, 7, 8, 9, 10}});
  EXPECT_EQ(c.capacity, 32);
  EXPECT_EQ(toolContourStart(0, 0, nullptr), 0);
  EXPECT_EQ(toolContourAddLine(0, 0, nullptr), 0);
  // Out of memory: the start leaves the contour empty, a growth adds nothing.
  ToolContour& d = set.contours[kContourHead];
  // 0 makes the next allocation fail and -1 ends the failing. It has to be switched off again
  // before the next step that needs memory.
  memTestFailAfter(0);
  EXPECT_EQ(toolContourStart(1, 1, &d), 0);
  memTestFailAfter(-1);
  EXPECT_EQ(d.count, 0);
  EXPECT_EQ(d.elements, nullptr);
  ASSERT_EQ(toolContourStart(1, 1, &d), 1);
  // The start and 31 lines fill the 32 slots exactly, so the arc below cannot be added without
  // growing the array.
  for (int k = 1; k < 32; ++k) ASSERT_EQ(toolContourAddLine(k, k, &d), 1);
  const ToolContourElem* before = d.elements;
  memTestFailAfter(0);
  EXPECT_EQ(toolContourAddArc(5, 5, 5, 5, &d), 0);
  memTestFailAfter(-1);
  EXPECT_EQ(d.count, 32);
  EXPECT_EQ(d.capacity, 32);
  // The old array must survive a failed growth, with count, capacity and address unchanged, so the
  // contour stays usable.
  EXPECT_EQ(d.elements, before);
  // Clearing gives the memory back and resets the fields to 0 and null, whereas a reread empties
  // the contours and keeps their arrays.
  toolContourClear(&set);
  for (const ToolContour& k : set.contours) {
    EXPECT_EQ(k.count, 0);
    EXPECT_EQ(k.capacity, 0);
    EXPECT_EQ(k.elements, nullptr);
  }
  toolContourClear(nullptr);
}

// Out of memory at any allocation of a read: the whole file or nothing.
TEST_F(ContourRead, AllocationFailuresGiveAWholeSetOrNone) {
  msgSetLevel(nullptr, kMsgLevelTrace);  // no traces: they would allocate too
  std::string body = "oContour[Tool]()\n{\noM(x[/0] y[/0])\n";
  // 40 elements force one growth from 32 to 64 in the middle of the read, and the head contour
  // allocates after the tool contour is complete, so failures hit a partly filled set as well.
  for (int k = 1; k < 40; ++k) body += "oL(x[/" + std::to_string(k) + "])\n";
  body += "}\noContour[Head]()\n{ oA(o[-] x[1/0/0] y[0/1/0]) }\n";
  const std::string path = file("grow.kbx", body);
  // Declared outside the callbacks because the first one sets it and the second one checks it.
  int rc = 0;
  const testsupport::AllocationSteps steps = testsupport::stepAllocationFailures(
      [&] {
        rc = toolContourRead(path.c_str(), &set);
        return rc == 1;
      },
      [&](bool ok, bool, long) {
        expectSound(set);
        if (ok) {
          EXPECT_EQ(set.contours[kContourTool].count, 40);
          EXPECT_EQ(set.contours[kContourTool].capacity, 64);
          expectContour(set, kContourHead, {{0, 1, 0, 0, 0}, {2, 0, 1, 0, 0}});
        } else {
          EXPECT_TRUE(setEmpty(set));
          // Depending on which allocation was refused, the read may report 0 or -1; both are
          // accepted as long as the set is empty.
          EXPECT_LE(rc, 0);
        }
        // Frees the arrays so that the next step has to allocate them again; kept arrays would
        // leave fewer allocations to refuse.
        toolContourClear(&set);
      });
  EXPECT_TRUE(steps.finished);
  // Without a refused allocation the checks above would have seen the good path alone.
  EXPECT_GT(steps.refused, 0);
}

// The run's file: the last `*TOOL_CONTOUR` line in CFG mode, the parameter
// "toolContour" otherwise, read only while the context's switch is 1.
TEST(ToolContourLoad, ReadsTheRunsFileWhenTheSwitchIsOn) {
  testsupport::TempDir dir;
  // This file fills the extrusion with one element, while the fixture fills the head with four and
  // leaves the extrusion empty, so the two counts tell which file was read.
  const std::string other =
      dir.write("other.kbx", kHeader + "oContour[Extrusion]()\n{ oM(x[/4] y[/4]) }\n");
  const struct {
    int cfgMode, enabled;
    bool cfgKey, parameter;
    int filled;  // contour that shows which file was read, -1 none
  } cases[] = {
      {1, 1, true, true, kContourHead},        // the last CFG line
      {1, 1, false, true, -1},                 // a CFG run does not look at the parameter
      {1, 0, true, true, -1},                  // switch off
      {0, 1, true, true, kContourExtrusion},   // the parameter
      {0, 1, true, false, -1},
      {0, 0, false, true, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cfgMode << c.enabled << c.cfgKey << c.parameter);
    CycleContext context;
    context.cfgMode = c.cfgMode;
    context.toolContoursEnabled = c.enabled;
    if (c.cfgKey) {
      // The same key is appended twice, with the fixture second. Reading the first match would
      // fill the extrusion and fail the case that expects the head.
      context.cfgList = kvAppend(context.cfgList, "*TOOL_CONTOUR", other.c_str(), kTagCall);
      context.cfgList = kvAppend(context.cfgList, "*TOOL_CONTOUR", kFixture.c_str(), kTagCall);
    }
    if (c.parameter) context.parameters = kvSet(context.parameters, "toolContour", other.c_str(), kTagCall);
    toolContourLoad(&context);
    // The set is allocated even when the switch is off or no file is named, so callers find an
    // empty set and not a null pointer.
    ASSERT_NE(context.toolContours, nullptr);
    EXPECT_EQ(context.toolContours->contours[kContourHead].count, c.filled == kContourHead ? 4 : 0);
    EXPECT_EQ(context.toolContours->contours[kContourExtrusion].count, c.filled == kContourExtrusion ? 1 : 0);
    // The contour arrays go first, since the pointers to them are lost once the set itself is
    // freed. The test owns both and the two lists as well.
    toolContourClear(context.toolContours);
    memFree(context.toolContours);
    kvFree(context.cfgList);
    kvFree(context.parameters);
  }
}

}  // namespace
