#include "datafiles/facet_3df.h"

#include <strings.h>
#include <sys/stat.h>

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "datafiles/kbx_reader.h"
#include "framework/mem.h"
#include "framework/textio.h"

namespace {

constexpr int32_t kTriangleGrowth = 65536;
constexpr int32_t kQuadGrowth = 128;
// Budget of point storage when the file's size is unknown (standard input).
constexpr int64_t kUnknownSizeBudget = int64_t{1} << 24;

// Code settings of the read, applied to the installed code lazily, at the next
// P or V method after a change.
struct CodeSettings {
  std::string alphabet;
  bool alphabetSet;  // the file gave its own "chrTab"
  long base;
  bool baseSet;  // the file gave "base"
  double scale;
  bool increment;
  bool pending;
};

// Module state of one .3df read.
struct Facet3dfState {
  bool quads;  // which reader runs
  CodeSettings code;
  FacetPointSets global;
  FacetPointSets local;  // points of the current polyhedron's scope
  bool localActive;
  int64_t currentSet;
  bool psetActive;  // a Pset record is current
  int psetDepth;
  int polyDepth;  // depth of the open polyhedron's record, -1 when none
  int depth;      // scope depth, 0 at the top of the file
  FacetPolyhedron* triangles;  // polyhedra, most recent first
  FacetQuadPolyhedron* quadsList;
  int64_t pointsSinceFace;  // size hint of the triangle reader
  int64_t faceLimit;        // most triangles a Polyhedron's nFace may reserve
  double lastX, lastY, lastZ;  // coordinates that P objects carry over
};

Facet3dfState st;

// The face filters of the two readers.
struct FacetFilters {
  FacetFaceFilter triangles;
  FacetFaceFilter quads;
};

FacetFilters filters = {nullptr, nullptr};

// ---------------------------------------------------------------------------
// Numbers in records.

// A non-negative plain decimal integer occupying the whole text.
bool parseIndex(const char* text, int64_t* out) {
  if (!text || !*text) return false;
  int64_t v = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return false;
    if (v > (INT64_MAX - (*p - '0')) / 10) return false;
    v = v * 10 + (*p - '0');
  }
  *out = v;
  return true;
}

// The first "/"-part of a coordinate: false for a malformed number, NaN or
// infinity; `given` false when the part is empty.
bool parseCoordinate(const char* value, double* out, bool* given) {
  *given = false;
  if (!value) return true;
  std::string part(value, std::strcspn(value, "/"));
  if (part.empty()) return true;
  char* end = nullptr;
  double v = textToDouble(part.c_str(), &end);
  if (end == part.c_str() || !std::isfinite(v)) return false;
  *out = v;
  *given = true;
  return true;
}

FacetPointSets* currentSets() { return st.localActive ? &st.local : &st.global; }

void installIfPending() {
  if (!st.code.pending) return;
  // The default base 10 belongs to the default alphabet: a file that installs
  // its own character table without "base" gets the table's length as base.
  long base = st.code.baseSet ? st.code.base : (st.code.alphabetSet ? 0 : 10);
  facetCodecInstall(st.code.alphabet.c_str(), base, st.code.scale);
  st.code.pending = false;
}

// ---------------------------------------------------------------------------
// Polyhedra.

template <class Poly>
Poly* polyCreate(const char* name, int64_t reserve, size_t faceSize) {
  Poly* p = static_cast<Poly*>(memAllocZero(sizeof(Poly)));
  if (!p) return nullptr;
  if (name && name[0]) {
    p->name = memStrDup(name);
    if (!p->name) {
      memFree(p);
      return nullptr;
    }
  }
  if (reserve > 0) {
    void* faces = memAllocZero(static_cast<size_t>(reserve) * faceSize);
    if (faces) {
      p->faces = static_cast<decltype(p->faces)>(faces);
      p->capacity = static_cast<int32_t>(reserve);
    }
  }
  return p;
}

template <class Poly>
void polyShrink(Poly* p) {
  if (!p || p->capacity == p->faceCount) return;
  if (p->faceCount == 0) {
    memFree(p->faces);
    p->faces = nullptr;
    p->capacity = 0;
    return;
  }
  void* shrunk = memRealloc(p->faces, static_cast<size_t>(p->faceCount) * sizeof(*p->faces));
  if (shrunk) {
    p->faces = static_cast<decltype(p->faces)>(shrunk);
    p->capacity = p->faceCount;
  }
}

