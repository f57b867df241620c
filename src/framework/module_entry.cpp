#include "framework/module_entry.h"

#include <cstring>
#include <mutex>
#include <type_traits>

#include "framework/appdata.h"
#include "framework/textio.h"
#include "platform/library.h"

namespace {

constexpr size_t kDirectorySize = 510;
constexpr size_t kFileNameSize = 1020;

// Fixed buffers only: nothing here needs destroying, so the library's
// destructor may still use the state whatever the order of unloading.
struct ModuleState {
  std::mutex lock;
  void* handle = nullptr;
  bool directoryFilled = false;
  char directory[kDirectorySize];
  char fileName[kFileNameSize + 1];  // the kept copy of the module file name
  ModuleVersionSource versionSource = nullptr;
  CycleHookBeginFn beginHook = nullptr;
  CycleHookEndFn endHook = nullptr;
};
static_assert(std::is_trivially_destructible<ModuleState>::value, "module state must outlive unloading");

ModuleState& state() {
  static ModuleState s;
  return s;
}

// The full name of the file that holds this code.
std::string ownFileName() { return platformModulePath(reinterpret_cast<const void*>(&moduleEntry)); }

// No version resource on this platform.
bool noVersionResource(const std::string& /*moduleFile*/, ModuleVersionInfo* /*info*/) { return false; }

__attribute__((constructor)) void moduleLoad() { moduleEntry(nullptr, kModuleProcessAttach, nullptr); }
__attribute__((destructor)) void moduleUnload() { moduleEntry(nullptr, kModuleProcessDetach, nullptr); }

}  // namespace

int moduleEntry(void* module, int reason, void* /*reserved*/) {
  if (reason == kModuleProcessAttach || reason == kModuleThreadAttach) moduleDirectory(module);
  return moduleAttach(module, reason);
}

void moduleDirectory(void* /*module*/) {
  ModuleState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.directoryFilled) return;
  s.directoryFilled = true;
  std::string name = ownFileName();
  const size_t cut = name.find_last_of("/\\");
  // The directory buffer holds 510 characters; a longer name leaves it empty,
  // so nothing is loaded from a cut path.
  if (cut == std::string::npos || name.size() >= kDirectorySize) return;
  textCopyBounded(s.directory, sizeof s.directory, name.substr(0, cut + 1).c_str());
}

int moduleAttach(void* module, int reason) {
  ModuleState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.handle = module;
  if (reason == kModuleProcessAttach || reason == kModuleThreadAttach) {
    // The installation settings object is built at load with the module.
    appDataGlobal();
    std::string name = ownFileName();
    textCopyBounded(s.fileName, sizeof s.fileName, name.size() <= kFileNameSize ? name.c_str() : "");
  } else if (reason == kModuleProcessDetach || reason == kModuleThreadDetach) {
    s.fileName[0] = '\0';
  }
  return 1;
}

std::string moduleDirectoryText() {
  ModuleState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.directory;
}

std::string moduleFileName() {
  ModuleState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  return s.fileName;
}

void moduleSetVersionSource(ModuleVersionSource source) {
  ModuleState& s = state();
  std::lock_guard<std::mutex> guard(s.lock);
  s.versionSource = source;
}

bool moduleVersionText(char* buffer, size_t size) {
  ModuleVersionSource source;
  {
    ModuleState& s = state();
    std::lock_guard<std::mutex> guard(s.lock);
    source = s.versionSource ? s.versionSource : noVersionResource;
  }
  ModuleVersionInfo info{};
  if (!source(moduleFileName(), &info)) return false;
  std::string text;
  for (char c : info.fileVersion)
    if (c != ' ') text.push_back(c);
  text += textFormatString("-%u.%u.%u.%u", info.parts[0], info.parts[1], info.parts[2], info.parts[3]);
  // A text longer than the release buffer is cut at its end.
  textCopyBounded(buffer, size, text.c_str());
  return true;
}

void cycleHookBegin(const char* programName) {
  if (CycleHookBeginFn hook = state().beginHook) hook(0, 0, programName);
}

void cycleHookEnd() {
  if (CycleHookEndFn hook = state().endHook) hook(0);
}
