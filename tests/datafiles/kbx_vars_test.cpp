#include "datafiles/kbx_vars.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "datafiles/kbx_reader.h"
#include "framework/mem.h"
#include "support/rng.h"
#include "support/temp_dir.h"
#include "support/time_bound.h"

namespace {

// The variable's value, or "<none>".
std::string get(KbxVarTable* t, const char* name) {
  char* v = kbxVarsGet(t, name);
  std::string s = v ? v : "<none>";
  memFree(v);
  return s;
}

struct Table {
  KbxVarTable* t = kbxVarsCreate();
  ~Table() { kbxVarsFree(t); }
};

TEST(KbxVars, SetGetAndIgnoredArguments) {
  Table tb;
  KbxVarTable* t = tb.t;
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->depth, 1);
  EXPECT_EQ(get(t, "objectCounter"), "1");
  EXPECT_EQ(get(t, "methodCounter"), "1");
  EXPECT_EQ(kbxVarsSet(t, "a", "x"), 0);  // created
  EXPECT_EQ(kbxVarsSet(t, "a", "y"), 1);  // changed
  EXPECT_EQ(get(t, "a"), "y");
  EXPECT_EQ(kbxVarsSet(t, "a", ""), 0);
  EXPECT_EQ(kbxVarsSet(t, "a", nullptr), 0);
  EXPECT_EQ(kbxVarsSet(t, "", "v"), 0);
  EXPECT_EQ(kbxVarsSet(nullptr, "a", "v"), 0);
  EXPECT_EQ(get(t, "a"), "y");
  EXPECT_EQ(kbxVarsGet(t, ""), nullptr);
  EXPECT_EQ(kbxVarsGet(t, "missing"), nullptr);
  EXPECT_EQ(kbxVarsGet(nullptr, "a"), nullptr);
  EXPECT_EQ(kbxVarsPushScope(nullptr), 0);
  EXPECT_EQ(kbxVarsPopScope(nullptr), 0);
  kbxVarsFree(nullptr);
}

TEST(KbxVars, ScopesRestoreAndForget) {
  Table tb;
  KbxVarTable* t = tb.t;
  kbxVarsSet(t, "v", "a");
  ASSERT_EQ(kbxVarsPushScope(t), 1);
  EXPECT_EQ(t->depth, 2);
  kbxVarsSet(t, "v", "b");
  kbxVarsSet(t, "v", "c");
  kbxVarsSet(t, "inner", "i");
  EXPECT_EQ(get(t, "v"), "c");
  ASSERT_EQ(kbxVarsPopScope(t), 1);
  EXPECT_EQ(t->depth, 1);
  EXPECT_EQ(get(t, "v"), "a");
  EXPECT_EQ(get(t, "inner"), "<none>");
  EXPECT_EQ(kbxVarsPopScope(t), 0);  // "}" at depth 1 changes nothing
  EXPECT_EQ(t->depth, 1);
  EXPECT_EQ(get(t, "v"), "a");
}

TEST(KbxVars, OuterVariableSurvivesNestedScopes) {
  Table tb;
  KbxVarTable* t = tb.t;
  kbxVarsSet(t, "v", "a");
  kbxVarsPushScope(t);
  kbxVarsSet(t, "mid", "m");
  kbxVarsPushScope(t);
  kbxVarsSet(t, "v", "c");    // changed two scopes in
  kbxVarsSet(t, "mid", "n");  // a variable of the middle scope
  kbxVarsPopScope(t);
  EXPECT_EQ(get(t, "v"), "a");
  EXPECT_EQ(get(t, "mid"), "m");
  kbxVarsPopScope(t);
  EXPECT_EQ(get(t, "v"), "a");  // still there at the outermost level
  EXPECT_EQ(get(t, "mid"), "<none>");
}

TEST(KbxVars, CountersFollowTheirVariablesAndScopes) {
  Table tb;
  KbxVarTable* t = tb.t;
  struct Case {
    const char* text;
    int counter;
  };
  for (const Case& c : {Case{"10", 10}, Case{"12xy", 12}, Case{"abc", 0}, Case{"-3", -3}, Case{"99999999999", 2147483647}}) {
    kbxVarsSet(t, "objectCounter", c.text);
    EXPECT_EQ(t->objectCounter, c.counter) << c.text;
  }
  kbxVarsSet(t, "objectCounter", "5");
  kbxVarsSet(t, "methodCounter", "8");
  ASSERT_EQ(kbxVarsPushScope(t), 1);
  EXPECT_EQ(t->objectCounter, 1);
  EXPECT_EQ(t->methodCounter, 1);
  t->objectCounter = 40;
  ASSERT_EQ(kbxVarsPopScope(t), 1);
  EXPECT_EQ(t->objectCounter, 5);
  EXPECT_EQ(t->methodCounter, 8);
}

