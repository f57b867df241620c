/*
 * Holds one process-wide record of the last code, line and source file, and appends it to a text
 * file when a negative code comes in and the switch file allows it. The public functions take the
 * mutex and then call the helpers ending in Locked, which rely on the caller holding it. The
 * switch answer is cached apart from the record, so a reset does not touch it.
 */
#include "geometry/qeptrace.h"

#include "framework/textio.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

struct TraceState {
  std::mutex lock;  // set-up code may trace from more than one place
  int code = 0;
  int line = 0;
  char file[256] = "EMPTY";
  int debugAnswer = 0;
  bool firstCheck = true;
};

TraceState trace;

// Directory of the trace file; nothing changes it.
const char* const kTraceDir = "./";

int debugEnabledLocked() {
  if (!trace.firstCheck) return trace.debugAnswer;
  // Cleared before the file is tried, so an unset variable or a file that cannot be opened also
  // settles the answer at 0.
  trace.firstCheck = false;
  const char* switchPath = std::getenv("KB_QEPDEBUG");
  if (!switchPath || !*switchPath) return trace.debugAnswer;
  FILE* f = std::fopen(switchPath, "r");
  if (!f) return trace.debugAnswer;
  char piece[50];
  while (std::fgets(piece, sizeof piece, f)) {
    if (std::strstr(piece, "DEBUG") && std::strchr(piece, '1')) {
      trace.debugAnswer = 1;
      break;
    }
  }
  std::fclose(f);
  return trace.debugAnswer;
}

void writeLocked(FILE* file) {
  std::fprintf(file, "code = %d, line = %d, file = %s\n", trace.code, trace.line, trace.file);
  std::fflush(file);
}

}  // namespace

int qepTraceReset() {
  std::lock_guard<std::mutex> guard(trace.lock);
  trace.code = 0;
  trace.line = 0;
  textCopyBounded(trace.file, sizeof trace.file, "EMPTY");
  return 0;
}

int qepTraceSet(int code, const char* sourceFile, int line) {
  std::lock_guard<std::mutex> guard(trace.lock);
  trace.line = line;
  // The record is stored for any code, and before the file step, because writeLocked prints from
  // it.
  trace.code = code;
  textCopyBounded(trace.file, sizeof trace.file, sourceFile ? sourceFile : "");
  if (code >= 0) return 0;
  if (!debugEnabledLocked()) return 0;
  char path[64];
  std::snprintf(path, sizeof path, "%s/qeperrno.txt", kTraceDir);
  FILE* f = std::fopen(path, "a+");
  if (!f) return 0;
  writeLocked(f);
  std::fclose(f);
  return 0;
}

int qepDebugEnabled() {
  std::lock_guard<std::mutex> guard(trace.lock);
  return debugEnabledLocked();
}

int qepTraceWrite(FILE* file) {
  std::lock_guard<std::mutex> guard(trace.lock);
  if (file) writeLocked(file);
  return 0;
}

int qepTraceCode() {
  std::lock_guard<std::mutex> guard(trace.lock);
  return trace.code;
}

int qepTraceLine() {
  std::lock_guard<std::mutex> guard(trace.lock);
  return trace.line;
}

const char* qepTraceFile() { return trace.file; }

// Takes no lock here: qepTraceReset locks the mutex itself, and a std::mutex must not be locked
// twice by one thread.
void qepTraceResetRun() { qepTraceReset(); }

void qepDebugTestRecheck() {
  std::lock_guard<std::mutex> guard(trace.lock);
  trace.firstCheck = true;
  // Cleared as well, since a recheck that cannot open the switch file returns this stored value.
  trace.debugAnswer = 0;
}
