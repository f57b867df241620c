/*
 * Runs the kbx reader over short texts and compares what its handlers saw, line by line, with an
 * expected list. The handlers write into a `Log` passed through the reader's user pointer, and
 * their return value decides whether reading goes on. `runBody` wraps creating, registering,
 * running and freeing for the table-driven tests. The remaining tests look at the name tries
 * behind handler lookup and at registration when memory runs out.
 */
#include "datafiles/kbx_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "support/temp_dir.h"

using testsupport::CwdGuard;
using testsupport::TempDir;

namespace {

const std::string kHeader =
    "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\nTitle\nSubtitle\n";

// What the handlers saw, as "tag:name[id]" lines.
struct Log {
  std::vector<std::string> lines;
  int stopAt = -1;  // the handler call (from 0) that returns `stopResult`
  int stopResult = 0;
};

int logCall(const char* tag, KbxRecord* r, void* user) {
  Log* log = static_cast<Log*>(user);
  std::string s = std::string(tag) + ":" + (r->name ? r->name : "") + "[" + (r->text ? r->text : "") + "]";
  log->lines.push_back(s);
  // The index of the call is the number of lines minus one, so a `stopAt` of -1 never matches. A
  // result of 1 lets the reader continue.
  return static_cast<int>(log->lines.size()) - 1 == log->stopAt ? log->stopResult : 1;
}

int onA(KbxRecord* r, KbxVarTable*, void* u) { return logCall("A", r, u); }
int onP(KbxRecord* r, KbxVarTable*, void* u) { return logCall("P", r, u); }
int onP2(KbxRecord* r, KbxVarTable*, void* u) { return logCall("P2", r, u); }
int onMP(KbxRecord* r, KbxVarTable*, void* u) { return logCall("mP", r, u); }

// Reads the first few characters of a long body from the stream it was left in.
int onLong(KbxRecord* r, KbxVarTable*, void* u) {
  // A short body arrives as the value of the first parameter; only a long one comes with a stream.
  if (!r->bodyStream) {
    static_cast<Log*>(u)->lines.push_back(std::string("short:") + r->params->value);
    return 1;
  }
  std::string head;
  // Only five characters are taken, which leaves it to the reader to get past the rest of the
  // body.
  for (int k = 0; k < 5; ++k) head.push_back(static_cast<char>(std::fgetc(r->bodyStream)));
  static_cast<Log*>(u)->lines.push_back("long:" + head);
  return 1;
}

// The variable "x" as the handler sees it.
int onShowX(KbxRecord* r, KbxVarTable* vars, void* u) {
  // The returned text belongs to the caller, so it is copied into a string before being freed. A
  // null result means the variable is not known in this scope.
  char* x = kbxVarsGet(vars, "x");
  std::string s = x ? x : "<none>";
  memFree(x);
  logCall("X", r, u);
  static_cast<Log*>(u)->lines.back() += "x=" + s;
  return 1;
}

int headerZero(KbxHeader*) { return 0; }
// The 5 depends on the title, so a run that returns 5 also proves that the title was read before
// the callback was made.
int headerFive(KbxHeader* h) { return std::strcmp(h->title, "Title") == 0 ? 5 : 1; }

struct RunLog {
  Log log;
  int result = 0;
};

// Runs a reader with the object handler "A" (and "X") over the header plus `body`.
RunLog runBody(const std::string& body, KbxHeaderCallback cb = nullptr, int stopAt = -1, int stopResult = 0) {
  TempDir dir;
  CwdGuard cwd(dir.path());
  RunLog run;
  run.log.stopAt = stopAt;
  run.log.stopResult = stopResult;
  // The reader holds the address of `run.log`, so the reader is freed before `run` is returned.
  KbxReader* r = kbxReaderCreate(&run.log, nullptr, nullptr, nullptr);
  EXPECT_NE(r, nullptr);
  kbxReaderOnObject(r, "A", onA);
  kbxReaderOnObject(r, "X", onShowX);
  kbxReaderOnMethod(r, "M", onA);
  run.result = kbxReaderRun(dir.write("r.kbx", kHeader + body).c_str(), r, cb);
  kbxReaderFree(r);
  return run;
}

using Lines = std::vector<std::string>;

TEST(KbxReaderRun, NumbersObjectsAndMethodsPerScope) {
  struct Case {
    const char* body;
    Lines expected;
  };
  // Objects and methods are counted separately, and each opening brace starts new counts. A given
  // number such as [7] or [k] still uses up a place, as does a class without a handler: after M,
  // M, Q and M[k] the next M is 5. In the last case the second closing brace has no partner; the
  // outermost scope stays, so X goes on to 2 and x is still 1.
  const Case cases[] = {
      {"{ oA() oA() } oA()", {"A:A[1]", "A:A[2]", "A:A[1]"}},
      {"oA[7]() oA()", {"A:A[7]", "A:A[2]"}},
      {"vobjectCounter(10) oA()", {"A:A[10]"}},
      {"oB() oA()", {"A:A[2]"}},  // a class without a handler still takes a number
      {"mM(x) oA() mM(y) mQ(z) mM[k](w) mM(v)", {"A:M[1]", "A:A[1]", "A:M[2]", "A:M[k]", "A:M[5]"}},
      {"{ { oA() } oA() } oA()", {"A:A[1]", "A:A[1]", "A:A[1]"}},
      {"vx(1) { vx(2) oX() } oX() } oX()", {"X:X[1]x=2", "X:X[1]x=1", "X:X[2]x=1"}},
  };
  for (const Case& c : cases) {
    RunLog run = runBody(c.body);
    EXPECT_EQ(run.result, 1) << c.body;
    EXPECT_EQ(run.log.lines, c.expected) << c.body;
  }
}

TEST(KbxReaderRun, ResultsOfHandlersHeadersAndBrokenFiles) {
  struct Case {
    const char* body;
    KbxHeaderCallback cb;
    int stopAt;
    int stopResult;
    int result;
    Lines expected;
  };
  // A header or handler result other than 1 ends the run and is returned as it is, while errors in
  // the text come back as negative codes. In the fourth case the handler's 0 arrives before the
  // broken "o(" is reached, so no error code appears. An object cut off by the end of the file
  // never gets to its handler.
  const Case cases[] = {
      {"oA() oA()", headerZero, -1, 0, 0, {}},
      {"oA() oA()", headerFive, -1, 0, 5, {}},
      {"oA() oA() oA()", nullptr, 0, 7, 7, {"A:A[1]"}},
      {"oA() oA() o(", nullptr, 1, 0, 0, {"A:A[1]", "A:A[2]"}},
      {"oA() o(", nullptr, -1, 0, -kKbxErrChar, {"A:A[1]"}},
      {"oA() oA(x[1]", nullptr, -1, 0, -kKbxErrEof, {"A:A[1]"}},
      {"oA() v;", nullptr, -1, 0, -kKbxErrNoName, {"A:A[1]"}},
      {"oA() ; the end\n", nullptr, -1, 0, 1, {"A:A[1]"}},
  };
  for (const Case& c : cases) {
    RunLog run = runBody(c.body, c.cb, c.stopAt, c.stopResult);
    EXPECT_EQ(run.result, c.result) << c.body;
    EXPECT_EQ(run.log.lines, c.expected) << c.body;
  }
}

TEST(KbxReaderRun, UnopenableFilesAndNullReader) {
  TempDir dir;
  KbxReader* r = kbxReaderCreate(nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  // The same reader is used for all these runs, so a failed open or a refused header must leave it
  // fit for the successful run further down.
  EXPECT_EQ(kbxReaderRun(dir.file("missing.kbx").c_str(), r, nullptr), 0);
  EXPECT_EQ(kbxReaderRun(dir.write("bad.kbx", "not a kbx file\n").c_str(), r, nullptr), 0);
  // a header rejected after its title and subtitle were read leaves nothing
  // behind (the leak checker of the sanitizer build sees the texts otherwise)
  const std::string rejected = "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 2.0\nTitle\nSub\n";
  EXPECT_EQ(kbxReaderRun(dir.write("v2.kbx", rejected).c_str(), r, nullptr), 0);
  // The file is valid and is read again by the next call, so the 0 here can only come from the
  // null reader.
  EXPECT_EQ(kbxReaderRun(dir.write("ok.kbx", kHeader).c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(kbxReaderRun(dir.file("ok.kbx").c_str(), r, nullptr), 1);
  EXPECT_EQ(kbxReaderFree(r), 1);
  EXPECT_EQ(kbxReaderFree(nullptr), 0);
}

TEST(KbxReaderRun, LongBodyIsReadByItsHandler) {
  TempDir dir;
  CwdGuard cwd(dir.path());
  Log log;
  KbxReader* r = kbxReaderCreate(&log, nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  kbxReaderOnMethod(r, "L", onLong);
  kbxReaderOnObject(r, "A", onA);
  // At 6005 characters the body is long enough to be handed over as a stream, whereas the later
  // "short" is passed as a parameter.
  std::string body = "12345" + std::string(6000, 'b');
  std::string path = dir.write("l.kbx", kHeader + "mL(" + body + ") oA() mL(short) oA()");
  EXPECT_EQ(kbxReaderRun(path.c_str(), r, nullptr), 1);
  kbxReaderFree(r);
  // after the long body the reading goes on behind its ")"
  EXPECT_EQ(log.lines, (Lines{"long:12345", "A:A[1]", "short:short", "A:A[2]"}));
}

TEST(KbxReaderRun, RegisteringHandlers) {
  TempDir dir;
  CwdGuard cwd(dir.path());
  Log log;
  KbxReader* r = kbxReaderCreate(&log, nullptr, nullptr, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(kbxReaderOnObject(r, "P", onA), 1);
  // Registering a name again keeps its index and only changes the handler, which is why "Pset"
  // below gets 2 and not 3.
  EXPECT_EQ(kbxReaderOnObject(r, "P", onP), 1);  // replaces
  EXPECT_EQ(kbxReaderOnObject(r, "Pset", onP2), 1);
  EXPECT_EQ(kbxReaderOnMethod(r, "P", onMP), 1);
  EXPECT_EQ(kbxReaderOnObject(r, "Q", nullptr), 1);  // default: ignored
  EXPECT_EQ(kbxReaderOnObject(r, "", onA), 0);
  EXPECT_EQ(kbxReaderOnObject(nullptr, "P", onA), 0);
  EXPECT_EQ(kbxTrieLookup(&r->objectNames, "P"), 1);
  EXPECT_EQ(kbxTrieLookup(&r->objectNames, "Pset"), 2);
  // "Ps" lies on the path to "Pset" but was never registered itself, so the lookup gives 0.
  EXPECT_EQ(kbxTrieLookup(&r->objectNames, "Ps"), 0);
  EXPECT_EQ(kbxTrieLookup(&r->methodNames, "P"), 1);
  // Names must match in full: "Ps" and "Psetx" reach no handler although they share letters with
  // registered names. The method P and the object P go to different handlers.
  std::string path = dir.write("h.kbx", kHeader + "oP() oPset[3]() mP(b) oPs() oQ() oPsetx()");
  EXPECT_EQ(kbxReaderRun(path.c_str(), r, nullptr), 1);
  EXPECT_EQ(log.lines, (Lines{"P:P[1]", "P2:Pset[3]", "mP:P[1]"}));
  kbxReaderFree(r);
}

TEST(KbxTrie, IndicesAndSiblingOrder) {
  KbxNameTrie trie = {};
  EXPECT_EQ(kbxTrieInsert(&trie, "a"), 1);
  EXPECT_EQ(kbxTrieInsert(&trie, "c"), 2);
  EXPECT_EQ(kbxTrieInsert(&trie, "b"), 3);
  EXPECT_EQ(kbxTrieInsert(&trie, "ab"), 4);
  EXPECT_EQ(kbxTrieInsert(&trie, "c"), 2);  // again: same index
  EXPECT_EQ(kbxTrieInsert(&trie, ""), 0);
  // Neither the repeated "c" nor the empty name adds to the count.
  EXPECT_EQ(trie.count, 4);
  // siblings descend by character
  ASSERT_NE(trie.child, nullptr);
  // The letters were inserted as a, c, b, so this order comes from the trie and not from the
  // calls.
  EXPECT_EQ(trie.child->ch, 'c');
  EXPECT_EQ(trie.child->next->ch, 'b');
  EXPECT_EQ(trie.child->next->next->ch, 'a');
  EXPECT_EQ(trie.child->next->next->child->ch, 'b');
  EXPECT_EQ(trie.child->next->next->child->parent, trie.child->next->next);
  EXPECT_EQ(kbxTrieLookup(&trie, "ab"), 4);
  EXPECT_EQ(kbxTrieLookup(&trie, "abc"), 0);
  EXPECT_EQ(kbxTrieLookup(&trie, "d"), 0);
  EXPECT_EQ(kbxTrieLookup(&trie, ""), 0);
  kbxTrieFree(&trie);
  EXPECT_EQ(trie.child, nullptr);
}

TEST(KbxReader, OutOfMemoryWhileCreatingAndRegistering) {
  // Each round moves the point of failure one step on, so creation and both registrations are
  // interrupted at different places.
  for (long n = 0; n < 20; ++n) {
    memTestFailAfter(n);
    KbxReader* r = kbxReaderCreate(nullptr, nullptr, nullptr, nullptr);
    int a = r ? kbxReaderOnObject(r, "Alpha", onA) : 0;
    int b = r ? kbxReaderOnObject(r, "Beta", onP) : 0;
    // Simulated failures are switched off before the checks, so the lookups and the clean-up run
    // under normal conditions.
    memTestFailAfter(-1);
    if (r) {
      // a failed registration keeps the earlier ones
      if (a == 1) {
        // The index from the trie selects the entry in the handler table, so both must still agree
        // for "Alpha" even when registering "Beta" failed.
        EXPECT_EQ(r->objectHandlers[kbxTrieLookup(&r->objectNames, "Alpha")], onA);
      }
      if (b == 1) {
        EXPECT_EQ(r->objectHandlers[kbxTrieLookup(&r->objectNames, "Beta")], onP);
      }
    }
    // `r` may be null here when creation itself failed; the free call accepts that.
    kbxReaderFree(r);
  }
}

}  // namespace
