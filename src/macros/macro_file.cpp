#include "macros/macro_file.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/textio.h"
#include "macros/macro_def.h"
#include "macros/macro_path.h"
#include "platform/file.h"

namespace {

constexpr double kTol = 1e-5;
constexpr double kDegree = 6.283185307179586 / 360.0;
constexpr int32_t kGrowth = 100;
constexpr size_t kMaxReported = 16;
constexpr const char* kErrorLabel = "* Error: Syntax error in Macro %s";

struct MacroFileState {
  std::vector<std::string> reportedMissing;  // names told missing in this run
};

MacroFileState fileState;

void reportMissing(const char* fileName) {
  const std::string name = fileName ? fileName : "";
  for (const std::string& known : fileState.reportedMissing)
    if (known == name) return;
  if (fileState.reportedMissing.size() < kMaxReported) fileState.reportedMissing.push_back(name);
  msgSendText(kMsgLevelError, kMsgTraceNumber, "* Error: Macro file %s not found", name.c_str());
}

enum class Step {
  kDone,    // the line is executed
  kMarked,  // a point could not be stored: the file is in error, reading goes on
  kStop,    // reading ends with an error
};

// Up to three numbers of the argument text, split at ","; the leading numeric
// part of each piece, 0 for a piece without one; text after a third "," is
// ignored. False when a number is not finite.
bool parseNumbers(const std::string& args, double out[3]) {
  out[0] = out[1] = out[2] = 0.0;
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t comma = args.find(',', start);
    const std::string piece = args.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    char* end = nullptr;
    const double value = textToDouble(piece.c_str(), &end);
    if (end != piece.c_str()) {
      if (!std::isfinite(value)) return false;
      out[i] = value;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

class MacroFileReader {
 public:
  MacroFileReader(MacroPath* macro, const MacroFrame& frame, double step) : m_(macro), frame_(frame), step_(step) {}

  // Stores the cleaned line as the macro's next note. False when the notes are
  // full or memory runs out.
  bool addNote(const std::string& line) {
    if (notes_ >= kMacroFileMaxNotes) return false;
    auto* note = static_cast<MacroNote*>(memAllocZero(sizeof(MacroNote)));
    if (!note) return false;
    note->text = memStrDup(line.c_str());
    if (!note->text) {
      memFree(note);
      return false;
    }
    note->pointIndex = m_->count;
    if (tail_) tail_->next = note;
    else m_->notes = note;
    tail_ = note;
    ++notes_;
    return true;
  }

  Step execute(const std::string& line) {
    if (line.find('\0') != std::string::npos) return Step::kStop;
    const size_t open = line.find('(');
    if (open == std::string::npos) return Step::kStop;
    std::string name;
    for (size_t i = 0; i < open; ++i)
      if (line[i] != ' ') name.push_back(line[i]);
    const int command = macroCommandCode(name);
    if (command == kMacroCmdNone) return Step::kStop;
    if (command == kMacroCmdCC || command == kMacroCmdPP) return Step::kDone;
    const size_t close = line.rfind(')');
    if (close == std::string::npos || close < open) return Step::kStop;
    double v[3];
    if (!parseNumbers(line.substr(open + 1, close - open - 1), v)) return Step::kStop;
    switch (command) {
      case kMacroCmdLine:
        return add(vec3Add(last(), vec3Scale(v[0], frame_.x)));
      case kMacroCmdArc:
        return arc(v[0], v[1] * kDegree, v[2]);
      default:
        macroFrameTurn(&frame_, command, v[0] * kDegree);
        return Step::kDone;
    }
  }

 private:
  Vec3 last() const { return m_->points[m_->count - 1]; }

  // Room for `total` points: the capacity grows in steps of 100 to the first
  // step that holds them, in one reallocation. False when memory runs out.
  bool reserve(int64_t total) {
    if (total <= m_->capacity) return true;
    const int64_t grown = m_->capacity + (total - m_->capacity + kGrowth - 1) / kGrowth * kGrowth;
    auto* points = static_cast<Vec3*>(memRealloc(m_->points, static_cast<size_t>(grown) * sizeof(Vec3)));
    if (!points) return false;
    m_->points = points;
    m_->capacity = static_cast<int32_t>(grown);
    return true;
  }

  Step add(const Vec3& point) {
    if (!std::isfinite(point.x) || !std::isfinite(point.y) || !std::isfinite(point.z)) return Step::kStop;
    if (m_->count >= kMacroFileMaxPoints) return Step::kStop;
    if (!reserve(m_->count + 1)) return Step::kMarked;
    m_->points[m_->count++] = point;
    return Step::kDone;
  }

  // n = trunc(|w / q|) + 1 chords of the arc of radius r through the angle w,
  // each turned by w / n from the one before, rising dz / n each; then the
  // frame turns by w about its Z axis.
  Step arc(double r, double w, double dz) {
    if (!(step_ > kTol) || !std::isfinite(step_)) return Step::kStop;
    const double ratio = std::fabs(w / step_);
    if (!(ratio < kMacroFileMaxPoints)) return Step::kStop;
    const int64_t n = static_cast<int64_t>(ratio) + 1;
    if (m_->count + n > kMacroFileMaxPoints) return Step::kStop;
    // All chords at once: growing 100 points at a time would copy the points
    // up to a thousand times for one arc.
    if (!reserve(m_->count + n)) return Step::kMarked;
    const double chord = 2.0 * r * std::sin(std::fabs(w) / static_cast<double>(n) / 2.0);
    const double turn = w / static_cast<double>(n);
    const double rise = dz / static_cast<double>(n);
    const double cs = std::cos(turn), sn = std::sin(turn);
    double a = chord, b = 0.0;  // along X and along Y
    for (int64_t j = 0; j < n; ++j) {
      const double nextB = b * cs + a * sn;
      a = a * cs - b * sn;
      b = nextB;
      const Vec3 point = vec3Add(last(), vec3Add(vec3Add(vec3Scale(b, frame_.y), vec3Scale(a, frame_.x)),
                                                 Vec3{0.0, 0.0, rise}));
      const Step stored = add(point);
      if (stored != Step::kDone) return stored;
    }
    macroFrameTurn(&frame_, kMacroCmdRotZ, w);
    return Step::kDone;
  }

  MacroPath* m_;
  MacroFrame frame_;
  double step_;
  MacroNote* tail_ = nullptr;
  int notes_ = 0;
};

}  // namespace

int macroFrameBuild(const Vec3& p, const Vec3& q, MacroFrame* frame) {
  const Vec3 diff = vec3Sub(p, q);
  const double len = vec3Length(diff);
  if (!(len >= kTol)) return 0;
  MacroFrame f;
  f.x = vec3Scale(1.0 / len, diff);
  if (vec3UnitCross({0.0, 0.0, 1.0}, f.x, &f.y) < 0 || vec3UnitCross(f.x, f.y, &f.z) < 0) return 0;
  *frame = f;
  return 1;
}

void macroFrameTurn(MacroFrame* f, int command, double angle) {
  const double c = std::cos(angle), s = std::sin(angle);
  const MacroFrame old = *f;
  switch (command) {
    case kMacroCmdRotX:
      f->y = vec3Add(vec3Scale(c, old.y), vec3Scale(s, old.z));
      f->z = vec3Sub(vec3Scale(c, old.z), vec3Scale(s, old.y));
      break;
    case kMacroCmdRotY:
      f->z = vec3Add(vec3Scale(s, old.x), vec3Scale(c, old.z));
      f->x = vec3Sub(vec3Scale(c, old.x), vec3Scale(s, old.z));
      break;
    case kMacroCmdRotZ:
      f->x = vec3Add(vec3Scale(s, old.y), vec3Scale(c, old.x));
      f->y = vec3Sub(vec3Scale(c, old.y), vec3Scale(s, old.x));
      break;
    default:
      break;
  }
}

void macroLineClean(std::string& line) {
  const size_t end = line.find_first_of("\r\n");
  if (end != std::string::npos) line.resize(end);
  const size_t comment = line.find('#');
  if (comment != std::string::npos) line.resize(comment);
  while (!line.empty() && line.back() == ' ') line.pop_back();
}

int macroCommandCode(const std::string& text) {
  struct Entry {
    const char* name;
    int code;
  };
  static const Entry table[] = {
      {"LINE", kMacroCmdLine}, {"ARC", kMacroCmdArc}, {"ROTX", kMacroCmdRotX}, {"ROTY", kMacroCmdRotY},
      {"ROTZ", kMacroCmdRotZ}, {"CC", kMacroCmdCC},   {"PP", kMacroCmdPP},
  };
  for (const Entry& e : table)
    if (text == e.name) return e.code;
  return kMacroCmdNone;
}

MacroPath* macroFileRead(int type, const Vec3& p, const Vec3& q, const MacroDef& def, const char* fileName) {
  MacroFrame frame;
  if (!macroFrameBuild(p, q, &frame)) return nullptr;
  MacroPath* m = macroAlloc(type, kMacroUserFile, kGrowth, false);
  if (!m) return nullptr;
  m->points[0] = p;
  m->count = 1;
  FILE* file = platformFileOpen(fileName, "rt");
  if (!file) {
    reportMissing(fileName);
    macroFree(m);
    return nullptr;
  }
  MacroFileReader reader(m, frame, def.angleStep);
  bool error = false;
  std::string line;
  while (textReadLine(file, line, nullptr, kMacroFileLineMax)) {
    macroLineClean(line);
    if (line.empty()) continue;
    if (!reader.addNote(line)) {
      error = true;
      break;
    }
    const Step step = reader.execute(line);
    if (step == Step::kStop) {
      error = true;
      break;
    }
    if (step == Step::kMarked) error = true;
  }
  std::fclose(file);
  if (error) {
    msgSendText(kMsgLevelError, kMsgTraceNumber, kErrorLabel, fileName);
    macroFree(m);
    return nullptr;
  }
  return m;
}

void macroFileResetRun() { fileState = MacroFileState(); }
