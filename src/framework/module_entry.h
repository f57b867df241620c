// The library's attach/detach entry: the module's directory and file name.
#pragma once

#include <string>

constexpr int kModuleProcessDetach = 0;
constexpr int kModuleProcessAttach = 1;
constexpr int kModuleThreadAttach = 2;
constexpr int kModuleThreadDetach = 3;

// Attach/detach entry (called by the library's constructor and destructor).
int moduleEntry(void* module, int reason, void* reserved);
// Fills the module directory once from the module's file name.
void moduleDirectory(void* module);
int moduleAttach(void* module, int reason);

// The directory of the module file, ending in '/' (empty when unknown).
std::string moduleDirectoryText();
// The module file's full name (empty when unknown).
std::string moduleFileName();

// The module file's version resource: its FileVersion text and the four parts
// of its fixed file version. Linux libraries carry none; tests inject one.
struct ModuleVersionInfo {
  std::string fileVersion;  // empty when the query does not answer
  unsigned parts[4];
};
using ModuleVersionSource = bool (*)(const std::string& moduleFile, ModuleVersionInfo* info);
void moduleSetVersionSource(ModuleVersionSource source);
// The release text from the version resource into `buffer`; false (buffer
// unchanged) when the module file carries none.
bool moduleVersionText(char* buffer, size_t size);

// Optional begin and end hooks; nothing in the system sets them.
using CycleHookBeginFn = void (*)(int, int, const char* programName);
using CycleHookEndFn = void (*)(int);
void cycleHookBegin(const char* programName);
void cycleHookEnd();
