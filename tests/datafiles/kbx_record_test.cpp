#include "datafiles/kbx_record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/optfile.h"
#include "support/memory_limit.h"
#include "support/temp_dir.h"

using testsupport::CwdGuard;
using testsupport::TempDir;

namespace {

const std::string kHeader =
    "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\nTitle\nSubtitle\n";

// One record as a line of text: kind, name, [id] and the parameters or body.
std::string describe(const KbxRecord& r) {
  std::string s(1, static_cast<char>(r.kind));
  if (r.kind == '{' || r.kind == '}') return s;
  s += " ";
  s += r.name ? r.name : "<null>";
  if (r.kind == 'v') return s + "=" + (r.text ? r.text : "<null>");
  if (r.text) s += std::string("[") + r.text + "]";
  if (r.bodyStream) return s + "<long>";
  s += "(";
  for (const KbxParam* p = r.params; p; p = p->next) {
    if (p != r.params) s += ";";
    if (p->name) s += std::string(p->name) + "=";
    s += p->value ? p->value : "<null>";
  }
  return s + ")";
}

struct ReadResult {
  std::vector<std::string> records;
  int last = 0;  // result of the read that ended the loop
};

// Reads every record of an opened stream.
ReadResult readAll(FILE* f) {
  ReadResult out;
  KbxRecord r = {};
  int rc;
  while ((rc = kbxReadRecord(f, &r)) == 1) out.records.push_back(describe(r));
  out.last = rc;
  kbxRecordClear(&r);
  return out;
}

// Writes the standard header followed by `body` and reads all records.
ReadResult readBody(const std::string& body) {
  TempDir dir;
  CwdGuard cwd(dir.path());  // the side file goes here
  std::string path = dir.write("t.kbx", kHeader + body);
  KbxHeader h = {};
  FILE* f = kbxOpen(path.c_str(), &h);
  EXPECT_NE(f, nullptr);
  if (!f) return {};
  ReadResult out = readAll(f);
  fileCloseIfRegular(f);
  kbxHeaderClear(&h);
  return out;
}

using Records = std::vector<std::string>;

TEST(KbxReadRecord, EveryRecordForm) {
  struct Case {
    const char* body;
    Records expected;
  };
  const Case cases[] = {
      {"vprecision(4) ; comment\n", {"v precision=4"}},
      {"v a(\\065\\066)", {"v a=AB"}},
      {"v a(x\\)y)", {"v a=x)y"}},
      {"v a(  x  )", {"v a=x"}},
      {"v a(x;y)", {"v a=x;y"}},
      {"v a(\t x \t)", {"v a=x"}},
      {"v a()\n  5)", {"v a=5"}},                     // an empty value takes what follows
      {"v a(\\6x)", {"v a=\x06x"}},                   // a short escape ends at the first non-digit
      {"v a(\\0656)", {"v a=A6"}},                    // at most three digits
      {"v a(\\321)", {"v a=A"}},                      // low 8 bits of 321
      {"v a(x\\0y)", {"v a=x"}},                      // code 0 ends the text
      {"v a(b\\\nc)", {"v a=b\nc"}},                  // an escaped line end continues the value
      {"v a(b\\\r\nc)", {"v a=b\r\nc"}},              // also a CR-LF one
      {"v a(\\[\\]\\`)", {"v a=[]`"}},
      {"oL[3]( x[1/2] t[ a b ] )", {"o L[3](x=1/2;t= a b )"}},
      {"oA()", {"o A()"}},
      {"oA[ 1 2 ]()", {"o A[12]()"}},
      {"o P ( x [ 1 ] y[ ] z[ 2 \t] )", {"o P(x=1;y=<null>;z=2)"}},
      {"oQ(t[])", {"o Q(t=)"}},
      {"oQ(t[ a \n)", {"o Q(t= a )"}},                 // a line end completes "t" at once
      {"oQ(x[1\n y[2])", {"o Q(x=1;y=2)"}},             // and every value after its first character
      {"oQ(x[\n 1])", {"o Q(x=1)"}},
      {"oA(p[x(y)z] q[a\\b])", {"o A(p=x(y)z;q=a\\b)"}},  // no escapes in parameters
      {"oA ; c\n [7] ; c2\n (x[1] ; c3\n )", {"o A[7](x=1)"}},
      {"oA[7\n(x[1])", {"o A[7](x=1)"}},
      {"oA(x ; c\n [1])", {"o A(x=1)"}},
      {"mP[1](+1+2+3 -4-5-6)", {"m P[1](+1+2+3 -4-5-6)"}},
      {"mA()b c)", {"m A(b c)"}},                       // ")" before the first character is skipped
      {"mA(a\r\nb)", {"m A(a\nb)"}},                     // CR dropped
      {"mA( )", {"m A( )"}},
      {"m A [2] ; note\n(b)", {"m A[2](b)"}},
      {"{ } {\n}", {"{", "}", "{", "}"}},
      {"; only a comment", {}},
      {"", {}},
      {"vA(1)\x1AvB(2)", {"v A=1"}},                     // ^Z ends the file
      {"vA(1)\r\noB()\r\n", {"v A=1", "o B()"}},
  };
  for (const Case& c : cases) {
    ReadResult r = readBody(c.body);
    EXPECT_EQ(r.records, c.expected) << "input: " << c.body;
    EXPECT_EQ(r.last, 0) << "input: " << c.body;
  }
}

TEST(KbxReadRecord, SyntaxErrorsAreFailuresNotTheEnd) {
  struct Case {
    const char* body;
    Records before;  // records delivered before the failure
    int code;
  };
  const Case cases[] = {
      {"o(", {}, -kKbxErrChar},
      {"v;", {}, -kKbxErrNoName},
      {"o;", {}, -kKbxErrNoName},
      {"m;", {}, -kKbxErrNoName},
      {"oA(x[1]", {}, -kKbxErrEof},
      {"vA(1) oA(x[1]", {"v A=1"}, -kKbxErrEof},
      {"vA", {}, -kKbxErrEof},
      {"vA(", {}, -kKbxErrEof},
      {"vA(  \n ", {}, -kKbxErrEof},
      {"mA(", {}, -kKbxErrEof},
      {"mA(abc", {}, -kKbxErrEof},  // a body is complete only at its ")"
      {"vA(1) mV(1/4//1//5", {"v A=1"}, -kKbxErrEof},
      {"oA( ; comment", {}, -kKbxErrEof},
      {"oA[1", {}, -kKbxErrEof},
      {"x", {}, -kKbxErrChar},
      {"vA(1) V", {"v A=1"}, -kKbxErrChar},
      {"oA(x;y[1])", {}, -kKbxErrNoName},
      {"oA(x[a`b])", {}, -kKbxErrChar},
      {"oA((", {}, -kKbxErrChar},
      {"oA([", {}, -kKbxErrChar},
      {"oA(!x[1])", {}, -kKbxErrChar},
      {"oA(x!)", {}, -kKbxErrChar},
      {"oA(x y)", {}, -kKbxErrChar},
      {"oQ(x[1 \n] y[2])", {}, -kKbxErrChar},
      {"oA[x;]()", {}, -kKbxErrChar},
      {"oA[1] x", {}, -kKbxErrChar},
      {"vA x", {}, -kKbxErrChar},
      {"v(1)", {}, -kKbxErrChar},
      {"vA(\x80)", {}, -kKbxErrChar},
      {"vA(a`)", {}, -kKbxErrChar},
      {"mA(a(b)", {}, -kKbxErrChar},
      {"mA(a`b)", {}, -kKbxErrChar},
      {"mA[1]x", {}, -kKbxErrChar},
  };
  for (const Case& c : cases) {
    ReadResult r = readBody(c.body);
    EXPECT_EQ(r.records, c.before) << "input: " << c.body;
    EXPECT_EQ(r.last, c.code) << "input: " << c.body;
  }
}

TEST(KbxReadRecord, ParenthesisInsideAVariableValue) {
  // "(" belongs to the value class, ")" ends the value.
  ReadResult r = readBody("v a(p(q) r)");
  EXPECT_EQ(r.records, (Records{"v a=p(q"}));
  EXPECT_EQ(r.last, -kKbxErrChar);  // "r" does not start a record
}

TEST(KbxReadRecord, LongBodyIsLeftInTheStream) {
  TempDir dir;
  CwdGuard cwd(dir.path());
  for (int length : {4095, 4096, 4351, 4352, 9000}) {
    std::string body(static_cast<size_t>(length), 'a');
    body[100] = '\n';
    std::string text = kHeader + "mB[4](" + body + ")vN(1)";
    std::string path = dir.write("long.kbx", text);
    KbxHeader h = {};
    FILE* f = kbxOpen(path.c_str(), &h);
    ASSERT_NE(f, nullptr);
    KbxRecord r = {};
    ASSERT_EQ(kbxReadRecord(f, &r), 1);
    EXPECT_STREQ(r.name, "B");
    EXPECT_STREQ(r.text, "4");
    if (length < kKbxLongBody) {
      ASSERT_NE(r.params, nullptr) << length;
      EXPECT_EQ(r.params->name, nullptr);
      EXPECT_EQ(std::string(r.params->value), body);
      EXPECT_EQ(r.bodyStream, nullptr);
      EXPECT_EQ(r.bodyStart, -1);
      EXPECT_EQ(r.bodyEnd, -1);
    } else {
      EXPECT_EQ(r.params, nullptr) << length;
      EXPECT_EQ(r.bodyStream, f);
      long start = static_cast<long>(text.find("mB[4](") + 6);
      EXPECT_EQ(r.bodyStart, start);
      EXPECT_EQ(r.bodyEnd, start + length + 1);
    }
    // the next record starts after the body either way
    ASSERT_EQ(kbxReadRecord(f, &r), 1);
    EXPECT_STREQ(r.name, "N");
    EXPECT_EQ(kbxReadRecord(f, &r), 0);
    kbxRecordClear(&r);
    fileCloseIfRegular(f);
    kbxHeaderClear(&h);
  }
}

TEST(KbxReadRecord, LongBodyCutByTheFileEndIsBroken) {
  // A long body is complete only at its ")" too: a cut file is no record.
  ReadResult r = readBody("vA(1) mB(" + std::string(5000, 'x'));
  EXPECT_EQ(r.records, (Records{"v A=1"}));
  EXPECT_EQ(r.last, -kKbxErrEof);
  r = readBody("mB(" + std::string(5000, 'x') + ")");  // ^Z ends the file
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.last, -kKbxErrEof);
}

