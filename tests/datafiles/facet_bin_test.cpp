/*
 * Checks the reading and closing of binary facet files in two formats. The tests build a file in
 * memory from a reference cube, change a count, a coordinate or the length, write it out and
 * compare the return codes. Calls go in the order open, header, records, close. Each format has a
 * single handle, number 1, kept in state that outlasts a test, so a file left open would make the
 * next open of that format fail.
 */
#include "datafiles/facet_bin.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "support/facet_files.h"
#include "support/temp_dir.h"

using testsupport::FacetBinOptions;
using testsupport::TempDir;

namespace {

// Closes whatever a failed test left open.
struct BinGuard {
  // A failed ASSERT returns from the test at once and skips the closing calls. The handle would
  // then stay taken, and opens in later tests would return -3.
  ~BinGuard() { facetBinResetRun(); }
};

// Copies the bytes because the offsets used, such as 124, are not multiples of 8 and the data may
// not be aligned for a double.
double f64At(const std::string& bytes, size_t offset) {
  double v;
  std::memcpy(&v, bytes.data() + offset, 8);
  return v;
}

int32_t i32At(const std::string& bytes, size_t offset) {
  int32_t v;
  std::memcpy(&v, bytes.data() + offset, 4);
  return v;
}

TEST(FacetBin, VersionTellsTheFormat) {
  TempDir dir;
  const auto cube = testsupport::refCube();
  struct Case {
    float version;
    int format;
  };
  // The format is the whole part of the version, so 1.5 means format 1. The versions here are
  // exact in float, which lets the double read back compare equal.
  for (Case c : {Case{1.5f, 1}, Case{2.0f, 2}, Case{3.0f, 3}, Case{1.0f, 1}}) {
    FacetBinOptions o;
    o.version = c.version;
    double v = 0;
    EXPECT_EQ(facetBinReadVersion(dir.write("v.fct", testsupport::facetBinary(cube, o)).c_str(), &v), 1);
    EXPECT_EQ(v, c.version);
    EXPECT_EQ(static_cast<int>(v), c.format);
  }
  double v = 0;
  // Three bytes are too few to hold a version. That gives -2, while a file that cannot be opened
  // gives -1.
  EXPECT_EQ(facetBinReadVersion(dir.write("short.fct", "abc").c_str(), &v), -2);
  EXPECT_EQ(facetBinReadVersion(dir.file("missing.fct").c_str(), &v), -1);
}

TEST(FacetBin, Format1ReadsRecordByRecord) {
  BinGuard guard;
  TempDir dir;
  const auto cube = testsupport::refCube();
  std::string path = dir.write("c.fct", testsupport::facetBinary(cube));
  unsigned char header[kFacetBinHeader1];
  QuadFacet f;
  EXPECT_EQ(facetBinReadHeader(1, header), -3);  // nothing open
  ASSERT_EQ(facetBinOpen(path.c_str(), kFacetBinRead), 1);
  EXPECT_EQ(facetBinOpen(path.c_str(), kFacetBinRead), -3);  // one at a time; the first stays usable
  EXPECT_EQ(facetBinReadHeader(2, header), -3);
  ASSERT_EQ(facetBinReadHeader(1, header), 0);
  // A cube has six sides of two triangles each, hence 12 records.
  EXPECT_EQ(facetBinHeaderCount(header), 12);
  for (size_t k = 0; k < cube.size(); ++k) {
    ASSERT_EQ(facetBinReadRecord(1, &f), 0) << k;
    EXPECT_EQ(f.flags, 0);
    for (int c = 0; c < 4; ++c) {
      Vec3 v = quadFacetCorner(f, c);
      // The cube's facets have three corners and a record has four, so the fourth is expected to
      // repeat the third.
      const double* e = cube[k].p[c < 3 ? c : 2];
      EXPECT_TRUE(v.x == e[0] && v.y == e[1] && v.z == e[2]) << k << " corner " << c;
    }
  }
  EXPECT_EQ(facetBinReadRecord(1, &f), -2);  // the end
  // A wrong handle is refused without closing the open file, so the next call can still close it.
  EXPECT_EQ(facetBinClose(2), -1);
  EXPECT_EQ(facetBinClose(1), 0);
  EXPECT_EQ(facetBinClose(1), -1);  // stale handle
  EXPECT_EQ(facetBinReadRecord(1, &f), -3);
}

TEST(FacetBin, OpenModesAndResults) {
  BinGuard guard;
  TempDir dir;
  EXPECT_EQ(facetBinOpen(dir.file("x.fct").c_str(), 0), -1);
  EXPECT_EQ(facetBinOpen(dir.file("x.fct").c_str(), 5), -1);
  EXPECT_EQ(facetBinOpen(dir.file("missing.fct").c_str(), kFacetBinRead), -2);
  EXPECT_EQ(facetBinOpen(dir.file("missing.fct").c_str(), kFacetBinUpdate), -2);
  // A name of 2000 characters gives the same result as a missing file.
  EXPECT_EQ(facetBinOpen(std::string(2000, 'a').c_str(), kFacetBinRead), -2);

  // created and closed at once: an empty header with the identity matrix
  std::string created = dir.file("new.fct");
  ASSERT_EQ(facetBinOpen(created.c_str(), kFacetBinCreate), 1);
  unsigned char header[kFacetBinHeader1];
  EXPECT_EQ(facetBinReadHeader(1, header), -1);  // not opened for reading
  EXPECT_EQ(facetBinClose(1), 0);
  std::string bytes = testsupport::readFileBytes(created);
  ASSERT_EQ(bytes.size(), 256u);
  EXPECT_EQ(i32At(bytes, 252), 0);
  // The matrix is 16 doubles stored row by row from offset 124. It ends at 124 + 128 = 252, where
  // the count begins; the count's 4 bytes complete the 256-byte header.
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(f64At(bytes, 124 + 8 * (4 * r + c)), r == c ? 1.0 : 0.0);

  // append: the header gets the count of the records in the file and the identity
  const auto cube = testsupport::refCube();
  // The count and the matrix are both set wrong on purpose, so correct values afterwards show that
  // closing has rewritten them.
  FacetBinOptions wrong;
  wrong.declaredCount = 3;
  std::string original = testsupport::facetBinary(cube, wrong);
  // The length 8 is passed explicitly because the first byte is zero and would otherwise end the
  // string.
  original.replace(124, 8, std::string("\x00\x00\x00\x00\x00\x00\x00\x40", 8));  // matrix[0][0] = 2
  std::string path = dir.write("a.fct", original + std::string(40, '\0'));  // and a partial record
  ASSERT_EQ(facetBinOpen(path.c_str(), kFacetBinAppend), 1);
  QuadFacet f;
  EXPECT_EQ(facetBinReadHeader(1, header), -1);
  EXPECT_EQ(facetBinReadRecord(1, &f), -1);
  // The count comes from the file size and not from the header's 3: after the header there are 12
  // * 98 + 40 = 1216 bytes, which hold 12 whole records. The 40 bytes left over are not counted,
  // but they stay in the file.
  EXPECT_EQ(facetBinClose(1), 12);
  bytes = testsupport::readFileBytes(path);
  EXPECT_EQ(i32At(bytes, 252), 12);
  EXPECT_EQ(f64At(bytes, 124), 1.0);
  EXPECT_EQ(bytes.compare(0, 124, original, 0, 124), 0);  // the rest of the header stays
  EXPECT_EQ(bytes.size(), original.size() + 40);

  // update mode keeps the header as it is
  ASSERT_EQ(facetBinOpen(path.c_str(), kFacetBinUpdate), 1);
  EXPECT_EQ(facetBinClose(1), 0);
}

TEST(FacetBin, HeaderCountsMustFitTheFile) {
  BinGuard guard;
  TempDir dir;
  const auto cube = testsupport::refCube();
  // Sized for the larger header of format 2, so one buffer serves both formats.
  unsigned char header[kFacetBinHeader2];
  struct Case {
    const char* what;
    int format;
    int64_t declared;
    size_t cut;  // bytes removed from the end
    int32_t headerSize;
    int result;
  };
  // The same faults give -2 in format 1 and -1 in format 2. A declared -1 asks for the real count,
  // so the negative row uses -7 + 2^32 = 4294967289, whose low 32 bits read as -7. Cutting 12 * 98
  // bytes removes all the records, and whatever is cut beyond that comes off the header.
  const Case cases[] = {
      {"format 1 whole", 1, -1, 0, 1300, 0},
      {"format 1 fewer declared", 1, 5, 0, 1300, 0},
      {"format 1 count beyond the file", 1, 13, 0, 1300, -2},
      {"format 1 truncated", 1, -1, 30, 1300, -2},
      {"format 1 negative count", 1, -7 + 0x100000000LL, 0, 1300, -2},
      {"format 1 header cut", 1, -1, 12 * 98 + 100, 1300, -2},
      {"format 2 whole", 2, -1, 0, 1300, 0},
      {"format 2 count beyond the file", 2, 1000000, 0, 1300, -1},
      {"format 2 truncated", 2, -1, 1, 1300, -1},
      {"format 2 header cut", 2, -1, 12 * 98 + 500, 1300, -1},
      {"format 2 other header size", 2, -1, 0, 1296, -1},
  };
  for (const Case& c : cases) {
    FacetBinOptions o;
    o.format = c.format;
    o.version = static_cast<float>(c.format);
    o.declaredCount = c.declared;
    o.headerSize = c.headerSize;
    std::string bytes = testsupport::facetBinary(cube, o);
    std::string path = dir.write("h.fct", bytes.substr(0, bytes.size() - c.cut));
    if (c.format == 1) {
      ASSERT_EQ(facetBinOpen(path.c_str(), kFacetBinRead), 1) << c.what;
      EXPECT_EQ(facetBinReadHeader(1, header), c.result) << c.what;
      EXPECT_EQ(facetBinClose(1), 0);
    } else {
      ASSERT_EQ(facetBin2Open(path.c_str(), kFacetBinRead), 1) << c.what;
      // A refused header does not close the file. The close that follows reads the header again
      // and returns the count declared there, even 1000000 when only 12 records exist.
      EXPECT_EQ(facetBin2ReadHeader(1, header), c.result) << c.what;
      // closed in every case; -1 when the header cannot be read back
      EXPECT_EQ(facetBin2Close(1), c.cut > 12 * 98 ? -1 : static_cast<int>(c.declared < 0 ? 12 : c.declared))
          << c.what;
      EXPECT_EQ(facetBin2Close(1), -1) << c.what;
    }
  }
}

TEST(FacetBin, Format2HeaderFieldsAndRecords) {
  BinGuard guard;
  TempDir dir;
  const auto cube = testsupport::refCube();
  std::string bytes = testsupport::facetBinary(cube, testsupport::facetBinFormat2());
  std::string path = dir.write("two.fct", bytes);
  // Format 2 does not accept the create mode, and the existing file keeps its content for the
  // reads below.
  EXPECT_EQ(facetBin2Open(path.c_str(), kFacetBinCreate), -1);
  EXPECT_EQ(facetBin2Open(dir.file("missing").c_str(), kFacetBinRead), -2);
  ASSERT_EQ(facetBin2Open(path.c_str(), kFacetBinRead), 1);
  EXPECT_EQ(facetBin2Open(path.c_str(), kFacetBinRead), -3);
  // a format-1 file may be open beside it
  ASSERT_EQ(facetBinOpen(path.c_str(), kFacetBinRead), 1);
  EXPECT_EQ(facetBinClose(1), 0);
  unsigned char header[kFacetBinHeader2];
  EXPECT_EQ(facetBin2ReadHeader(3, header), -3);
  ASSERT_EQ(facetBin2ReadHeader(1, header), 0);
  // The header is handed out byte for byte as it stands in the file.
  EXPECT_EQ(std::memcmp(header, bytes.data(), kFacetBinHeader2), 0);  // every field in its place
  EXPECT_EQ(facetBinHeaderCount(header), 12);
  QuadFacet f;
  for (int k = 0; k < 12; ++k) ASSERT_EQ(facetBin2ReadRecord(1, &f), 0) << k;
  // Checks the last record, since a wrong record size would shift it furthest.
  Vec3 last = quadFacetCorner(f, 0);
  EXPECT_EQ(last.x, cube[11].p[0][0]);
  EXPECT_EQ(last.z, cube[11].p[0][2]);
  EXPECT_EQ(facetBin2ReadRecord(1, &f), -2);
  EXPECT_EQ(facetBin2ReadRecord(2, &f), -3);
  EXPECT_EQ(facetBin2Close(2), -1);
  EXPECT_EQ(facetBin2Close(1), 12);
  EXPECT_EQ(facetBin2Close(1), -1);
}

// A format-2 file whose header cannot be read again is closed all the same:
// left open, it would refuse every later format-2 open of the process.
TEST(FacetBin, Format2CloseReleasesAShortFile) {
  BinGuard guard;
  TempDir dir;
  const std::string bytes = testsupport::facetBinary(testsupport::refCube(), testsupport::facetBinFormat2());
  // 4 bytes is far too short, 300 is more than a format 1 header, and 1299 is one byte short of
  // the 1300 that format 2 needs.
  for (size_t cut : {size_t{4}, size_t{300}, size_t{1299}}) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(facetBin2Open(dir.write("short.fct", bytes.substr(0, cut)).c_str(), kFacetBinRead), 1);
    unsigned char header[kFacetBinHeader2];
    EXPECT_EQ(facetBin2ReadHeader(1, header), -1);
    EXPECT_EQ(facetBin2Close(1), -1);
    EXPECT_EQ(facetBin2Close(1), -1);  // no longer open
    // A new open returning 1 shows that the failed close really released the handle; otherwise it
    // would return -3.
    ASSERT_EQ(facetBin2Open(dir.write("good.fct", bytes).c_str(), kFacetBinRead), 1);
    EXPECT_EQ(facetBin2Close(1), 12);
  }
}

