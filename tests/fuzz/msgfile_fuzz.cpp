// Message files: the section of a language sought and read line by line into
// buffers of several sizes. The first byte picks the language asked for.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "framework/msgfile.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const char* const kLanguages[] = {"german", "english", "", nullptr};
  const char* language = size > 0 ? kLanguages[data[0] % 4] : nullptr;
  const char* path = fuzzWriteInput(size > 0 ? data + 1 : data, size > 0 ? size - 1 : 0, "help.msg");
  const int handle = msgFileOpen(path, language);
  if (handle < 0) return 0;
  if (handle < kMsgFileFirstHandle || handle >= kMsgFileFirstHandle + kMsgFileSlots) std::abort();
  const size_t sizes[] = {260, 1, 2, 17};
  char line[260];
  for (int k = 0; k < 100000; ++k) {
    const size_t n = sizes[k % 4];
    std::memset(line, 'x', sizeof line);
    if (!msgFileReadLine(handle, line, n)) break;
    if (std::memchr(line, '\0', n) == nullptr) std::abort();  // cut to the buffer, terminated
  }
  msgFileClose(handle);
  return 0;
}
