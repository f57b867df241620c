#include "platform/file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

FILE* platformFileOpen(const char* name, const char* mode) {
  if (!name || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  int flags;
  const char* fdMode;
  if (std::strcmp(mode, "r") == 0 || std::strcmp(mode, "rb") == 0 || std::strcmp(mode, "rt") == 0) {
    flags = O_RDONLY;
    fdMode = "r";
  } else if (std::strcmp(mode, "a") == 0 || std::strcmp(mode, "ab") == 0 || std::strcmp(mode, "at") == 0) {
    flags = O_WRONLY | O_APPEND | O_CREAT;
    fdMode = "a";
  } else if (std::strcmp(mode, "w") == 0 || std::strcmp(mode, "wb") == 0 || std::strcmp(mode, "wt") == 0) {
    // Truncated only once it is known to be a regular file.
    flags = O_WRONLY | O_CREAT;
    fdMode = "w";
  } else {
    errno = EINVAL;
    return nullptr;
  }
  const int fd = open(name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    errno = ENOENT;
    return nullptr;
  }
  if (fdMode[0] == 'w' && ftruncate(fd, 0) != 0) {
    const int saved = errno;
    close(fd);
    errno = saved;
    return nullptr;
  }
  // Reads and writes of a regular file never block anyway; the flag is
  // cleared so the stream behaves like one fopen made.
  const int current = fcntl(fd, F_GETFL);
  if (current != -1) fcntl(fd, F_SETFL, current & ~O_NONBLOCK);
  FILE* stream = fdopen(fd, fdMode);
  if (!stream) {
    const int saved = errno;
    close(fd);
    errno = saved;
  }
  return stream;
}
