// Installation settings of an installed product: installation path, service
// pack and language from the settings store, the per-user temporary folder,
// the three configuration files (installation 10, common 20, user 21), named
// configuration values, and registered helper programs that it can start.
//
// Results are 0 for success and negative codes otherwise unless an operation
// says so: -1 end of an enumeration, -3 application or release name empty,
// -4 release name empty, -5 key or value missing or not writable, -6 value
// empty, -7 service pack empty or "0", -8 not found or not possible. Texts are
// cut to the buffer sizes and always terminated.
//
// Nothing here changes the process's current directory. Helper programs start
// without a shell, the file always as one argument of its own.
//
// Not thread-safe: the enumeration and the lists are instance data.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/kvlist.h"
#include "platform/registry.h"

class ComAppData {
 public:
  ComAppData(const char* application, const char* release);
  virtual ~ComAppData();
  ComAppData(const ComAppData&) = delete;
  ComAppData& operator=(const ComAppData&) = delete;

  virtual int appDataSetApplication(const char* application, const char* release);
  virtual int appDataFindByPath(const char* directory);
  virtual int appDataIsSameDirectory(const char* a, const char* b);
  virtual int appDataGetInstallPath(char* buffer, int size);
  virtual int appDataGetServicePack(char* buffer, int size);
  virtual int appDataGetLanguage(char* buffer, int size);
  virtual int appDataGetTempDirectory(char* buffer, int size);
  virtual int appDataGetEnvTemp(char* buffer, int size);
  // The number of entries of that type's list; 0 for another type.
  virtual int appDataReadConfigFile(int type);
  virtual int appDataReadConfigFiles();
  virtual int appDataWriteUserConfig();
  // The value's length; 0 (buffer emptied) when not found.
  virtual int appDataGetConfigValue(const char* name, char* buffer, int size);
  virtual int appDataSetConfigValue(const char* name, const char* value, int32_t where);
  virtual int appDataDeleteConfigValue(const char* name);
  virtual int appDataSetInstallConfigValue(const char* name, const char* value);
  virtual int appDataRegisterApplicationUser(const char* name, const char* description, const char* path);
  virtual int appDataRegisterApplicationMachine(const char* name, const char* description, const char* path);
  virtual int appDataRegisterApplication(RegHive root, const char* name, const char* description, const char* path);
  virtual int appDataShowAbout(const char* text);
  virtual int appDataOpenWithHelper(const char* application, const char* alternative, const char* file, int* outPid);
  virtual int appDataGetHelperPath(const char* name, char* buffer, int size);
  virtual int appDataGetFileTypeOpenCommand(const char* extension, char* buffer, int size);
  virtual int appDataDeleteApplication(const char* name);
  virtual int appDataCountApplicationsUser();
  virtual int appDataCountApplicationsMachine();
  virtual int appDataCountApplications(RegHive root);
  virtual int appDataFirstApplicationUser(char* name, int nameSize, char* description, int descSize, char* path,
                                          int pathSize);
  virtual int appDataFirstApplicationMachine(char* name, int nameSize, char* description, int descSize, char* path,
                                             int pathSize);
  virtual int appDataFirstApplication(RegHive root, char* name, int nameSize, char* description, int descSize,
                                      char* path, int pathSize);
  virtual int appDataNextApplication(char* name, int nameSize, char* description, int descSize, char* path,
                                     int pathSize);
  virtual int appDataReservedA(void*, void*) { return 0; }
  virtual int appDataReservedB(void*, void*) { return 0; }
  virtual int appDataReservedC() { return 0; }
  // The command text: each "%1" replaced by the file, else a blank and the
  // file in double quotes appended (nothing for an empty file); cut to size.
  virtual int appDataBuildCommand(char* destination, int size, const char* commandTemplate, const char* file);
  // Process id, or 0 when it cannot start.
  virtual int appDataStartProcess(const char* command);
  virtual int appDataStartProcessAndWait(const char* command);
  virtual const char* appDataGetApplication() const { return application_; }
  virtual const char* appDataGetRelease() const { return release_; }

  const KvList* userConfig() const { return userConfig_; }
  const KvList* commonConfig() const { return commonConfig_; }
  const KvList* installConfig() const { return installConfig_; }

 private:
  char application_[80];
  char release_[16];
  bool enumOpen_;
  RegKey enumKey_;
  int32_t enumIndex_;
  KvList* userConfig_;
  KvList* commonConfig_;
  KvList* installConfig_;

  void closeEnumeration();
  std::string appKeyPath() const;          // Software\KORBITH\<application>\<release>
  std::string configFolder(const std::string& base) const;  // <base>/KORBITH/<app>/<release>
};

// The arguments that start a helper: the template's words (double quotes
// group), "%1" inside a word replaced by the file (never split), else the file
// appended as an argument of its own when it is not empty.
std::vector<std::string> appDataBuildArgv(const char* commandTemplate, const char* file);
// Trims blanks and tabs at both ends in place; a remaining "0" becomes empty.
void appDataTrimValue(char* text);

// The module's instance ("CYCLES", release "0.0"), constructed at load.
extern ComAppData globalAppData;
// Its address (what makes the module carry it).
ComAppData* appDataGlobal();
