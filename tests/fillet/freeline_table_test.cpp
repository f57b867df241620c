// Table operations of the spline method: insertion, growing, merging and
// the text writer, with every expected table worked out by hand.
#include "fillet/freeline_table.h"

#include "fillet_fixture.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace fillettest;
using FreeLineTableOps = FilletTest;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

struct Snapshot {
  int count, maxCount, inserted;
  Vec para, lo, up, out;
  std::vector<int> flags;
};
Snapshot snap(const FreeLineTable* t) {
  const int n = t->Count;
  return {n, t->MaxCount, t->Inserted, column(t->Para, n), column(t->Plower, n), column(t->Pupper, n),
          column(t->Pout, n), std::vector<int>(t->InsertedFlags, t->InsertedFlags + n)};
}
void expectSame(const Snapshot& a, const Snapshot& b, const char* what) {
  EXPECT_EQ(a.count, b.count) << what;
  EXPECT_EQ(a.maxCount, b.maxCount) << what;
  EXPECT_EQ(a.inserted, b.inserted) << what;
  EXPECT_EQ(a.para, b.para) << what;
  EXPECT_EQ(a.lo, b.lo) << what;
  EXPECT_EQ(a.up, b.up) << what;
  EXPECT_EQ(a.out, b.out) << what;
  EXPECT_EQ(a.flags, b.flags) << what;
}
void expectNear(const Vec& got, const Vec& want, const char* what, const char* field) {
  ASSERT_EQ(got.size(), want.size()) << what << " " << field;
  for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << what << " " << field << "[" << i << "]";
}

TEST_F(FreeLineTableOps, InsertByHand) {
  const Vec para{0, 1, 2, 3}, lo{0, 2, 4, 6}, up{10, 12, 14, 16}, out{5, 6, 7, 8};
  struct Case {
    const char* what;
    double x, value;
    int at;            // where the sample lands
    double lo, up;     // its bounds
  };
  const Case cases[] = {
      {"between", 1.5, -1, 2, 3, 13},
      {"equal goes before", 1.0, -1, 1, 2, 12},          // neighbours 0 and the old 1: weight 1
      {"just above goes after", 1 + 1e-6, -1, 2, 2 + 2e-6, 12 + 2e-6},
      {"before all", -1, -1, 0, 0, 10},                  // the right neighbour's bounds
      {"after all", 5, -1, 4, 6, 16},                    // the left neighbour's
      {"equal to the last", 3, -1, 3, 6, 16},            // before it, weight 1 toward it
      {"equal to the first", 0, -1, 0, 0, 10},
  };
  for (const Case& c : cases) {
    FreeLineTable* t = makeTable(para, lo, up, out);
    TableGuard guard{t};
    ASSERT_EQ(freeLineTableInsert(t, c.x, c.value), 1) << c.what;
    EXPECT_EQ(t->Count, 5) << c.what;
    EXPECT_EQ(t->Inserted, 1) << c.what;
    EXPECT_EQ(t->Para[c.at], c.x) << c.what;
    EXPECT_EQ(t->Pout[c.at], c.value) << c.what;
    EXPECT_EQ(t->InsertedFlags[c.at], 1) << c.what;
    EXPECT_NEAR(t->Plower[c.at], c.lo, 1e-12) << c.what;
    EXPECT_NEAR(t->Pupper[c.at], c.up, 1e-12) << c.what;
    EXPECT_TRUE(tableSound(t)) << c.what;
    // The other samples in order, unchanged.
    for (int i = 0, j = 0; i < 5; ++i) {
      if (i == c.at) continue;
      EXPECT_EQ(t->Para[i], para[j]) << c.what;
      EXPECT_EQ(t->Pout[i], out[j]) << c.what;
      EXPECT_EQ(t->InsertedFlags[i], 0) << c.what;
      ++j;
    }
  }
  // Close inserts in any order stay ascending.
  FreeLineTable* t = makeTable(para, lo, up, out);
  TableGuard guard{t};
  for (double x : {1.0 + 3e-6, 1.0 + 1e-6, 1.0 + 2e-6, 1.0, 1.0 - 1e-6, 1.0 + 1e-6})
    ASSERT_EQ(freeLineTableInsert(t, x, 0.5), 1);
  EXPECT_TRUE(tableSound(t));
  EXPECT_EQ(t->Count, 10);
  EXPECT_EQ(t->Inserted, 6);
}

