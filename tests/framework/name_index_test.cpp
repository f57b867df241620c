/*
 * Checks an index from names to value pointers, first against a std::map under random changes,
 * then with null, empty and equal names, and last when memory runs out during growth. The index
 * stores the caller's pointers, so names and values must stay in place while they are indexed.
 * Each test holds its index in a guard that frees it.
 */
#include "framework/name_index.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "support/rng.h"

namespace {

// Also switches the allocation failure off on exit, so a failed assertion cannot leave later tests
// short of memory.
struct IndexGuard {
  NameIndex index;
  IndexGuard() { nameIndexInit(&index); }
  ~IndexGuard() {
    nameIndexFree(&index);
    memTestFailAfter(-1);
  }
};

// Random puts, replacements and removals against a std::map, over few enough
// names that probe runs wrap, collide and get holes: every name is found with
// its value, or not at all, after every step.
TEST(NameIndex, AgreesWithAMapThroughPutsAndRemovals) {
  TestRng rng(17);
  for (int names : {5, 40, 700}) {
    IndexGuard g;
    std::vector<std::string> pool;  // stable texts: the index keeps pointers
    pool.reserve(static_cast<size_t>(names));
    // The names are distinct: 7919 and 1000 have no common factor and k stays below 1000, so no
    // remainder repeats. For example, k = 1 gives "n919" and k = 2 gives "n838".
    for (int k = 0; k < names; ++k) pool.push_back("n" + std::to_string(k * 7919 % 1000));
    std::map<std::string, int> reference;
    std::vector<int> values(static_cast<size_t>(names));
    for (int step = 0; step < 20000; ++step) {
      int k = static_cast<int>(rng.next() % static_cast<uint64_t>(names));
      const std::string& name = pool[static_cast<size_t>(k)];
      if (rng.uniform(0, 1) < 0.6) {
        // The step number is the value, so a find that returned an outdated entry would show a
        // wrong number.
        values[static_cast<size_t>(k)] = step;
        ASSERT_TRUE(nameIndexPut(&g.index, name.c_str(), &values[static_cast<size_t>(k)]));
        reference[name] = step;
      } else {
        nameIndexRemove(&g.index, name.c_str());
        reference.erase(name);
      }
      // Looking up the whole pool is slow with 700 names, so it happens each 97th step; the pools
      // of 5 and 40 names are also checked each fifth step.
      if (step % 97 == 0 || (names < 50 && step % 5 == 0)) {
        for (int j = 0; j < names; ++j) {
          const std::string& n = pool[static_cast<size_t>(j)];
          void* found = nameIndexFind(&g.index, n.c_str());
          auto it = reference.find(n);
          if (it == reference.end()) {
            ASSERT_EQ(found, nullptr) << n << " step " << step;
          } else {
            ASSERT_NE(found, nullptr) << n << " step " << step;
            ASSERT_EQ(*static_cast<int*>(found), it->second) << n;
          }
        }
      }
      // Replacing a name must not count twice, and removing an absent one must not lower the
      // count.
      ASSERT_EQ(g.index.used, reference.size());
    }
  }
}

TEST(NameIndex, EmptyNullAndEqualTexts) {
  IndexGuard g;
  int a = 1, b = 2;
  EXPECT_EQ(nameIndexFind(&g.index, "x"), nullptr);
  nameIndexRemove(&g.index, "x");  // nothing to remove
  EXPECT_FALSE(nameIndexPut(&g.index, nullptr, &a));
  EXPECT_EQ(nameIndexFind(&g.index, nullptr), nullptr);
  std::string first = "same", second = "same";
  ASSERT_TRUE(nameIndexPut(&g.index, first.c_str(), &a));
  ASSERT_TRUE(nameIndexPut(&g.index, second.c_str(), &b));  // an equal text replaces
  EXPECT_EQ(g.index.used, 1u);
  EXPECT_EQ(nameIndexFind(&g.index, "same"), &b);
  ASSERT_TRUE(nameIndexPut(&g.index, "", &a));  // the empty name is a name
  EXPECT_EQ(nameIndexFind(&g.index, ""), &a);
}

TEST(NameIndex, FailedGrowthChangesNothing) {
  IndexGuard g;
  std::vector<std::string> names;
  for (int k = 0; k < 100; ++k) names.push_back("k" + std::to_string(k));
  std::vector<int> values(100);
  int stored = 0;
  memTestFailAfter(2);  // the first table only
  for (int k = 0; k < 100; ++k) {
    if (!nameIndexPut(&g.index, names[static_cast<size_t>(k)].c_str(), &values[static_cast<size_t>(k)])) break;
    ++stored;
  }
  // The ninth put would exceed half of 16 slots and needs a larger table, whose allocation fails;
  // the put returns false and the eight stored names stay findable.
  EXPECT_EQ(stored, 8);  // 16 slots, at most half full
  for (int k = 0; k < 100; ++k)
    EXPECT_EQ(nameIndexFind(&g.index, names[static_cast<size_t>(k)].c_str()),
              k < stored ? &values[static_cast<size_t>(k)] : nullptr)
        << k;
  memTestFailAfter(-1);
  // Starts with the name that was refused, which shows that the index can still grow after the
  // failure.
  for (int k = stored; k < 100; ++k)
    ASSERT_TRUE(nameIndexPut(&g.index, names[static_cast<size_t>(k)].c_str(), &values[static_cast<size_t>(k)]));
  for (int k = 0; k < 100; ++k)
    EXPECT_EQ(nameIndexFind(&g.index, names[static_cast<size_t>(k)].c_str()), &values[static_cast<size_t>(k)]);
}

}  // namespace