TEST(KbxReadRecord, LongBodyWithAForbiddenCharacterFails) {
  ReadResult r = readBody("mB(" + std::string(5000, 'x') + "(y)");
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.last, -kKbxErrChar);
}

TEST(KbxReadRecord, SideFileNotesMethodsFollowedByABlankOrComment) {
  TempDir dir;
  CwdGuard cwd(dir.path());
  std::string path = dir.write("m.kbx", kHeader + "mname (x)\nmtwo(y)\nmthree;c\n(z)\nmfour[1](w)\n");
  KbxHeader h = {};
  FILE* f = kbxOpen(path.c_str(), &h);
  ASSERT_NE(f, nullptr);
  ReadResult r = readAll(f);
  fileCloseIfRegular(f);
  kbxHeaderClear(&h);
  EXPECT_EQ(r.records, (Records{"m name(x)", "m two(y)", "m three(z)", "m four[1](w)"}));
  EXPECT_EQ(testsupport::readFileBytes(dir.file("QRV.TXT")), " methode = 'name'\n methode = 'three'\n");
}

TEST(KbxReadRecord, OutOfMemoryIsAFailureAndLeaksNothing) {
  TempDir dir;
  std::string path = dir.write("m.kbx", kHeader + "oAbc[3](x[1/2] t[ a ] y[0123456789012345678901234])\n");
  int delivered = 0;
  for (long n = 0; n < 40; ++n) {
    KbxHeader h = {};
    FILE* f = kbxOpen(path.c_str(), &h);
    ASSERT_NE(f, nullptr);
    KbxRecord r = {};
    memTestFailAfter(n);
    int rc = kbxReadRecord(f, &r);
    memTestFailAfter(-1);
    if (rc == 1) {
      ++delivered;
      EXPECT_EQ(describe(r), "o Abc[3](x=1/2;t= a ;y=0123456789012345678901234)");
    } else {
      EXPECT_EQ(rc, -kKbxErrMemory) << n;
      EXPECT_EQ(kbxLastReadError(), kKbxErrMemory);
    }
    kbxRecordClear(&r);
    fileCloseIfRegular(f);
    kbxHeaderClear(&h);
  }
  EXPECT_GT(delivered, 0);
}

