// Fuzz target over macroFileRead: the input is written to a private memory
// file and read as a retract macro; a result that breaks the reader's
// promises aborts.
#include "fuzz/macro_file_fuzz.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "macros/macro_def.h"
#include "macros/macro_file.h"
#include "macros/macro_path.h"

namespace {

// The input lives in an anonymous memory file of this process, named through
// /proc so that the reader opens it as the regular file it is.
struct Scratch {
  int fd = -1;
  std::string name;
};

// The static is built on the first call and kept for the whole process, so every input reuses one
// descriptor. If memfd_create fails, fd stays -1 and name stays empty, which the caller must test
// before it writes.
const Scratch& scratch() {
  static const Scratch s = [] {
    Scratch made;
    made.fd = memfd_create("kbmacrofuzz", MFD_CLOEXEC);
    if (made.fd >= 0) made.name = "/proc/self/fd/" + std::to_string(made.fd);
    return made;
  }();
  return s;
}

bool finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Returns null when all is well. A null macro passes too, since the reader may refuse a file. The
// count is checked before the points are read, so a bad count can't lead the loop out of the
// array.
const char* check(const MacroPath* m, const Vec3& p) {
  if (!m) return nullptr;
  if (m->type != kMacroRetract || m->shape != kMacroUserFile) return "type or shape";
  if (m->count < 1 || m->count > m->capacity || m->count > kMacroFileMaxPoints) return "point count";
  if (m->capacity % 100 != 0 || m->capacity > kMacroFileMaxPoints + 100) return "capacity";
  if (m->points[0].x != p.x || m->points[0].y != p.y || m->points[0].z != p.z) return "first point";
  for (int k = 0; k < m->count; ++k)
    if (!finite(m->points[k])) return "point not finite";
  if (m->pointAxes || m->startDistance != 0.0 || m->shapeData.kind != 0) return "fields of a user macro";
  // Note indexes count from 1 and never fall: with three points 1, 3, 3 passes, while 3, 2 fails.
  int notes = 0, lastIndex = 1;
  for (const MacroNote* note = m->notes; note; note = note->next) {
    // This limit also ends the walk if the list runs in a circle.
    if (++notes > kMacroFileMaxNotes) return "note count";
    if (note->pointIndex < lastIndex || note->pointIndex > m->count) return "note index";
    lastIndex = note->pointIndex;
    const size_t len = std::strlen(note->text);
    if (len == 0 || len > kMacroFileLineMax) return "note length";
    if (std::strpbrk(note->text, "#\r\n") || note->text[len - 1] == ' ') return "note not cleaned";
  }
  return nullptr;
}

}  // namespace

const char* macroFileFuzzOne(const uint8_t* data, size_t size) {
  const Scratch& file = scratch();
  if (file.fd < 0) return "no scratch file";
  // Without this a shorter input would keep the tail of the one before it.
  if (ftruncate(file.fd, 0) != 0) return "scratch file not emptied";
  for (size_t done = 0; done < size;) {
    const ssize_t n = pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
    if (n <= 0) return "scratch file not written";
    done += static_cast<size_t>(n);
  }

  static const double steps[] = {0.17453292519943295, 0.017453292519943295, 0.0, 7.85398e-6};
  MacroDef def = macroDefInitial();
  // The size alone picks the step, so a saved input replays the same way: 6 bytes give steps[2],
  // which is 0.0.
  def.angleStep = steps[size % 4];
  const Vec3 p{10, 20, 30}, q{9, 20, 29.5};
  MacroPath* m = macroFileRead(kMacroRetract, p, q, def, file.name.c_str());
  // The text is a literal, so it outlives the macro freed next.
  const char* fault = check(m, p);
  macroFree(m);
  return fault;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const char* fault = macroFileFuzzOne(data, size)) {
    std::fprintf(stderr, "macro file reader: %s\n", fault);
    std::abort();
  }
  return 0;
}
