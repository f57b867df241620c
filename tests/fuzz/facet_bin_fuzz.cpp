// Binary facet files of both formats: header and every record read through
// the handle, then the close; and the version probe.
#include <cstdint>
#include <cstdlib>

#include "datafiles/facet_bin.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzzWriteInput(data, size, "part.bin");
  double version = 0;
  facetBinReadVersion(path, &version);

  int handle = facetBinOpen(path, kFacetBinRead);
  if (handle != 1) std::abort();  // a regular file that exists opens
  unsigned char header1[kFacetBinHeader1];
  if (facetBinReadHeader(handle, header1) == 0) {
    const int32_t count = facetBinHeaderCount(header1);
    QuadFacet facet;
    for (int32_t k = 0; k < count; ++k)
      if (facetBinReadRecord(handle, &facet) != 0) break;
  }
  if (facetBinClose(handle) != 0) std::abort();

  handle = facetBin2Open(path, kFacetBinRead);
  if (handle != 1) std::abort();
  unsigned char header2[kFacetBinHeader2];
  if (facetBin2ReadHeader(handle, header2) == 0) {
    const int32_t count = facetBinHeaderCount(header2);
    QuadFacet facet;
    for (int32_t k = 0; k < count; ++k)
      if (facetBin2ReadRecord(handle, &facet) != 0) break;
  }
  facetBin2Close(handle);
  facetBinResetRun();
  return 0;
}
