#include "platform/library.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

void* platformLibraryOpen(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath[0] != '/') return nullptr;
  return dlopen(absolutePath.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void* platformLibrarySymbol(void* library, const char* name) {
  return library ? dlsym(library, name) : nullptr;
}

void platformLibraryClose(void* library) {
  if (library) dlclose(library);
}

std::string platformModulePath(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  // The main program may be named as it was started (a bare name); its link is
  // absolute. A library path that no longer resolves gives nothing.
  if (std::string(info.dli_fname).find('/') != std::string::npos) return {};
  ssize_t n = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
  if (n <= 0) return {};
  resolved[n] = '\0';
  return resolved;
}
