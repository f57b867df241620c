/*
 * Checks the STL mesh reader against files built in memory and written to a temporary folder, and
 * against a few real meshes when those are installed. A table row pairs the bytes of a file with
 * the expected outcome, a triangle count or -1 for a refused read, and two shared helpers do the
 * reading and comparing. Text or binary is usually asked of stlIsBinary first, so that a wrong
 * guess about the format shows up apart from a parsing error. Lists that are read belong to the
 * test, which frees them with triListFree.
 */
#include "datafiles/stl.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "support/facet_files.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"

using testsupport::RefTriangle;
using testsupport::StlBinaryOptions;
using testsupport::TempDir;

namespace {

// The list's triangles must be the reference ones, in order, exactly.
void expectTriangles(const TriList* list, const std::vector<RefTriangle>& ref, const std::string& what) {
  // A fatal assertion in a helper leaves only the helper. It protects the dereferences below,
  // while the calling test carries on and still frees its list.
  ASSERT_NE(list, nullptr) << what;
  // The count has to match before the loop, because the loop indexes list->data by the size of the
  // reference.
  ASSERT_EQ(list->count, static_cast<int>(ref.size())) << what;
  // The extremes start far outside the reference coordinates, so the first corner replaces them
  // all. The expected box comes from the reference and not from the list, so a wrong box is
  // noticed even when the triangles are right.
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (size_t i = 0; i < ref.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const Vec3& v = list->data[i].p[c];
      // Exact equality suits only reference coordinates that survive both decimal text and a
      // 32-bit float, since the same cube is written in both forms.
      EXPECT_EQ(v.x, ref[i].p[c][0]) << what << " triangle " << i;
      EXPECT_EQ(v.y, ref[i].p[c][1]) << what << " triangle " << i;
      EXPECT_EQ(v.z, ref[i].p[c][2]) << what << " triangle " << i;
      for (int k = 0; k < 3; ++k) {
        lo[k] = std::min(lo[k], ref[i].p[c][k]);
        hi[k] = std::max(hi[k], ref[i].p[c][k]);
      }
    }
  EXPECT_EQ(list->boxMin.x, lo[0]) << what;
  EXPECT_EQ(list->boxMin.y, lo[1]) << what;
  EXPECT_EQ(list->boxMin.z, lo[2]) << what;
  EXPECT_EQ(list->boxMax.x, hi[0]) << what;
  EXPECT_EQ(list->boxMax.y, hi[1]) << what;
  EXPECT_EQ(list->boxMax.z, hi[2]) << what;
}

// The file reads to `expected` triangles, or fails when `expected` is -1.
void expectReadCount(const std::string& path, int expected, const std::string& what) {
  TriList* list = stlRead(path.c_str());
  if (expected < 0) {
    EXPECT_EQ(list, nullptr) << what;
  } else if (list) {
    EXPECT_EQ(list->count, expected) << what;
  } else {
    // This failure is not fatal, so the remaining rows of the caller's table still run.
    ADD_FAILURE() << what << ": not read";
  }
  // Reached on all paths: the list is null after a refused read, and it is a real one when a file
  // was read that should have been refused.
  triListFree(list);
}

// The same cube goes through text with three kinds of line end and through binary in both byte
// orders, and has to come out identical each time.
TEST(StlRead, OneSolidInEveryForm) {
  TempDir dir;
  const std::vector<RefTriangle> cube = testsupport::refCube();
  StlBinaryOptions be;
  be.bigEndian = true;
  StlBinaryOptions solidHeader;
  solidHeader.header = "solid but binary";  // no "facet" or "normal" in the first bytes
  // A header that reads like the start of an ASCII solid: the file's size,
  // exactly the header and its records, tells it is binary.
  StlBinaryOptions asciiLikeHeader;
  // These 46 characters fit in the 80-byte header, so the count still sits at byte 80 and the
  // records at byte 84. A test of the opening words alone would call this file text.
  asciiLikeHeader.header = "solid part\n  facet normal 0 0 1\n    outer loop";
  StlBinaryOptions asciiLikeBigEndian = asciiLikeHeader;
  asciiLikeBigEndian.bigEndian = true;
  struct Form {
    const char* name;
    std::string bytes;
    int binary;
  };
  const Form forms[] = {
      {"ascii.stl", testsupport::stlAscii(cube), 0},
      {"crlf.stl", testsupport::stlAscii(cube, "\r\n"), 0},
      {"cr.stl", testsupport::stlAscii(cube, "\r"), 0},
      {"le.stl", testsupport::stlBinary(cube), 1},
      {"be.stl", testsupport::stlBinary(cube, be), 1},
      {"solidheader.stl", testsupport::stlBinary(cube, solidHeader), 1},
      {"asciilike.stl", testsupport::stlBinary(cube, asciiLikeHeader), 1},
      {"asciilike-be.stl", testsupport::stlBinary(cube, asciiLikeBigEndian), 1},
  };
  for (const Form& f : forms) {
    std::string path = dir.write(f.name, f.bytes);
    EXPECT_EQ(stlIsBinary(path.c_str()), f.binary) << f.name;
    TriList* list = stlRead(path.c_str());
    expectTriangles(list, cube, f.name);
    triListFree(list);
  }
}

// A binary file is 84 bytes of header and count, then 50 bytes per triangle. The cube's 12
// triangles make 84 + 600 = 684 bytes, and the cases vary the declared count or the length around
// that.
TEST(StlRead, BinaryCountsAndTruncation) {
  TempDir dir;
  const std::vector<RefTriangle> cube = testsupport::refCube();
  struct Case {
    const char* name;
    std::string bytes;
    int expected;  // triangles, or -1 for a failed read
  };
  StlBinaryOptions zeroCount;
  zeroCount.declaredCount = 0;  // writers that leave the count empty
  StlBinaryOptions tooMany;
  // Thirteen records would need 734 bytes, but the file has 684.
  tooMany.declaredCount = 13;
  StlBinaryOptions bePlainNormal;  // a big-endian file whose first normal looks plausible either way
  bePlainNormal.bigEndian = true;
  bePlainNormal.firstNormal[0] = 0.0f;
  // Big-endian 1.0f is the bytes 3F 80 00 00. Taken as little-endian they give about 4.6e-41,
  // which is also within a normal's range, so this value does not reveal the byte order.
  bePlainNormal.firstNormal[2] = 1.0f;
  StlBinaryOptions fewer;
  fewer.declaredCount = 5;
  StlBinaryOptions one;
  one.declaredCount = 1;
  StlBinaryOptions bigEndianZeroCount;
  bigEndianZeroCount.bigEndian = true;
  bigEndianZeroCount.declaredCount = 0;
  std::string full = testsupport::stlBinary(cube);
  // A zero count is replaced by what the size holds: (684 - 84) / 50 = 12. A count that is not
  // zero wins over the size: 100 extra bytes have room for two more records, yet 12 are read. With
  // one record cut off, 634 bytes hold 11 of the 12 declared, and the read fails. In the last case
  // the count 12, read in the wrong byte order, becomes 201,326,592.
  const Case cases[] = {
      {"whole", full, 12},
      {"zero count", testsupport::stlBinary(cube, zeroCount), 12},
      {"zero count, big-endian", testsupport::stlBinary(cube, bigEndianZeroCount), 12},
      {"trailing partial record", full + std::string(20, '\0'), 12},
      // bytes after the declared records are no triangles
      {"100 zero bytes after the records", full + std::string(100, '\0'), 12},
      {"declared count below the records", testsupport::stlBinary(cube, fewer), 5},
      {"declared count of one", testsupport::stlBinary(cube, one), 1},
      {"one record missing", full.substr(0, full.size() - 50), -1},
      {"cut inside a record", full.substr(0, full.size() - 7), -1},
      {"count beyond the file", testsupport::stlBinary(cube, tooMany), -1},
      {"header only", full.substr(0, 84), -1},
      {"short header", full.substr(0, 60), -1},
      {"header and half a record", full.substr(0, 84 + 25), -1},
      {"empty", "", -1},
      // read as little-endian, its count is far beyond the file: refused, not loaded as garbage
      {"big-endian not recognised", testsupport::stlBinary(cube, bePlainNormal), -1},
  };
  for (const Case& c : cases) {
    // The rows reuse one file name, so the case name is what identifies a failure.
    expectReadCount(dir.write("b.stl", c.bytes), c.expected, c.name);
  }
  // the declared records are the first ones of the file
  TriList* list = stlRead(dir.write("f.stl", testsupport::stlBinary(cube, fewer)).c_str());
  // The count alone would not show which five records were kept. The bounding box must also cover
  // just these five, as the helper derives it from the shortened reference.
  expectTriangles(list, std::vector<RefTriangle>(cube.begin(), cube.begin() + 5), "declared count below the records");
  triListFree(list);
}

TEST(StlRead, BinaryCoordinatesMustBeFinite) {
  TempDir dir;
  const std::vector<RefTriangle> cube = testsupport::refCube();
  struct Case {
    const char* name;
    // Both indexes start at 0, so record 11 is the cube's last triangle and field 11 the z of its
    // third vertex.
    int record, field;  // field 0..2 the normal, 3..11 the vertices
    float value;
    int expected;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  // Vertex values must be finite however large they are, so the largest float passes. Normals may
  // hold anything, as the row with a nan in record 3 shows.
  const Case cases[] = {
      {"nan x of the first vertex", 0, 3, nan, -1},
      {"infinite z of a last vertex", 11, 11, inf, -1},
      {"negative infinity in the middle", 6, 7, -inf, -1},
      {"largest float is finite", 4, 5, std::numeric_limits<float>::max(), 12},
      {"a nan normal is not used", 3, 1, nan, 12},
  };
  for (bool bigEndian : {false, true}) {
    StlBinaryOptions o;
    o.bigEndian = bigEndian;
    const std::string full = testsupport::stlBinary(cube, o);
    for (const Case& c : cases) {
      // Each case patches a new copy, otherwise one bad value would still be there in the next
      // case.
      std::string bytes = full;
      std::string f;
      testsupport::putF32(f, c.value, bigEndian);
      // Skips the header, whole records and then 4-byte fields. Record 11, field 11 gives 84 + 550
      // + 44 = 678, the last float of the file, followed only by the record's two closing bytes.
      // The replacement has the same length, so the size still agrees with the count.
      bytes.replace(84 + 50 * c.record + 4 * c.field, 4, f);
      expectReadCount(dir.write("n.stl", bytes), c.expected, std::string(c.name) + (bigEndian ? " (big-endian)" : ""));
    }
  }
}

TEST(StlRead, AsciiEndsAndErrors) {
  TempDir dir;
  const std::string facet1 =
      "facet normal 0 0 1\n outer loop\n  vertex 0 0 0\n  vertex 1 0 0\n  vertex 0 1 0\n endloop\nendfacet\n";
  // The last number is written with an exponent, and its value is checked at the end of this test.
  const std::string facet2 =
      "facet normal 0 0 1\n outer loop\n  vertex 0 0 1\n  vertex 1 0 1\n  vertex 0 1 1.5e0\n endloop\nendfacet\n";
  // A facet line of more than 90 characters, to show that a long normal is neither cut into two
  // lines nor taken for something else.
  const std::string longNormal =
      "  facet normal -0.123456789012345678 0.987654321098765432 -0.000000000012345678901234567890 \n"
      " outer loop\n  vertex 0 0 2\n  vertex 1 0 2\n  vertex 0 1 2\n endloop\nendfacet\n";
  struct Case {
    const char* name;
    std::string text;
    int expected;  // triangles, or -1 for a failed read
  };
  // Some cuts are computed from the text. Dropping 9 characters removes "endfacet" and its
  // newline, and the find plus 8 stops right after "vertex 1". The 70,000-digit row drops the
  // facet line of facet1 and puts the oversized one in its place. Keep "\x1a" a literal of its
  // own: written together with "facet", the escape would take in the letters f, a and c as hex
  // digits.
  const Case cases[] = {
      {"two facets", "solid s\n" + facet1 + facet2 + "endsolid s\n", 2},
      // blank lines are skipped wherever they stand, never the end of the solid
      {"blank line after the solid line", "solid s\n\n" + facet1, 1},
      {"blank line between facets", "solid s\n" + facet1 + "\n" + facet2 + "endsolid s\n", 2},
      {"blank line of tabs", "solid s\n" + facet1 + " \t \n" + facet2, 2},
      {"blank lines inside a facet",
       "solid s\nfacet normal 0 0 1\n\n outer loop\n  vertex 0 0 0\n\n \n  vertex 1 0 0\n  vertex 0 1 0\n\n endloop\n"
       "\nendfacet\n" + facet2,
       2},
      {"file ends between facets without endsolid", "solid s\n" + facet1 + facet2, 2},
      {"end alone ends it", "solid s\n" + facet1 + "end\n" + facet2, 1},
      {"end with blanks ends it", "solid s\n" + facet1 + "  end  \n" + facet2, 1},
      {"end followed by text is skipped", "solid s\n" + facet1 + "end of part one\n" + facet2, 2},
      {"endsolid is skipped", "solid s\n" + facet1 + "endsolid s\n" + facet2, 2},
      {"unknown lines are skipped", "solid s\n" + facet1 + "color 1 2 3\n" + facet2, 2},
      // a cut file is no model, wherever inside a facet it ends
      {"file ends before endfacet", "solid s\n" + facet1 + facet2.substr(0, facet2.size() - 9), -1},
      {"file ends inside a vertex line", "solid s\n" + facet1 + facet2.substr(0, facet2.find("vertex 1 0 1") + 8), -1},
      {"file ends after the facet line", "solid s\n" + facet1 + "facet normal 0 0 1\n", -1},
      {"nan coordinate", "solid s\n" + facet1 + "facet normal 0 0 1\nouter loop\nvertex 0 nan 0\nvertex 1 0 0\n"
                         "vertex 0 1 0\nendloop\nendfacet\n", -1},
      {"infinite coordinate", "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex -inf 0 0\n"
                              "vertex 0 1 0\nendloop\nendfacet\n", -1},
      {"coordinate beyond double", "solid s\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1e400 0 0\n"
                                   "vertex 0 1 0\nendloop\nendfacet\n", -1},
      {"a nan normal is not used", "solid s\nfacet normal nan nan nan\nouter loop\nvertex 0 0 0\nvertex 1 0 0\n"
                                   "vertex 0 1 0\nendloop\nendfacet\n", 1},
      {"vertex with two numbers", "solid s\n" + facet1 +
                                      "facet normal 0 0 1\n outer loop\n  vertex 0 0\n  vertex 1 0 0\n"
                                      "  vertex 0 1 0\n endloop\nendfacet\n",
       -1},
      {"vertex without numbers", "solid s\nfacet normal\nouter loop\nvertex\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n",
       -1},
      {"vertex with a bad number", "solid s\nfacet normal\nouter loop\nvertex 1 x 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n",
       -1},
      {"empty vertex line", "solid s\nfacet normal\nouter loop\n\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n", -1},
      {"long facet line", "solid s\n" + longNormal + facet1, 2},
      // lines longer than the reader keeps: read on unstored; only a line
      // whose meaning lies beyond the kept part fails the file
      {"facet line far beyond the kept length", "solid s\nfacet normal " + std::string(70000, '7') + "\n" +
                                                     facet1.substr(facet1.find('\n') + 1) + facet2, 2},
      {"vertex number beyond the kept length", "solid s\nfacet normal 0 0 1\nouter loop\nvertex 1 2 " +
                                                    std::string(70000, ' ') + "345\nvertex 1 0 0\nvertex 0 1 0\n"
                                                    "endloop\nendfacet\n", -1},
      {"first word beyond the kept length", "solid s\n" + facet1 + std::string(70000, ' ') + facet2, -1},
      {"ctrl-z ends the text", "solid s\n" + facet1 + "\x1a" + facet2, 1},
  };
  for (const Case& c : cases) {
    std::string path = dir.write("a.stl", c.text);
    // Fatal, because a file taken for binary would say nothing about the text parser that these
    // rows are meant to exercise.
    ASSERT_EQ(stlIsBinary(path.c_str()), 0) << c.name;
    expectReadCount(path, c.expected, c.name);
  }
  // without "facet" and "normal" near its start a file is taken as binary, and
  // this one is too short for that
  std::string empty = dir.write("e.stl", "solid s\nendsolid s\n");
  // The text is 19 bytes long, less than the 84 bytes that a binary file needs before its first
  // record, so the read is refused.
  EXPECT_EQ(stlIsBinary(empty.c_str()), 1);
  EXPECT_EQ(stlRead(empty.c_str()), nullptr);
  // a solid name longer than the first bytes that are searched
  for (size_t nameLength : {1000, 1020, 3000}) {
    // With "solid " and the newline around the name, the first facet starts at byte 1007, 1027 or
    // 3007. The format must be recognised in all three cases.
    std::string longName = dir.write("n.stl", "solid " + std::string(nameLength, 'n') + "\n" + facet1 + facet2 + "endsolid\n");
    EXPECT_EQ(stlIsBinary(longName.c_str()), 0) << nameLength;
    expectReadCount(longName, 2, "long solid name");
  }
  // the numbers of a vertex line, in file order
  TriList* list = stlRead(dir.write("v.stl", "solid s\n" + facet2).c_str());
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->count, 1);
  // The third vertex's z was written as 1.5e0, and the next check takes x of the second vertex, so
  // swapped corners or axes would show.
  EXPECT_EQ(list->data[0].p[2].z, 1.5);
  EXPECT_EQ(list->data[0].p[1].x, 1.0);
  triListFree(list);
}

TEST(StlRead, HugeAsciiLineNeedsNoMemoryOfItsLength) {
  TempDir dir;
  const std::string path = dir.path() + "/huge.stl";
  // The line is 20 MiB long and the read below is limited to 8 MiB, so a reader that stored the
  // whole line could not stay within the limit. The format is checked first, outside the limit.
  testsupport::writeHugeLine(path, "solid s\nfacet normal 0 0 1\n", size_t(20) << 20);
  ASSERT_EQ(stlIsBinary(path.c_str()), 0);
  // The facet is cut by the file's end inside its one (huge) line.
  testsupport::expectUnderMemoryLimit(size_t(8) << 20, [&] { return stlRead(path.c_str()) == nullptr; });
}

TEST(StlRead, PathsThatCannotBeRead) {
  TempDir dir;
  EXPECT_EQ(stlRead(""), nullptr);
  EXPECT_EQ(stlRead(nullptr), nullptr);
  EXPECT_EQ(stlRead(dir.file("missing.stl").c_str()), nullptr);
  // The format query has a third answer, -1 for a file that cannot be read, so callers must not
  // treat its result as a plain true or false.
  EXPECT_EQ(stlIsBinary(dir.file("missing.stl").c_str()), -1);
  EXPECT_EQ(stlReadAscii(dir.file("missing.stl").c_str()), nullptr);
  EXPECT_EQ(stlReadBinary(dir.file("missing.stl").c_str()), nullptr);
}

TEST(StlRead, MeshLoadHookStaysEmpty) {
  EXPECT_EQ(meshLoadHookGet(), nullptr);
  // Clearing a hook that is already empty must leave it empty.
  meshLoadHookClear();
  EXPECT_EQ(meshLoadHookGet(), nullptr);
}

// Folder of the shared real meshes; the environment may point elsewhere.
std::string sharedStlDir() {
  const char* env = std::getenv("KB_SHARED_DATA_DIR");
  // An environment variable that is set but empty counts as unset. The name in quotes above is the
  // variable, while the bare one here is a macro holding the built-in folder.
  return std::string(env && env[0] ? env : KB_SHARED_DATA_DIR) + "/stl";
}

TEST(StlRead, RealPublicMeshes) {
  const std::string dir = sharedStlDir();
  // The README stands for the whole collection: if it is absent or empty the test is skipped, but
  // once it is there, a missing mesh is a failure.
  if (testsupport::readFileBytes(dir + "/README.md").empty()) GTEST_SKIP() << "no shared meshes at " << dir;
  struct Mesh {
    const char* file;
    int binary;
    int facets;
  };
  const Mesh meshes[] = {
      {"demo.stl", 0, 1894},         {"sphere.stl", 0, 962},   {"cone_on_side.stl", 0, 676},
      {"wheel_in_box.stl", 0, 6102}, {"pycam-textbox.stl", 0, 1444}, {"ktoolcav.stl", 1, 4090},
  };
  for (const Mesh& m : meshes) {
    std::string path = dir + "/" + m.file;
    EXPECT_EQ(stlIsBinary(path.c_str()), m.binary) << m.file;
    TriList* list = stlRead(path.c_str());
    // Fatal, since the checks below dereference the list; the remaining meshes are then not tried.
    ASSERT_NE(list, nullptr) << m.file;
    EXPECT_EQ(list->count, m.facets) << m.file;
    // The comparison is strict, so a mesh that came out flat along an axis, or a box that was left
    // with equal corners, fails here.
    EXPECT_LT(list->boxMin.x, list->boxMax.x) << m.file;
    EXPECT_LT(list->boxMin.y, list->boxMax.y) << m.file;
    EXPECT_LT(list->boxMin.z, list->boxMax.z) << m.file;
    triListFree(list);
  }
}

TEST(StlRead, FifosDevicesAndDirectoriesAreMissingFiles) {
  TempDir dir;
  testsupport::Watchdog watchdog;  // a reader that opened the FIFO would wait for a writer forever
  for (const std::string& name : testsupport::specialFiles(dir)) {
    EXPECT_EQ(stlIsBinary(name.c_str()), -1) << name;
    EXPECT_EQ(stlRead(name.c_str()), nullptr) << name;
    // The two format readers are also called directly, so each has to refuse such a path by
    // itself, without a format check made beforehand by the caller.
    EXPECT_EQ(stlReadAscii(name.c_str()), nullptr) << name;
    EXPECT_EQ(stlReadBinary(name.c_str()), nullptr) << name;
  }
}

}  // namespace
