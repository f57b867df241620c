#include "datafiles/kbx_surface.h"

#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/textio.h"
#include "geometry/mirror.h"
#include "platform/file.h"

namespace {

constexpr size_t kLineMax = 1023;        // characters kept of a line
constexpr size_t kShortLine = 5;         // shorter lines (line end counted) are skipped
constexpr long kCountLimit = 400000;     // knots, control points, contour points
constexpr double kOffsetMin = 0.0001;    // smaller offsets are none
constexpr int kMsgEvalFailed = 568;

// ---- lines ------------------------------------------------------------------

// The surface file, read a line at a time.
struct SurfLines {
  FILE* file = nullptr;
  long long size = 0;   // bytes in the file
  long number = 0;      // lines read so far
  bool atEnd = false;   // the last line has been read
  std::string line;
  bool ended = false;   // the line had a line end
};

// Reads the next line, cut to 1023 characters (the rest of a longer line is
// dropped as it is read); false at the end of the file.
bool lineNext(SurfLines& in) {
  if (in.atEnd) return false;
  if (!textReadLine(in.file, in.line, &in.ended, kLineMax)) {
    in.atEnd = true;
    in.line.clear();
    return false;
  }
  // A line without a line end is the last one (the file or a ^Z ends it).
  if (!in.ended) in.atEnd = true;
  ++in.number;
  return true;
}

// Bytes left after the current position: every further line takes at least one.
long long lineBytesLeft(SurfLines& in) {
  long pos = std::ftell(in.file);
  return pos < 0 ? 0 : in.size - pos;
}

// The next line that is neither empty nor a comment.
bool lineNextContent(SurfLines& in) {
  while (lineNext(in))
    if (!in.line.empty() && in.line[0] != ';') return true;
  return false;
}

bool lineSkip(SurfLines& in, int n) {
  for (int k = 0; k < n; ++k)
    if (!lineNext(in)) return false;
  return true;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The line with every bracket and slash replaced by a blank.
std::string lineBlanked(const std::string& line) {
  std::string out = line;
  for (char& c : out)
    if (c == '(' || c == ')' || c == '/' || c == '[' || c == ']') c = ' ';
  return out;
}

char firstNonBlank(const std::string& text) {
  for (char c : text)
    if (!isBlank(c)) return c;
  return '\0';
}

std::string firstWord(const std::string& text) {
  size_t a = 0;
  while (a < text.size() && isBlank(text[a])) ++a;
  size_t b = a;
  while (b < text.size() && !isBlank(text[b])) ++b;
  return text.substr(a, b - a);
}

// Formatted scan of a line in the C locale: "%s" a word (std::string*), "%d"
// an integer (long*), "%lf" a finite real (double*: NaN and infinity do not
// match); a blank in the format matches any run of blanks, any other character
// itself. Returns the conversions made before the first mismatch.
int lineScan(const std::string& line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const char* s = line.c_str();
  int n = 0;
  const char* f = format;
  while (*f) {
    if (isBlank(*f)) {
      while (isBlank(*s)) ++s;
      ++f;
      continue;
    }
    if (*f != '%') {
      if (*s != *f) break;
      ++s;
      ++f;
      continue;
    }
    while (isBlank(*s)) ++s;
    if (!*s) break;
    char* end = nullptr;
    if (f[1] == 's') {
      const char* b = s;
      while (*s && !isBlank(*s)) ++s;
      va_arg(args, std::string*)->assign(b, static_cast<size_t>(s - b));
      f += 2;
    } else if (f[1] == 'd') {
      long value = textToLong(s, &end);
      if (end == s) break;
      *va_arg(args, long*) = value;
      s = end;
      f += 2;
    } else {  // "%lf"
      double value = textToDouble(s, &end);
      if (end == s || !std::isfinite(value)) break;
      *va_arg(args, double*) = value;
      s = end;
      f += 3;
    }
    ++n;
  }
  va_end(args);
  return n;
}

// A parameter line name[value], blanks dropped; false for any other line.
bool lineParam(const std::string& line, std::string* name, std::string* value) {
  std::string s;
  for (char c : line)
    if (!isBlank(c)) s.push_back(c);
  size_t open = s.find('[');
  if (open == std::string::npos || open == 0) return false;
  size_t close = s.find(']', open + 1);
  if (close == std::string::npos) return false;
  *name = s.substr(0, open);
  *value = s.substr(open + 1, close - open - 1);
  return true;
}

bool isTrue(const std::string& value) { return strcasecmp(value.c_str(), "true") == 0; }

// ---- messages -----------------------------------------------------------------

void traceValue(const char* format, long value) { msgTraceInt(kMsgLevelTrace, format, value); }
void traceAbort(const char* format, long value) { msgTraceInt(kMsgLevelError, format, value); }
void traceNoMemory(uint64_t bytes) {
  traceAbort("*** ABBRUCH: Kein Speicher, es fehlen %ld Bytes", static_cast<long>(bytes));
}
// A failure of the surface being read: the trace, then -1.
int failWith(const char* format, long value) {
  traceAbort(format, value);
  return -1;
}
// A line that the layout needs is missing or cannot be read.
int failAtEnd(const SurfLines& in) { return failWith("*** ABBRUCH : end of file inside a surface, line %ld", in.number); }
int failLine(const SurfLines& in) { return failWith("*** ABBRUCH : unreadable line %ld", in.number); }

// ---- records ------------------------------------------------------------------

void* allocArray(uint64_t count, size_t size) {
  uint64_t bytes = count * size;
  void* block = memAllocZero(static_cast<size_t>(bytes));
  if (!block) traceNoMemory(bytes);
  return block;
}

void kbxSurfInit(KbxSurface* s) {
  std::memset(s, 0, sizeof *s);
  s->trimMinU = s->trimMinV = DBL_MAX;
  s->trimMaxU = s->trimMaxV = -DBL_MAX;
}

void kbxSurfFree(KbxSurface* s) {
  for (int k = 0; k < s->trimLoopCount && s->trimLoops; ++k) memFree(s->trimLoops[k].points);
  memFree(s->trimLoops);
  memFree(s->surf.u_knots);
  memFree(s->surf.v_knots);
  // The rows share one block that the first row pointer holds.
  if (s->surf.points) memFree(s->surf.points[0]);
  memFree(s->surf.points);
  if (s->surf.weights) memFree(s->surf.weights[0]);
  memFree(s->surf.weights);
  kbxSurfInit(s);
}

// u_num rows of v_num elements of `size` bytes over one block, or null.
void** allocRows(long rows, long cols, size_t size) {
  void** table = static_cast<void**>(allocArray(static_cast<uint64_t>(rows), sizeof(void*)));
  if (!table) return nullptr;
  char* block = static_cast<char*>(allocArray(static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols), size));
  if (!block) {
    memFree(table);
    return nullptr;
  }
  for (long i = 0; i < rows; ++i) table[i] = block + static_cast<uint64_t>(i) * static_cast<uint64_t>(cols) * size;
  return table;
}

// ---- the B-spline part --------------------------------------------------------

struct SurfParams {
  long uOrder = 0, vOrder = 0, uNum = 0;
  bool rational = false, trimmed = false, periodicU = false, periodicV = false;
  double offset = 0.0;
};

// The parameter block: from the line beginning with "(" to the one beginning with "{".
int readParams(SurfLines& in, SurfParams* p) {
  do {
    if (!lineNext(in)) return failAtEnd(in);
  } while (firstNonBlank(in.line) != '(');
  for (;;) {
    if (!lineNext(in)) return failAtEnd(in);
    if (firstNonBlank(in.line) == '{') return 1;
    std::string name, value;
    if (!lineParam(in.line, &name, &value)) continue;
    if (name == "order") {
      lineScan(value, "%d/%d", &p->uOrder, &p->vOrder);
    } else if (name == "rational") {
      p->rational = isTrue(value);
    } else if (name == "trimmed") {
      p->trimmed = isTrue(value);
    } else if (name == "periodicu") {
      p->periodicU = isTrue(value);
    } else if (name == "periodicv") {
      p->periodicV = isTrue(value);
    } else if (name == "offset") {
      char* end = nullptr;
      double offset = textToDouble(value.c_str(), &end);
      if (end != value.c_str()) {
        if (!std::isfinite(offset)) return failLine(in);
        p->offset = offset;
      }
    } else if (name == "nco") {
      lineScan(value, "%d", &p->uNum);
    }
  }
}

// An order of 2 to 49 that does not exceed its control point count.
bool orderUsable(long order, long num) { return order >= 2 && order < kNurbsOrderLimit && order <= num; }

// A knot vector of `count` lines after its header and two skipped lines. The
// knots must not decrease: the span searches and the periodic wrap rely on it.
int readKnots(SurfLines& in, long count, double** knots) {
  if (!lineSkip(in, 2)) return failAtEnd(in);
  *knots = static_cast<double*>(allocArray(static_cast<uint64_t>(count), sizeof(double)));
  if (!*knots) return -1;
  for (long k = 0; k < count; ++k) {
    if (!lineNext(in)) return failAtEnd(in);
    std::string word;
    if (lineScan(lineBlanked(in.line), "%s %lf", &word, &(*knots)[k]) != 2) return failLine(in);
    if (k > 0 && (*knots)[k] < (*knots)[k - 1]) return failWith("*** ABBRUCH : decreasing knot, line %ld", in.number);
  }
  if (!lineSkip(in, 1)) return failAtEnd(in);
  return 1;
}

int readBspline(SurfLines& in, KbxSurface* s, const SurfParams& p) {
  NurbsSurf& surf = s->surf;
  traceValue("%10ld : surf.u_order", p.uOrder);
  traceValue("%10ld : surf.v_order", p.vOrder);
  traceValue("%10ld : surf.u_num", p.uNum);
  if (p.uOrder < 2) return failWith("*** ABBRUCH : %10ld : surf.u_order", p.uOrder);
  if (p.vOrder < 2) return failWith("*** ABBRUCH : %10ld : surf.v_order", p.vOrder);
  if (p.uNum < 2) return failWith("*** ABBRUCH : %10ld : surf.u_num", p.uNum);
  // The evaluators take orders below 50.
  if (p.uOrder >= kNurbsOrderLimit) return failWith("*** ABBRUCH : %10ld : surf.u_order", p.uOrder);
  if (p.vOrder >= kNurbsOrderLimit) return failWith("*** ABBRUCH : %10ld : surf.v_order", p.vOrder);
  if (p.uNum > kCountLimit - p.uOrder || p.uNum + p.uOrder > lineBytesLeft(in))
    return failWith("n_knot out of range", 0);
  const long uKnots = p.uNum + p.uOrder;
  if (!orderUsable(p.uOrder, p.uNum)) return failWith("*** ABBRUCH : %10ld : surf.u_order", p.uOrder);
  surf.u_order = static_cast<int32_t>(p.uOrder);
  surf.v_order = static_cast<int32_t>(p.vOrder);
  surf.u_num = static_cast<int32_t>(p.uNum);
  surf.u_rational = surf.v_rational = p.rational ? 1 : 0;
  surf.u_periodic = p.periodicU ? 1 : 0;
  surf.v_periodic = p.periodicV ? 1 : 0;

  // U knots: the header's count, when it gives one, must agree.
  if (!lineNext(in)) return failAtEnd(in);
  std::string w1, w2, w3;
  long given = 0;
  if (lineScan(lineBlanked(in.line), "%s %s %s %d", &w1, &w2, &w3, &given) == 4 && given != uKnots)
    return failWith("n_knot out of range", 0);
  if (readKnots(in, uKnots, &surf.u_knots) < 0) return -1;

  // V knots: the header gives their number.
  if (!lineNext(in)) return failAtEnd(in);
  long vKnots = 0;
  if (lineScan(lineBlanked(in.line), "%s %s %s %d", &w1, &w2, &w3, &vKnots) != 4) return failLine(in);
  // (A count far below zero fails as a short one.)
  long vNum = vKnots < -kCountLimit ? -kCountLimit : vKnots - p.vOrder;
  traceValue("%10ld : surf.v_num", vNum);
  if (vNum < 2) return failWith("*** ABBRUCH : %10ld : surf.v_num", vNum);
  if (vKnots < 0 || vKnots > kCountLimit || vKnots > lineBytesLeft(in))
    return failWith("n_knot out of range", 0);
  if (!orderUsable(p.vOrder, vNum)) return failWith("*** ABBRUCH : %10ld : surf.v_order", p.vOrder);
  int64_t nPoints = static_cast<int64_t>(p.uNum) * static_cast<int64_t>(vNum);
  if (nPoints > kCountLimit || nPoints > lineBytesLeft(in))
    return failWith("*** ABBRUCH : n_pt out of range : %ld", static_cast<long>(nPoints));
  surf.v_num = static_cast<int32_t>(vNum);
  if (readKnots(in, vKnots, &surf.v_knots) < 0) return -1;

  // Control points, row by row (row index u, column index v).
  surf.points = reinterpret_cast<Vec3**>(allocRows(p.uNum, vNum, sizeof(Vec3)));
  if (!surf.points) return -1;
  if (p.rational) {
    surf.weights = reinterpret_cast<double**>(allocRows(p.uNum, vNum, sizeof(double)));
    if (!surf.weights) return -1;
  }
  for (long i = 0; i < p.uNum; ++i) {
    if (!lineNext(in)) return failAtEnd(in);
    long rowCount = 0;
    if (lineScan(lineBlanked(in.line), "%s %s %s %d", &w1, &w2, &w3, &rowCount) == 4 && rowCount != vNum)
      return failWith("*** ABBRUCH : n_pt out of range : %ld", rowCount);
    if (!lineSkip(in, 1)) return failAtEnd(in);
    for (long j = 0; j < vNum; ++j) {
      if (!lineNext(in)) return failAtEnd(in);
      Vec3& pt = surf.points[i][j];
      std::string line = lineBlanked(in.line);
      int got = p.rational ? lineScan(line, "%s x %lf y %lf z %lf h %lf", &w1, &pt.x, &pt.y, &pt.z, &surf.weights[i][j])
                           : lineScan(line, "%s x %lf y %lf z %lf", &w1, &pt.x, &pt.y, &pt.z);
      if (got != (p.rational ? 5 : 4)) return failLine(in);
    }
    if (!lineSkip(in, 1)) return failAtEnd(in);
  }
  return 1;
}

// ---- trims --------------------------------------------------------------------

// The count of a loop or contour header: the fourth field, or the third of a
// header of three; 0 when it gives none.
long headerCount(const std::string& blanked, std::string* word) {
  std::string w2, w3;
  long count = 0;
  if (lineScan(blanked, "%s %s %s %d", word, &w2, &w3, &count) == 4) return count;
  count = 0;
  if (lineScan(blanked, "%s %s %d", word, &w2, &count) == 3) return count;
  return 0;
}

// One contour of n points appended to `loop`: 1, 0 when the contour fails
// (the loop stays as it was), -1 when the file ends inside it or there is no
// memory for its points: a trim that lost a contour for want of memory would
// be a surface read as success that is not the file's.
int readContour(SurfLines& in, KbxSurface* s, KbxTrimLoop* loop, long n) {
  if (n < 1 || n > kCountLimit || n > lineBytesLeft(in)) {
    traceAbort("*** FEHLER : parcrv.num out of range: %ld", n);
    return 0;
  }
  traceValue("%10ld : parcrv.num", loop->count + n);
  // Room for what the contour can hold: its first line always gives two points.
  uint64_t room = static_cast<uint64_t>(loop->count) + static_cast<uint64_t>(n < 2 ? 2 : n);
  Vec2* grown = static_cast<Vec2*>(memRealloc(loop->points, static_cast<size_t>(room * sizeof(Vec2))));
  if (!grown) {
    traceNoMemory(room * sizeof(Vec2));
    return -1;
  }
  loop->points = grown;
  Vec2* pts = loop->points + loop->count;

  if (!lineSkip(in, 1) || !lineNext(in)) return failAtEnd(in);
  std::string line = lineBlanked(in.line);
  std::string word;
  double x1, x2, y1, y2;
  if (lineScan(line, "%s start x %lf %lf y %lf %lf ", &word, &x1, &x2, &y1, &y2) != 5 &&
      lineScan(line, "%s x %lf %lf y %lf %lf ", &word, &x1, &x2, &y1, &y2) != 5)
    return 0;
  if (word != "oL") return 0;
  pts[0] = {x1, y1};
  pts[1] = {x2, y2};
  long got = 2;
  bool endedEarly = false;
  for (long k = 2; k < n; ++k) {
    if (!lineNext(in)) return failAtEnd(in);
    line = lineBlanked(in.line);
    if (firstWord(line) != "oL") {
      // This line closes the contour.
      endedEarly = true;
      break;
    }
    double x, y;
    if (lineScan(line, "%s x %lf y %lf ", &word, &x, &y) == 3) {
      pts[got++] = {x, y};
    } else if (lineScan(line, "%s x %lf %lf y %lf %lf ", &word, &x1, &x2, &y1, &y2) == 5) {
      // A segment written with both ends: its end is the next point.
      pts[got++] = {x2, y2};
    } else {
      return 0;
    }
  }
  // The closing line: one more segment than announced fails the contour.
  if (!endedEarly && lineNext(in) && firstWord(in.line) == "oL") return 0;
  for (long k = 0; k < got; ++k) {
    s->trimMinU = std::fmin(s->trimMinU, pts[k].x);
    s->trimMinV = std::fmin(s->trimMinV, pts[k].y);
    s->trimMaxU = std::fmax(s->trimMaxU, pts[k].x);
    s->trimMaxV = std::fmax(s->trimMaxV, pts[k].y);
  }
  loop->count += static_cast<int32_t>(got);
  return 1;
}

// One trimming loop: a contour, a set of contours, or an empty loop.
int readLoop(SurfLines& in, KbxSurface* s, KbxTrimLoop* loop) {
  if (!lineNextContent(in)) return failAtEnd(in);
  std::string word;
  long count = headerCount(lineBlanked(in.line), &word);
  if (word == "oL" || count < 1) return 1;
  if (word == "oContour") return readContour(in, s, loop, count) < 0 ? -1 : 1;
  if (word != "oCrvSet") return 1;
  if (!lineSkip(in, 1)) return failAtEnd(in);
  for (long c = 0; c < count; ++c) {
    if (!lineNextContent(in)) return failAtEnd(in);
    std::string contourWord;
    long n = headerCount(lineBlanked(in.line), &contourWord);
    if (readContour(in, s, loop, n) < 0) return -1;
  }
  lineNextContent(in);  // closes the set
  return 1;
}

int readTrims(SurfLines& in, KbxSurface* s) {
  if (!lineNextContent(in)) return failAtEnd(in);
  std::string word, second, type, fourth;
  long count = 0;
  int fields = lineScan(lineBlanked(in.line), "%s %s %s %s %d", &word, &second, &type, &fourth, &count);
  if (word != "oTrim") return 1;  // the surface stays untrimmed
  bool haveCount = fields >= 5;
  if (fields < 3) {
    // Type and count on lines of their own.
    std::string first;
    type.clear();
    if (!lineSkip(in, 1) || !lineNext(in)) return failAtEnd(in);
    lineScan(lineBlanked(in.line), "%s %s", &first, &type);
    if (!lineNext(in)) return failAtEnd(in);
    haveCount = lineScan(lineBlanked(in.line), "%s %d", &first, &count) == 2;
    if (!lineSkip(in, 1)) return failAtEnd(in);
  }
  if (type == "surface3D") return 1;
  if (!haveCount) return failLine(in);
  traceValue("%10ld : num_pcurves", count);
  if (count < 0 || count > lineBytesLeft(in))
    return failWith("*** FEHLER : sheet.num_pcurves out of range: %ld", count);
  if (count > 0) {
    s->trimLoops = static_cast<KbxTrimLoop*>(allocArray(static_cast<uint64_t>(count), sizeof(KbxTrimLoop)));
    if (!s->trimLoops) return -1;
    s->trimLoopCount = static_cast<int32_t>(count);
  }
  if (!lineSkip(in, 1)) return failAtEnd(in);
  for (long k = 0; k < count; ++k)
    if (readLoop(in, s, &s->trimLoops[k]) < 0) return -1;
  // The lines closing the trim and the surface.
  lineNextContent(in);
  lineNextContent(in);
  return 1;
}

// One surface after its object line: 1, or -1 with the record freed.
int kbxSurfReadOne(SurfLines& in, KbxSurface* s) {
  kbxSurfInit(s);
  SurfParams p;
  int r = readParams(in, &p);
  if (r > 0) r = readBspline(in, s, p);
  if (r > 0) {
    s->hasOffset = std::fabs(p.offset) > kOffsetMin ? 1 : 0;
    s->offset = p.offset;
    if (p.trimmed)
      r = readTrims(in, s);
    else
      lineSkip(in, 2);  // the lines closing the surface
  }
  if (r < 0) kbxSurfFree(s);
  return r;
}

bool arrayAppend(KbxSurfArray* array, const KbxSurface& s) {
  if (array->count >= array->capacity) {
    int32_t capacity = array->capacity < 2 ? array->capacity + 2 : array->capacity * 2;
    void* grown = memRealloc(array->surfaces, static_cast<size_t>(capacity) * sizeof(KbxSurface));
    if (!grown) {
      traceNoMemory(static_cast<uint64_t>(capacity) * sizeof(KbxSurface));
      return false;
    }
    array->surfaces = static_cast<KbxSurface*>(grown);
    array->capacity = capacity;
  }
  array->surfaces[array->count++] = s;
  return true;
}

// A reflection in one plane reverses du x dv, and with it the side of the
// unit normal along which the offset is taken: the offset changes sign so that
// the offset surface is the mirror image of the one the file describes.
void mirrorSurface(KbxSurface* s) {
  for (int i = 0; i < s->surf.u_num; ++i)
    for (int j = 0; j < s->surf.v_num; ++j) mirrorPoint(&s->surf.points[i][j]);
  if (mirrorOrientationSign() < 0) s->offset = -s->offset;
}

}  // namespace

