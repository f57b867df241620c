// Point location in 2D regions: inside a closed contour by the crossing count,
// the class of a point in a region with islands, and the walk through a
// triangulation of a region that answers the same question by triangle class.
#pragma once

#include <cstdint>

#include "geometry/seg2.h"
#include "geometry/vec.h"

// One triangle of a region mesh: corners A, B, C (indices into the mesh's
// vertices), the neighbours across the edges opposite A, B and C (-1 none),
// the class (0 outside, 1 inside, 2 inside an island) and 1 / (twice the
// signed area), which turns cross products into barycentric weights.
struct RegionTriangle {
  int32_t a, b, c;
  int32_t nbrA, nbrB, nbrC;
  int32_t cls;
  double factor;
};

struct RegionMesh {
  int32_t count;
  RegionTriangle* triangles;
  Vec2* vertices;
};

// A closed contour (vertex k is the start of segment k) with its box, an
// optional mesh, the next island of a list and the first of its own islands.
struct Region {
  int32_t count;
  double minX, minY, maxX, maxY;
  Segment2* segs;
  RegionMesh* mesh;
  Region* next;
  Region* islands;
};

// 1 when the point lies inside the contour (the box border counts as inside
// the box), 0 outside; 0 for a null region or 2 segments or fewer.
int regionContains(const Vec2& p, const Region* region);
// 1 outside, 2 inside, 4 inside an island; 0 for a null region.
int regionClassifyPoint(const Region* region, const Vec2& p);
// Class bits of the triangle holding the point (1 outside, 2 inside, 4 island),
// with the bit of the neighbour across an edge the point lies on; 1 when no
// triangle holds it; -1 for a null mesh.
int triMeshLocate(const RegionMesh* mesh, const Vec2& p);
