// Paged path lists: spilling to the per-list files, the merge in sequence
// order from memory or from the files, the byte layout of a path block, and
// every failure of the files reported as a failure.
#include "flank/plist_set.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "flank/path_list.h"
#include "framework/mem.h"
#include "framework/run_reset.h"
#include "geometry/toolpath.h"
#include "support/alloc_steps.h"
#include "support/temp_dir.h"

namespace {

using testsupport::TempDir;

// Path `seq`: id seq, n = seq % 4 + 1 points; point k at (seq, k, -k) with
// axis (0, 1, 0), parameter 0.5 k, flag kind 0 code k, byte k + 1.
ToolPath* seqPath(int seq, bool withAxes = true) {
  // The count cycles through 1 to 4 so that neighbouring paths differ in length: seq 3 gives four
  // points, seq 4 one and seq 6 three. It stays within the capacity of 4 asked for below.
  const int n = seq % 4 + 1;
  ToolPath* p = pathCreate(4, withAxes ? 1 : 0);
  p->id = seq;
  for (int k = 0; k < n; ++k)
    pathAppend(p, 0.5 * k, Vec3{double(seq), double(k), -double(k)}, pathMakeFlag(0, k), Vec3{0, 1, 0},
               static_cast<uint8_t>(k + 1));
  return p;
}

// The checker recomputes each value from seq, so it must change together with seqPath. With
// hadAxes false it expects what a path without axes turns into on its way through a file: axes are
// present, set to (0, 0, 1), and the bytes are 0, while points, parameters and flags are
// unchanged. A failed ASSERT leaves just this helper; the calling test goes on.
void expectSeqPath(const ToolPath* p, int seq, bool hadAxes = true) {
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->id, seq);
  ASSERT_EQ(p->count, seq % 4 + 1) << seq;
  ASSERT_NE(p->axes, nullptr) << seq;
  for (int k = 0; k < p->count; ++k) {
    EXPECT_EQ(p->points[k].x, double(seq));
    EXPECT_EQ(p->points[k].y, double(k));
    EXPECT_EQ(p->points[k].z, -double(k));
    EXPECT_EQ(p->params[k], 0.5 * k);
    EXPECT_EQ(p->flags[k], pathMakeFlag(0, k));
    EXPECT_EQ(p->axes[k].y, hadAxes ? 1.0 : 0.0) << seq;
    EXPECT_EQ(p->axes[k].z, hadAxes ? 0.0 : 1.0) << seq;
    EXPECT_EQ(p->bytes[k], hadAxes ? k + 1 : 0) << seq;
  }
}

std::vector<int> ids(const PathList* list) {
  std::vector<int> out;
  for (const PathListNode* n = list->head; n; n = n->next) out.push_back(n->path->id);
  return out;
}

