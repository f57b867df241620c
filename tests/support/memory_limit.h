// Inputs far larger than any field they feed, and a memory limit under which a
// reader that keeps such an input whole fails. For death tests: the limit is
// set in the child process that runs the statement.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

namespace testsupport {

// Limits the address space of this process to what it uses now plus `extra`
// bytes. False (nothing changed) in a sanitizer build, whose shadow memory
// cannot live under such a limit, or when the limit cannot be set.
bool limitAddressSpace(size_t extra);

// Writes `prefix` and then zero bytes up to `size` bytes in all (a sparse file:
// it takes no disk space), one line without a line end.
void writeHugeLine(const std::string& path, const std::string& prefix, size_t size);

// Runs `body` in a child process (a death test) whose address space is limited
// to what it uses at the start plus `extra` bytes; the test fails unless the
// body returns true there. In a sanitizer build the body runs without a limit.
void expectUnderMemoryLimit(size_t extra, const std::function<bool()>& body);

}  // namespace testsupport
