#include "framework/optfile.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/mem.h"
#include "platform/file.h"

namespace {

constexpr size_t kNameLimit = 512;     // a name after '~' expansion must fit
constexpr size_t kPairTextMax = 65535;  // name and value of one pair

// State of the pair parser for the pair being read.
struct OptParser {
  FILE* stream = nullptr;
  int cur = 0;          // the character the next state examines first
  bool haveCur = false;  // `cur` is not consumed yet
  bool lastWasLineEnd = false;
  bool mark = false;     // continuation mark '>'
  bool valueStarted = false;
  bool tooLong = false;
  bool malformed = false;  // a NUL byte in the name or the value
  std::string name;
  std::string value;
};
OptParser parser;

constexpr int kEnd = -1;

bool isLineEnd(int c) { return c == '\n' || c == '\r'; }
bool isEnd(int c) { return c == kEnd; }
bool isBlank(int c) { return c == ' ' || c == '\t'; }

int nextChar() {
  int c;
  if (parser.haveCur) {
    parser.haveCur = false;
    c = parser.cur;
  } else {
    c = std::fgetc(parser.stream);
    if (c == 26) {
      // ^Z ends the file wherever it stands: it stays unread, so every later
      // read (of this pair or of the next) sees the end again.
      std::ungetc(c, parser.stream);
      c = kEnd;
    } else if (c == EOF) {
      c = kEnd;
    }
    parser.cur = c;
  }
  parser.lastWasLineEnd = isLineEnd(c);
  return c;
}

void keepCurrent() { parser.haveCur = true; }

// Appends a character of the name or the value; false when the pair must end
// at once: at its length limit (nothing more is read) or at a NUL byte, which
// would silently shorten the text into another name or value.
bool append(std::string& text, int c) {
  if (c == '\0') {
    parser.malformed = true;
    return false;
  }
  if (text.size() >= kPairTextMax) {
    parser.tooLong = true;
    return false;
  }
  text.push_back(static_cast<char>(c));
  return true;
}

constexpr int kStop = -1;  // ends the pair

int lineEndState() { return parser.mark ? 10 : 11; }

int stateStart() {
  for (;;) {
    int c = nextChar();
    if (isBlank(c) || isLineEnd(c)) continue;
    if (c == '"') return 2;
    if (c == ';') return 9;
    if (isEnd(c)) return 12;
    return append(parser.name, c) ? 1 : kStop;
  }
}

int stateBareName() {
  for (;;) {
    int c = nextChar();
    if (isBlank(c)) return 3;
    if (c == ':') return 4;
    if (isLineEnd(c) || isEnd(c)) return 12;
    if (!append(parser.name, c)) return kStop;
  }
}

int stateQuotedName() {
  for (;;) {
    int c = nextChar();
    if (c == '"') return 3;
    if (isLineEnd(c) || isEnd(c)) return 12;
    if (!append(parser.name, c)) return kStop;
  }
}

int stateAfterName() {
  for (;;) {
    int c = nextChar();
    if (isBlank(c)) continue;
    return c == ':' ? 4 : 12;
  }
}

int stateAfterColon() { return nextChar() == '=' ? 5 : 12; }

int stateBeforeValue() {
  for (;;) {
    int c = nextChar();
    if (isBlank(c)) continue;
    if (isLineEnd(c) || isEnd(c)) return 12;
    parser.valueStarted = true;
    if (c == '"') return 7;
    return append(parser.value, c) ? 6 : kStop;
  }
}

int stateBareValue() {
  for (;;) {
    int c = nextChar();
    if (isBlank(c) || c == ';' || c == '>') {
      keepCurrent();
      return 8;
    }
    if (isLineEnd(c) || isEnd(c)) return 11;
    if (!append(parser.value, c)) return kStop;
  }
}

int stateQuotedValue() {
  for (;;) {
    int c = nextChar();
    if (c == '\\') {
      int e = nextChar();
      if (isLineEnd(e) || isEnd(e)) return lineEndState();
      switch (e) {
        case 'b': e = '\b'; break;
        case 'n': e = '\n'; break;
        case 'r': e = '\r'; break;
        case 't': e = '\t'; break;
        default: break;
      }
      if (!append(parser.value, e)) return kStop;
      continue;
    }
    if (c == '"') {
      int after = nextChar();
      if (isLineEnd(after) || isEnd(after)) return lineEndState();
      return 8;  // the character behind the quote is dropped
    }
    if (isLineEnd(c) || isEnd(c)) return 11;
    if (!append(parser.value, c)) return kStop;
  }
}

int stateAfterValue() {
  for (;;) {
    int c = nextChar();
    if (isBlank(c)) continue;
    if (c == '>') {
      parser.mark = true;
      continue;
    }
    if (isLineEnd(c)) return lineEndState();
    if (c == ';') return 9;
    keepCurrent();
    return 12;
  }
}

int stateComment() {
  for (;;) {
    int c = nextChar();
    if (isLineEnd(c)) return lineEndState();
    if (isEnd(c)) return 11;
  }
}

int stateContinuation() {
  parser.mark = false;
  for (;;) {
    int c = nextChar();
    if (isBlank(c) || isLineEnd(c)) continue;
    if (c == '"') return 7;
    if (isEnd(c)) return 11;
    return append(parser.value, c) ? 6 : kStop;
  }
}

int stateEndOfPair() {
  if (parser.lastWasLineEnd && !parser.valueStarted) return 0;  // a comment line before the pair
  return -1;
}

int stateError() {
  int c = nextChar();
  while (!isLineEnd(c) && !isEnd(c)) c = nextChar();
  return -1;
}

using OptState = int (*)();
const OptState kStates[] = {stateStart,      stateBareName,    stateQuotedName, stateAfterName, stateAfterColon,
                            stateBeforeValue, stateBareValue,  stateQuotedValue, stateAfterValue, stateComment,
                            stateContinuation, stateEndOfPair, stateError};

// Runs the state machine over one pair.
void optFileParse(FILE* stream) {
  parser.stream = stream;
  parser.haveCur = false;
  parser.lastWasLineEnd = false;
  parser.mark = false;
  parser.valueStarted = false;
  parser.tooLong = false;
  parser.malformed = false;
  parser.name.clear();
  parser.value.clear();
  int state = 0;
  while (state >= 0) state = kStates[state]();
}

}  // namespace