TEST(KbxReadRecord, NullArgumentsReadNothing) {
  KbxRecord r = {};
  EXPECT_EQ(kbxReadRecord(nullptr, &r), 0);
  EXPECT_EQ(kbxReadRecord(stdin, nullptr), 0);
  kbxRecordClear(nullptr);
}

TEST(KbxHeader, AcceptedAndRejectedHeaders) {
  const std::string id = "Korbith Data Exchange File (c) Quillfern, 1993";
  const std::string longTitle(65536, 'T');
  struct Case {
    std::string text;
    bool accepted;
    int major, minor;
    const char* title;
    const char* subtitle;
  };
  const Case cases[] = {
      {kHeader, true, 1, 0, "Title", "Subtitle"},
      {id + " \t \nkBX-Version: 1.0\nT\nS\n", true, 1, 0, "T", "S"},
      {id + ".\nkBX-Version: 1.0\nT\nS\n", false, 0, 0, nullptr, nullptr},
      {"korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\nT\nS\n", false, 0, 0, nullptr, nullptr},
      {"\n \n  " + id + "\n\n\tkBX-Version: 0.7\n\n  My title \t\n\n Sub \n", true, 0, 7, "My title", "Sub"},
      {id + "\r\nkBX-Version: 1.0\r\nT\r\nS\r\n", true, 1, 0, "T", "S"},
      {id + "\rkBX-Version: 1.0\rT\rS\r", true, 1, 0, "T", "S"},
      {id + "\nkBX-Version: 1.1\nT\nS\n", false, 1, 1, nullptr, nullptr},
      {id + "\nkBX-Version: 2.0\nT\nS\n", false, 2, 0, nullptr, nullptr},
      {id + "\nkBX-Version: x\nT\nS\n", true, 0, 0, "T", "S"},
      {id + "\nkBX-Version: 2\nT\nS\n", true, 0, 0, "T", "S"},  // not two numbers: stays 0.0
      {id + "\nkBX-Version:0.12\nT\nS\n", true, 0, 12, "T", "S"},
      {id + "\nkBX-Version: 65536.0\nT\nS\n", false, 32767, 0, nullptr, nullptr},
      {id + "\nKBX-Version: 1.0\nT\nS\n", false, 0, 0, nullptr, nullptr},
      {id + "\nkBX-Version: 1.0\nT\n", true, 1, 0, "T", nullptr},  // ends after the title
      {id + "\nkBX-Version: 1.0\nT\nSub", true, 1, 0, "T", nullptr},  // subtitle without line end
      {id + "\nkBX-Version: 1.0\nT", false, 1, 0, nullptr, nullptr},  // title without line end
      {id + "\nkBX-Version: 1.0\n", false, 1, 0, nullptr, nullptr},
      {id + "\nkBX-Version: 1.0\n\x1AT\nS\n", false, 1, 0, nullptr, nullptr},
      {id, false, 0, 0, nullptr, nullptr},
      {"", false, 0, 0, nullptr, nullptr},
      // a header line keeps its first 65536 characters: a longer title is cut
      {id + "\nkBX-Version: 1.0\n" + std::string(70000, 'T') + "\nS\n", true, 1, 0, longTitle.c_str(), "S"},
      {id + std::string(70000, '.') + "\nkBX-Version: 1.0\nT\nS\n", false, 0, 0, nullptr, nullptr},
  };
  TempDir dir;
  for (const Case& c : cases) {
    std::string path = dir.write("h.kbx", c.text);
    KbxHeader h = {};
    FILE* f = kbxOpen(path.c_str(), &h);
    EXPECT_EQ(f != nullptr, c.accepted) << c.text;
    if (!f) {
      EXPECT_EQ(h.title, nullptr) << c.text;
      EXPECT_EQ(h.subtitle, nullptr) << c.text;
    }
    if (f) {
      EXPECT_EQ(h.versionMajor, c.major) << c.text;
      EXPECT_EQ(h.versionMinor, c.minor) << c.text;
      EXPECT_STREQ(h.title, c.title) << c.text;
      EXPECT_STREQ(h.subtitle, c.subtitle) << c.text;
      EXPECT_EQ(readAll(f).records.size(), 0u);
      fileCloseIfRegular(f);
    }
    kbxHeaderClear(&h);
    // the header reader alone reports the same answer
    FILE* raw = std::fopen(path.c_str(), "rb");
    ASSERT_NE(raw, nullptr);
    KbxHeader h2 = {};
    EXPECT_EQ(kbxReadHeader(raw, &h2), c.accepted ? 1 : 0) << c.text;
    if (!c.accepted) {
      // a rejected header keeps its version as scanned, and no texts
      EXPECT_EQ(h2.versionMajor, c.major) << c.text;
      EXPECT_EQ(h2.versionMinor, c.minor) << c.text;
      EXPECT_EQ(h2.title, nullptr) << c.text;
      EXPECT_EQ(h2.subtitle, nullptr) << c.text;
    }
    kbxHeaderClear(&h2);
    std::fclose(raw);
  }
}

