// kbx exchange files through the handler-driven reader: the default variable
// and scope handlers, object handlers that read coordinate texts and look up
// variables, and a method handler that reads a long body from the stream the
// way the .3df reader does. A handler may stop the run (the byte after the
// header decides when).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "datafiles/kbx_reader.h"
#include "datafiles/kbx_vars.h"
#include "framework/mem.h"
#include "fuzz_input.h"

namespace {

struct Run {
  long records;
  long stopAfter;  // a handler returns 0 after this many records (-1: never)
};

int verdict(Run* run) { return run->stopAfter >= 0 && ++run->records > run->stopAfter ? 0 : 1; }

int onObject(KbxRecord* record, KbxVarTable* vars, void* user) {
  KbxXyzText xyz;
  kbxXyzInit(&xyz, "0", "0", "0");
  kbxXyzFromParams(&xyz, record);
  for (const KbxParam* p = record->params; p; p = p->next) {
    if (!p->value) continue;
    char* value = kbxVarsGet(vars, p->value);  // a parameter naming a variable
    memFree(value);
  }
  return verdict(static_cast<Run*>(user));
}

int onMethod(KbxRecord* record, KbxVarTable*, void* user) {
  if (!record->params && record->bodyStream) {
    // A long body: the stream stands at its first character.
    int c;
    long n = 0;
    while ((c = std::fgetc(record->bodyStream)) != EOF && c != ')' && c != 26) ++n;
    if (record->bodyEnd >= 0 && n > record->bodyEnd - record->bodyStart) std::abort();
  }
  return verdict(static_cast<Run*>(user));
}

int onHeader(KbxHeader* header) { return header->title ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Run run = {0, size > 0 && data[0] < 16 ? data[0] : -1};
  const char* path = fuzzWriteInput(data, size, "part.kbx");
  KbxReader* reader = kbxReaderCreate(&run, nullptr, nullptr, nullptr);
  if (!reader) std::abort();
  for (const char* name : {"P", "Face", "Polyhedron", "Contour", "L"}) kbxReaderOnObject(reader, name, onObject);
  for (const char* name : {"P", "V", "A"}) kbxReaderOnMethod(reader, name, onMethod);
  const int rc = kbxReaderRun(path, reader, onHeader);
  if (rc != 1 && rc != 0 && rc != -kKbxErrEof && rc != -kKbxErrNoName && rc != -kKbxErrChar && rc != -kKbxErrMemory)
    std::abort();
  kbxReaderFree(reader);
  return 0;
}