// A record with a coordinate that is NaN or infinite is not readable: a model
// with it would get a NaN box and a sort without an order.
TEST(FacetBin, RecordsWithNonFiniteCoordinatesAreRefused) {
  BinGuard guard;
  TempDir dir;
  const auto cube = testsupport::refCube();
  const double values[] = {std::nan(""), HUGE_VAL, -HUGE_VAL};
  for (int format : {1, 2}) {
    std::string bytes = testsupport::facetBinary(cube, format == 1 ? FacetBinOptions{} : testsupport::facetBinFormat2());
    const size_t start = format == 1 ? kFacetBinHeader1 : kFacetBinHeader2;
    for (double value : values)
      for (int corner : {0, 3}) {
        std::string bad = bytes;
        std::string v;
        testsupport::putF64(v, value);
        // The offset skips the header, five records of 98 bytes, 2 leading bytes, 24 bytes per
        // corner and then x and y. For corner 3 in format 1 that is 256 + 490 + 2 + 72 + 16 = 836.
        bad.replace(start + 98 * 5 + 2 + 24 * corner + 16, 8, v);  // z of a corner of record 5
        const std::string path = dir.write("bad.fct", bad);
        QuadFacet f;
        unsigned char header[kFacetBinHeader2];
        if (format == 1) {
          ASSERT_EQ(facetBinOpen(path.c_str(), kFacetBinRead), 1);
          ASSERT_EQ(facetBinReadHeader(1, header), 0);
          // The records before the bad one must still read; only the sixth is refused, with the
          // same -2 that marks the end of the file.
          for (int k = 0; k < 5; ++k) EXPECT_EQ(facetBinReadRecord(1, &f), 0);
          EXPECT_EQ(facetBinReadRecord(1, &f), -2) << value;
          EXPECT_EQ(facetBinClose(1), 0);
        } else {
          ASSERT_EQ(facetBin2Open(path.c_str(), kFacetBinRead), 1);
          ASSERT_EQ(facetBin2ReadHeader(1, header), 0);
          for (int k = 0; k < 5; ++k) EXPECT_EQ(facetBin2ReadRecord(1, &f), 0);
          EXPECT_EQ(facetBin2ReadRecord(1, &f), -2) << value;
          EXPECT_EQ(facetBin2Close(1), 12);
        }
      }
  }
}