// Directory iteration has no defined order, so the names are sorted to make them comparable with a
// fixed list.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Overwrites the point count of the file's first path block.
void overwriteCount(const std::string& name, int32_t count) {
  // Opening for both input and output keeps the existing contents; output alone would truncate the
  // file, and the case would then test an empty file instead of a wrong count.
  std::fstream f(name, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(0);
  f.write(reinterpret_cast<const char*>(&count), 4);
}

class PlistSetTest : public ::testing::Test {
 protected:
  void SetUp() override { runResetAll(); }
  void TearDown() override {
    // The allocation countdown is global, so it is lifted here too: a test that left early through
    // an ASSERT would otherwise pass its refusals on to the next one.
    memTestFailAfter(-1);
    runResetAll();
  }
  TempDir dir;
};

struct Add {
  int list;
  int seq;
};

TEST_F(PlistSetTest, MergeInSequenceOrder) {
  struct Case {
    const char* what;
    int lists;
    int limit;
    std::vector<Add> adds;
    bool spills;
    std::vector<int> order;
  };
  // The limit is the number of paths a list holds in memory; an add that finds the list full
  // writes the held ones out first. In the first case list 0 takes 0 and 2, and adding 4 moves
  // those two to its file; list 1 does the same with 1, 3 and 5. The merge then picks the smallest
  // head among the lists each time.
  const Case cases[] = {
      {"two lists, limit 2: each spills two paths, the merge reads everything from the files", 2, 2,
       {{0, 0}, {1, 1}, {0, 2}, {1, 3}, {0, 4}, {1, 5}}, true, {0, 1, 2, 3, 4, 5}},
      {"no limit: everything stays in memory", 3, 0,
       {{2, 0}, {0, 1}, {1, 2}, {2, 3}, {0, 4}}, false, {0, 1, 2, 3, 4}},
      {"limit 1: every later add spills", 2, 1, {{1, 3}, {1, 4}, {0, 0}, {0, 1}, {1, 5}, {0, 2}}, true,
       {0, 1, 2, 3, 4, 5}},
      {"one list spills, the other is flushed at the merge", 2, 2,
       {{0, 0}, {0, 1}, {0, 2}, {1, 3}}, true, {0, 1, 2, 3}},
      {"equal sequence numbers: the lower list first", 3, 0, {{2, 1}, {1, 1}, {0, 0}}, false, {0, 1, 1}},
      {"limit not reached", 2, 5, {{0, 1}, {1, 0}}, false, {0, 1}},
      {"nothing added", 4, 2, {}, false, {}},
      {"a list that stays empty", 3, 1, {{0, 0}, {0, 2}, {2, 1}}, true, {0, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PlistSet* set = plistSetCreate(c.lists, dir.path().c_str(), c.limit);
    ASSERT_NE(set, nullptr);
    for (const Add& a : c.adds) {
      // The path is freed right after the add while its contents are checked after the merge, so
      // the set has to keep a copy of its own.
      ToolPath* p = seqPath(a.seq);
      ASSERT_EQ(plistSetAdd(set, a.list, p, a.seq), 1);
      pathFree(p);
    }
    EXPECT_EQ(set->spilled.load() != 0, c.spills);
    // All cases share one directory, so this also relies on the previous case having left nothing
    // behind.
    EXPECT_EQ(filesIn(dir.path()).empty(), !c.spills);
    PathList* out = pathListCreate();
    ASSERT_EQ(plistSetMerge(set, out), 1);
    EXPECT_EQ(ids(out), c.order);
    for (const PathListNode* n = out->head; n; n = n->next) expectSeqPath(n->path, n->path->id);
    EXPECT_TRUE(filesIn(dir.path()).empty()) << "no spill file is kept";
    pathListFree(out);
    plistSetFree(set);
  }
}

TEST_F(PlistSetTest, SpillFileLayout) {
  // With limit 1 each add after the first writes out the path before it. Four adds therefore leave
  // three blocks in the file and the fourth path in memory.
  PlistSet* set = plistSetCreate(2, dir.path().c_str(), 1);
  ToolPath* a = seqPath(6);  // three points
  ToolPath* b = pathCreate(1, 0);
  b->id = -4;  // no points, no axes
  ToolPath* c = seqPath(1, false);
  ASSERT_EQ(plistSetAdd(set, 1, a, 0), 1);
  ASSERT_EQ(plistSetAdd(set, 1, b, 1), 1);  // spills a
  ASSERT_EQ(plistSetAdd(set, 1, c, 2), 1);  // spills b
  ASSERT_EQ(plistSetAdd(set, 1, c, 3), 1);  // spills c

  // File names count from 1, so list 1 writes plist_2. List 0 gets no path and must not create a
  // plist_1.
  const std::string name = dir.file("plist_2");
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(filesIn(dir.path()) == std::vector<std::string>{"plist_2"});
  const std::string bytes = testsupport::readFileBytes(name);
  // A block is an 8 byte header, the point count and the id, followed by 72 bytes per point. Here
  // that is 224 bytes for a, 8 for the empty b and 152 for c, 384 together.
  ASSERT_EQ(bytes.size(), size_t(8 + 3 * 72 + 8 + 8 + 2 * 72));
  auto i32 = [&](size_t at) { int32_t v; std::memcpy(&v, bytes.data() + at, 4); return v; };
  auto f64 = [&](size_t at) { double v; std::memcpy(&v, bytes.data() + at, 8); return v; };
  auto u16 = [&](size_t at) { uint16_t v; std::memcpy(&v, bytes.data() + at, 2); return v; };
  EXPECT_EQ(i32(0), 3);
  EXPECT_EQ(i32(4), 6);
  // Within a record the point starts at 0, the axis at 24, the byte at 48, the parameter at 56 and
  // the flag at 64. For k = 2 of path 6 that means point (6, 2, -2), axis (0, 1, 0), byte 3 and
  // parameter 1.
  const size_t rec2 = 8 + 2 * 72;  // the third point of a
  EXPECT_EQ(f64(rec2 + 0), 6.0);
  EXPECT_EQ(f64(rec2 + 8), 2.0);
  EXPECT_EQ(f64(rec2 + 16), -2.0);
  EXPECT_EQ(f64(rec2 + 24), 0.0);
  EXPECT_EQ(f64(rec2 + 32), 1.0);
  EXPECT_EQ(f64(rec2 + 40), 0.0);
  EXPECT_EQ(bytes[rec2 + 48], 3);
  EXPECT_EQ(f64(rec2 + 56), 1.0);
  EXPECT_EQ(u16(rec2 + 64), pathMakeFlag(0, 2));
  const size_t hb = 8 + 3 * 72;
  EXPECT_EQ(i32(hb), 0);
  EXPECT_EQ(i32(hb + 4), -4);
  const size_t hc = hb + 8;
  EXPECT_EQ(i32(hc), 2);
  EXPECT_EQ(f64(hc + 8 + 40), 1.0) << "a path without axes is written with (0, 0, 1)";
  EXPECT_EQ(bytes[hc + 8 + 48], 0) << "and byte 0";

  PathList* out = pathListCreate();
  ASSERT_EQ(plistSetMerge(set, out), 1);
  ASSERT_EQ(pathListCount(out), 4);
  expectSeqPath(out->head->path, 6);
  EXPECT_EQ(out->head->next->path->count, 0);
  EXPECT_EQ(out->head->next->path->id, -4);
  expectSeqPath(out->head->next->next->path, 1, false);
  // This copy was still in memory when the merge began, yet it comes back with the default axes as
  // well: once a list has spilled, its remainder goes through the file too, which keeps the order
  // within the list.
  expectSeqPath(out->tail->path, 1, false);
  pathListFree(out);
  plistSetFree(set);
  pathFree(a);
  pathFree(b);
  pathFree(c);
  EXPECT_TRUE(filesIn(dir.path()).empty());
}

TEST_F(PlistSetTest, CompactCopiesAreStored) {
  PlistSet* set = plistSetCreate(1, dir.path().c_str(), 0);
  ToolPath* p = pathCreate(6, 1);
  // Of the three kind 2 points in a row the middle one (x = 1) is dropped and both ends stay; the
  // single kind 3 point (x = 4) between cutting points goes as well. That leaves x = 0, 2, 3 and
  // 5.
  const int kinds[] = {2, 2, 2, 0, 3, 0};
  for (int k = 0; k < 6; ++k) pathAppend(p, k, Vec3{double(k), 0, 0}, pathMakeFlag(kinds[k], 0), Vec3{0, 0, 1}, 1);
  ASSERT_EQ(plistSetAdd(set, 0, p, 0), 1);
  PathList* out = pathListCreate();
  ASSERT_EQ(plistSetMerge(set, out), 1);
  const ToolPath* q = out->head->path;
  ASSERT_EQ(q->count, 4);
  EXPECT_EQ(q->points[0].x, 0.0);
  EXPECT_EQ(q->points[1].x, 2.0);
  EXPECT_EQ(q->points[2].x, 3.0);
  EXPECT_EQ(q->points[3].x, 5.0);
  pathListFree(out);
  plistSetFree(set);
  pathFree(p);
}

TEST_F(PlistSetTest, LeftoverFilesAreRemovedAtCreation) {
  dir.write("plist_1", "old");
  dir.write("plist_3", "old");
  dir.write("plist_x", "other");
  PlistSet* set = plistSetCreate(2, dir.path().c_str(), 1);
  // A set of two lists clears just the names it will use itself, plist_1 and plist_2. The file
  // plist_3 lies beyond its list count and stays, like the unrelated plist_x.
  EXPECT_TRUE((filesIn(dir.path()) == std::vector<std::string>{"plist_3", "plist_x"}));
  plistSetFree(set);
}

// Each case breaks the set in one way; the add or the merge must fail and no
// spill file may stay behind once the set is freed.
TEST_F(PlistSetTest, FailuresFailTheAddOrTheMerge) {
  struct Case {
    const char* what;
    bool addFails;   // else the merge fails
    void (*breakIt)(PlistSet* set, const std::string& dir);
  };
  const Case cases[] = {
      {"no directory", true, nullptr},
      {"a file of the spill name appears before the first spill", true,
       [](PlistSet*, const std::string& dir) { std::ofstream(dir + "/plist_1") << "x"; }},
      {"a link of the spill name appears before the first spill", true,
       [](PlistSet*, const std::string& dir) { symlink("/dev/null", (dir + "/plist_1").c_str()); }},
      {"the directory is gone", true,
       [](PlistSet*, const std::string& dir) { std::filesystem::remove_all(dir); }},
      {"the file is cut short", false,
       [](PlistSet*, const std::string& dir) { std::filesystem::resize_file(dir + "/plist_1", 8 + 72 + 10); }},
      {"the file holds more than was written", false,
       [](PlistSet*, const std::string& dir) {
         // One byte past the last block is enough: the merge has to notice data it did not write,
         // not just data that is missing.
         std::ofstream(dir + "/plist_1", std::ios::binary | std::ios::app).put('\0');
       }},
      {"a point count beyond the file", false,
       [](PlistSet*, const std::string& dir) { overwriteCount(dir + "/plist_1", 1 << 30); }},
      {"a negative point count", false,
       [](PlistSet*, const std::string& dir) { overwriteCount(dir + "/plist_1", -1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir local;
    // The set works in a subdirectory so that a case can delete it whole while the temporary
    // directory around it remains.
    const std::string sub = local.file("sub");
    std::filesystem::create_directory(sub);
    PlistSet* set = plistSetCreate(1, c.breakIt ? sub.c_str() : nullptr, 1);
    ASSERT_NE(set, nullptr);
    ToolPath* p = seqPath(2);
    ASSERT_EQ(plistSetAdd(set, 0, p, 0), 1);
    // Add failures need the damage in place before the second add, which is the first to touch the
    // file. Merge failures need a good file first, so they are broken after that add.
    if (c.addFails && c.breakIt) c.breakIt(set, sub);
    const int add = plistSetAdd(set, 0, p, 1);  // spills the first path
    if (c.addFails) {
      EXPECT_EQ(add, -1);
    } else {
      ASSERT_EQ(add, 1);
      c.breakIt(set, sub);
      PathList* out = pathListCreate();
      EXPECT_EQ(plistSetMerge(set, out), -1);
      pathListFree(out);
    }
    plistSetFree(set);
    pathFree(p);
    // One case removed the directory itself, and listing a missing directory would throw.
    if (std::filesystem::exists(sub)) {
      std::vector<std::string> left = filesIn(sub);
      left.erase(std::remove(left.begin(), left.end(), std::string("plist_1")), left.end());
      EXPECT_TRUE(left.empty());
      // What we made is gone; a file that someone else put there stays theirs.
      if (c.addFails) continue;
      EXPECT_FALSE(std::filesystem::exists(sub + "/plist_1"));
    }
  }
}

TEST_F(PlistSetTest, OutOfMemoryFailsWithoutCrashing) {
  std::vector<ToolPath*> paths;
  for (int seq = 0; seq < 6; ++seq) paths.push_back(seqPath(seq));
  for (long budget = 0; budget < 200; budget += 3) {
    TempDir local;
    memTestFailAfter(budget);
    PlistSet* set = plistSetCreate(2, local.path().c_str(), 2);
    bool ok = set != nullptr;
    // The chain stops at the first refused step, so no call is made on a null set and no merge
    // follows a failed add.
    for (int seq = 0; ok && seq < 6; ++seq) ok = plistSetAdd(set, seq % 2, paths[seq], seq) == 1;
    PathList* out = ok ? pathListCreate() : nullptr;
    ok = ok && out && plistSetMerge(set, out) == 1;
    memTestFailAfter(-1);
    if (ok) {
      EXPECT_EQ(ids(out), (std::vector<int>{0, 1, 2, 3, 4, 5})) << budget;
    }
    pathListFree(out);
    plistSetFree(set);
    EXPECT_TRUE(filesIn(local.path()).empty()) << budget;
  }
  for (ToolPath* p : paths) pathFree(p);
}

// Every allocation of a spilling and of an in-memory set refused in turn:
// a run that reports success merged every path whole and in order, and no
// spill file outlives the set.
TEST_F(PlistSetTest, EveryAllocationFailureFailsOrKeepsThePaths) {
  std::vector<ToolPath*> paths;
  for (int seq = 0; seq < 7; ++seq) paths.push_back(seqPath(seq));
  for (int limit : {2, 0}) {
    SCOPED_TRACE(limit ? "spilling" : "in memory");
    TempDir local;
    PathList* out = nullptr;
    PlistSet* set = nullptr;
    auto run = [&] {
      set = plistSetCreate(3, local.path().c_str(), limit);
      bool ok = set != nullptr;
      // Lists 0 and 1 in turn, list 2 unused: list 0 holds 3, 5, 6, 4 and
      // list 1 holds 0, 1, 2; the merge takes the smaller head each time.
      const int order[] = {3, 0, 5, 1, 6, 2, 4};
      // The last path of list 0 has a smaller number than the two before it. The merge compares
      // heads and does not sort within a list, so 4 comes out after 5 and 6; a fully ordered
      // result needs ascending adds per list.
      for (int k = 0; ok && k < 7; ++k) ok = plistSetAdd(set, k % 2, paths[order[k]], order[k]) == 1;
      out = ok ? pathListCreate() : nullptr;
      return ok && out && plistSetMerge(set, out) == 1;
    };
    auto check = [&](bool ok, bool, long step) {
      if (ok) {
        const int want[] = {0, 1, 2, 3, 5, 6, 4};
        EXPECT_EQ(ids(out), std::vector<int>(want, want + 7)) << step;
        int k = 0;
        for (const PathListNode* n = out->head; n && k < 7; n = n->next) expectSeqPath(n->path, want[k++]);
      }
      // Both pointers are cleared after freeing because the next run may fail before it sets them
      // again, and this check would then free them twice.
      pathListFree(out);
      out = nullptr;
      plistSetFree(set);
      set = nullptr;
      EXPECT_TRUE(filesIn(local.path()).empty()) << step;
    };
    const testsupport::AllocationSteps steps = testsupport::stepAllocationFailures(run, check);
    EXPECT_TRUE(steps.finished);
    EXPECT_GT(steps.refused, 10);
  }
  for (ToolPath* p : paths) pathFree(p);
}

TEST_F(PlistSetTest, BadListNumbers) {
  PlistSet* set = plistSetCreate(2, dir.path().c_str(), 0);
  ToolPath* p = seqPath(0);
  EXPECT_EQ(plistSetAdd(set, -1, p, 0), -1);
  // Two lists are numbered 0 and 1, so 2 is the first number past the end.
  EXPECT_EQ(plistSetAdd(set, 2, p, 0), -1);
  EXPECT_EQ(plistSetAdd(set, 0, nullptr, 0), -1);
  EXPECT_EQ(plistFlushList(set, 2), -1);
  pathFree(p);
  plistSetFree(set);
  plistSetFree(nullptr);
}

TEST_F(PlistSetTest, SequenceArraysAndNextList) {
  PlistSeq* seq = plistSeqCreate(0);
  ASSERT_NE(seq, nullptr);
  for (int v = 0; v < 5000 * 2 + 1; ++v) ASSERT_EQ(plistSeqPush(seq, v), 1);
  EXPECT_EQ(seq->count, 10001);
  // 8192 entries are too few for 10001 values, and 16384 is the next power of two.
  EXPECT_EQ(seq->capacity, 16384);
  EXPECT_EQ(seq->values[10000], 10000);
  plistSeqFree(seq);

  PlistSet* set = plistSetCreate(3, nullptr, 0);
  const int values[3][3] = {{4, 7, 9}, {2, 8, 9}, {5, 6, 9}};
  // The numbers are pushed straight into the sequence arrays without any paths, since choosing the
  // next list needs just these values and the read positions.
  for (int l = 0; l < 3; ++l)
    for (int v : values[l]) plistSeqPush(set->seqs[l], v);
  struct Case {
    int32_t positions[3];
    int expected;
  };
  // Each position is the index of the next unread value in its list. Positions 1, 1, 0 compare 7,
  // 8 and 5 and give list 2; at 3, 2, 2 list 0 is used up and the tie of 9 and 9 goes to list 1.
  // With every list used up the result is -1.
  const Case cases[] = {
      {{0, 0, 0}, 1}, {{0, 1, 0}, 0}, {{1, 1, 0}, 2}, {{1, 1, 1}, 2}, {{1, 1, 2}, 0},
      {{2, 2, 2}, 0},  // 9, 9, 9: the lowest list
      {{3, 2, 2}, 1}, {{3, 3, 3}, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(plistNextList(c.positions, set), c.expected);
  plistSetFree(set);
}

}  // namespace
