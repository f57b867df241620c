// The option, CFG and message file readers, the name/value lists and the
// name index driven through the allocation-failure seam: the 1st, 2nd, ...
// allocation is refused in turn until an operation needs no refusal. A read
// that runs out of memory returns the caller's list as it was (never part of
// the file); a list operation either is done or changes nothing.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "framework/cfgfile.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/msgfile.h"
#include "framework/name_index.h"
#include "framework/optfile.h"
#include "support/alloc_steps.h"
#include "support/temp_dir.h"

using testsupport::AllocationSteps;
using testsupport::stepAllocationFailures;
using testsupport::TempDir;

namespace {

// name=value/tag of every node, in list order (std::string only: no seam).
std::vector<std::string> dump(const KvList* list) {
  std::vector<std::string> out;
  for (const KvList* n = list; n; n = n->next)
    out.push_back(std::string(n->name) + "=" + n->value + "/" + std::to_string(n->tag));
  return out;
}

KvList* startList() { return kvSet(kvSet(nullptr, "a", "1", kTagDefinition), "b", "1", kTagDefinition); }

TEST(AllocationFailure, OptionFileReadIsAllOrNothing) {
  TempDir dir;
  const std::string path =
      dir.write("job.pcf", "; job\nb := 2\nc := 3\n\"a\" := \"x y\"\nc := 4\nd := \"q\" >\n \"r\"\n");
  // Worked out from the pair rules: a known name takes the new value in its
  // place, a new one goes to the front, a repeated one keeps its first place.
  const std::vector<std::string> start = {"b=1/13", "a=1/13"};
  const std::vector<std::string> full = {"d=qr/21", "c=4/21", "b=2/21", "a=x y/21"};
  KvList* list = startList();
  ASSERT_EQ(dump(list), start);
  list = kvReadOptionFile(list, path.c_str(), kTagCall);
  ASSERT_EQ(dump(list), full);
  kvFree(list);

  KvList* before = startList();
  KvList* after = nullptr;
  const AllocationSteps steps = stepAllocationFailures(
      [&] {
        after = kvReadOptionFile(before, path.c_str(), kTagCall);
        return dump(after) == full;
      },
      [&](bool ok, bool, long n) {
        EXPECT_EQ(after, ok ? after : before) << n;
        EXPECT_EQ(dump(after), ok ? full : start) << n;  // never part of the file
        kvFree(after);
        before = startList();
      });
  kvFree(before);
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 10);
}

TEST(AllocationFailure, CfgFileReadIsAllOrNothing) {
  TempDir dir;
  const std::string path = dir.write("job.CFG", "# job\n*A 1\n*B   x \t y \n*A 2 # again\n\n*C\n");
  const std::vector<std::string> start = {"*APT=out.pof/21"};
  // Each blank or tab inside a value becomes one blank; trailing ones go.
  const std::vector<std::string> full = {"*APT=out.pof/21", "*A=1/21", "*B=x   y/21", "*A=2/21", "*C=/21"};
  auto fresh = [] { return kvAppend(nullptr, "*APT", "out.pof", kTagCall); };
  KvList* list = cfgReadFile(fresh(), path.c_str(), kTagCall);
  ASSERT_EQ(dump(list), full);
  kvFree(list);
  // An empty list takes the file's lines as they are.
  list = cfgReadFile(nullptr, path.c_str(), kTagCall);
  ASSERT_EQ(dump(list), std::vector<std::string>(full.begin() + 1, full.end()));
  kvFree(list);

  KvList* before = fresh();
  KvList* after = nullptr;
  const AllocationSteps steps = stepAllocationFailures(
      [&] {
        after = cfgReadFile(before, path.c_str(), kTagCall);
        return dump(after) == full;
      },
      [&](bool ok, bool, long n) {
        EXPECT_EQ(after, before) << n;
        EXPECT_EQ(dump(after), ok ? full : start) << n;
        kvFree(after);
        before = fresh();
      });
  kvFree(before);
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 10);
}

TEST(AllocationFailure, MessageFileReaderNeedsNoHeap) {
  TempDir dir;
  const std::string path = dir.write("help.loc", "default german\nstart german\n:Hallo\n: zwei\nend german\n");
  std::vector<std::string> lines;
  // The reader works in its slots and the caller's buffer: the first step
  // already reads the whole section.
  const AllocationSteps steps = stepAllocationFailures(
      [&] {
        lines.clear();
        const int handle = msgFileOpen(path.c_str(), "english");
        if (handle < kMsgFileFirstHandle) return false;
        char line[260];
        while (msgFileReadLine(handle, line, sizeof line)) lines.push_back(line);
        msgFileClose(handle);
        return true;
      },
      [&](bool ok, bool, long) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(lines, (std::vector<std::string>{"Hallo", " zwei"}));
      });
  EXPECT_TRUE(steps.finished);
  EXPECT_EQ(steps.refused, 0);
}

