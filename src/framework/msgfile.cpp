#include "framework/msgfile.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "framework/textio.h"
#include "platform/file.h"

namespace {

struct MsgSlot {
  FILE* stream = nullptr;
  int status = 0;  // 1 inside the section, 2 finished or no section
};

struct MsgFileState {
  MsgSlot slots[kMsgFileSlots];
  int open = 0;
};
MsgFileState files;

// A line is read up to this many characters; the rest of a longer one is
// dropped unread into memory (delivered lines are cut to the caller's buffer).
constexpr size_t kLineLimit = 4096;

constexpr int kInSection = 1;
constexpr int kFinished = 2;

bool isBlank(char c) { return c == ' ' || c == '\t'; }
bool isKeywordLetter(char c) { return c != '\0' && std::strchr("adefglnrstu", c) != nullptr; }

// Splits a keyword line: the keyword (letters of the set, followed by a blank)
// and the word behind it. False when the line is not a keyword line.
bool splitKeywordLine(const std::string& line, std::string& keyword, std::string& word) {
  size_t i = 0;
  while (i < line.size() && isBlank(line[i])) ++i;
  size_t start = i;
  while (i < line.size() && isKeywordLetter(line[i])) ++i;
  if (i == start || i == line.size() || !isBlank(line[i])) return false;
  keyword.assign(line, start, i - start);
  while (i < line.size() && isBlank(line[i])) ++i;
  size_t w = i;
  while (i < line.size() && !isBlank(line[i]) && line[i] != ';') ++i;
  word.assign(line, w, i - w);
  return true;
}

// Seeks the section of `language` from the start of the file.
bool seekSection(FILE* stream, const char* language) {
  std::string selected;
  std::string line, keyword, word;
  while (textReadLine(stream, line, nullptr, kLineLimit)) {
    if (!splitKeywordLine(line, keyword, word)) continue;
    if (word.empty()) continue;
    if (keyword == "default") {
      if (selected.empty()) selected = word;
    } else if (keyword == "language") {
      if (language && word == language) selected = word;
    } else if (keyword == "start") {
      if (selected.empty() || word == selected) return true;
    } else if (keyword == "end") {
      continue;
    } else {
      return false;
    }
  }
  return false;
}

MsgSlot* slotOf(int handle) {
  const int index = handle - kMsgFileFirstHandle;
  if (index < 0 || index >= kMsgFileSlots) return nullptr;
  MsgSlot* slot = &files.slots[index];
  return slot->stream ? slot : nullptr;
}
}  // namespace

int msgFileOpen(const char* fileName, const char* language) {
  if (files.open == 0)
    for (MsgSlot& slot : files.slots) slot = MsgSlot{};
  int index = 0;
  while (index < kMsgFileSlots && files.slots[index].stream) ++index;
  if (index == kMsgFileSlots) return -1;
  FILE* stream = platformFileOpen(fileName, "rb");
  if (!stream) return -2;
  MsgSlot& slot = files.slots[index];
  slot.stream = stream;
  slot.status = seekSection(stream, language) ? kInSection : kFinished;
  ++files.open;
  return kMsgFileFirstHandle + index;
}

int msgFileReadLine(int handle, char* line, size_t size) {
  MsgSlot* slot = slotOf(handle);
  if (!slot || slot->status != kInSection) return 0;
  std::string text, keyword, word;
  bool ended = false;
  while (textReadLine(slot->stream, text, &ended, kLineLimit)) {
    size_t i = 0;
    while (i < text.size() && isBlank(text[i])) ++i;
    if (i < text.size() && text[i] == ':') {
      if (!ended) break;  // a last line without a line end is not delivered
      textCopyBounded(line, size, text.c_str() + i + 1);
      return 1;
    }
    if (splitKeywordLine(text, keyword, word) && keyword == "end" && !word.empty()) break;
  }
  slot->status = kFinished;
  return 0;
}

void msgFileClose(int handle) {
  MsgSlot* slot = slotOf(handle);
  if (!slot) return;
  std::fclose(slot->stream);
  *slot = MsgSlot{};
  --files.open;
}

int msgFilePrint(const char* fileName, const char* language) {
  const int handle = msgFileOpen(fileName, language);
  if (handle < 0) return 0;
  char line[260];
  int lines = 0;
  while (msgFileReadLine(handle, line, sizeof line)) {
    std::printf("%s\n", line);
    ++lines;
  }
  msgFileClose(handle);
  return lines > 0 ? 1 : 0;
}
