// Entry point of the facet conversion library as the module calls it. The
// module loads the library on demand, by absolute path, from the directory the
// settings name or else from its own directory, and looks the entry up by name.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// File name of the conversion library.
#define KB_FACETCONV_LIBRARY_NAME "libkbx3dfdll.so"
#define KB_FACETCONV_ENTRY "facet_kbx_file"
// Fourth argument of the entry: the interface level the module speaks.
#define KB_FACETCONV_LEVEL 100

// Converts the facet model in `input` (an exchange-file polyhedron file or an
// STL file) into the binary facet file `output`; 0 on success.
typedef int (*FacetKbxFileFn)(const char* input, double tolerance, const char* output, int level);

// Results of the entry.
enum {
  kFacetConvOk = 0,
  kFacetConvBadArguments = 1,  // a null or empty name, a negative tolerance or another level
  kFacetConvUnreadable = 2,    // the input cannot be read or holds no facet
  kFacetConvUnwritable = 3     // the output cannot be written
};

#ifdef __cplusplus
}
#endif