// A reference of kvSet / kvAppend: (name, value, tag) in list order.
struct KvModel {
  std::vector<std::string> nodes;
  std::vector<std::pair<std::string, std::string>> pairs;
  void set(const std::string& name, const std::string& value, int tag) {
    for (auto& p : pairs)
      if (p.first == name) {
        p.second = value + "/" + std::to_string(tag);
        return;
      }
    pairs.insert(pairs.begin(), {name, value + "/" + std::to_string(tag)});
  }
  void append(const std::string& name, const std::string& value, int tag) {
    pairs.push_back({name, value + "/" + std::to_string(tag)});
  }
  std::vector<std::string> text() const {
    std::vector<std::string> out;
    for (const auto& p : pairs) out.push_back(p.first + "=" + p.second);
    return out;
  }
};

TEST(AllocationFailure, KvListOperationsAreDoneOrChangeNothing) {
  // Sets, puts (which take the pair's texts) and appends with repeated names.
  struct Op {
    char kind;  // 's' kvSet, 'p' kvPut, 'a' kvAppend
    const char* name;
    const char* value;
  };
  const Op ops[] = {{'s', "a", "1"}, {'p', "b", "2"}, {'s', "a", "3"}, {'a', "c", "4"}, {'p', "a", "5"},
                    {'a', "a", "6"}, {'s', "d", "7"}, {'p', "d", "8"}, {'a', "e", ""},  {'s', "f", "9"}};
  KvList* list = nullptr;
  KvModel model;
  size_t done = 0;
  bool unchangedOnFailure = true;
  const AllocationSteps steps = stepAllocationFailures(
      [&] {
        list = nullptr;
        model = KvModel{};
        unchangedOnFailure = true;
        for (done = 0; done < sizeof ops / sizeof ops[0]; ++done) {
          const Op& op = ops[done];
          const std::vector<std::string> before = dump(list);
          KvModel next = model;
          const int tag = static_cast<int>(done);
          if (op.kind == 'a') {
            next.append(op.name, op.value, tag);
            list = kvAppend(list, op.name, op.value, static_cast<uint16_t>(tag));
          } else {
            next.set(op.name, op.value, tag);
            if (op.kind == 's') {
              list = kvSet(list, op.name, op.value, static_cast<uint16_t>(tag));
            } else {
              KvPair pair{memStrDup(op.name), memStrDup(op.value)};
              if (!pair.name || !pair.value) {
                memFree(pair.name);
                memFree(pair.value);
                return false;  // the test's own copies: nothing was asked of the list
              }
              list = kvPut(list, &pair, static_cast<uint16_t>(tag));
              memFree(pair.name);  // what the list did not take
              memFree(pair.value);
            }
          }
          if (dump(list) != next.text()) {
            unchangedOnFailure = dump(list) == before;
            return false;
          }
          model = next;
        }
        return true;
      },
      [&](bool ok, bool, long n) {
        EXPECT_TRUE(unchangedOnFailure) << n << " at operation " << done;
        EXPECT_EQ(dump(list), model.text()) << n;
        if (ok) {
          EXPECT_EQ(done, sizeof ops / sizeof ops[0]);
        }
        kvFree(list);
      });
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 10);
  EXPECT_EQ(steps.recovered, 0);
}

TEST(AllocationFailure, NameIndexPutsAreDoneOrChangeNothing) {
  std::vector<std::string> names;
  for (int k = 0; k < 100; ++k) names.push_back("name" + std::to_string(k * 37));
  std::vector<int> values(names.size());
  NameIndex index;
  size_t stored = 0;
  const AllocationSteps steps = stepAllocationFailures(
      [&] {
        nameIndexInit(&index);
        for (stored = 0; stored < names.size(); ++stored)
          if (!nameIndexPut(&index, names[stored].c_str(), &values[stored])) return false;
        return true;
      },
      [&](bool ok, bool, long n) {
        EXPECT_EQ(index.used, stored) << n;
        for (size_t k = 0; k < names.size(); ++k)
          EXPECT_EQ(nameIndexFind(&index, names[k].c_str()), k < stored ? &values[k] : nullptr) << n << " " << k;
        if (ok) {
          EXPECT_EQ(stored, names.size());
        }
        nameIndexFree(&index);
      });
  EXPECT_TRUE(steps.finished);
  EXPECT_GT(steps.refused, 6);
  EXPECT_EQ(steps.recovered, 0);
}

}  // namespace
