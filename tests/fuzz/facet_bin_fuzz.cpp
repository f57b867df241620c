// Binary facet files of both formats: header and every record read through
// the handle, then the close; and the version probe.
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "datafiles/facet_bin.h"
#include "fuzz_input.h"

namespace {
// A record that reads holds only finite corners.
void checkFacet(const QuadFacet& facet) {
  for (int c = 0; c < 4; ++c) {
    const Vec3 v = quadFacetCorner(facet, c);
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z)) std::abort();
  }
}
}  // namespace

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
    for (int32_t k = 0; k < count && facetBinReadRecord(handle, &facet) == 0; ++k) checkFacet(facet);
  }
  if (facetBinClose(handle) != 0) std::abort();

  handle = facetBin2Open(path, kFacetBinRead);
  if (handle != 1) std::abort();
  unsigned char header2[kFacetBinHeader2];
  if (facetBin2ReadHeader(handle, header2) == 0) {
    const int32_t count = facetBinHeaderCount(header2);
    QuadFacet facet;
    for (int32_t k = 0; k < count && facetBin2ReadRecord(handle, &facet) == 0; ++k) checkFacet(facet);
  }
  facetBin2Close(handle);
  facetBinResetRun();
  return 0;
}
