// Settings lines ("*KEY value"), read from a settings file and, as a CFG file,
// through the CFG list: every field of the record stays what its row stores
// (finite numbers, texts ended inside their fields), and every report is one
// of the two numbered messages with its key and value.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "flank/settings.h"
#include "framework/cfgfile.h"
#include "framework/kvlist.h"
#include "fuzz_input.h"

namespace {

void onReport(void*, int message, const char* key, const char* value) {
  if ((message != kSettingsMsgBadNumber && message != kSettingsMsgClamped) || !key || !value) std::abort();
}

void checkRecord() {
  for (int k = 0; k < kSettingsKeyCount; ++k) {
    const SettingsKey& row = SETTINGS_KEY_TABLE[k];
    const void* field = settingsField(cycleSettings, row);
    switch (row.type) {
      case kSettingsReal: {
        double v;
        std::memcpy(&v, field, sizeof v);
        if (!std::isfinite(v)) std::abort();
        break;
      }
      case kSettingsPoint: {
        Vec3 p;
        std::memcpy(&p, field, sizeof p);
        if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) std::abort();
        break;
      }
      case kSettingsText:
        if (!std::memchr(field, '\0', kSettingsTextSize)) std::abort();
        break;
      default:
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* path = fuzzWriteInput(data, size, "job.CFG");
  settingsResetRun();
  const int rc = settingsReadFile(path, onReport, nullptr);
  if (rc != 1 && rc != -1) std::abort();  // the file exists: it is read
  checkRecord();

  settingsResetRun();
  KvList* list = cfgReadFile(nullptr, path, kTagCall);
  const int applied = settingsApplyCfgList(list, onReport, nullptr);
  if (applied != 1 && applied != 0) std::abort();
  checkRecord();
  kvFree(list);
  settingsResetRun();
  return 0;
}