TEST(KbxVars, CountingRecords) {
  Table tb;
  KbxVarTable* t = tb.t;
  KbxRecord o = {};
  o.kind = 'o';
  EXPECT_EQ(kbxVarsCountObject(t, &o), 1);
  EXPECT_STREQ(o.text, "1");
  EXPECT_EQ(kbxVarsCountObject(t, &o), 0);  // has an id now, the counter still moves
  EXPECT_STREQ(o.text, "1");
  kbxRecordClear(&o);
  o.kind = 'o';
  EXPECT_EQ(kbxVarsCountObject(t, &o), 1);
  EXPECT_STREQ(o.text, "3");
  EXPECT_EQ(kbxVarsCountMethod(t, &o), 0);  // wrong kind: untouched
  EXPECT_EQ(t->methodCounter, 1);
  kbxRecordClear(&o);
  KbxRecord m = {};
  m.kind = 'm';
  EXPECT_EQ(kbxVarsCountMethod(t, &m), 1);
  EXPECT_STREQ(m.text, "1");
  EXPECT_EQ(t->methodCounter, 2);
  EXPECT_EQ(t->objectCounter, 4);
  kbxRecordClear(&m);
}

TEST(KbxVars, OutOfMemoryLeavesTheTableConsistent) {
  for (long n = 0; n < 30; ++n) {
    Table tb;
    KbxVarTable* t = tb.t;
    kbxVarsSet(t, "v", "a");
    memTestFailAfter(n);
    int pushed = kbxVarsPushScope(t);
    kbxVarsSet(t, "v", "b");
    memTestFailAfter(-1);
    EXPECT_EQ(t->depth, pushed ? 2 : 1) << n;
    if (pushed) {
      kbxVarsPopScope(t);
      EXPECT_EQ(get(t, "v"), "a") << n;
    }
    EXPECT_EQ(t->depth, 1);
  }
}

// Scopes past the 16-bit depth store nothing, and their closes close nothing:
// a variable of the innermost real scope lives until the "}" that closes it in
// the file. (Each "{" past the limit used to store two counter shadows.)
TEST(KbxVars, ScopesPastTheDepthLimitStoreNothingAndStayInStep) {
  Table tb;
  KbxVarTable* t = tb.t;
  kbxVarsSet(t, "outer", "o");
  while (t->depth < UINT16_MAX) ASSERT_EQ(kbxVarsPushScope(t), 1);
  kbxVarsSet(t, "deep", "d");
  kbxVarsSet(t, "outer", "changed");
  // With a budget of 20 allocations, 100,000 more "{" must leave room for a
  // new variable: none of them allocates.
  memTestFailAfter(20);
  for (int k = 0; k < 100000; ++k) ASSERT_EQ(kbxVarsPushScope(t), 0);
  EXPECT_EQ(kbxVarsSet(t, "later", "l"), 0);
  memTestFailAfter(-1);
  EXPECT_EQ(get(t, "later"), "l");
  EXPECT_EQ(t->depth, UINT16_MAX);
  for (int k = 0; k < 100000; ++k) ASSERT_EQ(kbxVarsPopScope(t), 0);
  EXPECT_EQ(get(t, "deep"), "d");  // still inside the deepest real scope
  EXPECT_EQ(t->depth, UINT16_MAX);
  ASSERT_EQ(kbxVarsPopScope(t), 1);
  EXPECT_EQ(get(t, "deep"), "<none>");
  EXPECT_EQ(get(t, "later"), "<none>");
  while (t->depth > 1) ASSERT_EQ(kbxVarsPopScope(t), 1);
  EXPECT_EQ(get(t, "outer"), "o");
  EXPECT_EQ(kbxVarsPopScope(t), 0);
}

// A scope that could not be opened for lack of memory is closed by its own
// "}", not by the next one of the file.
TEST(KbxVars, ScopeOpenedWithoutMemoryIsClosedByItsOwnBrace) {
  Table tb;
  KbxVarTable* t = tb.t;
  ASSERT_EQ(kbxVarsPushScope(t), 1);
  kbxVarsSet(t, "x", "in");
  memTestFailAfter(0);
  EXPECT_EQ(kbxVarsPushScope(t), 0);
  memTestFailAfter(-1);
  EXPECT_EQ(kbxVarsPushScope(t), 0);  // nested in the unopened one
  EXPECT_EQ(kbxVarsPopScope(t), 0);
  EXPECT_EQ(kbxVarsPopScope(t), 0);
  EXPECT_EQ(get(t, "x"), "in");
  EXPECT_EQ(t->depth, 2);
  EXPECT_EQ(kbxVarsPopScope(t), 1);
  EXPECT_EQ(get(t, "x"), "<none>");
}

