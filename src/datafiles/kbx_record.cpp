#include "datafiles/kbx_record.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/mem.h"
#include "framework/optfile.h"
#include "framework/textio.h"
#include "platform/file.h"

namespace {

constexpr int kEndOfText = 26;  // ^Z ends the file wherever it stands
constexpr size_t kTokenStep = 16;
constexpr size_t kBodyStep = 256;
constexpr size_t kBodyKeepLimit = 4096;  // a full body buffer larger than this is a long body
constexpr const char* kSideFile = "QRV.TXT";
// Characters kept of a header line: more than any identification or version
// line holds; a longer title is cut there. The rest of a longer line is read
// without being stored.
constexpr size_t kHeaderLineKeep = 65536;

// A heap text buffer that grows in fixed steps through the module's heap wrappers.
struct GrowText {
  char* data;
  size_t size;
  size_t length;
};

// The states of the record machine, one per syntactic position.
enum class St {
  Start,
  Comment,
  VarName,
  AfterVarName,
  VarValue,
  ObjClass,
  AfterObjClass,
  ObjId,
  AfterObjId,
  ObjBody,
  ParamName,
  AfterParamName,
  ParamValue,
  MethName,
  AfterMethName,
  MethId,
  AfterMethId,
  MethBody,
  LongBody,
  Deliver,
  End,
  Error,
};

// Working state of the record reader: the record being built and its buffers.
struct RecordReaderState {
  int16_t kind;
  char* name;
  char* text;
  KbxParam* params;
  KbxParam* lastParam;
  char* paramName;
  GrowText token;
  GrowText body;
  FILE* bodyStream;
  long bodyStart;
  long bodyEnd;
  St commentReturn;
  int error;
  bool halfBuilt;
};

RecordReaderState rd = {0, nullptr, nullptr, nullptr, nullptr, nullptr, {nullptr, 0, 0}, {nullptr, 0, 0},
                        nullptr, -1, -1, St::Start, 0, false};

// ---------------------------------------------------------------------------
// Character classes (characters of 127 and above belong to none).

bool isNameChar(int c) {
  return c == '#' || c == '$' || c == '%' || c == '&' || c == '-' || c == '@' || c == '_' ||
         (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isValueChar(int c) { return (c >= '!' && c <= '~' && c != '[' && c != ']' && c != '`') || c == 21; }

bool isBodyChar(int c) { return c == '\t' || c == ' ' || (c >= '!' && c <= '~' && c != '(' && c != ')' && c != '`'); }

bool isBlank(int c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool isLineEnd(int c) { return c == '\n' || c == '\r'; }

// Next character of the stream; the end of the file and ^Z both give EOF.
int nextChar(FILE* stream) {
  int c = std::fgetc(stream);
  return c == kEndOfText ? EOF : c;
}

// ---------------------------------------------------------------------------
// Buffers.

bool growTextPush(GrowText& t, char c, size_t step) {
  if (t.size - t.length < 2) {
    char* grown = static_cast<char*>(memRealloc(t.data, t.size + step));
    if (!grown) return false;
    t.data = grown;
    t.size += step;
  }
  t.data[t.length++] = c;
  t.data[t.length] = '\0';
  return true;
}

void growTextReset(GrowText& t) {
  t.length = 0;
  if (t.data) t.data[0] = '\0';
}

void growTextFree(GrowText& t) {
  memFree(t.data);
  t = GrowText{nullptr, 0, 0};
}

// Copy of the token text cut at its first zero byte; "" for an empty token.
char* tokenCopy(const GrowText& t) { return memStrDup(t.data ? t.data : ""); }

void paramListFree(KbxParam* p) {
  while (p) {
    KbxParam* next = p->next;
    memFree(p->name);
    memFree(p->value);
    memFree(p);
    p = next;
  }
}

// Frees whatever the pending record holds and resets it.
void pendingReset() {
  memFree(rd.name);
  memFree(rd.text);
  memFree(rd.paramName);
  paramListFree(rd.params);
  rd.kind = 0;
  rd.name = rd.text = rd.paramName = nullptr;
  rd.params = rd.lastParam = nullptr;
  rd.bodyStream = nullptr;
  rd.bodyStart = rd.bodyEnd = -1;
  growTextReset(rd.token);
  growTextReset(rd.body);
  rd.halfBuilt = false;
}

bool appendParam(char* name, char* value) {
  KbxParam* p = static_cast<KbxParam*>(memAllocZero(sizeof(KbxParam)));
  if (!p) {
    memFree(name);
    memFree(value);
    return false;
  }
  p->name = name;
  p->value = value;
  if (rd.lastParam)
    rd.lastParam->next = p;
  else
    rd.params = p;
  rd.lastParam = p;
  return true;
}

// Removes trailing spaces and tabs (and, when `leading`, leading spaces) of a
// zero-terminated text in place.
void trimText(char* s, bool leading) {
  size_t n = std::strlen(s);
  while (n > 0 && (s[n - 1] == ' ' || s[n - 1] == '\t')) s[--n] = '\0';
  if (leading) {
    size_t k = 0;
    while (s[k] == ' ') ++k;
    if (k) std::memmove(s, s + k, n - k + 1);
  }
}

// Appends the method's name to the side file in the current directory.
void sideFileNote(const char* method) {
  FILE* f = platformFileOpen(kSideFile, "at");  // a regular file only, never a FIFO
  if (!f) return;
  textPrintFile(f, " methode = '%s'\n", method);
  std::fclose(f);
}

// ---------------------------------------------------------------------------
// The states. Each reads its characters and returns the next state; an error
// sets rd.error and returns St::Error.

St fail(int code) {
  rd.error = code;
  return St::Error;
}

St comment(FILE* s) {
  for (;;) {
    int c = nextChar(s);
    if (c == EOF) return rd.commentReturn == St::Start ? St::End : fail(kKbxErrEof);
    if (isLineEnd(c)) return rd.commentReturn;
  }
}

St toComment(St back) {
  rd.commentReturn = back;
  return St::Comment;
}

// Name collection shared by the variable, object and method states. Returns
// the character that ended the name (EOF included) and leaves the name in the
// token buffer; leading blanks are skipped.
int collectName(FILE* s, bool* ok) {
  growTextReset(rd.token);
  *ok = true;
  int c = nextChar(s);
  while (c != EOF && isBlank(c)) c = nextChar(s);
  while (c != EOF && isNameChar(c)) {
    if (!growTextPush(rd.token, static_cast<char>(c), kTokenStep)) {
      *ok = false;
      return c;
    }
    c = nextChar(s);
  }
  return c;
}

bool takeName() {
  rd.name = tokenCopy(rd.token);
  return rd.name != nullptr;
}

St start(FILE* s) {
  for (;;) {
    int c = nextChar(s);
    if (c == EOF) return St::End;
    if (isBlank(c)) continue;
    rd.halfBuilt = true;
    switch (c) {
      case ';': return toComment(St::Start);
      case 'v': rd.kind = 'v'; return St::VarName;
      case 'o': rd.kind = 'o'; return St::ObjClass;
      case 'm': rd.kind = 'm'; return St::MethName;
      case '{':
      case '}': rd.kind = static_cast<int16_t>(c); return St::Deliver;
      default: return fail(kKbxErrChar);
    }
  }
}

St varName(FILE* s) {
  bool ok;
  int c = collectName(s, &ok);
  if (!ok) return fail(kKbxErrMemory);
  bool named = rd.token.length > 0;
  if (c == EOF) return fail(kKbxErrEof);
  if (!named) return fail(c == ';' ? kKbxErrNoName : kKbxErrChar);
  if (c != '(' && !isBlank(c) && c != ';') return fail(kKbxErrChar);
  if (!takeName()) return fail(kKbxErrMemory);
  if (c == '(') return St::VarValue;
  if (c == ';') return toComment(St::AfterVarName);
  return St::AfterVarName;
}

// Blanks skipped; `c1` (or `c2`, when not 0) leads to its state, ";" opens a
// comment that returns here, anything else is an error.
St afterBlanks(FILE* s, St self, int c1, St next1, int c2 = 0, St next2 = St::Error) {
  for (;;) {
    int c = nextChar(s);
    if (c == EOF) return fail(kKbxErrEof);
    if (isBlank(c)) continue;
    if (c == c1) return next1;
    if (c2 && c == c2) return next2;
    if (c == ';') return toComment(self);
    return fail(kKbxErrChar);
  }
}

St varValue(FILE* s) {
  growTextReset(rd.token);
  bool any = false;  // the value has its first character
  int c = nextChar(s);
  for (;;) {
    if (c == EOF) {
      if (!any) return fail(kKbxErrEof);
      break;
    }
    if (!any && (c == '\t' || c == ' ' || isLineEnd(c) || c == ')')) {
      c = nextChar(s);
      continue;
    }
    if (any && (c == ')' || isLineEnd(c))) break;
    if (c == '\\') {
      int d = nextChar(s);
      if (d >= '0' && d <= '9') {
        int code = 0;
        int digits = 0;
        while (d >= '0' && d <= '9' && digits < 3) {
          code = code * 10 + (d - '0');
          ++digits;
          if (digits < 3) d = nextChar(s);
        }
        if (digits == 3) d = nextChar(s);
        if (!growTextPush(rd.token, static_cast<char>(code & 0xFF), kTokenStep)) return fail(kKbxErrMemory);
        any = true;
        c = d;  // the character that ended the escape is read normally
        continue;
      }
      if (d == EOF) {
        if (!any) return fail(kKbxErrEof);
        break;
      }
      if (!growTextPush(rd.token, static_cast<char>(d), kTokenStep)) return fail(kKbxErrMemory);
      any = true;
      c = nextChar(s);
      if (d == '\r' && c == '\n') {
        // an escaped CR-LF line end is kept whole and continues the value
        if (!growTextPush(rd.token, '\n', kTokenStep)) return fail(kKbxErrMemory);
        c = nextChar(s);
      }
      continue;
    }
    if (any && (c == '\t' || c == ' ')) {
      if (!growTextPush(rd.token, static_cast<char>(c), kTokenStep)) return fail(kKbxErrMemory);
      c = nextChar(s);
      continue;
    }
    if (!isValueChar(c)) return fail(kKbxErrChar);
    if (!growTextPush(rd.token, static_cast<char>(c), kTokenStep)) return fail(kKbxErrMemory);
    any = true;
    c = nextChar(s);
  }
  char* value = tokenCopy(rd.token);
  if (!value) return fail(kKbxErrMemory);
  trimText(value, true);
  rd.text = value;
  return St::Deliver;
}

// Class or method name after "o" / "m".
St className(FILE* s, St onParen, St onBracket, St after, bool noteSideFile) {
  bool ok;
  int c = collectName(s, &ok);
  if (!ok) return fail(kKbxErrMemory);
  bool named = rd.token.length > 0;
  if (c == EOF) return fail(kKbxErrEof);
  if (!named) return fail(c == ';' ? kKbxErrNoName : kKbxErrChar);
  if (c != '(' && c != '[' && !isBlank(c) && c != ';') return fail(kKbxErrChar);
  if (!takeName()) return fail(kKbxErrMemory);
  if (c == '(') return onParen;
  if (c == '[') return onBracket;
  if (noteSideFile) sideFileNote(rd.name);
  return c == ';' ? toComment(after) : after;
}

St recordId(FILE* s, St next) {
  growTextReset(rd.token);
  for (;;) {
    int c = nextChar(s);
    if (c == EOF) return fail(kKbxErrEof);
    if (c == '\t' || c == ' ') continue;
    if (c == ']' || isLineEnd(c)) break;
    if (!isNameChar(c)) return fail(kKbxErrChar);
    if (!growTextPush(rd.token, static_cast<char>(c), kTokenStep)) return fail(kKbxErrMemory);
  }
  if (rd.token.length > 0) {
    rd.text = tokenCopy(rd.token);
    if (!rd.text) return fail(kKbxErrMemory);
  }
  return next;
}

// Inside the parentheses of an object: parameters until ")".
St objBody(FILE* s) {
  for (;;) {
    int c = nextChar(s);
    if (c == EOF) return fail(kKbxErrEof);
    if (isBlank(c)) continue;
    if (c == ')') return St::Deliver;
    if (c == ';') return toComment(St::ObjBody);
    if (c == '(' || c == '[' || c == ']') return fail(kKbxErrChar);
    // any other character begins a parameter name
    growTextReset(rd.token);
    if (!isNameChar(c)) return fail(kKbxErrChar);
    if (!growTextPush(rd.token, static_cast<char>(c), kTokenStep)) return fail(kKbxErrMemory);
    return St::ParamName;
  }
}

St paramName(FILE* s) {
  for (;;) {
    int c = nextChar(s);
    if (c == EOF) return fail(kKbxErrEof);
    if (isNameChar(c)) {
      if (!growTextPush(rd.token, static_cast<char>(c), kTokenStep)) return fail(kKbxErrMemory);
      continue;
    }
    if (c == ';') return fail(kKbxErrNoName);
    if (!isBlank(c) && c != '[') return fail(kKbxErrChar);
    rd.paramName = tokenCopy(rd.token);
    if (!rd.paramName) return fail(kKbxErrMemory);
    return c == '[' ? St::ParamValue : St::AfterParamName;
  }
}

St paramValue(FILE* s) {
  const bool keepBlanks = std::strcmp(rd.paramName, "t") == 0;
  growTextReset(rd.token);
  bool any = keepBlanks;  // "t" takes its blanks from the first character on
  for (;;) {
    int c = nextChar(s);
    if (c == EOF) return fail(kKbxErrEof);
    if (c == ']') break;
    if (isLineEnd(c)) {
      if (any) break;
      continue;
    }
    if (c == '\t' || c == ' ') {
      if (!any) continue;
    } else if (!isValueChar(c)) {
      return fail(kKbxErrChar);
    }
    if (!growTextPush(rd.token, static_cast<char>(c), kTokenStep)) return fail(kKbxErrMemory);
    any = true;
  }
  char* value = nullptr;
  if (rd.token.length > 0 || keepBlanks) {
    value = tokenCopy(rd.token);
    if (!value) return fail(kKbxErrMemory);
    if (!keepBlanks) trimText(value, false);
  }
  char* name = rd.paramName;
  rd.paramName = nullptr;
  if (!appendParam(name, value)) return fail(kKbxErrMemory);
  return St::ObjBody;
}

St methBody(FILE* s) {
  long start = std::ftell(s);
  growTextReset(rd.body);
  for (;;) {
    int c = nextChar(s);
    // A body is complete only at its ")": a file cut inside it is broken, not
    // a shorter body (a face would lose corners).
    if (c == EOF) return fail(kKbxErrEof);
    if (c == '\r') continue;
    if (c == ')') {
      if (rd.body.length == 0) continue;
      break;
    }
    if (c != '\n' && !isBodyChar(c)) return fail(kKbxErrChar);
    if (rd.body.size - rd.body.length < 2 && rd.body.size > kBodyKeepLimit) {
      // too long to hold: the caller reads it from the stream
      growTextReset(rd.body);
      rd.bodyStream = s;
      rd.bodyStart = start;
      return St::LongBody;
    }
    if (!growTextPush(rd.body, static_cast<char>(c), kBodyStep)) return fail(kKbxErrMemory);
  }
  char* body = memStrDup(rd.body.data);
  if (!body) return fail(kKbxErrMemory);
  if (!appendParam(nullptr, body)) return fail(kKbxErrMemory);
  return St::Deliver;
}

St longBody(FILE* s) {
  for (;;) {
    int c = nextChar(s);
    if (c == EOF) return fail(kKbxErrEof);
    if (c == ')') {
      rd.bodyEnd = std::ftell(s);
      return St::Deliver;
    }
    if (!isBlank(c) && !isBodyChar(c)) return fail(kKbxErrChar);
  }
}

void deliver(KbxRecord* record) {
  record->kind = rd.kind;
  record->name = rd.name;
  record->text = rd.text;
  record->params = rd.params;
  record->bodyStream = rd.bodyStream;
  record->bodyStart = rd.bodyStart;
  record->bodyEnd = rd.bodyEnd;
  rd.name = rd.text = nullptr;
  rd.params = rd.lastParam = nullptr;
  pendingReset();
}

// ---------------------------------------------------------------------------
// Header.

// Reads the next non-empty line with its leading blanks skipped. Returns false
// at the end of the file; `ended` tells whether the line had a line end.
bool headerLine(FILE* stream, std::string& line, bool* ended) {
  for (;;) {
    if (!textReadLine(stream, line, ended, kHeaderLineKeep)) return false;
    size_t k = line.find_first_not_of(" \t");
    if (k == std::string::npos) {
      if (!*ended) return false;
      continue;
    }
    line.erase(0, k);
    size_t n = line.find_last_not_of(" \t");
    line.erase(n + 1);
    return true;
  }
}

// A "%d" field: optional blanks, an optional sign, digits. False when none.
bool scanInt(const char*& p, long* out) {
  char* end = nullptr;
  errno = 0;
  long v = textToLong(p, &end);
  if (end == p) return false;
  if (errno == ERANGE) v = v < 0 ? LONG_MIN : LONG_MAX;
  *out = v;
  p = end;
  return true;
}

int16_t clamp16(long v) { return static_cast<int16_t>(v < INT16_MIN ? INT16_MIN : v > INT16_MAX ? INT16_MAX : v); }

int headerLines(FILE* stream, KbxHeader* header) {
  std::string line;
  bool ended = false;

  // identification line: whole line, exact
  if (!headerLine(stream, line, &ended) || !ended || line != kKbxIdentLine) return 0;

  // version line
  if (!headerLine(stream, line, &ended) || !ended) return 0;
  if (line.compare(0, std::strlen(kKbxVersionPrefix), kKbxVersionPrefix) != 0) return 0;
  const char* p = line.c_str() + std::strlen(kKbxVersionPrefix);
  long major = 0, minor = 0;
  if (scanInt(p, &major) && *p == '.' && (++p, scanInt(p, &minor))) {
    // clamped into the 16-bit fields: a clamped value is never an accepted one
    header->versionMajor = clamp16(major);
    header->versionMinor = clamp16(minor);
  }
  const bool versionOk = header->versionMajor == 0 || (header->versionMajor == 1 && header->versionMinor == 0);

  // title: required, with its line end
  if (!headerLine(stream, line, &ended) || !ended) return 0;
  memFree(header->title);
  header->title = memStrDup(line.c_str());
  if (!header->title) return 0;

  // subtitle: optional
  if (headerLine(stream, line, &ended) && ended) {
    memFree(header->subtitle);
    header->subtitle = memStrDup(line.c_str());
  } else if (!std::feof(stream)) {
    // the line ended at a ^Z: leave it for the record reader, which ends there too
    std::ungetc(kEndOfText, stream);
  }
  return versionOk ? 1 : 0;
}

}  // namespace

// ---------------------------------------------------------------------------

int kbxReadHeader(FILE* stream, KbxHeader* header) {
  if (!stream || !header) return 0;
  if (headerLines(stream, header)) return 1;
  // A rejected header keeps no texts (its caller only learns "rejected").
  memFree(header->title);
  memFree(header->subtitle);
  header->title = header->subtitle = nullptr;
  return 0;
}

void kbxHeaderClear(KbxHeader* header) {
  if (!header) return;
  memFree(header->title);
  memFree(header->subtitle);
  header->title = header->subtitle = nullptr;
  header->versionMajor = header->versionMinor = 0;
}

FILE* kbxOpen(const char* path, KbxHeader* header) {
  if (!path || !header) return nullptr;
  FILE* stream = nullptr;
  if (path[0] == '|') {
    if (std::strcmp(path, "| stdin") != 0) return nullptr;
    stream = stdin;
  } else if (path[0] == '~') {
    const char* home = std::getenv("HOME");
    std::string full = std::string(home ? home : "") + (path + 1);
    if (full.size() > static_cast<size_t>(kKbxMaxPath)) return nullptr;
    stream = platformFileOpen(full.c_str(), "rb");
  } else {
    stream = platformFileOpen(path, "rb");
  }
  if (!stream) return nullptr;
  kbxHeaderClear(header);
  if (!kbxReadHeader(stream, header)) {
    fileCloseIfRegular(stream);
    return nullptr;
  }
  return stream;
}

void kbxRecordClear(KbxRecord* record) {
  if (!record) return;
  memFree(record->name);
  memFree(record->text);
  paramListFree(record->params);
  record->kind = 0;
  record->name = record->text = nullptr;
  record->params = nullptr;
  record->bodyStream = nullptr;
  record->bodyStart = record->bodyEnd = -1;
}

int kbxLastReadError() { return rd.error; }

int kbxReadRecord(FILE* stream, KbxRecord* record) {
  if (!stream || !record) return 0;
  kbxRecordClear(record);
  if (rd.halfBuilt || rd.kind || rd.name || rd.params) pendingReset();
  rd.error = 0;
  St st = St::Start;
  for (;;) {
    switch (st) {
      case St::Start: st = start(stream); break;
      case St::Comment: st = comment(stream); break;
      case St::VarName: st = varName(stream); break;
      case St::AfterVarName: st = afterBlanks(stream, St::AfterVarName, '(', St::VarValue); break;
      case St::VarValue: st = varValue(stream); break;
      case St::ObjClass: st = className(stream, St::ObjBody, St::ObjId, St::AfterObjClass, false); break;
      case St::AfterObjClass: st = afterBlanks(stream, St::AfterObjClass, '(', St::ObjBody, '[', St::ObjId); break;
      case St::ObjId: st = recordId(stream, St::AfterObjId); break;
      case St::AfterObjId: st = afterBlanks(stream, St::AfterObjId, '(', St::ObjBody); break;
      case St::ObjBody: st = objBody(stream); break;
      case St::ParamName: st = paramName(stream); break;
      case St::AfterParamName: st = afterBlanks(stream, St::AfterParamName, '[', St::ParamValue); break;
      case St::ParamValue: st = paramValue(stream); break;
      case St::MethName: st = className(stream, St::MethBody, St::MethId, St::AfterMethName, true); break;
      case St::AfterMethName: st = afterBlanks(stream, St::AfterMethName, '(', St::MethBody, '[', St::MethId); break;
      case St::MethId: st = recordId(stream, St::AfterMethId); break;
      case St::AfterMethId: st = afterBlanks(stream, St::AfterMethId, '(', St::MethBody); break;
      case St::MethBody: st = methBody(stream); break;
      case St::LongBody: st = longBody(stream); break;
      case St::Deliver:
        deliver(record);
        return 1;
      case St::End:
        pendingReset();
        growTextFree(rd.token);
        growTextFree(rd.body);
        return 0;
      case St::Error:
        pendingReset();
        return -rd.error;
    }
  }
}

int kbxHasExtension(const char* name) {
  if (!name) return 0;
  const char* dot = std::strrchr(name, '.');
  if (!dot) return 0;
  return (dot[1] == 'k' || dot[1] == 'K') && (dot[2] == 'b' || dot[2] == 'B') && (dot[3] == 'x' || dot[3] == 'X') &&
                 dot[4] == '\0'
             ? 1
             : 0;
}
