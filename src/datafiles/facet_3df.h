// Reader of .3df polyhedron files: kbx files whose faces stand over numbered
// points, with the point coordinates either as plain decimal parameters or as
// tokens of a positional digit code whose alphabet, base and scale the file sets
// through variables.
//
// Two readers share the format: facetReadTriangles stores every face as one or
// two triangles (a four-cornered face is split), facetReadQuads as one
// QuadFacet. Both keep their settings and point sets in module state; one file
// is read at a time, on one thread.
#pragma once

#include <cstdint>

#include "geometry/facet.h"
#include "geometry/vec.h"

// The code's default alphabet (72 characters) and its longest allowed alphabet.
constexpr const char* kFacetDefaultAlphabet =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz!#$%&?@_|~";
constexpr int kFacetAlphabetMax = 72;
constexpr int kFacetTokenMax = 83;  // longest token of a P method body
constexpr int kFacetFieldMax = 79;  // longest field of a V method body
constexpr int kFacetFaceCornersMax = 32;

// Results of the readers.
enum FacetReadResult {
  kFacetReadOk = 0,
  kFacetReadNoReader = 1,  // the handler-driven reader could not be created
  kFacetReadFailed = 2,    // file not opened, header rejected, a face or setting stopped the read, or out of memory
  kFacetReadBroken = 3,    // the file breaks off inside a record or an open scope, or has a syntax error
};

// The triangle reader's polyhedron. Heap record owned by whoever receives the list.
struct FacetPolyhedron {
  char* name;  // the Polyhedron record's id; null when empty
  int32_t faceCount;
  Triangle3* faces;
  int32_t capacity;
  FacetPolyhedron* next;
};

// The quad reader's polyhedron.
struct FacetQuadPolyhedron {
  char* name;
  int32_t faceCount;
  QuadFacet* faces;
  int32_t capacity;
  FacetQuadPolyhedron* next;
};

// Reads a .3df file. The polyhedra read so far are handed out in every case,
// the most recently started first; the caller frees them. Returns a
// FacetReadResult.
int facetReadTriangles(const char* path, FacetPolyhedron** out);
int facetReadQuads(const char* path, FacetQuadPolyhedron** out);
void facetPolyListFree(FacetPolyhedron* list);
void facetQuadPolyListFree(FacetQuadPolyhedron* list);

// Face filter: fn(corner count, xs, ys, zs); 0 drops the face.
using FacetFaceFilter = int (*)(int count, const double* xs, const double* ys, const double* zs);
void facetQuadFilterSet(FacetFaceFilter fn);
void facetQuadFilterClear();
// The filter slot of facetReadTriangles (nothing in the system sets it).
FacetFaceFilter* facetTriangleFilterGet();

// Adds a face of 3 or 4 corners (4: the triangles P0 P1 P2 and P2 P3 P0, or one
// QuadFacet with flags 0; a triangle facet repeats P2 as P3). 1 when stored; 0
// for a null polyhedron, another corner count or when storage cannot grow.
int facetPolyAddFace(FacetPolyhedron* poly, int count, const double* xs, const double* ys, const double* zs);
int facetQuadPolyAddFace(FacetQuadPolyhedron* poly, int count, const double* xs, const double* ys, const double* zs);

// Point sets indexed directly by set number, each holding points indexed
// directly by point number; points never given read as (0, 0, 0).
struct FacetPointSet {
  int32_t highest;  // highest point number in use, -1 when none
  int32_t capacity;
  Vec3* points;
};

struct FacetPointSets {
  int32_t highest;  // highest set number in use, -1 when none
  int32_t slots;    // a multiple of 16
  FacetPointSet* sets;
  int64_t pointBudget;  // total point capacity the sets may grow to
  int64_t pointsHeld;   // total point capacity allocated
  // A put failed for lack of memory: a point dropped so would read as (0, 0, 0)
  // once a later point of its set is stored, so the reader stops instead.
  bool outOfMemory;
};

// Empty sets whose points may grow to `pointBudget` in total (0: no limit).
void facetPointSetsInit(FacetPointSets* sets, int64_t pointBudget);
void facetPointSetsClear(FacetPointSets* sets);
// 1 stored; 0 for a negative number or when storage cannot grow (or would
// exceed the budget); out of memory also sets outOfMemory.
int facetPointSetsPut(FacetPointSets* sets, int64_t set, int64_t point, double x, double y, double z);
// 1 when the set and point are in use (never given points read as zero), else 0.
int facetPointSetsGet(const FacetPointSets* sets, int64_t set, int64_t point, double* x, double* y, double* z);

// The installed digit code (shared by both readers, kept between reads).
// A coded real: "*..." is 0; otherwise the first character is the sign ("-"
// negative, anything else positive) and the rest are digits, most significant
// first; the value is divided by the scale.
double facetCodecReal(const char* token);
// A coded integer: every character is a digit; "" is 0. Saturates at INT64_MAX.
int64_t facetCodecInt(const char* token);
// Installs a code: digit values from the alphabet, base = its length unless
// `base` lies in 1 .. length, scale unless its magnitude is 1e-10 or less.
// 0 (nothing changed) for an alphabet that is empty, longer than 72 characters
// or holds a character outside 1 .. 127.
int facetCodecInstall(const char* alphabet, long base, double scale);
// The default code: the default alphabet, base 10, scale 1.
void facetCodecReset();

// Run start: the installed code back to its defaults, the filters cleared.
void facet3dfResetRun();