KbxSurfArray* kbxSurfArrayCreate(int n) {
  KbxSurfArray* array = static_cast<KbxSurfArray*>(memAllocZero(sizeof(KbxSurfArray)));
  if (!array) return nullptr;
  int capacity = n < 3 ? 3 : n;
  array->surfaces = static_cast<KbxSurface*>(memAllocZero(static_cast<size_t>(capacity) * sizeof(KbxSurface)));
  if (!array->surfaces) {
    memFree(array);
    return nullptr;
  }
  array->capacity = capacity;
  return array;
}

int kbxSurfArrayFree(KbxSurfArray* array) {
  if (!array) return 1;
  for (int k = 0; k < array->count; ++k) kbxSurfFree(&array->surfaces[k]);
  memFree(array->surfaces);
  memFree(array);
  return 1;
}

int kbxSurfRead(const char* path, KbxSurfArray* array) {
  if (!path || !array) return 0;
  SurfLines in;
  // Only a regular file: a FIFO or a device would block the host or never end.
  in.file = platformFileOpen(path, "rb");
  if (!in.file) return -1;
  struct stat st;
  in.size = fstat(fileno(in.file), &st) == 0 ? static_cast<long long>(st.st_size) : 0;
  const int first = array->count;
  int result = 1;
  while (lineNext(in)) {
    if (in.line.size() + (in.ended ? 1 : 0) < kShortLine || in.line[0] != 'o') continue;
    std::string word = firstWord(lineBlanked(in.line));
    if (word != "oBsplSrf" && word != "oPipeSrf") continue;
    KbxSurface s;
    if (kbxSurfReadOne(in, &s) < 0) {
      result = -1;
      break;
    }
    if (!arrayAppend(array, s)) {
      kbxSurfFree(&s);
      result = -1;
      break;
    }
  }
  std::fclose(in.file);
  // Only the surfaces of this file: those of an earlier file are mirrored already.
  if (mirrorKindEnabled(kMirrorKbxSurfaces))
    for (int k = first; k < array->count; ++k) mirrorSurface(&array->surfaces[k]);
  return result;
}

int kbxSurfPoint(const KbxSurface* surface, double u, double v, Vec3* point) {
  Vec3 p, normal;
  if (!surface || !point || nurbsEvalPoint(&surface->surf, u, v, &p) != 1 ||
      (surface->hasOffset && nurbsEvalDerivs(&surface->surf, u, v, nullptr, nullptr, &normal) != 1)) {
    msgSendValue(kMsgLevelError, kMsgEvalFailed, "* Error: evaluating surf point", 0.0);
    return -1;
  }
  if (surface->hasOffset) {
    p.x += surface->offset * normal.x;
    p.y += surface->offset * normal.y;
    p.z += surface->offset * normal.z;
  }
  *point = p;
  return 0;
}