// A header line of any length is read without keeping more than its limit: an
// identification line or a title that runs on (here in zero bytes, to the end
// of a large file) rejects the header without the memory of its length.
TEST(KbxHeader, HugeLinesNeedNoMemoryOfTheirLength) {
  TempDir dir;
  const std::string prefixes[] = {"", "Korbith Data Exchange File (c) Quillfern, 1993\nkBX-Version: 1.0\n"};
  for (const std::string& prefix : prefixes) {
    SCOPED_TRACE(prefix.empty() ? "identification line" : "title");
    const std::string path = dir.path() + "/huge.kbx";
    testsupport::writeHugeLine(path, prefix, size_t(20) << 20);
    testsupport::expectUnderMemoryLimit(size_t(8) << 20, [&] {
      KbxHeader h = {};
      return kbxOpen(path.c_str(), &h) == nullptr && !h.title && !h.subtitle;
    });
  }
}

TEST(KbxHeader, CaretZInTheSubtitleEndsTheFile) {
  TempDir dir;
  std::string path = dir.write("z.kbx", kHeader.substr(0, kHeader.size() - 9) + "Sub\x1AvA(1)");
  KbxHeader h = {};
  FILE* f = kbxOpen(path.c_str(), &h);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(h.subtitle, nullptr);
  ReadResult r = readAll(f);
  EXPECT_TRUE(r.records.empty());
  EXPECT_EQ(r.last, 0);
  fileCloseIfRegular(f);
  kbxHeaderClear(&h);
}

