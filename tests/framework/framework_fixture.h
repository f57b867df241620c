// Helpers shared by the framework tests: a private temporary directory with
// small files written by the tests, and a log of the run events.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "framework/cycle_context.h"

namespace fwtest {

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kbfw-XXXXXX").string();
    char* made = mkdtemp(&pattern[0]);
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  // Writes `content` byte for byte and returns the file's path.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string p = file(name);
    FILE* f = std::fopen(p.c_str(), "wb");
    EXPECT_NE(f, nullptr) << p;
    if (f) {
      std::fwrite(content.data(), 1, content.size(), f);
      std::fclose(f);
    }
    return p;
  }

 private:
  std::string path_;
};

// Ends the test program (SIGALRM) when a call that must return promptly hangs,
// so a reader that waits on a FIFO or copies a device fails instead of
// blocking the test run.
class Watchdog {
 public:
  explicit Watchdog(unsigned seconds = 20) { alarm(seconds); }
  ~Watchdog() { alarm(0); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

// Makes a FIFO in `dir` and returns its path.
inline std::string makeFifo(const TempDir& dir, const std::string& name) {
  const std::string path = dir.file(name);
  EXPECT_EQ(mkfifo(path.c_str(), 0600), 0) << path;
  return path;
}

// Runs the body with the current directory set to `dir`.
class ChangeDir {
 public:
  explicit ChangeDir(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ChangeDir() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// The whole content of a file (empty when it cannot be read).
inline std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream s(text);
  std::string line;
  while (std::getline(s, line)) out.push_back(line);
  return out;
}

// A command run through the shell in `dir`: its exit code (-1 when it did not
// exit) and its standard output; standard error is dropped.
struct CommandResult {
  int exitCode;
  std::string out;
};
inline CommandResult runCommand(const std::string& dir, const std::string& command) {
  const std::string full = "cd '" + dir + "' && " + command + " 2>/dev/null";
  FILE* p = popen(full.c_str(), "r");
  CommandResult r{-1, ""};
  if (!p) return r;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  const int status = pclose(p);
  r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// Every raised event, with whether a hook took it.
struct EventLog {
  struct Entry {
    CycleContext* context;
    int event;
    bool delivered;
  };
  static std::vector<Entry>& entries() {
    static std::vector<Entry> e;
    return e;
  }
  static void observe(CycleContext* context, int event, bool delivered) {
    entries().push_back({context, event, delivered});
  }
  EventLog() {
    entries().clear();
    cycleSetEventObserver(observe);
  }
  ~EventLog() { cycleSetEventObserver(nullptr); }
  // The events of one context, delivered ones only or all.
  std::vector<int> events(CycleContext* context, bool deliveredOnly = true) const {
    std::vector<int> out;
    for (const Entry& e : entries())
      if (e.context == context && (e.delivered || !deliveredOnly)) out.push_back(e.event);
    return out;
  }
};

}  // namespace fwtest
