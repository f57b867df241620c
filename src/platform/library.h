// Dynamic libraries and the module's own file, in place of the operating
// system services the module expects.
#pragma once

#include <string>

// Opens a shared library by absolute path only (no search-path lookup): null
// for a relative path or when it cannot be loaded.
void* platformLibraryOpen(const std::string& absolutePath);
void* platformLibrarySymbol(void* library, const char* name);
void platformLibraryClose(void* library);

// Absolute path of the file (shared library or program) that holds `address`;
// empty when it cannot be found.
std::string platformModulePath(const void* address);