TEST(KbxOpen, PathsAndTheHeaderRecord) {
  TempDir dir;
  std::string path = dir.write("a.kbx", kHeader + "vA(1)");
  KbxHeader h = {};
  EXPECT_EQ(kbxOpen(path.c_str(), nullptr), nullptr);
  EXPECT_EQ(kbxOpen(dir.file("missing.kbx").c_str(), &h), nullptr);
  EXPECT_EQ(kbxOpen("|stdin", &h), nullptr);
  EXPECT_EQ(kbxOpen("| stdin2", &h), nullptr);
  EXPECT_EQ(kbxOpen(nullptr, &h), nullptr);
  // Only regular files: a directory or a FIFO reads as missing (and a FIFO
  // without a writer never blocks the open).
  EXPECT_EQ(kbxOpen(dir.path().c_str(), &h), nullptr);
  std::string fifo = dir.file("pipe.kbx");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(kbxOpen(fifo.c_str(), &h), nullptr);

  // "~" stands for $HOME
  const char* oldHome = std::getenv("HOME");
  std::string saved = oldHome ? oldHome : "";
  setenv("HOME", dir.path().c_str(), 1);
  FILE* f = kbxOpen("~/a.kbx", &h);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(readAll(f).records, (Records{"v A=1"}));
  fileCloseIfRegular(f);
  std::string longName = "~/" + std::string(kKbxMaxPath, 'n');
  EXPECT_EQ(kbxOpen(longName.c_str(), &h), nullptr);
  if (oldHome)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");

  // an earlier header's texts are replaced, not leaked
  f = kbxOpen(path.c_str(), &h);
  ASSERT_NE(f, nullptr);
  fileCloseIfRegular(f);
  kbxHeaderClear(&h);
}

