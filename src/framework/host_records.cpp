/*
 * Zero-fills host records and moves bounded text in and out of their fields.
 */
#include "framework/host_records.h"

#include "framework/textio.h"

void recSetText(HostRecord& r, size_t offset, size_t size, const char* text) {
  textCopyBounded(reinterpret_cast<char*>(r.bytes + offset), size, text);
}

const char* recText(const HostRecord& r, size_t offset, size_t size, char* out) {
  // Stops one byte early for the terminator, so out needs at most size bytes.
  size_t n = 0;
  while (n + 1 < size && r.bytes[offset + n]) ++n;
  std::memcpy(out, r.bytes + offset, n);
  out[n] = '\0';
  return out;
}

void recInit(HostRecord& r, int32_t type) {
  std::memset(r.bytes, 0, sizeof r.bytes);
  recSetInt(r, rec::kType, type);
}