FILE* optFileOpen(const char* name) {
  if (!name) return nullptr;
  if (std::strcmp(name, "| stdin") == 0) return stdin;
  if (name[0] == '|') return nullptr;
  if (name[0] == '~') {
    const char* home = std::getenv("HOME");
    if (!home) return nullptr;
    std::string joined = std::string(home) + (name + 1);
    if (joined.size() >= kNameLimit) return nullptr;
    return platformFileOpen(joined.c_str(), "rb");
  }
  // A device or FIFO would never end (or never open): only regular files.
  return platformFileOpen(name, "rb");
}

namespace {

// optFileReadPair, telling a pair lost for want of memory (-1) from the end.
int readPair(FILE* stream, KvPair* pair) {
  memFree(pair->name);
  memFree(pair->value);
  pair->name = nullptr;
  pair->value = nullptr;
  optFileParse(stream);
  if (parser.tooLong || parser.malformed || parser.name.empty() || parser.value.empty()) return 0;
  pair->name = memStrDup(parser.name.c_str());
  pair->value = memStrDup(parser.value.c_str());
  if (!pair->name || !pair->value) {
    memFree(pair->name);
    memFree(pair->value);
    pair->name = pair->value = nullptr;
    return -1;
  }
  return 1;
}

}  // namespace

int optFileReadPair(FILE* stream, KvPair* pair) { return readPair(stream, pair) == 1 ? 1 : 0; }

KvList* kvReadOptionFile(KvList* list, const char* fileName, uint16_t tag) {
  FILE* stream = optFileOpen(fileName);
  if (!stream) return list;
  // The file's pairs are collected first, in file order, and put into the list
  // only when every one of them could be held: out of memory the list stays
  // as it was instead of holding part of the file.
  KvPair pair{nullptr, nullptr};
  KvList* staged = nullptr;
  KvList** tail = &staged;
  int rc;
  while ((rc = readPair(stream, &pair)) == 1) {
    KvList* node = static_cast<KvList*>(memAllocZero(sizeof(KvList)));
    if (!node) {
      rc = -1;
      break;
    }
    node->name = pair.name;
    node->value = pair.value;
    node->tag = tag;
    pair.name = pair.value = nullptr;
    *tail = node;
    tail = &node->next;
  }
  memFree(pair.name);
  memFree(pair.value);
  fileCloseIfRegular(stream);
  if (rc < 0) {
    kvFree(staged);
    return list;
  }
  return kvPutAll(list, staged);
}

void fileCloseIfRegular(FILE* stream) {
  if (!stream || stream == stdin || stream == stdout || stream == stderr) return;
  // A stream we opened on something other than a regular file (a directory, a
  // pipe) is closed as well: only the standard streams are never closed.
  std::fclose(stream);
}
