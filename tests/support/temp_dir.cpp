/*
 * Gives tests scoped control of process and file system state: a scratch directory, the working
 * directory and an alarm are set up in constructors and undone in destructors. The helpers create
 * awkward or plain files in the scratch directory and read files back.
 */
#include "support/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace testsupport {

TempDir::TempDir() {
  std::string base = std::filesystem::temp_directory_path().string() + "/kbtest-XXXXXX";
  // mkdtemp replaces the X characters in place, so it needs a writable, null-terminated copy.
  std::vector<char> name(base.begin(), base.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) throw std::runtime_error("mkdtemp failed");
  path_ = name.data();
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const {
  std::string p = file(name);
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

CwdGuard::CwdGuard(const std::string& dir) {
  char buffer[4096];
  // If this fails, old_ stays empty and the destructor leaves the working directory as it is.
  if (getcwd(buffer, sizeof buffer)) old_ = buffer;
  if (chdir(dir.c_str()) != 0) throw std::runtime_error("chdir failed");
}

CwdGuard::~CwdGuard() {
  if (!old_.empty() && chdir(old_.c_str()) != 0) std::perror("chdir back");
}

std::string makeFifo(const TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path);
  return path;
}

// A second call on the same directory throws, because the FIFO already exists.
std::vector<std::string> specialFiles(const TempDir& dir) {
  return {makeFifo(dir, "special-fifo"), "/dev/zero", dir.path()};
}

// A process has a single alarm, so a second Watchdog replaces the first one's deadline, and
// destroying either cancels it. Unless SIGALRM is handled or ignored, expiry ends the process.
Watchdog::Watchdog(unsigned seconds) { alarm(seconds); }

Watchdog::~Watchdog() { alarm(0); }

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