// Room for `more` faces, growing by `step`.
template <class Poly>
bool polyMakeRoom(Poly* p, int more, int32_t step) {
  if (static_cast<int64_t>(p->faceCount) + more <= p->capacity) return true;
  int64_t capacity = static_cast<int64_t>(p->capacity) + step;
  if (capacity > INT32_MAX) return false;
  void* grown = memRealloc(p->faces, static_cast<size_t>(capacity) * sizeof(*p->faces));
  if (!grown) return false;
  p->faces = static_cast<decltype(p->faces)>(grown);
  p->capacity = static_cast<int32_t>(capacity);
  return true;
}

template <class Poly>
void polyListFree(Poly* p) {
  while (p) {
    Poly* next = p->next;
    memFree(p->name);
    memFree(p->faces);
    memFree(p);
    p = next;
  }
}

void endPolyhedron() {
  if (st.quads)
    polyShrink(st.quadsList);
  else
    polyShrink(st.triangles);
  facetPointSetsClear(&st.local);
  st.localActive = false;
  st.polyDepth = -1;
}

// ---------------------------------------------------------------------------
// Faces.

struct Corner {
  int64_t set;
  int64_t point;
};

struct FaceCorners {
  Corner c[kFacetFaceCornersMax];
  int count;
};

// Adds a corner unless it repeats one of the face or the face is full.
void faceAddCorner(FaceCorners* f, int64_t set, int64_t point) {
  for (int k = 0; k < f->count; ++k)
    if (f->c[k].set == set && f->c[k].point == point) return;
  if (f->count < kFacetFaceCornersMax) f->c[f->count++] = Corner{set, point};
}

// Stores a face; the handler's result (0 stops the read).
int faceStore(const FaceCorners& f) {
  if (f.count < 3) return 1;
  double xs[kFacetFaceCornersMax], ys[kFacetFaceCornersMax], zs[kFacetFaceCornersMax];
  const FacetPointSets* sets = currentSets();
  for (int k = 0; k < f.count; ++k)
    if (!facetPointSetsGet(sets, f.c[k].set, f.c[k].point, &xs[k], &ys[k], &zs[k])) return 0;
  if (st.quads) {
    if (!st.quadsList) return 0;
    if (filters.quads && !filters.quads(f.count, xs, ys, zs)) return 1;
    if (f.count > 4) return 0;
    return facetQuadPolyAddFace(st.quadsList, f.count, xs, ys, zs);
  }
  FacetPolyhedron* poly = st.triangles;
  if (!poly) return 0;
  if (filters.triangles && !filters.triangles(f.count, xs, ys, zs)) return 1;
  if (f.count > 4) return 0;
  if (poly->faceCount == 0 && st.pointsSinceFace > poly->capacity && st.pointsSinceFace <= st.faceLimit) {
    // first face: reserve about as many triangles as points were given
    void* grown = memRealloc(poly->faces, static_cast<size_t>(st.pointsSinceFace) * sizeof(Triangle3));
    if (grown) {
      poly->faces = static_cast<Triangle3*>(grown);
      poly->capacity = static_cast<int32_t>(st.pointsSinceFace);
    }
  }
  if (!facetPolyAddFace(poly, f.count, xs, ys, zs)) return 0;
  st.pointsSinceFace = 0;
  return 1;
}

// ---------------------------------------------------------------------------
// Handlers.

int onVariable(KbxRecord* r, KbxVarTable* vars, void*) {
  kbxVarsSet(vars, r->name, r->text);
  const char* v = r->text ? r->text : "";
  if (std::strcmp(r->name, "base") == 0) {
    st.code.base = textToLong(v, nullptr);
    st.code.baseSet = true;
    st.code.pending = true;
  } else if (std::strcmp(r->name, "chrTab") == 0) {
    size_t n = std::strlen(v);
    if (n == 0 || n > static_cast<size_t>(kFacetAlphabetMax)) return 0;
    for (size_t i = 0; i < n; ++i)
      if (static_cast<unsigned char>(v[i]) > 127) return 0;
    st.code.alphabet = v;
    st.code.alphabetSet = true;
    st.code.pending = true;
  } else if (std::strcmp(r->name, "scale") == 0) {
    // Coded reals are divided by it: an infinite scale would make every point 0.
    st.code.scale = textToDouble(v, nullptr);
    if (!std::isfinite(st.code.scale)) return 0;
    st.code.pending = true;
  } else if (std::strcmp(r->name, "increment") == 0) {
    st.code.increment = strcasecmp(v, "true") == 0;
  }
  return 1;
}

