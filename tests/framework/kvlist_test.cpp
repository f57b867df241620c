#include "framework/kvlist.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/optfile.h"
#include "framework_fixture.h"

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

}  // namespace
