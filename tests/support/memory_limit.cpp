/*
 * Caps a process's address space, creates huge sparse files, and runs a check in a child process
 * under that cap. The cap is measured from the current virtual size, so it has to be set right
 * before the work it should constrain.
 */
#include "support/memory_limit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace testsupport {

namespace {

// The process's current virtual size in bytes, 0 when unknown (unused in
// sanitizer builds, which keep their own address-space layout).
[[maybe_unused]] size_t virtualSize() {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (!f) return 0;
  char line[256];
  size_t kb = 0;
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "VmSize: %zu kB", &kb) == 1) break;
  std::fclose(f);
  return kb * 1024;
}

}  // namespace

bool limitAddressSpace(size_t extra) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  (void)extra;
  return false;
#else
  const size_t now = virtualSize();
  if (now == 0) return false;
  struct rlimit limit;
  limit.rlim_cur = now + extra;
  // An unprivileged process cannot raise a lowered hard limit again, so the cap lasts until the
  // process ends.
  limit.rlim_max = now + extra;
  return setrlimit(RLIMIT_AS, &limit) == 0;
#endif
}

void writeHugeLine(const std::string& path, const std::string& prefix, size_t size) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  const bool ok = write(fd, prefix.data(), prefix.size()) == static_cast<ssize_t>(prefix.size()) &&
                  ftruncate(fd, static_cast<off_t>(size)) == 0;
  // Closing before the throw keeps the descriptor from leaking on failure.
  close(fd);
  if (!ok) throw std::runtime_error("cannot write " + path);
}

// The exit status carries the body's result out of the child: 0 for true, 1 for false.
void expectUnderMemoryLimit(size_t extra, const std::function<bool()>& body) {
  EXPECT_EXIT(
      {
        limitAddressSpace(extra);
        std::exit(body() ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace testsupport
