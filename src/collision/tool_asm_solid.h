// Solids of the tool assembly's revolved parts. A part's mesh is its profile
// revolved, an open surface where the profile does not start or end on the
// axis, so the mesh test only sees obstacle triangles that cross it: one lying
// wholly inside the part, or entering through an open end, meets no mesh
// triangle. The solid is the same profile closed by flat caps at its first and
// last points, revolved as the mesher revolves it (at every height of a
// segment a regular polygon of the segment's sector count with a corner at
// angle 0), so that it agrees with the mesh wherever the mesh is closed.
//
// Everything is in the part's own frame: z along the tool axis, 0 at the tool
// tip. Solids are built at set-up and only read afterwards.
#pragma once

#include "geometry/vec.h"

#include <cstdint>

struct CollDetObject;
struct RotProfile;

struct AsmSolidPiece {
  double r0, z0, r1, z1;  // one profile segment
  double step;            // 2 pi / sectors
  double apothem;         // cos(pi / sectors): the polygon's inner radius over its corner radius
  int64_t sectors;
};

struct AsmSolid {
  int32_t count;
  AsmSolidPiece* pieces;
  double zLo, zHi;  // height range of the pieces
  double rMax;      // largest radius (absolute)
};

// The solid of a profile meshed within `tolerance` (toolAsmMeshProfile's
// sectors); null for an empty profile or when memory runs out.
AsmSolid* asmSolidCreate(const RotProfile* profile, double tolerance);
void asmSolidFree(AsmSolid* solid);

// 1 when the point (part frame) lies inside the solid or on one of its
// closing caps; 0 outside or for a non-finite point. The lateral surface is
// the mesh's, which the mesh test sees.
int asmSolidContains(const AsmSolid& solid, const Vec3& point);
// 1 when the triangle (part frame) has a corner inside the solid or meets one
// of its closing caps of non-zero radius (which the mesh lacks).
int asmSolidMeetsTriangle(const AsmSolid& solid, const Vec3 corners[3]);
// 1 when a triangle of the obstacle meets the solid of the part object under
// the part's current frame and offset; `hitIndex` (may be null) gets the
// first such triangle. Only triangles whose boxes reach the solid's bounding
// cylinder are tested. Obstacles stay where their meshes are (never moved).
int asmSolidHitsObstacle(const AsmSolid* solid, const CollDetObject* part, const CollDetObject* obstacle,
                         int32_t* hitIndex);