// Random sets, scopes and lookups against a plain model of the scoping rules:
// closing a scope gives back exactly the variables and values of its opening.
TEST(KbxVars, ScopesAgreeWithSnapshotsOfTheOpening) {
  TestRng rng(11);
  for (int round = 0; round < 20; ++round) {
    Table tb;
    KbxVarTable* t = tb.t;
    std::map<std::string, std::string> now;
    std::vector<std::map<std::string, std::string>> opened;
    for (int step = 0; step < 400; ++step) {
      uint64_t op = rng.next() % 10;
      if (op < 5) {
        std::string name = "v" + std::to_string(rng.next() % 12);
        std::string value = std::to_string(step);
        kbxVarsSet(t, name.c_str(), value.c_str());
        now[name] = value;
      } else if (op < 7) {
        ASSERT_EQ(kbxVarsPushScope(t), 1);
        opened.push_back(now);
      } else if (op < 9 || opened.empty()) {
        EXPECT_EQ(kbxVarsPopScope(t), opened.empty() ? 0 : 1);
        if (!opened.empty()) {
          now = opened.back();
          opened.pop_back();
        }
      }
      ASSERT_EQ(t->depth, opened.size() + 1);
      for (int k = 0; k < 12; ++k) {
        std::string name = "v" + std::to_string(k);
        auto it = now.find(name);
        ASSERT_EQ(get(t, name.c_str()), it == now.end() ? "<none>" : it->second) << name << " step " << step;
      }
    }
    // the list holds exactly the model's variables besides the two counters
    size_t listed = 0;
    for (KbxVarEntry* e = t->variables; e; e = e->next) ++listed;
    EXPECT_EQ(listed, now.size() + 2);
  }
}

// Many variables and many scopes cost time in proportion to the records: a
// file of 100,000 variables, 100,000 empty scopes after them and a scope of
// 100,000 more reads in about a second, well within the bound (walking every
// variable at each set or close takes some 1e10 steps, minutes).
TEST(KbxVars, ManyVariablesAndScopes) {
  testsupport::TempDir dir;
  testsupport::CwdGuard cwd(dir.path());
  const int n = static_cast<int>(testSize(100000, 20000));
  std::string text = "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\nT\nS\n";
  for (int k = 0; k < n; ++k) text += "vn" + std::to_string(k) + "(" + std::to_string(k) + ")\n";
  for (int k = 0; k < n; ++k) text += "{}\n";
  text += "{\n";
  for (int k = 0; k < n; ++k) text += "vm" + std::to_string(k) + "(" + std::to_string(k) + ")\nvn7(inner)\n";
  text += "}\n";
  const std::string path = dir.write("many.kbx", text);
  KbxReader* reader = kbxReaderCreate(nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(reader, nullptr);
  // The time this read takes is measured in bench/names_bench.cpp.
  EXPECT_EQ(kbxReaderRun(path.c_str(), reader, nullptr), 1);
  EXPECT_EQ(reader->vars->depth, 1);
  const std::string lastName = "n" + std::to_string(n - 1);
  EXPECT_EQ(get(reader->vars, lastName.c_str()), std::to_string(n - 1));
  EXPECT_EQ(get(reader->vars, "n7"), "7");
  EXPECT_EQ(get(reader->vars, "m5"), "<none>");
  kbxReaderFree(reader);
}

TEST(KbxXyz, PartsAndDefaults) {
  KbxXyzText xyz;
  kbxXyzInit(&xyz, "0", "0", nullptr);
  KbxParam z = {const_cast<char*>("z"), nullptr, nullptr};
  KbxParam name = {const_cast<char*>("o"), const_cast<char*>("contour-name-that-is-far-too-long"), &z};
  KbxParam xx = {const_cast<char*>("xx"), const_cast<char*>("9"), &name};
  KbxParam x = {const_cast<char*>("x"), const_cast<char*>("1/2/3/4"), &xx};
  KbxRecord r = {};
  r.kind = 'o';
  r.params = &x;
  EXPECT_EQ(kbxXyzFromParams(&xyz, &r), 1 | 4);
  EXPECT_STREQ(xyz.x1, "1");
  EXPECT_STREQ(xyz.x2, "2");
  EXPECT_STREQ(xyz.x3, "3");
  EXPECT_STREQ(xyz.y1, "0");  // no "y": defaults kept
  EXPECT_STREQ(xyz.y2, "0");
  EXPECT_STREQ(xyz.y3, "0");
  EXPECT_STREQ(xyz.z1, "");
  EXPECT_STREQ(xyz.name, "contour-name-that-is-fa");  // 23 characters

  struct Case {
    const char* value;
    const char* p1;
    const char* p2;
    const char* p3;
  };
  const Case cases[] = {
      {"5", "5", "d", "d"},      {"1//3", "1", "d", "3"}, {"/5", "d", "5", "d"},
      {"", "d", "d", "d"},       {"//", "d", "d", "d"},   {"1/2/", "1", "2", "d"},
      {"123456789012345678901234567", "12345678901234567890123", "d", "d"},
  };
  for (const Case& c : cases) {
    kbxXyzInit(&xyz, "d", "d", "d");
    KbxParam y = {const_cast<char*>("y"), const_cast<char*>(c.value), nullptr};
    r.params = &y;
    EXPECT_EQ(kbxXyzFromParams(&xyz, &r), 2);
    EXPECT_STREQ(xyz.y1, c.p1) << c.value;
    EXPECT_STREQ(xyz.y2, c.p2) << c.value;
    EXPECT_STREQ(xyz.y3, c.p3) << c.value;
    EXPECT_STREQ(xyz.x1, "d");
  }
  r.params = nullptr;
}

}  // namespace
