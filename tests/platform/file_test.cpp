/*
 * Checks which opens platformFileOpen grants and how the streams it returns behave. The first test
 * runs a table of paths and modes over real files, a FIFO, devices and a directory, then repeats
 * the FIFO opens while the test itself holds the other ends. The second writes, appends and reads
 * back through the returned streams and inspects their descriptor flags. Both work in a TempDir,
 * and each stream that opens is closed by the test.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/temp_dir.h"

namespace {

// Ends the test program when an open that must return at once blocks.
struct Watchdog {
  // SIGALRM ends the process by default, so a blocked open stops the run after 10 seconds instead
  // of hanging it.
  Watchdog() { alarm(10); }
  // Cancels the pending alarm, which would otherwise go off in a later test.
  ~Watchdog() { alarm(0); }
};

TEST(PlatformFileOpen, OnlyRegularFilesOpen) {
  testsupport::TempDir dir;
  const std::string plain = dir.write("plain.txt", "abc\n");
  const std::string written = dir.write("written.txt", "abc\n");
  const std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  Watchdog watchdog;
  struct Case {
    std::string name;
    const char* mode;
    bool opens;
  };
  // The r+ and w+ rows name a regular file, so there the mode alone causes the refusal.
  const Case cases[] = {
      {plain, "r", true},          {plain, "rb", true},     {plain, "rt", true},      {plain, "a", true},
      {plain, "at", true},         {fifo, "r", false},      {fifo, "rb", false},      {fifo, "a", false},
      {fifo, "at", false},         {"/dev/zero", "rb", false}, {"/dev/null", "at", false},
      {dir.path(), "r", false},    {dir.path(), "a", false}, {dir.file("missing"), "r", false},
      {written, "w", true},        {written, "wb", true},   {written, "wt", true},
      {fifo, "w", false},          {fifo, "wt", false},     {"/dev/null", "wt", false},
      {dir.path(), "wt", false},   {plain, "r+", false},    {plain, "w+", false},
  };
  for (const Case& c : cases) {
    FILE* f = platformFileOpen(c.name.c_str(), c.mode);
    EXPECT_EQ(f != nullptr, c.opens) << c.name << " " << c.mode;
    if (f) std::fclose(f);
  }
  EXPECT_EQ(platformFileOpen(nullptr, "r"), nullptr);
  EXPECT_EQ(platformFileOpen(plain.c_str(), nullptr), nullptr);

  // A FIFO that another end holds open is refused as well, for reading and
  // appending, and the open never waits for the other end.
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  // The reader must come first: a non-blocking write-only open of a FIFO fails with ENXIO while
  // nobody reads. With it held, the refusals below can't come from a missing reader.
  ASSERT_GE(reader, 0);
  EXPECT_EQ(platformFileOpen(fifo.c_str(), "a"), nullptr);
  EXPECT_EQ(platformFileOpen(fifo.c_str(), "wt"), nullptr);
  const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  EXPECT_EQ(platformFileOpen(fifo.c_str(), "r"), nullptr);
  close(writer);
  close(reader);
}

TEST(PlatformFileOpen, StreamsBehaveLikeFopenStreams) {
  testsupport::TempDir dir;
  const std::string name = dir.file("out.txt");
  // Appending creates the file, and appends on a second open.
  for (const char* text : {"one\n", "two\n"}) {
    FILE* f = platformFileOpen(name.c_str(), "at");
    ASSERT_NE(f, nullptr);
    std::fputs(text, f);
    std::fclose(f);
  }
  EXPECT_EQ(testsupport::readFileBytes(name), "one\ntwo\n");
  FILE* f = platformFileOpen(name.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  char buffer[16] = {};
  // Two appends of 4 bytes give 8, fewer than the 16 asked for, so the read also reaches the end
  // of the file.
  EXPECT_EQ(std::fread(buffer, 1, sizeof buffer, f), 8u);
  // Reads on the stream must block as usual, and the descriptor must not survive an exec.
  EXPECT_EQ(fcntl(fileno(f), F_GETFL) & O_NONBLOCK, 0);
  EXPECT_NE(fcntl(fileno(f), F_GETFD) & FD_CLOEXEC, 0);
  std::fclose(f);
  // Writing empties the file first; a missing one is created.
  for (const std::string& target : {name, dir.file("new.txt")}) {
    FILE* w = platformFileOpen(target.c_str(), "wt");
    ASSERT_NE(w, nullptr) << target;
    std::fputs("x\n", w);
    std::fclose(w);
    // The first target held 8 bytes before, so finding just these 2 proves the truncation.
    EXPECT_EQ(testsupport::readFileBytes(target), "x\n") << target;
  }
}

}  // namespace
