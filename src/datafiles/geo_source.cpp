/*
 * Reads the records of a geometry file and turns its contours into text files of coordinate lines.
 * geoSourceConvert drives this: a 3Dtype variable opens an output file through bndFileOpen, the L
 * and A objects after it write into that file, and the closing brace ends it. The writers share
 * the state object bnd, which holds the open file, the count and name per type and the cycle
 * context. A file must therefore be open before points are written; without one the writers put
 * out nothing and still return 1.
 */
#include "datafiles/geo_source.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "datafiles/kbx_record.h"
#include "datafiles/kbx_vars.h"
#include "framework/common_cycle.h"
#include "framework/mem.h"
#include "framework/optfile.h"
#include "framework/temp_file.h"
#include "framework/textio.h"
#include "geometry/frame.h"
#include "geometry/mirror.h"
#include "geometry/seg2.h"
#include "platform/file.h"

namespace {

struct BndState {
  FILE* file = nullptr;
  bool firstWritten = false;
  int counts[kGeoSourceSlots] = {};
  char names[kGeoSourceSlots][kTempNameSize] = {};
  int side = 0;
  int synch = 0;
  CycleContext* context = nullptr;
};
BndState bnd;

struct FileKind {
  const char* ext;
  const char* header;
};
// By type; the second profile file has its own extension.
const FileKind kKinds[kGeoSourceSlots] = {{nullptr, nullptr}, {"bnd", "**BND %d"}, {"prf", "**PRF %d"},
                                          {"snc", "**SYN %d"}, {"pr2", "**PRF %d"}, {"trc", "**PRF %d"},
                                          {"snc", "**SYN %d"}};

// Lenient reading for the plunge point: missing, empty or non-finite text counts as 0.
double number(const char* text) {
  if (!text || !*text) return 0.0;
  double v = textToDouble(text, nullptr);
  return std::isfinite(v) ? v : 0.0;
}

// A coordinate or level of the geometry file; false for NaN or infinity,
// which is bad input and ends the read as a failure.
bool finiteNumber(const char* text, double* out) {
  *out = 0.0;
  // A missing or empty text is a valid 0, not bad input.
  if (!text || !*text) return true;
  double v = textToDouble(text, nullptr);
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

void writeLine(const Vec3& q, bool upper) {
  Vec3 p = q;
  // The order matters: the point goes from tool to world axes first, and only then is the mirror
  // undone.
  frameToolToWorld(&p);
  if (mirrorKindEnabled(4)) mirrorPointInverse(&p);
  textPrintFile(bnd.file, upper ? "X%.6lf Y%.6lf Z%.6lf" : "x%.6lf y%.6lf z%.6lf", p.x, p.y, p.z);
}

// The kind words of contours and file types; 0 for any other word.
int kindWord(const char* w) {
  static const struct {
    const char* word;
    int code;
  } kWords[] = {{"boundary", 1}, {"profile", 2}, {"synch", 3}, {"point", 4}, {"inclination", 5}, {"segment", 6}};
  for (const auto& k : kWords)
    if (w && std::strcmp(w, k.word) == 0) return k.code;
  return 0;
}

// A contour without an id is a profile.
int kindOf(const char* id) { return id ? kindWord(id) : 2; }

}  // namespace

const char* geoSourceOutputName(int slot) { return slot >= 0 && slot < kGeoSourceSlots ? bnd.names[slot] : ""; }
int geoSourceSide() { return bnd.side; }
int geoSourceSynchGiven() { return bnd.synch; }

void geoSourceResetRun() {
  // The handle has to be closed before the assignment below overwrites it; no end line is written
  // here.
  if (bnd.file) std::fclose(bnd.file);
  bnd = BndState();
}

int bndFileOpen(int type) {
  if (type <= 0 || type == kBndPoint || type >= kGeoSourceSlots) return 1;
  int slot = type;
  // The count also goes into the header line, so the second boundary of a conversion starts with
  // **BND 2.
  int count = ++bnd.counts[type];
  if (type == kBndProfile) {
    if (count > 2) return 1;  // a third profile file is not made
    // Slot 4 is free for the second profile because type 4, point, never gets a file.
    if (count == 2) slot = 4;
  }
  if (bnd.file) bndFileClose();
  CommonCycleParams* p = bnd.context ? commonCycleParams(bnd.context) : nullptr;
  const char* dir = tempFileRunDir(p && p->tempDirectory ? p->tempDirectory : "");
  if (!dir) return 0;
  tempFileMakeName(bnd.names[slot], kTempNameSize, dir, kKinds[slot].ext);
  // A later file of the type goes on in the same file.
  bool first = type == kBndProfile || count == 1;
  // The synch and the segment files share one name: whichever of them comes
  // second in the run goes on in that file instead of emptying it.
  if (first && (type == kBndSynch || type == kBndSegment)) {
    const int other = type == kBndSynch ? kBndSegment : kBndSynch;
    if (bnd.counts[other] > 0 && std::strcmp(bnd.names[other], bnd.names[slot]) == 0) first = false;
  }
  // Mode w empties the file and mode a keeps the earlier blocks, so a second boundary is added
  // below the first.
  bnd.file = first ? std::fopen(bnd.names[slot], "w") : platformFileOpen(bnd.names[slot], "a");
  if (!bnd.file) return 0;
  if (type == kBndSynch) bnd.synch = 1;
  bnd.firstWritten = false;
  textPrintFile(bnd.file, kKinds[slot].header, count);
  std::fputc('\n', bnd.file);
  return 1;
}

int bndFileClose() {
  if (!bnd.file) return 0;
  std::fputs("**END\n", bnd.file);
  std::fclose(bnd.file);
  bnd.file = nullptr;
  return 1;
}

// Joined segments become a path: A to B and B to C give the lines A, B, C. Later start points are
// not written, so each segment has to begin where the last one ended.
int bndWritePoint(const Vec3& start, const Vec3& end) {
  if (!bnd.file) return 1;
  if (!bnd.firstWritten) {
    writeLine(start, true);
    std::fputc('\n', bnd.file);
    bnd.firstWritten = true;
  }
  writeLine(end, true);
  std::fputc('\n', bnd.file);
  return 1;
}

int bndWriteSynchPair(const Vec3& p, const Vec3& q) {
  if (!bnd.file) return 1;
  writeLine(p, false);
  std::fputc(' ', bnd.file);
  writeLine(q, true);
  std::fputc('\n', bnd.file);
  return 1;
}

// Breaks the arc into chords for bndWritePoint, with every point, the start included, at height
// end.z.
int bndWriteArc(char sense, const Vec2& start, const Vec3& end, const Vec2& centre) {
  double r = vec2Distance(start, centre);
  // Written this way round, the test also catches a NaN radius. Such an arc is skipped and still
  // reported as ok.
  if (!(r >= 0.0001) || !std::isfinite(r)) return 1;
  CommonCycleParams* p = bnd.context ? commonCycleParams(bnd.context) : nullptr;
  double stepDeg = p ? p->circularMacroSegmentAngle : 0.0;
  // At the same angle the chord error grows with the radius.
  if (r > 1000.0) stepDeg /= 10.0;
  // The lower bound keeps the step positive even with no context or an angle of 0; with a step of
  // 0 the loop below would not end.
  double step = std::fmax(std::fabs(stepDeg) * kPi / 180.0, 0.001);
  double sweep;
  if (vec2SameWithinTol(start.x, start.y, end.x, end.y)) {
    // A full circle: the turn test cannot tell it from a half one.
    sweep = sense == '-' ? -kTwoPi : kTwoPi;
  } else {
    sweep = vec2TurnAngle(start.x, start.y, centre.x, centre.y, end.x, end.y) + kPi;
    // Goes the other way round between the same ends: a quarter turn of pi/2 becomes -3 pi/2.
    if (sense == '-') sweep -= kTwoPi;
  }
  double dir = sweep < 0.0 ? -1.0 : 1.0;
  double a0 = std::atan2(start.y - centre.y, start.x - centre.x);
  Vec3 prev{start.x, start.y, end.z};
  // Keeps the last computed point off the end, which is written exactly after the loop. For 90
  // degrees in steps of 10 the loop reaches 80, and the end completes nine chords.
  double limit = std::fabs(sweep) - 0.0001;
  for (double acc = step; acc <= limit; acc += step) {
    double a = a0 + dir * acc;
    Vec3 q{centre.x + r * std::cos(a), centre.y + r * std::sin(a), end.z};
    bndWritePoint(prev, q);
    prev = q;
  }
  bndWritePoint(prev, end);
  return 1;
}

// Without a separator x and y keep their old values; an empty half reads as 0.
int bndParsePlunge(const char* text, double* x, double* y) {
  if (!text) return 0;
  const char* sep = std::strchr(text, ',');
  if (!sep) sep = std::strchr(text, '/');
  if (!sep) return 0;
  std::string a(text, sep), b(sep + 1);
  if (x) *x = number(a.c_str());
  if (y) *y = number(b.c_str());
  return 1;
}

int geoSourceConvert(CycleContext* context) {
  CommonCycleParams* params = commonCycleParams(context);
  if (!params || !params->geoSource) return -1;
  // Numbering starts again at 1, so the first boundary of this conversion opens its file in mode
  // w.
  for (int& c : bnd.counts) c = 0;
  if (bnd.file) bndFileClose();
  bnd.context = context;
  KbxHeader header{};
  FILE* stream = kbxOpen(params->geoSource, &header);
  if (!stream) return -1;
  if (!header.title || std::strcmp(header.title, "Geometry") != 0) {
    kbxHeaderClear(&header);
    fileCloseIfRegular(stream);
    return -1;
  }
  KbxVarTable* vars = kbxVarsCreate();
  if (!vars) {
    kbxHeaderClear(&header);
    fileCloseIfRegular(stream);
    return -1;
  }
  KbxRecord rec{};
  rec.bodyStart = rec.bodyEnd = -1;
  int kind = 0, closed = 0;
  bool bad = false;
  double plungeX = 0.0, plungeY = 0.0;
  // End point of the last line or arc, kept as text to seed kbxXyzInit for the next object; a new
  // scope does not reset it.
  std::string endX = "0", endY = "0", endZ = "0";
  while (!bad && kbxReadRecord(stream, &rec) == 1) {
    const char* name = rec.name ? rec.name : "";
    if (rec.kind == 'o') {
      if (std::strcmp(name, "Contour") == 0) {
        kind = kindOf(rec.text);
      } else if (std::strcmp(name, "L") == 0 || std::strcmp(name, "A") == 0 || std::strcmp(name, "P") == 0) {
        KbxXyzText t;
        kbxXyzInit(&t, endX.c_str(), endY.c_str(), endZ.c_str());
        kbxXyzFromParams(&t, &rec);
        Vec3 a, b;
        Vec2 c{0.0, 0.0};
        if (!finiteNumber(t.x1, &a.x) || !finiteNumber(t.y1, &a.y) || !finiteNumber(t.z1, &a.z) ||
            !finiteNumber(t.x2, &b.x) || !finiteNumber(t.y2, &b.y) || !finiteNumber(t.z2, &b.z) ||
            (name[0] == 'A' && (!finiteNumber(t.x3, &c.x) || !finiteNumber(t.y3, &c.y)))) {
          bad = true;
          continue;
        }
        // P only sets the cycle's start point; the carried end point stays as it was.
        if (name[0] == 'P') {
          params->startPoint[0] = a.x;
          params->startPoint[1] = a.y;
          params->startPoint[2] = a.z;
          params->startPointGiven = 1;
          continue;
        }
        if (name[0] == 'L') {
          // Synch and segment contours need both points of every line, while the others are
          // written as a joined path.
          if (kind == 3 || kind == 6)
            bndWriteSynchPair(a, b);
          else
            bndWritePoint(a, b);
        } else {
          bndWriteArc(t.name[0] == '-' ? '-' : '+', {a.x, a.y}, b, c);
        }
        endX = t.x2;
        endY = t.y2;
        endZ = t.z2;
      }
    } else if (rec.kind == 'v') {
      kbxVarsSet(vars, name, rec.text);
      const char* v = rec.text ? rec.text : "";
      double level = 0.0;
      if (std::strcmp(name, "surface") == 0 || std::strcmp(name, "depth") == 0) {
        bad = !finiteNumber(v, &level);
        if (!bad) (name[0] == 's' ? params->surface : params->depth) = level;
      } else if (std::strcmp(name, "3Dtype") == 0) {
        // A point contour makes no file. An unknown word gives type 0, for which bndFileOpen does
        // nothing.
        if (std::strcmp(v, "point") == 0)
          kind = 4;
        else
          bndFileOpen(kindWord(v));
      } else if (std::strcmp(name, "sideOfCompensation") == 0) {
        // Only a profile's side counts, and an opening brace clears kind, so the Contour object
        // has to come first within the scope.
        if (kind == 2 && std::strcmp(v, "rightOfContour") == 0) bnd.side = 1;
        if (kind == 2 && std::strcmp(v, "leftOfContour") == 0) bnd.side = 0;
      } else if (std::strcmp(name, "plungePoint") == 0) {
        bndParsePlunge(v, &plungeX, &plungeY);
      }
    } else if (rec.kind == '{') {
      kbxVarsPushScope(vars);
      plungeX = plungeY = 0.0;
      kind = 0;
    } else if (rec.kind == '}') {
      kbxVarsPopScope(vars);
      // Ends the scope's file if one is open; the scope is counted either way.
      bndFileClose();
      ++closed;
    }
  }
  // Ends a file still open after a bad value or a read that stopped inside a scope.
  bndFileClose();
  kbxVarsFree(vars);
  kbxRecordClear(&rec);
  kbxHeaderClear(&header);
  fileCloseIfRegular(stream);
  return bad ? -1 : closed;
}
