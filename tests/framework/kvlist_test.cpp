#include "framework/kvlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/cfgfile.h"
#include "framework/mem.h"
#include "framework/optfile.h"
#include "framework_fixture.h"
#include "support/rng.h"
#include "support/time_bound.h"

namespace {

std::vector<std::string> dump(const KvList* list) {
  std::vector<std::string> out;
  for (const KvList* n = list; n; n = n->next) out.push_back(std::string(n->name) + "=" + n->value + "/" + std::to_string(n->tag));
  return out;
}

TEST(KvList, SetReplacesInPlaceAndPutsNewNamesFirst) {
  KvList* list = kvSet(nullptr, "a", "1", 13);
  list = kvSet(list, "b", "2", 21);
  list = kvSet(list, "a", "3", 31);
  list = kvSet(list, "", "x", 21);
  list = kvSet(list, "c", "", 21);
  list = kvSet(list, nullptr, "x", 21);
  EXPECT_EQ(dump(list), (std::vector<std::string>{"b=2/21", "a=3/31"}));
  uint16_t tag = 0;
  char* copy = kvGet(list, "a", &tag);
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "3");
  EXPECT_EQ(tag, 31);
  copy[0] = 'z';  // a copy: the list is unchanged
  memFree(copy);
  EXPECT_EQ(dump(list)[1], "a=3/31");
  EXPECT_EQ(kvGet(list, "A", nullptr), nullptr);  // case-sensitive
  EXPECT_EQ(kvHas(list, "b"), 1);
  EXPECT_EQ(kvHas(list, "bb"), 0);
  kvFree(list);
}

TEST(KvList, PutTakesOwnershipOfWhatItStores) {
  KvPair pair{memStrDup("a"), memStrDup("1")};
  KvList* list = kvPut(nullptr, &pair, 21);
  EXPECT_EQ(pair.name, nullptr);
  EXPECT_EQ(pair.value, nullptr);
  pair = {memStrDup("a"), memStrDup("2")};
  list = kvPut(list, &pair, 13);  // replaced node takes only the value
  EXPECT_NE(pair.name, nullptr);
  EXPECT_EQ(pair.value, nullptr);
  memFree(pair.name);
  pair = {memStrDup("b"), memStrDup("")};
  list = kvPut(list, &pair, 13);  // empty value: not stored, both stay
  EXPECT_NE(pair.name, nullptr);
  EXPECT_NE(pair.value, nullptr);
  memFree(pair.name);
  memFree(pair.value);
  EXPECT_EQ(dump(list), (std::vector<std::string>{"a=2/13"}));
  kvFree(list);
}

TEST(KvList, AppendKeepsFileOrderAndRepeatedKeys) {
  KvList* list = kvAppend(nullptr, "*K", "1", 21);
  list = kvAppend(list, "*K", nullptr, 21);
  list = kvAppend(list, "*L", "x y", 21);
  list = kvAppend(list, "", "lost", 21);
  EXPECT_EQ(dump(list), (std::vector<std::string>{"*K=1/21", "*K=/21", "*L=x y/21"}));
  char buffer[4];
  EXPECT_EQ(kvGetInto(list, "*L", buffer, 2), 1);
  EXPECT_STREQ(buffer, "x ");
  EXPECT_EQ(kvGetInto(list, "*M", buffer, 2), 0);
  kvFree(list);
}

TEST(KvList, AllocationFailuresLeaveTheListUnchanged) {
  KvList* list = kvSet(nullptr, "a", "1", 13);
  for (long n = 0; n < 3; ++n) {
    memTestFailAfter(n);
    KvList* after = kvSet(list, "new", "v", 13);
    after = kvAppend(after, "tail", "v", 13);
    memTestFailAfter(-1);
    EXPECT_EQ(after, list) << n;
    EXPECT_EQ(dump(after), (std::vector<std::string>{"a=1/13"})) << n;
  }
  kvFree(list);
}