TEST(KbxOpen, StandardInputIsReadAndNeverClosed) {
  TempDir dir;
  std::string path = dir.write("in.kbx", kHeader + "vA(1)\n");
  ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
  KbxHeader h = {};
  FILE* f = kbxOpen("| stdin", &h);
  ASSERT_EQ(f, stdin);
  EXPECT_EQ(readAll(f).records, (Records{"v A=1"}));
  fileCloseIfRegular(f);
  EXPECT_GE(fileno(stdin), 0);
  EXPECT_EQ(std::fseek(stdin, 0, SEEK_SET), 0);  // still open
  EXPECT_EQ(std::fgetc(stdin), 'K');
  kbxHeaderClear(&h);
  // a rejected header does not close standard input either
  std::string bad = dir.write("bad.kbx", "no header\n");
  ASSERT_NE(std::freopen(bad.c_str(), "rb", stdin), nullptr);
  EXPECT_EQ(kbxOpen("| stdin", &h), nullptr);
  EXPECT_EQ(std::fseek(stdin, 0, SEEK_SET), 0);
  EXPECT_EQ(std::fgetc(stdin), 'n');
}

TEST(KbxHasExtension, Names) {
  EXPECT_EQ(kbxHasExtension("a.kbx"), 1);
  EXPECT_EQ(kbxHasExtension("A.KbX"), 1);
  EXPECT_EQ(kbxHasExtension("x.y.kbx"), 1);
  EXPECT_EQ(kbxHasExtension("a.kbxx"), 0);
  EXPECT_EQ(kbxHasExtension("a.kb"), 0);
  EXPECT_EQ(kbxHasExtension("kbx"), 0);
  EXPECT_EQ(kbxHasExtension("a"), 0);
  EXPECT_EQ(kbxHasExtension("a.kbx.bak"), 0);
  EXPECT_EQ(kbxHasExtension(nullptr), 0);
}

TEST(KbxOpen, FifosDevicesAndDirectoriesAreMissingFiles) {
  TempDir dir;
  testsupport::Watchdog watchdog;
  const char* oldHome = std::getenv("HOME");
  const std::string saved = oldHome ? oldHome : "";
  setenv("HOME", dir.path().c_str(), 1);
  std::vector<std::string> names = testsupport::specialFiles(dir);
  names.push_back("~/special-fifo");  // the FIFO again, through $HOME
  for (const std::string& name : names) {
    KbxHeader h = {};
    EXPECT_EQ(kbxOpen(name.c_str(), &h), nullptr) << name;
    EXPECT_EQ(h.title, nullptr);
  }
  if (oldHome)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
}

TEST(KbxReadRecord, SideFileThatIsAFifoIsSkipped) {
  TempDir dir;
  testsupport::makeFifo(dir, "QRV.TXT");
  testsupport::Watchdog watchdog;
  CwdGuard cwd(dir.path());
  const std::string path = dir.write("t.kbx", kHeader + "mname (body)\nmthree;c\n[7](x)\n");
  KbxHeader h = {};
  FILE* f = kbxOpen(path.c_str(), &h);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(readAll(f).records, (std::vector<std::string>{"m name(body)", "m three[7](x)"}));
  fileCloseIfRegular(f);
  kbxHeaderClear(&h);
}

}  // namespace
