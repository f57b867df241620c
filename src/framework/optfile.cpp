#include "framework/optfile.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/mem.h"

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
    if (c == EOF || c == 26) c = kEnd;
    parser.cur = c;
  }
  parser.lastWasLineEnd = isLineEnd(c);
  return c;
}

void keepCurrent() { parser.haveCur = true; }

void append(std::string& text, int c) {
  if (text.size() >= kPairTextMax) {
    parser.tooLong = true;
    return;
  }
  text.push_back(static_cast<char>(c));
}

int lineEndState() { return parser.mark ? 10 : 11; }

int stateStart() {
  for (;;) {
    int c = nextChar();
    if (isBlank(c) || isLineEnd(c)) continue;
    if (c == '"') return 2;
    if (c == ';') return 9;
    if (isEnd(c)) return 12;
    append(parser.name, c);
    return 1;
  }
}

int stateBareName() {
  for (;;) {
    int c = nextChar();
    if (isBlank(c)) return 3;
    if (c == ':') return 4;
    if (isLineEnd(c) || isEnd(c)) return 12;
    append(parser.name, c);
  }
}

int stateQuotedName() {
  for (;;) {
    int c = nextChar();
    if (c == '"') return 3;
    if (isLineEnd(c) || isEnd(c)) return 12;
    append(parser.name, c);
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
    append(parser.value, c);
    return 6;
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
    append(parser.value, c);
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
      append(parser.value, e);
      continue;
    }
    if (c == '"') {
      int after = nextChar();
      if (isLineEnd(after) || isEnd(after)) return lineEndState();
      return 8;  // the character behind the quote is dropped
    }
    if (isLineEnd(c) || isEnd(c)) return 11;
    append(parser.value, c);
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
    append(parser.value, c);
    return 6;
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
    return std::fopen(joined.c_str(), "rb");
  }
  return std::fopen(name, "rb");
}

int optFileReadPair(FILE* stream, KvPair* pair) {
  memFree(pair->name);
  memFree(pair->value);
  pair->name = nullptr;
  pair->value = nullptr;
  optFileParse(stream);
  if (parser.tooLong || parser.name.empty() || parser.value.empty()) return 0;
  pair->name = memStrDup(parser.name.c_str());
  pair->value = memStrDup(parser.value.c_str());
  if (!pair->name || !pair->value) {
    memFree(pair->name);
    memFree(pair->value);
    pair->name = pair->value = nullptr;
    return 0;
  }
  return 1;
}

KvList* kvReadOptionFile(KvList* list, const char* fileName, uint16_t tag) {
  FILE* stream = optFileOpen(fileName);
  if (!stream) return list;
  KvPair pair{nullptr, nullptr};
  while (optFileReadPair(stream, &pair)) list = kvPut(list, &pair, tag);
  memFree(pair.name);
  memFree(pair.value);
  fileCloseIfRegular(stream);
  return list;
}

void fileCloseIfRegular(FILE* stream) {
  if (!stream || stream == stdin || stream == stdout || stream == stderr) return;
  // A stream we opened on something other than a regular file (a directory, a
  // pipe) is closed as well: only the standard streams are never closed.
  std::fclose(stream);
}
