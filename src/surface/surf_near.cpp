// Near-point queries on a model: the first point within a radius, and the
// nearest point among the candidates of a radius.
#include "surface/bucket_grid.h"

#include "geometry/seg3.h"
#include "surface/surf_model.h"

// Finds where a point comes close to the faceted surface, either at the first triangle within a
// radius or at the nearest of the candidates. Both queries hand a visitor to nearScan, which walks
// the elements of the model, or of the grid cell at the point, drops those whose boxes are out of
// reach and passes the rest on as triangles to be measured here. Further models follow with the
// same visitor. The scan relies on the highest-first order left by the loaders. The find functions
// return 0 for a hit, surfModelNearestTri returns 1.
double triPointNearest(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p,
                       Vec3* nearest) {
  Vec3 e1 = vec3Sub(p1, p0), e2 = vec3Sub(p2, p0);
  Vec3 n;
  // A triangle without a usable normal skips the plane test and is measured by its edges alone.
  if (vec3UnitCross(e1, e2, &n) == 0) {
    double g = vec3Dot(vec3Sub(p, p0), n);
    Vec3 foot = vec3Sub(p, vec3Scale(g, n));
    Vec3 w = vec3Sub(foot, p0);
    double d11 = vec3Dot(e1, e1), d22 = vec3Dot(e2, e2), d12 = vec3Dot(e1, e2);
    double den = d11 * d22 - d12 * d12;
    double we1 = vec3Dot(w, e1), we2 = vec3Dot(w, e2);
    // Solves foot = p0 + u*e1 + v*e2. For corners (0,0,0), (4,0,0), (0,2,0) and p = (1,1,3) the
    // foot is (1,1,0), den is 64, u = 16/64 = 0.25 and v = 32/64 = 0.5; their sum is at most 1, so
    // the foot lies inside and the distance is 3.
    double u = (d22 * we1 - d12 * we2) / den;
    if (u >= 0.0 && u <= 1.0) {
      double v = (d11 * we2 - d12 * we1) / den;
      if (v >= 0.0 && v <= 1.0 && u + v <= 1.0) {
        *nearest = foot;
        return std::fabs(g);
      }
    }
  }
  // With the foot outside the triangle, the nearest point lies on its border, so the closest of
  // the three edges decides.
  const Vec3* edges[3][2] = {{&p0, &p1}, {&p1, &p2}, {&p2, &p0}};
  double best = 0.0;
  for (int k = 0; k < 3; ++k) {
    Vec3 x;
    double dist = seg3NearestPoint(*edges[k][0], *edges[k][1], p, &x);
    if (k == 0 || dist < best) {
      best = dist;
      *nearest = x;
    }
  }
  return best;
}