TEST_F(FreeLineTableOps, InsertRefusals) {
  const Vec para{0, 1}, lo{0, 0}, up{1, 1}, out{0.5, 0.5};
  FreeLineTable* t = makeTable(para, lo, up, out);
  TableGuard guard{t};
  const Snapshot before = snap(t);
  for (double bad : {kNaN, kInf, -kInf}) {
    EXPECT_EQ(freeLineTableInsert(t, bad, 0.0), 0);
    EXPECT_EQ(freeLineTableInsert(t, 0.5, bad), 0);
  }
  expectSame(snap(t), before, "non-finite");
  EXPECT_EQ(freeLineTableInsert(nullptr, 0.5, 0.0), -1);
  t->Count = 0;
  EXPECT_EQ(freeLineTableInsert(t, 0.5, 0.0), -1);
  t->Count = t->MaxCount + 1;
  EXPECT_EQ(freeLineTableInsert(t, 0.5, 0.0), -1);
  t->Count = 2;
}

TEST_F(FreeLineTableOps, GrowsWhenFull) {
  // A full room of 8 grows to 12; a room of 1 grows by one.
  Vec para(8), lo(8, -1), up(8, 1), out(8, 0);
  for (int i = 0; i < 8; ++i) para[i] = i;
  FreeLineTable* t = makeTable(para, lo, up, out, 8);
  TableGuard guard{t};
  ASSERT_EQ(t->MaxCount, 8);
  ASSERT_EQ(freeLineTableInsert(t, 2.5, 0.25), 1);
  EXPECT_EQ(t->MaxCount, 12);
  EXPECT_EQ(t->Count, 9);
  EXPECT_EQ(t->Para[3], 2.5);
  EXPECT_EQ(t->Para[8], 7.0);
  EXPECT_TRUE(tableSound(t));

  FreeLineTable* one = makeTable({0}, {0}, {1}, {0.5}, 1);
  TableGuard guardOne{one};
  one->MaxCount = 1;  // the room of 4 is there, the table says 1
  ASSERT_EQ(freeLineTableInsert(one, 1.0, 0.5), 1);
  EXPECT_EQ(one->MaxCount, 2);
  EXPECT_EQ(one->Count, 2);
  EXPECT_EQ(one->Plower[1], 0.0);  // after all: the left neighbour's bounds
  EXPECT_EQ(one->Pupper[1], 1.0);

  // Reserve: nothing below the room, else exactly the room asked for.
  EXPECT_EQ(freeLineTableReserve(t, 5), 1);
  EXPECT_EQ(t->MaxCount, 12);
  EXPECT_EQ(freeLineTableReserve(t, 100), 1);
  EXPECT_EQ(t->MaxCount, 100);
  for (int i = 0; i < 100; ++i) t->Pout[i] = 1.0;  // the whole room is writable
  EXPECT_EQ(freeLineTableReserve(nullptr, 5), -1);
}

TEST_F(FreeLineTableOps, GrowthFailuresChangeNothing) {
  Vec para(8), lo(8, -1), up(8, 1), out(8, 0.5);
  for (int i = 0; i < 8; ++i) para[i] = 0.5 * i;
  FreeLineTable* t = makeTable(para, lo, up, out, 8);
  TableGuard guard{t};
  const Snapshot before = snap(t);
  FailGuard fail;
  for (int k = 0; k < 5; ++k) {  // each of the five arrays
    memTestFailAfter(k);
    EXPECT_EQ(freeLineTableInsert(t, 1.25, 0.0), -1) << k;
    memTestFailAfter(-1);
    expectSame(snap(t), before, "failed insert");
    memTestFailAfter(k);
    EXPECT_EQ(freeLineTableReserve(t, 40), -1) << k;
    memTestFailAfter(-1);
    expectSame(snap(t), before, "failed reserve");
  }
  memTestFailAfter(5);
  EXPECT_EQ(freeLineTableInsert(t, 1.25, 0.0), 1);
  EXPECT_EQ(t->MaxCount, 12);
}

struct MergeCase {
  const char* what;
  Vec para, lo, up;
  std::vector<Vec3> points;
  int start;
  Vec wantPara, wantLo, wantUp, wantOut;
  std::vector<int> wantFlags;
};

