// The installation's settings store in place of a system registry: one folder
// per key below a root (KB_REGISTRY_ROOT, else "kbregistry" in the user's
// configuration folder), one folder per hive, and the values of a key in its
// folder's file "values" as `"name" := "value"` lines (option-file syntax).
// Key paths use '\' (or '/') between their names; a name that is empty, "." or
// "..", or holds a NUL, never leaves the root: the call fails.
#pragma once

#include <cstddef>
#include <string>

enum RegHive { kRegCurrentUser = 0, kRegLocalMachine = 1, kRegClassesRoot = 2 };

// An open key: its folder.
struct RegKey {
  std::string dir;
};

// The store's root folder (no trailing '/'); empty when none can be named.
std::string regRootDir();
// Opens (create: and makes, as far as missing) the key below the hive, or
// below an open key when `parent` is given. 0, or -1 missing / not possible.
int regOpenKey(RegHive hive, const char* path, bool create, RegKey* out);
int regOpenSubKey(const RegKey& parent, const char* path, bool create, RegKey* out);
// A value (null or empty name: the key's default value) into `buffer`, cut to
// `size` - 1 characters and terminated. 0, -1 when the value is missing.
int regGetValue(const RegKey& key, const char* name, char* buffer, size_t size);
int regGetValue(const RegKey& key, const char* name, std::string* value);
// 0 written, -1 when the key's file cannot be written.
int regSetValue(const RegKey& key, const char* name, const char* value);
// 0 deleted, -1 missing or not writable.
int regDeleteValue(const RegKey& key, const char* name);
// Removes a subkey and everything below it: 0, -1 missing or not possible.
int regDeleteKey(const RegKey& key, const char* name);
// Subkeys in name order: the name of subkey `index` (0, or -1 past the end);
// the count.
int regEnumKey(const RegKey& key, int index, std::string* name);
int regCountKeys(const RegKey& key);
