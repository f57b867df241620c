// Folder of the shared real data (meshes in its stl/ folder): the environment's
// KB_SHARED_DATA_DIR when set, else the folder the build names. Header-only, so
// each test program or benchmark takes the build's folder from its own
// definition of KB_SHARED_DATA_DIR.
#pragma once

#include <cstdlib>
#include <string>

namespace testsupport {

inline std::string sharedDataDir() {
  const char* env = std::getenv("KB_SHARED_DATA_DIR");
  if (env && env[0]) return env;
#ifdef KB_SHARED_DATA_DIR
  return KB_SHARED_DATA_DIR;
#else
  return "../shared/data";
#endif
}

}  // namespace testsupport
