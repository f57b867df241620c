/*
 * Keeps one temporary directory per process and a map from file names to paths inside it. Writing
 * an input looks up its path, creating the directory on first use, and replaces the file's
 * content; an exit handler removes the mapped files and then the directory.
 */
#include "fuzz_input.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

namespace {

struct InputDir {
  std::string dir;
  std::map<std::string, std::string> files;  // name -> path
};

InputDir& inputDir() {
  // Held by a pointer that is never deleted, so the exit handler can still use it whatever the
  // order of static destruction.
  static InputDir* state = nullptr;
  if (!state) {
    state = new InputDir;
    // A file written for every input: memory-backed /dev/shm is many times
    // faster than a disk, unless TMPDIR names another place.
    const char* tmp = std::getenv("TMPDIR");
    if (!tmp || !*tmp) tmp = access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(tmp) + "/kbfuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
      std::perror("fuzz input: mkdtemp");
      std::abort();
    }
    state->dir = pattern;
    std::atexit([] {
      // The files go first, because rmdir removes only an empty directory.
      for (const auto& f : inputDir().files) unlink(f.second.c_str());
      rmdir(inputDir().dir.c_str());
    });
  }
  return *state;
}

}  // namespace

const char* fuzzInputPath(const char* name) {
  InputDir& d = inputDir();
  auto it = d.files.find(name);
  if (it == d.files.end()) it = d.files.emplace(name, d.dir + "/" + name).first;
  return it->second.c_str();
}

const char* fuzzWriteInput(const uint8_t* data, size_t size, const char* name) {
  const char* path = fuzzInputPath(name);
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0;
  // write may take fewer bytes than asked, so the loop goes on from done. A result of 0 counts as
  // failure, which keeps it from looping forever; an empty input skips the loop and leaves an
  // empty file.
  for (size_t done = 0; ok && done < size;) {
    const ssize_t n = write(fd, data + done, size - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  if (fd >= 0 && close(fd) != 0) ok = false;
  if (!ok) {
    std::perror("fuzz input: write");
    std::abort();
  }
  return path;
}