namespace {


enum class Box { Skip, Stop, Test };

// A miss in X or Y says nothing about later elements and only skips this one. A top that is too
// low ends the scan: with p.z 10, radius 2 and slack 0, that is a top below 8. An element wholly
// above the point is not sorted out here; its measured distance decides.
inline Box nearBoxTest(const SurfGeometry& set, int32_t e, const Vec3& p, double radius, double slack) {
  const Vec3& mx = set.boxMax[e];
  const Vec3& mn = set.boxMin[e];
  if (p.x - radius > mx.x || p.y - radius > mx.y || mn.x > p.x + radius || mn.y > p.y + radius)
    return Box::Skip;
  if (p.z - radius - slack > mx.z) return Box::Stop;  // every later element lies lower
  return Box::Test;
}

// Calls visit(triangle corners) for every candidate triangle of the set that
// passes the box pre-test, in scan order, until visit returns true. `slack` is
// how much higher than an earlier element a later one may lie in the set's
// order (surfOrderSlack of the set as it was sorted).
template <class Visit>
bool nearScan(const SurfGeometry& set, const Vec3& p, double radius, double slack, Visit visit) {
  if (set.count <= 0) return false;
  const int32_t* list = nullptr;
  int32_t count = set.count;
  if (set.grid) {
    const BucketCell* cell = bucketGridCell(set.grid, p.x, p.y);
    // The cell's indices must follow the element order, or Stop would cut off elements that are
    // still in reach.
    list = cell->indices;
    count = cell->count;
  }
  for (int32_t k = 0; k < count; ++k) {
    int32_t e = list ? list[k] : k;
    Box b = nearBoxTest(set, e, p, radius, slack);
    if (b == Box::Skip) continue;
    if (b == Box::Stop) break;
    if (set.kind == kSurfKindTriangles) {
      const Triangle3& t = set.triangles->data[e];
      if (visit(t.p[0], t.p[1], t.p[2])) return true;
    } else {
      const QuadFacet& f = set.elements[e];
      Vec3 c0 = quadFacetCorner(f, 0), c1 = quadFacetCorner(f, 1);
      Vec3 c2 = quadFacetCorner(f, 2), c3 = quadFacetCorner(f, 3);
      if (visit(c0, c1, c2)) return true;
      if (visit(c0, c2, c3)) return true;
    }
  }
  return false;
}

// First point of the model, then of its further models, closer than radius.
int nearFind(const SurfaceModel* model, int32_t kind, const Vec3& p, double radius, Vec3* out) {
  auto visit = [&](const Vec3& a, const Vec3& b, const Vec3& c) {
    Vec3 x;
    // Strictly closer: a point exactly at the radius is no hit. The output is written only on a
    // hit.
    if (triPointNearest(a, b, c, p, &x) < radius) {
      *out = x;
      return true;
    }
    return false;
  };
  SurfGeometry own = surfGeometryOf(model);
  // Taken before the kind is replaced, because the slack depends on how the set was sorted, not on
  // how it is read.
  const double slack = surfOrderSlack(own);
  own.kind = kind;
  // The first hit in scan order ends the search, so a nearer point may exist further on.
  if (nearScan(own, p, radius, slack, visit)) return 0;
  for (const SurfaceSubModel* s = model->subModels; s; s = s->next)
    if (nearScan(surfGeometryOf(s, kind), p, radius, surfOrderSlack(surfGeometryOf(s)), visit)) return 0;
  return 1;
}

}  // namespace

int surfModelFindNearTri(const SurfaceModel* model, const Vec3& p, double radius, Vec3* out) {
  return nearFind(model, kSurfKindTriangles, p, radius, out);
}

int surfModelFindNearQuad(const SurfaceModel* model, const Vec3& p, double radius, Vec3* out) {
  return nearFind(model, kSurfKindElements, p, radius, out);
}

int surfModelFindNear(const SurfaceModel* model, const Vec3& p, double radius, Vec3* out) {
  if (model->kind == kSurfKindTriangles) return surfModelFindNearTri(model, p, radius, out);
  return surfModelFindNearQuad(model, p, radius, out);
}

int surfModelNearestTri(const SurfaceModel* model, const Vec3& p, double radius, Vec3* out) {
  bool any = false;
  double best = 0.0;
  Vec3 bestPoint{0, 0, 0};
  auto visit = [&](const Vec3& a, const Vec3& b, const Vec3& c) {
    Vec3 x;
    double dist = triPointNearest(a, b, c, p, &x);
    // The distance is not compared with the radius; only the box test limits the candidates. With
    // radius 1, a triangle whose nearest corner is offset by (0.9, 0.9, 0) passes and can win at
    // about 1.27.
    if (!any || dist < best) {
      best = dist;
      bestPoint = x;
    }
    any = true;
    // Returning false keeps the scan going through all candidates.
    return false;
  };
  SurfGeometry own = surfGeometryOf(model);
  const double slack = surfOrderSlack(own);
  own.kind = kSurfKindTriangles;
  nearScan(own, p, radius, slack, visit);
  for (const SurfaceSubModel* s = model->subModels; s; s = s->next)
    nearScan(surfGeometryOf(s, kSurfKindTriangles), p, radius, surfOrderSlack(surfGeometryOf(s)), visit);
  // Without a candidate the output stays untouched.
  if (!any) return 0;
  *out = bestPoint;
  return 1;
}
