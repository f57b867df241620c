// The geometry library's error trace: the last failure (code, source file,
// line), appended to "qeperrno.txt" in the current directory when the debug
// switch file says so. The switch file is named by the environment variable
// KB_QEPDEBUG; without it the trace file is never written.
#pragma once

#include <cstdio>

// Code 0, line 0, file "EMPTY"; the switch answer is kept. Returns 0.
int qepTraceReset();
// Records code, file and line; for a negative code, when tracing is on, appends
// "code = %d, line = %d, file = %s\n" to the trace file. Returns 0.
int qepTraceSet(int code, const char* sourceFile, int line);
// 1 when the trace file is to be written. Decided on the first call only: the
// switch file enables tracing when one piece of at most 49 characters read from
// it holds both "DEBUG" and "1".
int qepDebugEnabled();
// Writes the current trace line to `file` and flushes it. Returns 0.
int qepTraceWrite(FILE* file);

// Last recorded values (for tests and diagnostics).
int qepTraceCode();
int qepTraceLine();
const char* qepTraceFile();

// Test seam: forget the switch answer, so the next check reads the file again.
void qepDebugTestRecheck();

// Run start: the trace record back to "EMPTY" (the switch answer stays).
void qepTraceResetRun();
