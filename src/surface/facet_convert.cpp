// Conversion of an extra part file into a binary facet file through the facet
// conversion library, loaded on demand by absolute path.
#include "surface/surf_model.h"

#include "platform/facetconv/facetconv_api.h"
#include "platform/library.h"

#include <string>

namespace {

constexpr size_t kLibraryPathMax = 1024;

// The directory of the module (the file holding this code), with its '/'.
std::string moduleDirectory() {
  std::string path = platformModulePath(reinterpret_cast<const void*>(&facetFileConvert));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

int facetFileConvert(const char* input, const char* output, const char* libraryDir,
                     double tolerance) {
  // The named directory when it is absolute, else the module's own directory:
  // the library is never looked up by a relative path.
  std::string path;
  if (libraryDir && libraryDir[0] == '/') {
    path = libraryDir;
    if (path.back() != '/' && path.back() != '\\') path += '/';
  } else {
    path = moduleDirectory();
    if (path.empty()) return -1;
  }
  path += KB_FACETCONV_LIBRARY_NAME;
  if (path.size() >= kLibraryPathMax) return -1;
  void* library = platformLibraryOpen(path);
  if (!library) return -1;
  auto entry = reinterpret_cast<FacetKbxFileFn>(platformLibrarySymbol(library, KB_FACETCONV_ENTRY));
  if (!entry) {
    platformLibraryClose(library);
    return -1;
  }
  int result = entry(input, tolerance, output, KB_FACETCONV_LEVEL);
  platformLibraryClose(library);
  return result;
}
