/*
 * Keeps registry-like keys as folders and the values of a key as lines of one text file in its
 * folder. A RegKey is only a path, so nothing stays open or cached between calls: a get reads the
 * whole values file, and a set or delete reads it, changes the list in memory and writes the
 * complete file anew. Paths given by callers pass through splitPath before they are joined to a
 * folder. Functions that return a status give 0 or -1.
 */
#include "platform/registry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "platform/appdirs.h"
#include "platform/file.h"

namespace {

// Indexed by RegHive, so the order must match the enum's values 0 to 2; regOpenKey checks the
// range before it looks here.
const char* const kHiveNames[] = {"HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE", "HKEY_CLASSES_ROOT"};
constexpr const char* kDefaultName = "@";  // the default value's name in the file

bool isDir(const std::string& p) {
  struct stat st;
  return stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// An existing folder counts as success. EEXIST is also set when a plain file has that name, hence
// the second test.
bool makeDir(const std::string& p) { return mkdir(p.c_str(), 0700) == 0 || (errno == EEXIST && isDir(p)); }

// Splits a key path into names; false for a name that could leave the folder.
bool splitPath(const char* path, std::vector<std::string>* names) {
  // A null path has no names and so means the starting folder itself.
  if (!path) return true;
  std::string cur;
  for (const char* p = path;; ++p) {
    // The final NUL is treated as a separator too, so the last name is stored by the same branch
    // before the loop ends.
    if (*p == '\\' || *p == '/' || *p == '\0') {
      // Leading, trailing and doubled separators give empty names, which are skipped: "/A//B/"
      // yields A and B.
      if (!cur.empty()) {
        if (cur == "." || cur == "..") return false;
        names->push_back(cur);
      }
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  return true;
}

// With create each level is made in turn, since mkdir makes only one at a time; a failure midway
// leaves the levels made so far. The output key is set only on success.
int openBelow(std::string dir, const char* path, bool create, RegKey* out) {
  std::vector<std::string> names;
  if (!out || !splitPath(path, &names)) return -1;
  if (create && !makeDir(dir)) return -1;
  for (const std::string& n : names) {
    dir += "/" + n;
    if (create ? !makeDir(dir) : !isDir(dir)) return -1;
  }
  // Needed for a path without names when create is off, because the loop has then checked nothing.
  if (!isDir(dir)) return -1;
  out->dir = dir;
  return 0;
}

// Null and empty both become "@", so a caller who passes "@" reaches the default value as well.
std::string valueName(const char* name) { return name && *name ? name : kDefaultName; }

// A quote and a backslash are escaped with a backslash, line ends as \n and
// \r, so that every value stays on its one line.
void writeQuoted(FILE* f, const std::string& s) {
  std::fputc('"', f);
  for (char c : s) {
    if (c == '\n' || c == '\r') {
      std::fputs(c == '\n' ? "\\n" : "\\r", f);
      continue;
    }
    if (c == '"' || c == '\\') std::fputc('\\', f);
    std::fputc(c, f);
  }
  std::fputc('"', f);
}

// Reads one quoted text at *p; false when there is none.
bool readQuoted(const char*& p, std::string* out) {
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != '"') return false;
  ++p;
  out->clear();
  for (; *p && *p != '"'; ++p) {
    // Undoes writeQuoted: n and r become line ends, and another character after a backslash stands
    // for itself. An escaped quote therefore does not end the text, and a stored backslash,
    // written twice, comes back as one.
    if (*p == '\\' && p[1]) {
      ++p;
      *out += *p == 'n' ? '\n' : *p == 'r' ? '\r' : *p;
      continue;
    }
    *out += *p;
  }
  if (*p != '"') return false;
  ++p;
  return true;
}

using Values = std::vector<std::pair<std::string, std::string>>;

// Gives the values in file order. A missing file gives an empty list, the same as a key without
// values, and a line that does not parse is left out.
Values readValues(const RegKey& key) {
  Values v;
  // A FIFO, device or directory in the store is no values file.
  FILE* f = platformFileOpen((key.dir + "/values").c_str(), "rb");
  if (!f) return v;
  std::string line;
  int c;
  auto parse = [&]() {
    const char* p = line.c_str();
    std::string name, value;
    if (!readQuoted(p, &name)) return;
    while (*p == ' ' || *p == '\t') ++p;
    if (std::strncmp(p, ":=", 2) != 0) return;
    p += 2;
    if (!readQuoted(p, &value)) return;
    v.emplace_back(name, value);
  };
  while ((c = std::fgetc(f)) != EOF) {
    // Either character ends a line, so a CR LF pair adds an empty line, which parse ignores.
    if (c == '\n' || c == '\r') {
      parse();
      line.clear();
    } else {
      line += (char)c;
    }
  }
  // The last line may lack its line end; if it had one, line is empty here and nothing is added.
  parse();
  std::fclose(f);
  return v;
}

int writeValues(const RegKey& key, const Values& v) {
  // The list goes to a second file in the same folder, and rename then replaces the old one in a
  // single step, so a reader does not meet a file that is still being written.
  std::string file = key.dir + "/values", tmp = file + ".new";
  FILE* f = platformFileOpen(tmp.c_str(), "wb");
  if (!f) return -1;
  for (const auto& [n, val] : v) {
    writeQuoted(f, n);
    std::fputs(" := ", f);
    writeQuoted(f, val);
    std::fputc('\n', f);
  }
  // Buffered text may be written out only by fclose, so its result has to be known before the
  // rename.
  bool ok = std::fclose(f) == 0;
  if (!ok || std::rename(tmp.c_str(), file.c_str()) != 0) {
    std::remove(tmp.c_str());
    return -1;
  }
  return 0;
}

std::vector<std::string> subkeys(const RegKey& key) {
  std::vector<std::string> names;
  DIR* d = opendir(key.dir.c_str());
  if (!d) return names;
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    // The values file is not a folder and so drops out here.
    if (isDir(key.dir + "/" + n)) names.push_back(n);
  }
  closedir(d);
  // readdir gives no fixed order; sorting lets an index mean the same subkey from call to call
  // while the folder is unchanged.
  std::sort(names.begin(), names.end());
  return names;
}

int removeTree(const std::string& path) {
  struct stat st;
  // lstat does not follow a symbolic link, so a link is removed itself and its target stays.
  if (lstat(path.c_str(), &st) != 0) return -1;
  if (S_ISDIR(st.st_mode)) {
    if (DIR* d = opendir(path.c_str())) {
      // The names are collected first because it is unspecified what readdir returns once entries
      // are being removed.
      std::vector<std::string> names;
      while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
      closedir(d);
      // Results are not checked here: a child that remains makes the rmdir below fail, which
      // reports the error.
      for (const auto& n : names) removeTree(path + "/" + n);
    }
    return rmdir(path.c_str()) == 0 ? 0 : -1;
  }
  return unlink(path.c_str()) == 0 ? 0 : -1;
}

}  // namespace

std::string regRootDir() {
  const char* root = std::getenv("KB_REGISTRY_ROOT");
  if (root && *root) {
    std::string r = root;
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return r;
  }
  std::string user = platformUserConfigDir();
  // Empty stays empty; otherwise the result would be "/kbregistry", at the top of the file system.
  // regOpenKey turns an empty root into -1.
  return user.empty() ? std::string() : user + "/kbregistry";
}

int regOpenKey(RegHive hive, const char* path, bool create, RegKey* out) {
  if (hive < kRegCurrentUser || hive > kRegClassesRoot) return -1;
  std::string root = regRootDir();
  if (root.empty()) return -1;
  // openBelow makes the hive's folder but not the one above it, so the root must be there first.
  // The root's own parent has to exist already.
  if (create && !makeDir(root)) return -1;
  return openBelow(root + "/" + kHiveNames[hive], path, create, out);
}

int regOpenSubKey(const RegKey& parent, const char* path, bool create, RegKey* out) {
  return openBelow(parent.dir, path, create, out);
}

int regGetValue(const RegKey& key, const char* name, std::string* value) {
  std::string n = valueName(name);
  // The first match counts, as in regSetValue and regDeleteValue, so they agree on a name that is
  // in the file twice.
  for (const auto& [k, v] : readValues(key))
    if (k == n) {
      *value = v;
      return 0;
    }
  return -1;
}

int regGetValue(const RegKey& key, const char* name, char* buffer, size_t size) {
  std::string v;
  if (regGetValue(key, name, &v) != 0) return -1;
  // A value that exists gives 0 even if it is cut or there is no buffer, so a null buffer just
  // tests for presence. With size 4, "abcdef" arrives as "abc".
  if (buffer && size > 0) {
    size_t n = std::min(v.size(), size - 1);
    std::memcpy(buffer, v.data(), n);
    buffer[n] = '\0';
  }
  return 0;
}

int regSetValue(const RegKey& key, const char* name, const char* value) {
  Values v = readValues(key);
  std::string n = valueName(name), val = value ? value : "";
  bool found = false;
  for (auto& [k, old] : v)
    if (k == n) {
      old = val;
      found = true;
      break;
    }
  // A known name keeps its place in the file; a new one goes to the end.
  if (!found) v.emplace_back(n, val);
  return writeValues(key, v);
}

int regDeleteValue(const RegKey& key, const char* name) {
  Values v = readValues(key);
  std::string n = valueName(name);
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& e) { return e.first == n; });
  if (it == v.end()) return -1;
  v.erase(it);
  return writeValues(key, v);
}

int regDeleteKey(const RegKey& key, const char* name) {
  std::vector<std::string> names;
  // A path of separators alone yields no names and would leave p at the key's own folder, so it is
  // refused before the removal.
  if (!name || !*name || !splitPath(name, &names) || names.empty()) return -1;
  std::string p = key.dir;
  for (const auto& n : names) p += "/" + n;
  if (!isDir(p)) return -1;
  return removeTree(p);
}

// Lists the folder anew on each call, so indexes shift when subkeys come or go: once subkey 0 is
// deleted, the former subkey 1 is at index 0.
int regEnumKey(const RegKey& key, int index, std::string* name) {
  std::vector<std::string> names = subkeys(key);
  if (index < 0 || index >= (int)names.size()) return -1;
  *name = names[(size_t)index];
  return 0;
}

int regCountKeys(const RegKey& key) { return (int)subkeys(key).size(); }
