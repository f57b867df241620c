/*
 * Builds temporary file names from the process id and manages one private directory per run, whose
 * path in tempState is set by the first successful tempFileRunDir call and cleared by removal.
 */
#include "framework/temp_file.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "framework/textio.h"

namespace {

struct TempFileState {
  std::string runDir;  // empty: none made in this run
};

TempFileState tempState;

}  // namespace

std::string tempFileJoin(const char* directory, const char* name) {
  std::string text = directory ? directory : "";
  if (!text.empty() && text.back() != '/' && text.back() != '\\') text += '/';
  text += name ? name : "";
  return text;
}

void tempFileMakeName(char* name, size_t size, const char* directory, const char* extension) {
  if (!name || size == 0) return;
  // Directory "/tmp", process 42 and extension "spf" give "/tmp/42.spf".
  std::string file = textFormatString("%d", static_cast<int>(getpid()));
  file += '.';
  file += extension ? extension : "";
  textCopyBounded(name, size, tempFileJoin(directory, file.c_str()).c_str());
}

const char* tempFileRunDir(const char* base) {
  if (!tempState.runDir.empty()) return tempState.runDir.c_str();
  std::string pattern = tempFileJoin(base, "kbTelvo-XXXXXX");
  // mkdtemp overwrites the X characters in place, so pattern holds the real path afterwards. It is
  // stored only on success, so a later call can try again.
  if (!mkdtemp(&pattern[0])) return nullptr;
  tempState.runDir = pattern;
  return tempState.runDir.c_str();
}

const char* tempFileRunDirIfMade() { return tempState.runDir.empty() ? nullptr : tempState.runDir.c_str(); }

void tempFileRunDirRemove() {
  if (tempState.runDir.empty()) return;
  std::error_code ec;
  // The error_code overload reports failure without throwing; the path is forgotten either way.
  std::filesystem::remove_all(tempState.runDir, ec);
  tempState.runDir.clear();
}

void tempFileResetRun() { tempFileRunDirRemove(); }