int onScopeOpen(KbxRecord*, KbxVarTable* vars, void*) {
  kbxVarsPushScope(vars);
  ++st.depth;
  return 1;
}

int onScopeClose(KbxRecord*, KbxVarTable* vars, void*) {
  kbxVarsPopScope(vars);
  if (st.depth == 0) return 1;  // an unbalanced "}" changes nothing
  const int closing = st.depth;
  if (st.psetActive && closing == st.psetDepth + 1) st.psetActive = false;
  if (st.polyDepth >= 0 && closing == st.polyDepth + 1) endPolyhedron();
  --st.depth;
  return 1;
}

int onPolyhedron(KbxRecord* r, KbxVarTable*, void*) {
  int64_t nFace = 0;
  for (const KbxParam* p = r->params; p; p = p->next)
    if (p->name && std::strcmp(p->name, "nFace") == 0) nFace = p->value ? textToLong(p->value, nullptr) : 0;
  // only a reservation: a count beyond what the file can describe is cut
  if (nFace < 0) nFace = 0;
  if (nFace > st.faceLimit) nFace = st.faceLimit;
  if (st.quads) {
    auto* poly = polyCreate<FacetQuadPolyhedron>(r->text, nFace, sizeof(QuadFacet));
    if (!poly) return 0;
    poly->next = st.quadsList;
    st.quadsList = poly;
  } else {
    auto* poly = polyCreate<FacetPolyhedron>(r->text, nFace, sizeof(Triangle3));
    if (!poly) return 0;
    poly->next = st.triangles;
    st.triangles = poly;
  }
  facetPointSetsClear(&st.local);
  st.localActive = true;
  st.polyDepth = st.depth;
  return 1;
}

int onPset(KbxRecord* r, KbxVarTable*, void*) {
  int64_t set;
  if (!parseIndex(r->text, &set)) return 0;
  st.currentSet = set;
  st.psetActive = true;
  st.psetDepth = st.depth;
  return 1;
}

int onPointObject(KbxRecord* r, KbxVarTable*, void*) {
  double* coords[3] = {&st.lastX, &st.lastY, &st.lastZ};
  for (const KbxParam* p = r->params; p; p = p->next) {
    if (!p->name || !p->name[0] || p->name[1] || p->name[0] < 'x' || p->name[0] > 'z') continue;
    bool given;
    double v;
    if (!parseCoordinate(p->value, &v, &given)) return 0;
    if (given) *coords[p->name[0] - 'x'] = v;
  }
  if (!st.psetActive || st.psetDepth < 1) return 1;
  int64_t point;
  if (!parseIndex(r->text, &point)) return 0;
  if (facetPointSetsPut(currentSets(), st.currentSet, point, st.lastX, st.lastY, st.lastZ)) ++st.pointsSinceFace;
  // A point dropped for lack of memory would read as (0, 0, 0) in its face.
  return currentSets()->outOfMemory ? 0 : 1;
}

// Decoded points of a P method body, stored as they complete.
struct PointBody {
  int64_t set;
  int64_t next;  // number of the next point
  double triple[3];
  int filled;
  Vec3 previous;
  std::string token;
  bool tooLong;
};

void bodyEndToken(PointBody& b) {
  if (b.token.empty()) return;
  b.triple[b.filled++] = facetCodecReal(b.token.c_str());
  b.token.clear();
  if (b.filled < 3) return;
  b.filled = 0;
  Vec3 p{b.triple[0], b.triple[1], b.triple[2]};
  if (st.code.increment && b.next >= 2) p = Vec3{p.x + b.previous.x, p.y + b.previous.y, p.z + b.previous.z};
  b.previous = p;
  facetPointSetsPut(currentSets(), b.set, b.next, p.x, p.y, p.z);  // dropped when it cannot be stored
  ++b.next;
}