TEST(KvList, WriteFileRoundTripsThroughTheOptionReader) {
  fwtest::TempDir dir;
  const std::string file = dir.file("out.pcf");
  EXPECT_EQ(kvWriteFile(file.c_str(), nullptr), -1);
  KvList* list = kvSet(nullptr, "plain", "value", 21);
  EXPECT_EQ(kvWriteFile((dir.path() + "/no/such/dir/x").c_str(), list), -2);
  list = kvSet(list, "with blank", "say \"hi\" \\ there", 21);
  EXPECT_EQ(kvWriteFile(file.c_str(), list), 2);
  KvList* back = kvReadOptionFile(nullptr, file.c_str(), 21);
  char* a = kvGet(back, "with blank", nullptr);
  char* b = kvGet(back, "plain", nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_STREQ(a, "say \"hi\" \\ there");
  EXPECT_STREQ(b, "value");
  memFree(a);
  memFree(b);
  kvFree(list);
  kvFree(back);
}

// The indexed calls give the very list the plain ones give, for any sequence
// of puts and appends with repeated names, also when the index had to be
// given up (out of memory while it grew) and the calls walk the list instead.
TEST(KvList, IndexedCallsBuildTheSameList) {
  for (long failAfter : {-1L, 0L, 1L, 4L, 9L}) {
    SCOPED_TRACE(failAfter);
    TestRng rng(5);
    KvList* plain = nullptr;
    KvList* indexed = nullptr;
    for (int k = 0; k < 100; ++k) {  // the list the reader starts from
      std::string name = "n" + std::to_string(k * 3);
      plain = kvAppend(plain, name.c_str(), "0", kTagDefinition);
      indexed = kvAppend(indexed, name.c_str(), "0", kTagDefinition);
    }
    KvIndex index;
    memTestFailAfter(failAfter);
    kvIndexBuild(&index, indexed);
    memTestFailAfter(-1);
    EXPECT_EQ(index.ok, failAfter < 0);  // 100 names need five growths of the index
    for (int step = 0; step < 3000; ++step) {
      std::string name = "n" + std::to_string(rng.next() % 400);
      std::string value = std::to_string(step);
      uint16_t tag = static_cast<uint16_t>(step % 3 == 0 ? kTagCall : kTagDefinition);
      if (rng.next() % 2) {
        KvPair a{memStrDup(name.c_str()), memStrDup(value.c_str())};
        KvPair b{memStrDup(name.c_str()), memStrDup(value.c_str())};
        plain = kvPut(plain, &a, tag);
        indexed = kvPutIndexed(indexed, &index, &b, tag);
        for (KvPair* p : {&a, &b}) {
          memFree(p->name);
          memFree(p->value);
        }
      } else {
        plain = kvAppend(plain, name.c_str(), value.c_str(), tag);
        indexed = kvAppendIndexed(indexed, &index, name.c_str(), value.c_str(), tag);
      }
    }
    kvIndexFree(&index);
    EXPECT_EQ(dump(indexed), dump(plain));
    kvFree(plain);
    kvFree(indexed);
  }
}

// 100,000 names read from an option file and from a CFG file take time in
// proportion to the names (about half a second): a walk over the list per
// name (some 5e9 steps, minutes) stays far beyond the bound.
TEST(KvList, ReadingManyNames) {
  fwtest::TempDir dir;
  const int n = static_cast<int>(testSize(100000, 20000));
  std::string options, cfg;
  for (int k = 0; k < n; ++k) {
    options += "\"name" + std::to_string(k) + "\" := \"v" + std::to_string(k) + "\"\n";
    cfg += "*KEY" + std::to_string(k) + " " + std::to_string(k) + "\n";
  }
  options += "\"name7\" := \"again\"\n";  // a name given twice keeps its place
  cfg += "*KEY7 again\n";                    // a CFG key given twice is kept twice
  const std::string optPath = dir.write("many.pcf", options);
  const std::string cfgPath = dir.write("many.cfg", cfg);

  // The time these reads take is measured in bench/names_bench.cpp.
  KvList* params = kvSet(nullptr, "first", "1", kTagDefinition);
  params = kvReadOptionFile(params, optPath.c_str(), kTagCall);
  KvList* lines = kvAppend(nullptr, "*FIRST", "1", kTagCall);
  lines = cfgReadFile(lines, cfgPath.c_str(), kTagCall);

  // new names go to the front, the first entry stays last
  int count = 0;
  const KvList* last = nullptr;
  for (const KvList* node = params; node; node = node->next, ++count) last = node;
  EXPECT_EQ(count, n + 1);
  EXPECT_EQ(std::string(params->name), "name" + std::to_string(n - 1));
  EXPECT_STREQ(last->name, "first");
  char* v = kvGet(params, "name7", nullptr);
  ASSERT_NE(v, nullptr);
  EXPECT_STREQ(v, "again");
  memFree(v);
  // CFG lines in file order after what the list held
  count = 0;
  for (const KvList* node = lines; node; node = node->next, ++count) last = node;
  EXPECT_EQ(count, n + 2);
  EXPECT_STREQ(lines->name, "*FIRST");
  EXPECT_STREQ(lines->next->name, "*KEY0");
  EXPECT_STREQ(last->name, "*KEY7");
  EXPECT_STREQ(last->value, "again");
  kvFree(params);
  kvFree(lines);
}

}  // namespace
