// A private temporary directory for one test, removed with everything in it
// when the object goes out of scope.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // Path of a file inside the directory.
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `bytes` to the named file and returns its path.
  std::string write(const std::string& name, const std::string& bytes) const;

 private:
  std::string path_;
};

// Makes a directory the current one for the lifetime of the guard.
class CwdGuard {
 public:
  explicit CwdGuard(const std::string& dir);
  ~CwdGuard();
  CwdGuard(const CwdGuard&) = delete;
  CwdGuard& operator=(const CwdGuard&) = delete;

 private:
  std::string old_;
};

// Makes a FIFO (nobody at either end) in the directory and returns its path.
std::string makeFifo(const TempDir& dir, const std::string& name);

// Names that a reader must treat as missing files, because reading them would
// block (a FIFO) or never end (a device), or they hold no data (a directory):
// a FIFO made in `dir`, /dev/zero and the directory itself.
std::vector<std::string> specialFiles(const TempDir& dir);

// Ends the test program (SIGALRM) when a call that must return at once blocks,
// so that a reader waiting on a FIFO fails the test instead of hanging it.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds = 20);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

// The whole content of a file ("" when it cannot be read).
std::string readFileBytes(const std::string& path);

}  // namespace testsupport
