/*
 * Finds configuration folders through environment variables, expands %NAME% in texts, and runs
 * helper processes. A command text goes through platformSplitCommand into the argument list that
 * platformSpawn starts without a shell. The process id then goes to platformWait, which answers -1
 * for the 0 of a failed start.
 */
#include "platform/appdirs.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern char** environ;

std::string platformUserConfigDir() {
  const char* x = std::getenv("XDG_CONFIG_HOME");
  // A relative path is ignored, and HOME is tried instead.
  if (x && *x == '/') return x;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.config";
  return std::string();
}

std::string platformCommonConfigDir() {
  const char* dirs = std::getenv("XDG_CONFIG_DIRS");
  if (dirs && *dirs == '/') {
    // "/a:/b" gives "/a".
    const char* colon = std::strchr(dirs, ':');
    return colon ? std::string(dirs, colon) : std::string(dirs);
  }
  return "/etc/xdg";
}

std::string platformExpandEnv(const char* text) {
  std::string out;
  if (!text) return out;
  for (const char* p = text; *p;) {
    if (*p == '%') {
      const char* end = std::strchr(p + 1, '%');
      if (end && end > p + 1) {
        std::string name(p + 1, end);
        if (const char* v = std::getenv(name.c_str())) {
          out += v;
          // The inserted value is not scanned again, so a % inside it stays.
          p = end + 1;
          continue;
        }
      }
    }
    // Only the first % of an unset name is copied, so its closing % may open the next name: with
    // NO unset, "%NO%HOME%" becomes "%NO" and the value of HOME.
    out += *p++;
  }
  return out;
}

std::vector<std::string> platformSplitCommand(const char* text) {
  std::vector<std::string> args;
  if (!text) return args;
  std::string cur;
  bool inWord = false, quoted = false;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (c == '"') {
      quoted = !quoted;
      // Makes "" count as an empty argument.
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) args.push_back(cur);
      cur.clear();
      inWord = false;
    } else {
      cur += c;
      inWord = true;
    }
  }
  if (inWord) args.push_back(cur);
  return args;
}

pid_t platformSpawn(const std::vector<std::string>& argv) {
  if (argv.empty() || argv[0].empty()) return 0;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return 0;
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : 0;
}

int platformWait(pid_t pid) {
  if (pid <= 0) return -1;
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    // A process ended by a signal has no exit status and gives -1.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno == EINTR) continue;
    return -1;
  }
}
