// Option files (name := value pairs) read into a parameter list that already
// holds entries, as the definition file and the job file are read in turn.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/optfile.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzzWriteInput(data, size, "job.pcf");
  KvList* list = kvSet(nullptr, "polySource", "part.3df", kTagDefinition);
  list = kvSet(list, "toolDiameter", "10", kTagDefinition);
  list = kvReadOptionFile(list, path, kTagCall);
  for (const KvList* node = list; node; node = node->next) {
    // Every stored pair is complete and findable by its name.
    if (!node->name || !node->name[0] || !node->value || !node->value[0]) std::abort();
    char* value = kvGet(list, node->name, nullptr);
    if (!value) std::abort();
    memFree(value);
  }
  kvFree(list);
  return 0;
}