void bodyChar(PointBody& b, int c) {
  if (c == '\t' || c == '\n' || c == '\r' || c == ' ') {
    bodyEndToken(b);
  } else if (c == '+' || c == '-') {
    bodyEndToken(b);
    b.token.push_back(static_cast<char>(c));
  } else if (c == '*') {
    bodyEndToken(b);
    b.token.push_back('*');
    bodyEndToken(b);
  } else {
    if (b.token.size() >= static_cast<size_t>(kFacetTokenMax)) {
      b.tooLong = true;
      return;
    }
    b.token.push_back(static_cast<char>(c));
  }
}

int onPointMethod(KbxRecord* r, KbxVarTable*, void*) {
  int64_t set;
  if (!parseIndex(r->text, &set)) return 0;
  st.currentSet = set;
  installIfPending();
  PointBody b{set, 1, {0, 0, 0}, 0, Vec3{0, 0, 0}, std::string(), false};
  if (r->params) {
    for (const char* p = r->params->value ? r->params->value : ""; *p && !b.tooLong; ++p)
      bodyChar(b, static_cast<unsigned char>(*p));
    if (!b.tooLong) bodyEndToken(b);
    st.pointsSinceFace += b.next - 1;
  } else if (r->bodyStream) {
    for (int c; !b.tooLong && (c = std::fgetc(r->bodyStream)) != EOF && c != ')' && c != 26;) bodyChar(b, c);
    if (!b.tooLong) bodyEndToken(b);
  }
  // A point dropped for lack of memory would read as (0, 0, 0) in its face.
  return b.tooLong || currentSets()->outOfMemory ? 0 : 1;
}

int onFaceMethod(KbxRecord* r, KbxVarTable*, void*) {
  // A face body too long to be held is refused: skipping it would lose a face.
  if (!r->params) return 0;
  installIfPending();
  FaceCorners face;
  face.count = 0;
  int64_t previous[2] = {0, 0};  // last set and point
  int field = 0;
  std::string text;
  auto endField = [&]() {
    int64_t v = text.empty() ? previous[field & 1] : facetCodecInt(text.c_str());
    previous[field & 1] = v;
    if (field & 1) faceAddCorner(&face, previous[0], previous[1]);
    text.clear();
    ++field;
  };
  for (const char* p = r->params->value ? r->params->value : ""; *p; ++p) {
    char c = *p;
    if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    if (c == '/') {
      endField();
      continue;
    }
    if (text.size() >= static_cast<size_t>(kFacetFieldMax)) return 0;
    text.push_back(c);
  }
  endField();
  return faceStore(face);
}

int onFaceObject(KbxRecord* r, KbxVarTable*, void*) {
  FaceCorners face;
  face.count = 0;
  int64_t set = 0, point = 0;
  for (const KbxParam* p = r->params; p; p = p->next) {
    if (!p->name || std::strcmp(p->name, "vx") != 0) continue;
    std::string v = p->value ? p->value : "";
    size_t slash = v.find('/');
    std::string setText = v.substr(0, slash);
    std::string pointText = slash == std::string::npos ? std::string() : v.substr(slash + 1);
    if (!setText.empty() && !parseIndex(setText.c_str(), &set)) return 0;
    if (!pointText.empty() && !parseIndex(pointText.c_str(), &point)) return 0;
    faceAddCorner(&face, set, point);
  }
  return faceStore(face);
}

int64_t fileBytes(const char* path) {
  struct stat s;
  if (path && stat(path, &s) == 0 && S_ISREG(s.st_mode)) return static_cast<int64_t>(s.st_size);
  return -1;
}