TEST(FacetBin, RunStartClosesOpenFiles) {
  TempDir dir;
  std::string path = dir.write("c.fct", testsupport::facetBinary(testsupport::refCube()));
  ASSERT_EQ(facetBinOpen(path.c_str(), kFacetBinRead), 1);
  ASSERT_EQ(facetBin2Open(path.c_str(), kFacetBinRead), 1);
  // Both handles are in use at this point, so the opens below succeed only if the reset has closed
  // both files.
  facetBinResetRun();
  EXPECT_EQ(facetBinOpen(path.c_str(), kFacetBinRead), 1);
  EXPECT_EQ(facetBin2Open(path.c_str(), kFacetBinRead), 1);
  EXPECT_EQ(facetBinClose(1), 0);
  // The file is in format 1, yet this close returns 12: with 256 + 12 * 98 = 1432 bytes it is long
  // enough for a 1300-byte header, and the count sits at the same offset.
  EXPECT_EQ(facetBin2Close(1), 12);
}

TEST(FacetBin, FifosDevicesAndDirectoriesAreMissingFiles) {
  BinGuard guard;
  TempDir dir;
  testsupport::Watchdog watchdog;
  for (const std::string& name : testsupport::specialFiles(dir)) {
    // A marker value: a failed version read must leave the caller's variable as it was.
    double version = 7;
    EXPECT_EQ(facetBinReadVersion(name.c_str(), &version), -1) << name;
    EXPECT_EQ(version, 7.0);
    EXPECT_EQ(facetBinOpen(name.c_str(), kFacetBinRead), -2) << name;
    EXPECT_EQ(facetBin2Open(name.c_str(), kFacetBinRead), -2) << name;
  }
  // Nothing was left open: a regular file opens in both formats.
  const std::string file = dir.write("cube.bin", testsupport::facetBinary(testsupport::refCube()));
  EXPECT_EQ(facetBinOpen(file.c_str(), kFacetBinRead), 1);
  // These two files are not closed here; the guard's reset does it when the test ends.
  EXPECT_EQ(facetBin2Open(file.c_str(), kFacetBinRead), 1);
}

}  // namespace
