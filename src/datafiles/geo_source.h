// Conversion of a geometry kbx file (title "Geometry") into the plain text
// files of sibling cycles: boundaries ("bnd"), profiles ("prf", "pr2"),
// synchronised contour pairs and segments ("snc") and inclination contours
// ("trc"), written into the run's private temporary directory; and the bnd
// writer it uses. Module state: one output file at a time. Not re-entrant.
#pragma once

#include "geometry/vec.h"

struct CycleContext;

enum BndFileType : int {
  kBndNone = 0,
  kBndBoundary = 1,
  kBndProfile = 2,
  kBndSynch = 3,
  kBndPoint = 4,
  kBndInclination = 5,
  kBndSegment = 6,
};

// Reads the context's geometry source: the number of closed scopes, or -1 when
// the file cannot be opened, its header is refused, its title is not
// "Geometry" or the variable table cannot be made, and when a coordinate,
// surface or depth is NaN or infinite (the read ends there, the file being
// written is closed). Surface, depth and the cycle's point go into the
// context's parameter record.
int geoSourceConvert(CycleContext* context);

// The file names made by the last conversions (empty when none): one slot per
// type, the second profile file in slot 4.
const char* geoSourceOutputName(int slot);
constexpr int kGeoSourceSlots = 7;
// Side of compensation of the last profile contour (1 right, 0 left) and
// whether a synch file was opened.
int geoSourceSide();
int geoSourceSynchGiven();

// The writer: 1 ok (also where no file is made: type 0, a third profile), 0
// when the file cannot be opened. An open file is closed first (with its end line).
// Synch and segment files share their name: the type that comes second in a
// run appends to the file the other began.
int bndFileOpen(int type);
// "**END" and close: 1, or 0 without an open file.
int bndFileClose();
// The start point only for the first segment after an open, the end always.
int bndWritePoint(const Vec3& start, const Vec3& end);
int bndWriteSynchPair(const Vec3& p, const Vec3& q);
// Arc from start to end (z = end.z) around centre; sense '-' clockwise.
int bndWriteArc(char sense, const Vec2& start, const Vec3& end, const Vec2& centre);
// Splits at the first "," (else "/") and reads both halves: 1, or 0 without a separator.
int bndParsePlunge(const char* text, double* x, double* y);

// Run start: no file open, counts and names cleared.
void geoSourceResetRun();