// Runs one read with the handlers of both readers.
int readFile(const char* path, bool quads) {
  st.quads = quads;
  st.code = CodeSettings{kFacetDefaultAlphabet, false, 10, false, 1.0, false, true};
  const int64_t bytes = fileBytes(path);
  // Direct indexing would let a single large set or point number claim any
  // amount of memory; the sets may hold a few points per byte of the file.
  const int64_t budget = bytes >= 0 ? 4 * bytes + 65536 : kUnknownSizeBudget;
  facetPointSetsInit(&st.global, budget);
  facetPointSetsInit(&st.local, budget);
  st.localActive = false;
  st.currentSet = 0;
  st.psetActive = false;
  st.psetDepth = -1;
  st.polyDepth = -1;
  st.depth = 0;
  st.triangles = nullptr;
  st.quadsList = nullptr;
  st.pointsSinceFace = 0;
  st.faceLimit = bytes >= 0 ? bytes : kUnknownSizeBudget;
  if (st.faceLimit > INT32_MAX) st.faceLimit = INT32_MAX;
  st.lastX = st.lastY = st.lastZ = 0.0;
  facetCodecReset();

  KbxReader* reader = kbxReaderCreate(nullptr, onVariable, onScopeOpen, onScopeClose);
  int result = kFacetReadNoReader;
  if (reader && kbxReaderOnObject(reader, "P", onPointObject) && kbxReaderOnObject(reader, "Face", onFaceObject) &&
      kbxReaderOnObject(reader, "Pset", onPset) && kbxReaderOnObject(reader, "Polyhedron", onPolyhedron) &&
      kbxReaderOnMethod(reader, "P", onPointMethod) && kbxReaderOnMethod(reader, "V", onFaceMethod)) {
    int rc = kbxReaderRun(path, reader, nullptr);
    // Out of memory (in a record or the variables) stops the read like a face
    // that cannot be stored; other negative results are broken files.
    result = rc == 1 ? kFacetReadOk : rc < 0 && rc != -kKbxErrMemory ? kFacetReadBroken : kFacetReadFailed;
    // A file that ends with a scope still open was cut between two records:
    // the faces after the cut are missing, so it is broken, not complete.
    if (result == kFacetReadOk && st.depth > 0) result = kFacetReadBroken;
  }
  kbxReaderFree(reader);
  facetPointSetsClear(&st.global);
  facetPointSetsClear(&st.local);
  st.localActive = false;
  return result;
}

}  // namespace

int facetPolyAddFace(FacetPolyhedron* poly, int count, const double* xs, const double* ys, const double* zs) {
  if (!poly || (count != 3 && count != 4)) return 0;
  if (!polyMakeRoom(poly, count - 2, kTriangleGrowth)) return 0;
  auto corner = [&](int k) { return Vec3{xs[k], ys[k], zs[k]}; };
  poly->faces[poly->faceCount++] = Triangle3{{corner(0), corner(1), corner(2)}};
  if (count == 4) poly->faces[poly->faceCount++] = Triangle3{{corner(2), corner(3), corner(0)}};
  return 1;
}

int facetQuadPolyAddFace(FacetQuadPolyhedron* poly, int count, const double* xs, const double* ys, const double* zs) {
  if (!poly || (count != 3 && count != 4)) return 0;
  if (!polyMakeRoom(poly, 1, kQuadGrowth)) return 0;
  QuadFacet f;
  f.flags = 0;
  for (int k = 0; k < 4; ++k) {
    int src = k < count ? k : 2;
    quadFacetSetCorner(&f, k, Vec3{xs[src], ys[src], zs[src]});
  }
  poly->faces[poly->faceCount++] = f;
  return 1;
}

int facetReadTriangles(const char* path, FacetPolyhedron** out) {
  int result = readFile(path, false);
  if (out)
    *out = st.triangles;
  else
    polyListFree(st.triangles);
  st.triangles = nullptr;
  return result;
}

int facetReadQuads(const char* path, FacetQuadPolyhedron** out) {
  int result = readFile(path, true);
  if (out)
    *out = st.quadsList;
  else
    polyListFree(st.quadsList);
  st.quadsList = nullptr;
  return result;
}

void facetPolyListFree(FacetPolyhedron* list) { polyListFree(list); }

void facetQuadPolyListFree(FacetQuadPolyhedron* list) { polyListFree(list); }

void facetQuadFilterSet(FacetFaceFilter fn) { filters.quads = fn; }

void facetQuadFilterClear() { filters.quads = nullptr; }

FacetFaceFilter* facetTriangleFilterGet() { return &filters.triangles; }

void facet3dfResetRun() {
  filters = FacetFilters{nullptr, nullptr};
  facetCodecReset();
}