TEST_F(FreeLineTableOps, MergeByHand) {
  const MergeCase cases[] = {
      // Points on the samples: each sample takes its point's value.
      {"points on the samples",
       {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {10, 11, 12, 13, 14},
       {{0, 1, 0}, {1, 2, 0}, {2, 3, 0}, {3, 4, 0}, {4, 5, 0}}, 0,
       {0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}, {10, 11, 12, 13, 14}, {1, 2, 3, 4, 5}, {0, 0, 0, 0, 0}},
      // A point between samples becomes one (bounds halfway); sample 1 takes
      // the segment (0.5, 3)-(2, 5) at 1: 3 + 0.5 x 2 / 1.5.
      {"point between samples",
       {0, 1, 2}, {0, 0, 0}, {10, 20, 10},
       {{0, 1, 0}, {0.5, 3, 0}, {2, 5, 0}}, 0,
       {0, 0.5, 1, 2}, {0, 0, 0, 0}, {10, 15, 20, 10}, {1, 3, 3 + 1.0 / 1.5, 5}, {0, 1, 0, 0}},
      // 1.02 follows sample 1 within Eps and 1.53 follows 1.5: both dropped.
      {"close points dropped",
       {0, 1, 2}, {0, 0, 0}, {4, 4, 4},
       {{0, 0, 0}, {1.02, 1, 0}, {1.5, 2, 0}, {1.53, 3, 0}, {2, 4, 0}}, 0,
       {0, 1, 1.5, 2}, {0, 0, 0, 0}, {4, 4, 4, 4}, {0, 1 / 1.02, 2, 4}, {0, 0, 1, 0}},
      // Sample 1.52 lies within Eps after the point 1.5 and takes its place,
      // valued on the segment (1.5, 3)-(2, 4); the point 2 gets the bounds of
      // 1.52 .. 3 at 2.
      {"sample replaces a point",
       {0, 1, 1.52, 3}, {0, 0, 1, 2.48}, {5, 5, 5, 5},
       {{0, 0, 0}, {1.5, 3, 0}, {2, 4, 0}, {3, 6, 0}}, 0,
       {0, 1, 1.52, 2, 3}, {0, 0, 1, 1 + 1.48 * 0.48 / 1.48, 2.48}, {5, 5, 5, 5, 5}, {0, 2, 3.04, 4, 6},
       {0, 0, 0, 1, 0}},
      // From sample 2 on: the points before Para[2] are passed over and
      // samples 1, 2 take the segment (1.5, 2)-(2.5, 3).
      {"start index",
       {0, 1, 2, 3}, {0, 0, 0, 0}, {9, 9, 9, 9},
       {{0, 0, 0}, {0.5, 1, 0}, {1.5, 2, 0}, {2.5, 3, 0}, {3, 4, 0}}, 2,
       {0, 1, 2, 2.5, 3}, {0, 0, 0, 0, 0}, {9, 9, 9, 9, 9}, {0, 1.5, 2.5, 3, 4}, {0, 0, 0, 1, 0}},
      // The points end 0.0005 before the last sample: it is kept with the
      // curve's end value.
      {"points end early",
       {0, 1, 2}, {0, 0, 0}, {3, 3, 3},
       {{0, 0, 0}, {1, 1, 0}, {1.9995, 2, 0}}, 0,
       {0, 1, 2}, {0, 0, 0}, {3, 3, 3}, {0, 1, 2}, {0, 0, 0}},
      // The points end 0.0005 beyond it: the last sample takes the segment's value.
      {"points end late",
       {0, 1, 2}, {0, 0, 0}, {3, 3, 3},
       {{0, 0, 0}, {1, 1, 0}, {2.0005, 2, 0}}, 0,
       {0, 1, 2}, {0, 0, 0}, {3, 3, 3}, {0, 1, 1 + 1 / 1.0005}, {0, 0, 0}},
  };
  for (const MergeCase& c : cases) {
    FreeLineTable* t = makeTable(c.para, c.lo, c.up, Vec(c.para.size(), -9.0));
    TableGuard guard{t};
    ASSERT_EQ(freeLineTableMerge(t, c.start, c.points.data(), static_cast<int>(c.points.size())), 1) << c.what;
    const int n = t->Count;
    EXPECT_EQ(column(t->Para, n), c.wantPara) << c.what;
    expectNear(column(t->Plower, n), c.wantLo, c.what, "Plower");
    expectNear(column(t->Pupper, n), c.wantUp, c.what, "Pupper");
    expectNear(column(t->Pout, n), c.wantOut, c.what, "Pout");
    EXPECT_EQ(std::vector<int>(t->InsertedFlags, t->InsertedFlags + n), c.wantFlags) << c.what;
    EXPECT_TRUE(tableSound(t)) << c.what;
  }
}

TEST_F(FreeLineTableOps, MergeGrowsAndKeepsFlags) {
  // 3 samples in a room of 4, 9 points 0.25 apart: every point becomes a sample.
  FreeLineTable* t = makeTable({0, 1, 2}, {0, 0, 0}, {1, 1, 1}, {0.5, 0.5, 0.5}, 4);
  TableGuard guard{t};
  t->InsertedFlags[1] = 1;  // inserted earlier
  t->Inserted = 1;
  std::vector<Vec3> pts;
  for (int i = 0; i <= 8; ++i) pts.push_back({0.25 * i, 0.1 * i, 0});
  ASSERT_EQ(freeLineTableMerge(t, 0, pts.data(), 9), 1);
  EXPECT_EQ(t->Count, 9);
  EXPECT_GE(t->MaxCount, 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_DOUBLE_EQ(t->Para[i], 0.25 * i);
    EXPECT_NEAR(t->Pout[i], 0.1 * i, 1e-12);
  }
  // The old samples keep their flags (1 stays inserted), the new ones are flagged.
  EXPECT_EQ(std::vector<int>(t->InsertedFlags, t->InsertedFlags + 9), (std::vector<int>{0, 1, 1, 1, 1, 1, 1, 1, 0}));
  EXPECT_EQ(t->Inserted, 7);
  EXPECT_TRUE(tableSound(t));
}

TEST_F(FreeLineTableOps, MergeRefusalsChangeNothing) {
  const Vec para{0, 1, 2}, lo{0, 0, 0}, up{3, 3, 3}, out{1, 1, 1};
  struct Case {
    const char* what;
    std::vector<Vec3> points;
    int start;
    int result;
  };
  const Case cases[] = {
      {"ends 0.002 early", {{0, 0, 0}, {1.998, 1, 0}}, 0, -1},
      {"starts 0.002 late", {{0.002, 0, 0}, {2, 1, 0}}, 0, -1},
      {"not ascending", {{0, 0, 0}, {1.5, 1, 0}, {1.2, 1, 0}, {2, 1, 0}}, 0, -1},
      {"start index beyond", {{0, 0, 0}, {2, 1, 0}}, 3, -1},
      {"negative start index", {{0, 0, 0}, {2, 1, 0}}, -1, -1},
      {"NaN value", {{0, 0, 0}, {1, kNaN, 0}, {2, 1, 0}}, 0, 0},
      {"infinite x", {{0, 0, 0}, {kInf, 1, 0}, {2, 1, 0}}, 0, 0},
      {"no points", {}, 0, 1},
  };
  for (const Case& c : cases) {
    FreeLineTable* t = makeTable(para, lo, up, out);
    TableGuard guard{t};
    const Snapshot before = snap(t);
    EXPECT_EQ(freeLineTableMerge(t, c.start, c.points.data(), static_cast<int>(c.points.size())), c.result) << c.what;
    expectSame(snap(t), before, c.what);
  }
  FreeLineTable* t = makeTable(para, lo, up, out);
  TableGuard guard{t};
  const std::vector<Vec3> ok{{0, 0, 0}, {2, 1, 0}};
  EXPECT_EQ(freeLineTableMerge(nullptr, 0, ok.data(), 2), -1);
  EXPECT_EQ(freeLineTableMerge(t, 0, nullptr, 2), -1);
  t->Eps = kNaN;
  EXPECT_EQ(freeLineTableMerge(t, 0, ok.data(), 2), 0);
  t->Eps = 0.05;

  // Allocation failures: the merged list (two blocks), then each array of
  // the growth for 17 samples in a room of 12.
  std::vector<Vec3> many;
  for (int i = 0; i <= 16; ++i) many.push_back({0.125 * i, 1.0, 0});
  const Snapshot before = snap(t);
  FailGuard fail;
  for (int k = 0; k < 7; ++k) {
    memTestFailAfter(k);
    EXPECT_EQ(freeLineTableMerge(t, 0, many.data(), 17), -1) << k;
    memTestFailAfter(-1);
    expectSame(snap(t), before, "failed merge");
  }
  memTestFailAfter(7);
  EXPECT_EQ(freeLineTableMerge(t, 0, many.data(), 17), 1);
  EXPECT_EQ(t->Count, 17);
}

TEST_F(FreeLineTableOps, WriterTexts) {
  FreeLineTable* t = makeTable({0, 0.5, 1}, {0, 0, 0}, {3, 3, 3}, {1, 2.25, -3});
  TableGuard guard{t};
  t->InsertedFlags[1] = 1;
  t->Inserted = 1;
  testsupport::TempDir dir;
  struct Case {
    int xOnly, skip, header;
    std::string text;
  };
  const Case cases[] = {
      {0, 0, 1,
       "EPS  =0.050000\nCOUNT=3\nMAXCOUNT=12\nINSERTED=1\nX0.000000 Y1.000000 ,Z 0.0\n"
       "X0.500000 Y2.250000 ,Z 0.0 /*inserted*/ \nX1.000000 Y-3.000000 ,Z 0.0\n"},
      {1, 0, 0, "X0.000000\nX0.500000 /*inserted*/ \nX1.000000\n"},
      {1, 1, 0, "X0.000000\nX1.000000\n"},
      {0, 1, 0, "X0.000000 Y1.000000 ,Z 0.0\nX1.000000 Y-3.000000 ,Z 0.0\n"},
  };
  const std::string name = dir.file("table.txt");
  // Numbers stay in the C locale under a comma locale as well.
  const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
  const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  for (const Case& c : cases) {
    EXPECT_EQ(freeLineTableWrite(t, name.c_str(), "wt", c.xOnly, c.skip, c.header), 1);
    EXPECT_EQ(testsupport::readFileBytes(name), c.text) << c.xOnly << c.skip << c.header;
  }
  // Appending adds to the file.
  EXPECT_EQ(freeLineTableWrite(t, name.c_str(), "at", 1, 1, 0), 1);
  EXPECT_EQ(testsupport::readFileBytes(name), cases[3].text + cases[2].text);
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!comma) std::printf("no German locale installed: the comma locale was not tried\n");

  EXPECT_EQ(freeLineTableWrite(nullptr, name.c_str(), "wt", 0, 0, 0), 0);
  EXPECT_EQ(freeLineTableWrite(t, name.c_str(), nullptr, 0, 0, 0), 0);
  EXPECT_EQ(freeLineTableWrite(t, nullptr, "wt", 0, 0, 0), 0);
  EXPECT_EQ(freeLineTableWrite(t, dir.path().c_str(), "wt", 0, 0, 0), -1);             // a directory
  EXPECT_EQ(freeLineTableWrite(t, dir.file("no/such").c_str(), "wt", 0, 0, 0), -1);
  EXPECT_EQ(freeLineTableWrite(t, name.c_str(), "r", 0, 0, 0), -1);                    // not a writing mode
  EXPECT_EQ(freeLineTableWrite(t, "/dev/full", "wt", 0, 0, 0), -1);                    // a device
}


