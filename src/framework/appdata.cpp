/*
 * Finds, reads and stores the settings of one application, identified by a name and a release that
 * almost every lookup builds its path from. Values come from registry keys of the user and the
 * machine and from three option lists in memory, which are loaded from the install, common and
 * user config files. A lookup asks these sources in a fixed order and stops at the first hit. The
 * class also registers and lists helper applications and starts them as processes. Set the name
 * and release first and read the config files before relying on the lists; changes to the user
 * list reach its file through a separate write.
 */
#include "framework/appdata.h"

#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "framework/mem.h"
#include "framework/optfile.h"
#include "platform/appdirs.h"

ComAppData globalAppData("CYCLES", "0.0");

ComAppData* appDataGlobal() { return &globalAppData; }

namespace {

constexpr const char* kVendorKey = "Software\\KORBITH";

// Copies at most size - 1 characters and terminates; the length copied.
int copyCut(char* buffer, int size, const std::string& text) {
  // The result is the length after cutting, so it does not show that text was lost: the word
  // english in a buffer of 4 becomes eng and returns 3.
  if (!buffer || size <= 0) return 0;
  size_t n = std::min(text.size(), (size_t)size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
  return (int)n;
}

void clearBuffer(char* buffer, int size) {
  if (buffer && size > 0) buffer[0] = '\0';
}

void copyName(char* field, size_t fieldSize, const char* text) {
  // Null text gives an empty field, which is the state the methods test for as not set.
  size_t n = text ? std::min(std::strlen(text), fieldSize - 1) : 0;
  if (n) std::memcpy(field, text, n);
  field[n] = '\0';
}

bool isSep(char c) { return c == '\\' || c == '/'; }

// A name that can stand as one folder name.
bool safeFolderName(const char* name) {
  // A backslash passes, as it is an ordinary character in a POSIX file name.
  return name && *name && std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && !std::strchr(name, '/');
}

bool makeDir(const std::string& p) {
  struct stat st;
  // Makes one level only, so callers create each parent first. A folder that already exists counts
  // as success; a plain file of that name does not.
  return mkdir(p.c_str(), 0700) == 0 || (errno == EEXIST && stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
}

// A registry value, at most `limit` bytes of it.
int readValue(RegHive hive, const std::string& path, const char* name, size_t limit, std::string* out) {
  RegKey key;
  // A missing key and a missing value give the same -5, while a value that exists but is empty
  // gives 0.
  if (regOpenKey(hive, path.c_str(), false, &key) != 0) return -5;
  if (regGetValue(key, name, out) != 0) return -5;
  if (out->size() > limit) out->resize(limit);
  return 0;
}

int countList(const KvList* list) {
  int n = 0;
  for (; list; list = list->next) ++n;
  return n;
}

const KvList* findEntry(const KvList* list, const char* name) {
  for (; list; list = list->next)
    if (list->name && std::strcmp(list->name, name) == 0) return list;
  return nullptr;
}

KvList* removeFirst(KvList* list, const char* name) {
  // The link points at whatever holds the current node, so removing the head needs no special
  // case. The caller must store the returned head.
  KvList** link = &list;
  for (KvList* n = list; n; link = &n->next, n = n->next)
    if (n->name && std::strcmp(n->name, name) == 0) {
      *link = n->next;
      // Cut off first because kvFree is also given whole lists, as in the destructor; the rest of
      // this list must survive.
      n->next = nullptr;
      kvFree(n);
      break;
    }
  return list;
}

// Compares size and modification time down to the nanosecond, not device and inode. A path that
// cannot be queried matches nothing.
bool sameFileStatus(const std::string& x, const std::string& y) {
  struct stat a, b;
  if (stat(x.c_str(), &a) != 0 || stat(y.c_str(), &b) != 0) return false;
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

}  // namespace

// Works in place and treats a lone 0 as no value: a 0 between blanks becomes the empty string,
// while SP2 between blanks becomes SP2.
void appDataTrimValue(char* text) {
  if (!text) return;
  size_t len = std::strlen(text), start = 0;
  while (start < len && (text[start] == ' ' || text[start] == '\t')) ++start;
  while (len > start && (text[len - 1] == ' ' || text[len - 1] == '\t')) --len;
  std::memmove(text, text + start, len - start);
  text[len - start] = '\0';
  if (std::strcmp(text, "0") == 0) text[0] = '\0';
}

std::vector<std::string> appDataBuildArgv(const char* commandTemplate, const char* file) {
  // The template is split before the file name goes in, so a name with blanks stays one argument:
  // view -f %1 with the file a b.txt gives three words. Without a placeholder the file becomes an
  // extra last word.
  std::vector<std::string> words = platformSplitCommand(commandTemplate);
  std::string f = file ? file : "";
  bool used = false;
  for (std::string& w : words) {
    std::string out;
    for (size_t k = 0; k < w.size(); ++k) {
      if (w[k] == '%' && k + 1 < w.size() && w[k + 1] == '1') {
        out += f;
        ++k;
        used = true;
      } else {
        out += w[k];
      }
    }
    w = out;
  }
  if (!used && !f.empty()) words.push_back(f);
  return words;
}

ComAppData::ComAppData(const char* application, const char* release)
    : enumOpen_(false), enumIndex_(0), userConfig_(nullptr), commonConfig_(nullptr), installConfig_(nullptr) {
  copyName(application_, sizeof application_, application);
  copyName(release_, sizeof release_, release);
}

ComAppData::~ComAppData() {
  closeEnumeration();
  kvFree(userConfig_);
  kvFree(commonConfig_);
  kvFree(installConfig_);
  userConfig_ = commonConfig_ = installConfig_ = nullptr;
}

// Returns to the state before appDataFirstApplication, so that appDataNextApplication answers -1.
void ComAppData::closeEnumeration() {
  enumOpen_ = false;
  enumKey_.dir.clear();
  enumIndex_ = 0;
}

std::string ComAppData::appKeyPath() const {
  return std::string(kVendorKey) + "\\" + application_ + "\\" + release_;
}

std::string ComAppData::configFolder(const std::string& base) const {
  return base + "/KORBITH/" + application_ + "/" + release_;
}

// Changes the names alone. The three config lists keep the entries read for the earlier pair.
int ComAppData::appDataSetApplication(const char* application, const char* release) {
  copyName(application_, sizeof application_, application);
  copyName(release_, sizeof release_, release);
  return 0;
}

// Goes through each release of each application and adopts the first one whose stored path
// matches. The result is 0 with or without a match, so a caller learns the outcome from the names.
int ComAppData::appDataFindByPath(const char* directory) {
  RegKey vendor;
  if (!directory || regOpenKey(kRegLocalMachine, kVendorKey, false, &vendor) != 0) return 0;
  std::string a;
  for (int i = 0; regEnumKey(vendor, i, &a) == 0; ++i) {
    RegKey appKey;
    if (regOpenSubKey(vendor, a.c_str(), false, &appKey) != 0) continue;
    std::string r;
    for (int k = 0; regEnumKey(appKey, k, &r) == 0; ++k) {
      std::string path;
      if (readValue(kRegLocalMachine, std::string(kVendorKey) + "\\" + a + "\\" + r, "Path", 512, &path) != 0)
        continue;
      if (appDataIsSameDirectory(path.c_str(), directory) == 0) {
        appDataSetApplication(a.c_str(), r.c_str());
        return 0;
      }
    }
  }
  return 0;
}

// Returns 0 for a match and -8 otherwise, in two stages: first by text without regard to case,
// then by file status for a folder reached under two names. The arguments are not interchangeable,
// since a sets how many separators are counted in b.
int ComAppData::appDataIsSameDirectory(const char* a, const char* b) {
  if (!a || !b) return -8;
  int n = 0, i = -1;
  for (int k = 0; a[k]; ++k)
    if (isSep(a[k])) {
      ++n;
      i = k;
    }
  // Without a separator there is no folder to compare: only the same text is.
  if (i < 0) return strcasecmp(a, b) == 0 ? 0 : -8;
  int j = -1, seen = 0;
  for (int k = 0; b[k]; ++k)
    if (isSep(b[k])) {
      j = k;
      if (++seen == n) break;
    }
  // Only the part of a before its last separator is compared: /opt/app/x and /opt/app/y match on
  // their first 8 characters.
  if (std::strlen(b) >= (size_t)i && strncasecmp(a, b, (size_t)i) == 0) return 0;
  if (j < 0) return -8;
  // The tails are swapped and both results must lead to the same file status. For /mnt/p/f and
  // /data/p/g, /mnt/p/g is compared with /data/p/g, then /data/p/f with /mnt/p/f.
  std::string x = std::string(a, (size_t)i) + (b + j);
  if (!sameFileStatus(x, b)) return -8;
  std::string y = std::string(b, (size_t)j) + (a + i);
  if (!sameFileStatus(y, a)) return -8;
  return 0;
}

int ComAppData::appDataGetInstallPath(char* buffer, int size) {
  if (!*application_ || !*release_) return -3;
  std::string v;
  if (readValue(kRegLocalMachine, appKeyPath(), "Path", 510, &v) != 0) return -5;
  // An empty path has its own code, -6, and clears the buffer; with -3 or -5 the buffer is left as
  // it was.
  if (v.empty()) {
    clearBuffer(buffer, size);
    return -6;
  }
  copyCut(buffer, size, v);
  return 0;
}

int ComAppData::appDataGetServicePack(char* buffer, int size) {
  if (!*application_ || !*release_) return -3;
  std::string v;
  if (readValue(kRegLocalMachine, appKeyPath(), "ServicePack", 510, &v) != 0) return -5;
  // A writable copy, because appDataTrimValue edits its text in place.
  std::vector<char> t(v.begin(), v.end());
  t.push_back('\0');
  appDataTrimValue(t.data());
  copyCut(buffer, size, t.data());
  return t[0] ? 0 : -7;
}

int ComAppData::appDataGetLanguage(char* buffer, int size) {
  // Written before any check, so the buffer holds a usable language on the error returns too.
  copyCut(buffer, size, "english");
  if (!*release_) return -4;
  std::vector<std::string> keys;
  if (*application_) keys.push_back(appKeyPath() + "\\Configuration");
  keys.push_back(std::string(kVendorKey) + "\\common\\" + release_ + "\\Configuration");
  // The application's own key comes before the common one, and within each key the user's value
  // before the machine's. An empty value also ends the search.
  for (const std::string& k : keys)
    for (RegHive h : {kRegCurrentUser, kRegLocalMachine}) {
      std::string v;
      if (readValue(h, k, "Language", 510, &v) == 0) {
        copyCut(buffer, size, v);
        return 0;
      }
    }
  return -5;
}

// Even a negative result leaves a directory name in a usable buffer: the TEMP variable, or else a
// folder under the current directory. The code tells why the first choice failed: -3 for missing
// names, -8 for the rest.
int ComAppData::appDataGetTempDirectory(char* buffer, int size) {
  int err = -3;
  if (*application_ && *release_) {
    err = -8;
    std::string base = platformUserConfigDir();
    if (!base.empty() && safeFolderName(application_) && safeFolderName(release_)) {
      std::string dir = base + "/KORBITH";
      // Each step lengthens dir and creates that level, and the chain stops at the first failure.
      bool ok = makeDir(dir) && makeDir(dir += std::string("/") + application_) &&
                makeDir(dir += std::string("/") + release_) && makeDir(dir += "/temp");
      dir += "/";
      // This path is handed out whole or not at all; the added 1 is for the terminator.
      if (ok && buffer && size > 0 && dir.size() + 1 <= (size_t)size) {
        copyCut(buffer, size, dir);
        return 0;
      }
    }
  }
  const char* temp = std::getenv("TEMP");
  if (temp && buffer && size > 0 && std::strlen(temp) < (size_t)size) {
    copyCut(buffer, size, temp);
    return 0;
  }
  makeDir("ad_temp");
  copyCut(buffer, size, "ad_temp");
  return err;
}

int ComAppData::appDataGetEnvTemp(char* buffer, int size) {
  const char* temp = std::getenv("TEMP");
  if (!temp || !buffer || size <= 0) return -8;
  std::string t = std::string(temp) + "/";
  if (t.size() + 1 > (size_t)size) return -8;
  copyCut(buffer, size, t);
  return 0;
}

// Type 10 is the install list, 20 the common list and 21 the user list. The result is a number of
// entries, not an error code, and an unknown type gives 0.
int ComAppData::appDataReadConfigFile(int type) {
  std::string file;
  KvList** list = nullptr;
  if (type != 10 && type != 20 && type != 21) return 0;
  list = type == 10 ? &installConfig_ : type == 20 ? &commonConfig_ : &userConfig_;
  // The names make the file's name and folders: one that is no single folder
  // name would read a file from elsewhere.
  if (!safeFolderName(application_) || (type != 10 && !safeFolderName(release_))) return countList(*list);
  if (type == 10) {
    char path[260];
    if (appDataGetInstallPath(path, sizeof path) != 0) return countList(*list);
    std::string p = path;
    // The last component of the install path is replaced by the file name: /opt/x/bin leads to a
    // file in /opt/x/. A path that ends in a separator keeps its whole folder.
    size_t cut = p.find_last_of("\\/");
    file = (cut == std::string::npos ? std::string() : p.substr(0, cut + 1)) + application_ + ".cfg";
  } else {
    std::string base = type == 20 ? platformCommonConfigDir() : platformUserConfigDir();
    if (base.empty()) return 0;
    file = configFolder(base) + "/" + application_ + ".cfg";
  }
  *list = kvReadOptionFile(*list, file.c_str(), (uint16_t)type);
  return countList(*list);
}

int ComAppData::appDataReadConfigFiles() {
  if (!*application_ || !*release_) return -3;
  // Each file fills its own list, so precedence comes from the search order in
  // appDataGetConfigValue and not from the order here.
  appDataReadConfigFile(10);
  appDataReadConfigFile(20);
  appDataReadConfigFile(21);
  return 0;
}

int ComAppData::appDataWriteUserConfig() {
  if (!*application_ || !*release_) return -3;
  std::string base = platformUserConfigDir();
  // Without a config folder nothing is written, and the result is still 0.
  if (base.empty()) return 0;
  if (!safeFolderName(application_) || !safeFolderName(release_)) return -8;
  std::string dir = base + "/KORBITH";
  if (!makeDir(dir) || !makeDir(dir += std::string("/") + application_) || !makeDir(dir += std::string("/") + release_))
    return -8;
  return kvWriteFile((dir + "/" + application_ + ".cfg").c_str(), userConfig_);
}

// Returns the copied length, so a missing value and an empty one both give 0. Three names are
// first derived from folders; the others go directly to the stored values.
int ComAppData::appDataGetConfigValue(const char* name, char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  clearBuffer(buffer, size);
  if (!name) return 0;
  const char* word = nullptr;
  if (std::strcmp(name, "helpPath") == 0) {
    word = "doc";
  } else if (std::strcmp(name, "profilePath") == 0) {
    word = "profiles";
  } else if (std::strcmp(name, "tempDir") == 0) {
    if (appDataGetTempDirectory(buffer, size) == 0) return (int)std::strlen(buffer);
    // Drops the fallback name that appDataGetTempDirectory left in the buffer, since a folder by
    // the install path is tried next.
    clearBuffer(buffer, size);
    word = "tmp";
  }
  char path[260];
  if (word && appDataGetInstallPath(path, sizeof path) == 0) {
    // Back over three separators from the end; the path is cut after the third.
    int seps = 0;
    for (int k = (int)std::strlen(path) - 1; k >= 0; --k)
      if (isSep(path[k]) && ++seps == 3) {
        // For /srv/kit/app/1.0/bin/ the third separator from the end is the one after app, so
        // helpPath with release 1.0 gives /srv/kit/app/doc/1.0. Reusing path[k] keeps the
        // separator style of the stored path. With too few separators or too small a buffer the
        // stored values are searched.
        std::string t = std::string(path, (size_t)k + 1) + word + path[k] + release_;
        if (t.size() + 1 <= (size_t)size) return copyCut(buffer, size, t);
        break;
      }
  }
  std::string v;
  std::string cfgKey = appKeyPath() + "\\Configuration";
  // User sources come before machine, common and install ones, and the registry before the list of
  // the same level. An entry that exists but is empty still hides those behind it.
  if (readValue(kRegCurrentUser, cfgKey, name, 1u << 20, &v) == 0) return copyCut(buffer, size, v);
  if (const KvList* e = findEntry(userConfig_, name)) return copyCut(buffer, size, e->value ? e->value : "");
  if (readValue(kRegLocalMachine, cfgKey, name, 1u << 20, &v) == 0) return copyCut(buffer, size, v);
  if (const KvList* e = findEntry(commonConfig_, name)) return copyCut(buffer, size, e->value ? e->value : "");
  if (const KvList* e = findEntry(installConfig_, name)) return copyCut(buffer, size, e->value ? e->value : "");
  return 0;
}

int ComAppData::appDataSetConfigValue(const char* name, const char* value, int32_t where) {
  // Only 1 writes to the registry. Other values change the list in memory, which lasts beyond the
  // process once appDataWriteUserConfig has run. A registry value of the same name hides the list
  // entry in appDataGetConfigValue.
  if (where == 1) {
    if (!*application_ || !*release_) return -3;
    RegKey key;
    if (!name || regOpenKey(kRegCurrentUser, (appKeyPath() + "\\Configuration").c_str(), true, &key) != 0) return -5;
    return regSetValue(key, name, value ? value : "") == 0 ? 0 : -5;
  }
  userConfig_ = kvSet(userConfig_, name, value, 2);
  return 0;
}

int ComAppData::appDataDeleteConfigValue(const char* name) {
  if (!*application_ || !*release_) return -3;
  if (!name) return -5;
  // Removed before the registry is touched, so the list entry is gone even when the result is -5.
  // The config file keeps it until the next write.
  userConfig_ = removeFirst(userConfig_, name);
  RegKey key;
  if (regOpenKey(kRegCurrentUser, (appKeyPath() + "\\Configuration").c_str(), false, &key) != 0) return -5;
  return regDeleteValue(key, name) == 0 ? 0 : -5;
}

int ComAppData::appDataSetInstallConfigValue(const char* name, const char* value) {
  // Changes the list in memory; appDataWriteUserConfig does not store it.
  installConfig_ = kvSet(installConfig_, name, value, 1);
  return 0;
}

int ComAppData::appDataRegisterApplicationUser(const char* name, const char* description, const char* path) {
  return appDataRegisterApplication(kRegCurrentUser, name, description, path);
}

int ComAppData::appDataRegisterApplicationMachine(const char* name, const char* description, const char* path) {
  return appDataRegisterApplication(kRegLocalMachine, name, description, path);
}

int ComAppData::appDataRegisterApplication(RegHive root, const char* name, const char* description,
                                           const char* path) {
  if (!*application_ || !*release_) return -3;
  RegKey vendor, app;
  if (!name || !*name || regOpenKey(root, kVendorKey, false, &vendor) != 0) return -5;
  std::string sub = std::string("Portavel\\") + release_ + "\\Applications";
  RegKey apps;
  if (regOpenSubKey(vendor, sub.c_str(), true, &apps) != 0) return -5;
  // The name is one key: a separator in it must not make a path.
  if (std::strpbrk(name, "\\/") || regOpenSubKey(apps, name, true, &app) != 0) return -5;
  // The unnamed value of the key holds the description, which is where appDataNextApplication
  // reads it. If storing the path then fails, the description stays behind.
  if (regSetValue(app, nullptr, description ? description : "") != 0) return -5;
  if (regSetValue(app, "Path", path ? path : "") != 0) return -5;
  return 0;
}

int ComAppData::appDataShowAbout(const char* text) {
  if (!text) return -8;
  char path[261];
  if (appDataGetHelperPath("About KORBITH", path, sizeof path) != 0) return -8;
  std::vector<std::string> argv = platformSplitCommand(path);
  // Added after the split, so text with blanks remains one argument.
  argv.push_back(std::string("-x:") + text);
  pid_t pid = platformSpawn(argv);
  if (pid > 0) platformWait(pid);
  return 0;
}

// The alternative is looked up only if the first name fails, and the code returned is that of the
// last lookup. The helper is started without waiting for it.
int ComAppData::appDataOpenWithHelper(const char* application, const char* alternative, const char* file,
                                      int* outPid) {
  char helper[1024];
  int r = appDataGetHelperPath(application, helper, sizeof helper);
  if (r != 0 && alternative) r = appDataGetHelperPath(alternative, helper, sizeof helper);
  if (r != 0) return r;
  pid_t pid = platformSpawn(appDataBuildArgv(helper, file));
  if (outPid) *outPid = (int)pid;
  return pid > 0 ? 0 : -8;
}

// Registered applications are tried first, the user's before the machine's. A name that starts
// with a dot is then treated as a file extension.
int ComAppData::appDataGetHelperPath(const char* name, char* buffer, int size) {
  if (!*release_) return -4;
  if (!name) return -5;
  if (!std::strpbrk(name, "\\/")) {
    std::string key = std::string(kVendorKey) + "\\Portavel\\" + release_ + "\\Applications\\" + name;
    for (RegHive h : {kRegCurrentUser, kRegLocalMachine}) {
      std::string v;
      if (readValue(h, key, "Path", 260, &v) == 0) {
        copyCut(buffer, size, v);
        return 0;
      }
    }
  }
  if (name[0] == '.' && appDataGetFileTypeOpenCommand(name, buffer, size) == 0) return 0;
  return -5;
}

int ComAppData::appDataGetFileTypeOpenCommand(const char* extension, char* buffer, int size) {
  if (!extension || extension[0] != '.' || !extension[1] || std::strpbrk(extension, "\\/")) return -8;
  std::string type, cmd;
  bool found = false;
  // Two lookups in a row: the extension's key names a type, and the type's key holds the open
  // command.
  if (readValue(kRegLocalMachine, std::string("software\\classes\\") + extension, nullptr, 1u << 16, &type) == 0 &&
      !type.empty() && !std::strpbrk(type.c_str(), "/") &&
      readValue(kRegLocalMachine, "software\\classes\\" + type + "\\shell\\open\\command", nullptr, 1u << 16, &cmd) ==
          0)
    found = true;
  // The second try builds the type from the extension itself: .txt leads to txtfile.
  if (!found &&
      readValue(kRegClassesRoot, std::string(extension + 1) + "file\\shell\\open\\command", nullptr, 1u << 16, &cmd) ==
          0)
    found = true;
  if (!found) return -8;
  copyCut(buffer, size, platformExpandEnv(cmd.c_str()));
  return 0;
}

int ComAppData::appDataDeleteApplication(const char* name) {
  if (!*release_) return -4;
  RegKey apps;
  std::string key = std::string(kVendorKey) + "\\Portavel\\" + release_ + "\\Applications";
  // Looks in the user's registrations only; those of the machine are left alone.
  if (!name || std::strpbrk(name, "\\/") || regOpenKey(kRegCurrentUser, key.c_str(), false, &apps) != 0) return -5;
  return regDeleteKey(apps, name) == 0 ? 0 : -5;
}

int ComAppData::appDataCountApplicationsUser() { return appDataCountApplications(kRegCurrentUser); }
int ComAppData::appDataCountApplicationsMachine() { return appDataCountApplications(kRegLocalMachine); }

int ComAppData::appDataCountApplications(RegHive root) {
  if (!*release_) return -4;
  RegKey apps;
  std::string key = std::string(kVendorKey) + "\\Portavel\\" + release_ + "\\Applications";
  // A key that cannot be opened counts as no applications.
  if (regOpenKey(root, key.c_str(), false, &apps) != 0) return 0;
  return regCountKeys(apps);
}

int ComAppData::appDataFirstApplicationUser(char* name, int nameSize, char* description, int descSize, char* path,
                                            int pathSize) {
  return appDataFirstApplication(kRegCurrentUser, name, nameSize, description, descSize, path, pathSize);
}

int ComAppData::appDataFirstApplicationMachine(char* name, int nameSize, char* description, int descSize,
                                               char* path, int pathSize) {
  return appDataFirstApplication(kRegLocalMachine, name, nameSize, description, descSize, path, pathSize);
}

int ComAppData::appDataFirstApplication(RegHive root, char* name, int nameSize, char* description, int descSize,
                                        char* path, int pathSize) {
  if (!*release_) return -4;
  // The object holds a single enumeration, so starting one for the machine ends one in progress
  // for the user.
  closeEnumeration();
  std::string key = std::string(kVendorKey) + "\\Portavel\\" + release_ + "\\Applications";
  if (regOpenKey(root, key.c_str(), false, &enumKey_) != 0) return -1;
  enumOpen_ = true;
  enumIndex_ = 0;
  return appDataNextApplication(name, nameSize, description, descSize, path, pathSize);
}

int ComAppData::appDataNextApplication(char* name, int nameSize, char* description, int descSize, char* path,
                                       int pathSize) {
  if (!enumOpen_) return -1;
  std::string sub;
  if (regEnumKey(enumKey_, enumIndex_, &sub) != 0) {
    closeEnumeration();
    return -1;
  }
  // Advanced before the entry is opened, so an entry that cannot be opened yields its name with
  // empty fields and the next call moves on.
  ++enumIndex_;
  copyCut(name, nameSize, sub);
  clearBuffer(description, descSize);
  clearBuffer(path, pathSize);
  RegKey app;
  if (regOpenSubKey(enumKey_, sub.c_str(), false, &app) == 0) {
    std::string v;
    if (regGetValue(app, nullptr, &v) == 0) copyCut(description, descSize, v.substr(0, 1020));
    if (regGetValue(app, "Path", &v) == 0) copyCut(path, pathSize, v.substr(0, 1020));
  }
  return 0;
}

// Text counterpart of appDataBuildArgv. A file put in place of %1 gets no quotes, so the template
// must supply them; a file added at the end is quoted: view with a b.txt becomes view "a b.txt".
int ComAppData::appDataBuildCommand(char* destination, int size, const char* commandTemplate, const char* file) {
  if (!destination || size <= 0) return 0;
  std::string out;
  const char* t = commandTemplate ? commandTemplate : "";
  std::string f = file ? file : "";
  bool used = false;
  for (const char* p = t; *p; ++p) {
    if (p[0] == '%' && p[1] == '1') {
      out += f;
      ++p;
      used = true;
    } else {
      out += *p;
    }
  }
  if (!used && !f.empty()) out += " \"" + f + "\"";
  return copyCut(destination, size, out);
}

// Returns the process id without waiting for the process to end.
int ComAppData::appDataStartProcess(const char* command) { return (int)platformSpawn(platformSplitCommand(command)); }

int ComAppData::appDataStartProcessAndWait(const char* command) {
  pid_t pid = platformSpawn(platformSplitCommand(command));
  if (pid > 0) platformWait(pid);
  // Neither a failed start nor the exit status reaches the caller.
  return 0;
}
