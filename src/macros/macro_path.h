// MacroPath: one approach or retract move, as the macro builders make it.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct MacroNote;  // a line of a user macro file

enum MacroType : int32_t { kMacroApproach = 1, kMacroRetract = 2 };

// Geometry an arc or helix builder records (zero otherwise).
struct MacroShapeData {
  int32_t kind;  // 0 none, 1 circular arc, 2 helix
  int32_t side;
  double slope;  // helix only
  double radius;
  Vec3 firstCurvePoint;
  Vec3 secondCurvePoint;
  Vec3 centre;
};

struct MacroPath {
  int32_t type;      // MacroType
  int32_t shape;     // MacroShape code of the builder that made it
  int32_t capacity;  // points allocated
  int32_t count;     // points used; point 0 is the path end P
  double startDistance;
  Vec3* points;      // from the macro's first point (P) outward
  Vec3 toolAxis;     // (0, 0, 1) unless the builder sets the move's axis
  Vec3* pointAxes;   // one axis per point, or null
  MacroNote* notes;  // lines of a user macro file, or null
  Vec3 direction;    // unit(P - Q), or (0, 0, 0)
  MacroShapeData shapeData;
};