TEST_F(FreeLineTableOps, RandomInsertsAndMergesKeepParaAscending) {
  // Random tables (equal parameters among them), inserts at existing
  // parameters, one ulp beside them, 1e-9 and 1e-6 beside them and beyond
  // the ends; merges of random polylines that start and end anywhere within
  // 0.001 of the table's ends (some tables shorter than 0.001), for tolerances 0, 1e-9, 0.05 and 10. After
  // every operation Para is ascending and the inserted sample's bounds are
  // the linear interpolation between its neighbours.
  TestRng rng(5412);
  for (int trial = 0; trial < 300; ++trial) {
    const int n = 1 + static_cast<int>(rng.next() % 7);
    Vec para(n), lo(n), up(n), out(n, 0.0);
    const double span = trial % 5 == 0 ? 0.0008 : rng.uniform(0.5, 20);  // some tables shorter than 0.002
    double x = rng.uniform(-10, 10);
    for (int i = 0; i < n; ++i) {
      if (i > 0 && rng.uniform(0, 1) > 0.25) x += span / n * rng.uniform(0.01, 1);
      para[i] = x;
      lo[i] = rng.uniform(-3, 0);
      up[i] = lo[i] + rng.uniform(0, 4);
    }
    FreeLineTable* t = makeTable(para, lo, up, out, n);  // room n: the first insert grows it
    ASSERT_NE(t, nullptr);
    TableGuard guard{t};
    const double eps[] = {0.0, 1e-9, 0.05, 10.0};
    t->Eps = eps[trial % 4];
    for (int op = 0; op < 12; ++op) {
      const std::string what = "trial " + std::to_string(trial) + " op " + std::to_string(op);
      const int count = t->Count;
      if (op % 4 != 3) {
        const double near = t->Para[rng.next() % static_cast<uint64_t>(count)];
        double u = near;
        switch (rng.next() % 6) {
          case 1: u = std::nextafter(near, kInf); break;
          case 2: u = std::nextafter(near, -kInf); break;
          case 3: u = near + (rng.uniform(0, 1) < 0.5 ? 1e-9 : -1e-9); break;
          case 4: u = near + rng.uniform(-1e-6, 1e-6); break;
          case 5: u = rng.uniform(t->Para[0] - 1, t->Para[count - 1] + 1); break;
        }
        const Snapshot before = snap(t);
        ASSERT_EQ(freeLineTableInsert(t, u, 0.25), 1) << what;
        ASSERT_TRUE(tableSound(t)) << what;
        ASSERT_EQ(t->Count, count + 1);
        // The new sample sits after every parameter below u and before the rest.
        int l = 0;
        while (l < count && before.para[l] < u) ++l;
        EXPECT_EQ(t->Para[l], u) << what;
        EXPECT_EQ(t->InsertedFlags[l], 1) << what;
        for (int i = 0; i < count; ++i) EXPECT_EQ(t->Para[i < l ? i : i + 1], before.para[i]) << what;
        double wantLo, wantUp;
        if (l == 0) {
          wantLo = before.lo[0];
          wantUp = before.up[0];
        } else if (l == count) {
          wantLo = before.lo[count - 1];
          wantUp = before.up[count - 1];
        } else {
          const double w = (u - before.para[l - 1]) / (before.para[l] - before.para[l - 1]);
          wantLo = before.lo[l - 1] + w * (before.lo[l] - before.lo[l - 1]);
          wantUp = before.up[l - 1] + w * (before.up[l] - before.up[l - 1]);
        }
        EXPECT_NEAR(t->Plower[l], wantLo, 1e-12) << what;
        EXPECT_NEAR(t->Pupper[l], wantUp, 1e-12) << what;
      } else {
        const double a = t->Para[0] + rng.uniform(-0.001, 0.001), b = t->Para[count - 1] + rng.uniform(-0.001, 0.001);
        const double lo0 = std::min(a, b), hi0 = std::max(a, b);
        const int m = 1 + static_cast<int>(rng.next() % 9);
        std::vector<Vec3> pts(m);
        for (int k = 0; k < m; ++k) pts[k] = {m == 1 ? lo0 : lo0 + (hi0 - lo0) * k / (m - 1), rng.uniform(-1, 1), 0};
        if (m > 2 && rng.uniform(0, 1) < 0.5) pts[1].x = pts[0].x;  // a repeated x
        const int start = static_cast<int>(rng.next() % static_cast<uint64_t>(count));
        const int r = freeLineTableMerge(t, start, pts.data(), m);
        const bool endsFit = std::fabs(pts[0].x - t->Para[0]) <= 0.001 && std::fabs(pts[m - 1].x - t->Para[count - 1]) <= 0.001;
        if (endsFit) {
          EXPECT_EQ(r, 1) << what;
        }
        ASSERT_TRUE(tableSound(t)) << what << " Eps " << t->Eps << " m " << m;
        EXPECT_EQ(t->Para[0], snap(t).para[0]);
      }
    }
  }
}

TEST_F(FreeLineTableOps, MergeOfAPolylineBeforeAShortTableKeepsParaAscending) {
  // A table 0.0005 long and a polyline lying within 0.001 before its first
  // sample: the last point lies before sample 0 and must not follow it.
  for (double eps : {0.0, 1e-4}) {
    FreeLineTable* t = makeTable({0, 0.0005}, {0, 0}, {1, 1}, {0.5, 0.5});
    TableGuard guard{t};
    t->Eps = eps;
    const std::vector<Vec3> pts{{-0.0009, 0.2, 0}, {-0.0005, 0.4, 0}};
    ASSERT_EQ(freeLineTableMerge(t, 0, pts.data(), 2), 1);
    EXPECT_TRUE(tableSound(t)) << eps;
    // Sample 0 takes the first value, the sample after the points their last.
    EXPECT_EQ(column(t->Para, t->Count), (Vec{0, 0.0005})) << eps;
    EXPECT_EQ(column(t->Pout, t->Count), (Vec{0.2, 0.4})) << eps;
  }
}

}  // namespace
