/*
 * Parses printed records into tool positions and measures how close the moving tool comes to two
 * meshes. readToolPositions yields the list that checkToolPath walks, interpolating between
 * neighbours and calling segmentTriangleDistance for each sample and triangle. The tool is treated
 * as a segment with a radius: distances are taken to the segment and the radius is subtracted
 * afterwards, so a negative clearance means overlap. There is no spatial index, so the cost grows
 * with samples times triangles.
 */
#include "support/flank_check.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace flankcheck {

namespace {

P3 sub(const P3& a, const P3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
P3 add(const P3& a, const P3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
P3 mul(const P3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const P3& a, const P3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
P3 cross(const P3& a, const P3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
double norm(const P3& a) { return std::sqrt(dot(a, a)); }
P3 of(const oracle::V3& v) { return {v.x, v.y, v.z}; }

// Closest point of the segment [p, q] to the segment [r, s]: their distance.
double segmentSegment(const P3& p, const P3& q, const P3& r, const P3& s) {
  // t1 and t2 are the positions along [p, q] and [r, s]. A segment shorter than about 1e-150
  // counts as a point, which a tool without shaft needs.
  const P3 d1 = sub(q, p), d2 = sub(s, r), w = sub(p, r);
  const double a = dot(d1, d1), e = dot(d2, d2), f = dot(d2, w);
  double t1 = 0.0, t2 = 0.0;
  if (a <= 1e-300 && e <= 1e-300) return norm(w);
  if (a <= 1e-300) {
    t2 = std::clamp(f / e, 0.0, 1.0);
  } else {
    const double c = dot(d1, w);
    if (e <= 1e-300) {
      t1 = std::clamp(-c / a, 0.0, 1.0);
    } else {
      const double b = dot(d1, d2), den = a * e - b * b;
      // den vanishes for parallel segments, where t1 = 0 is as good a start as another. The limit
      // is relative to a * e, so it does not depend on the model's size.
      t1 = den > 1e-14 * a * e ? std::clamp((b * f - c * e) / den, 0.0, 1.0) : 0.0;
      t2 = (b * t1 + f) / e;
      // Once t2 is clamped, the old t1 no longer fits and is solved again for that end. For
      // (0,0,0)-(4,0,0) against (1,5,0)-(1,2,0), t2 comes out as 15 / 9, is set to 1, and t1 = 4 /
      // 16 gives the distance 2.
      if (t2 < 0.0) {
        t2 = 0.0;
        t1 = std::clamp(-c / a, 0.0, 1.0);
      } else if (t2 > 1.0) {
        t2 = 1.0;
        t1 = std::clamp((b - c) / a, 0.0, 1.0);
      }
    }
  }
  return norm(sub(add(p, mul(d1, t1)), add(r, mul(d2, t2))));
}

// Distance from a point to the triangle when its foot lies inside it; -1 when not.
double pointOverFace(const P3& x, const P3& a, const P3& b, const P3& c, const P3& n) {
  // n is not a unit vector: h counts in lengths of n, and the root of nn turns it into a distance
  // on return.
  const double nn = dot(n, n);
  const P3 w = sub(x, a);
  const double h = dot(w, n) / nn;
  const P3 f = sub(x, mul(n, h));  // the foot on the plane
  auto side = [&](const P3& u, const P3& v) { return dot(cross(sub(v, u), sub(f, u)), n); };
  // n must come from the same corner order, or the signs flip. Zero counts as inside, so feet on
  // an edge are accepted.
  if (side(a, b) >= 0 && side(b, c) >= 0 && side(c, a) >= 0) return std::fabs(h) * std::sqrt(nn);
  return -1.0;
}

}  // namespace

double segmentTriangleDistance(const P3& p, const P3& q, const liftref::Tri& t) {
  const P3 a = of(t.p[0]), b = of(t.p[1]), c = of(t.p[2]);
  // Without piercing, the least distance is reached at an edge or at an end of the segment. The
  // edges are handled here and the ends in the last loop.
  double best = std::min({segmentSegment(p, q, a, b), segmentSegment(p, q, b, c), segmentSegment(p, q, c, a)});
  const P3 n = cross(sub(b, a), sub(c, a));
  const double nl = norm(n);
  const double span = std::max({norm(sub(b, a)), norm(sub(c, a)), norm(sub(c, b))});
  if (!(nl > 1e-12 * span * span)) return best;  // a sliver: its edges are all of it
  // The segment pierces the face.
  const double sp = dot(sub(p, a), n), sq = dot(sub(q, a), n);
  if ((sp <= 0 && sq >= 0) || (sp >= 0 && sq <= 0)) {
    // With sp = 3 and sq = -1 the crossing lies 3 / 4 of the way from p. den is zero only when
    // both ends lie in the plane; p is tried then, while q and the edges are covered by the other
    // tests.
    const double den = sp - sq;
    const P3 x = den != 0.0 ? add(p, mul(sub(q, p), sp / den)) : p;
    if (pointOverFace(x, a, b, c, n) >= 0.0) return 0.0;
  }
  // Or an end lies over the face.
  for (const P3& x : {p, q}) {
    const double d = pointOverFace(x, a, b, c, n);
    if (d >= 0.0) best = std::min(best, d);
  }
  return best;
}

namespace {

// The value of "key=" in the line after `from`; false when missing.
bool field(const std::string& line, const char* key, size_t from, std::string* out) {
  // The leading space and the equals sign keep a short key such as x from matching the end of a
  // longer name.
  const std::string k = std::string(" ") + key + "=";
  const size_t at = line.find(k, from);
  if (at == std::string::npos) return false;
  const size_t start = at + k.size();
  const size_t end = line.find(' ', start);
  *out = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
  return true;
}

bool number(const std::string& text, double* v) {
  if (text.empty()) return false;
  char* end = nullptr;
  *v = std::strtod(text.c_str(), &end);
  // The whole text must be consumed, so a number with trailing characters fails, as do infinity
  // and NaN.
  return end && *end == '\0' && std::isfinite(*v);
}

bool flags(const std::string& text, int f[3]) {
  return std::sscanf(text.c_str(), "%d,%d,%d", &f[0], &f[1], &f[2]) == 3;
}

}  // namespace

std::vector<ToolPos> readToolPositions(const std::vector<std::string>& lines, std::string* error) {
  std::vector<ToolPos> out;
  // Position and axis carry over from line to line, because a record may set only some components.
  P3 p{}, axis{0, 0, 1};
  bool known[3] = {false, false, false};
  auto fail = [&](const std::string& line) {
    if (error) *error = line;
    out.clear();
    return out;
  };
  for (const std::string& line : lines) {
    int channel = 0, type = 0;
    // Lines that do not start with two such numbers are skipped, not reported as errors.
    if (std::sscanf(line.c_str(), "%d: %d", &channel, &type) != 2) continue;
    if (channel == 11 && type == 3131) {
      std::string text;
      if (!field(line, "text", 0, &text) || text.size() < 2) return fail(line);
      P3 a{};
      // Parsing starts after the first character of the text. field() cuts at a space, so the
      // three numbers must be joined by commas alone.
      if (std::sscanf(text.c_str() + 1, "%lf,%lf,%lf", &a[0], &a[1], &a[2]) != 3) return fail(line);
      axis = a;
      continue;
    }
    if (channel != 31) continue;
    std::string text;
    if (type == 3102) {
      if (!field(line, "z", 0, &text) || !number(text, &p[2])) return fail(line);
      known[2] = true;
    } else if (type == 3107 || type == 3109 || type == 3114 || type == 3118) {
      int set[3];
      if (!field(line, "set", 0, &text) || !flags(text, set)) return fail(line);
      const char* names[3] = {"x", "y", "z"};
      for (int k = 0; k < 3; ++k) {
        if (!set[k]) continue;
        if (!field(line, names[k], 0, &text) || !number(text, &p[k])) return fail(line);
        known[k] = true;
      }
      if (type == 3109 || type == 3118) {
        int aset[3];
        if (!field(line, "axisSet", 0, &text) || !flags(text, aset)) return fail(line);
        // The axis letters are searched only from axisSet onward, so an equal key earlier in the
        // line is not picked up.
        const size_t from = line.find(" axisSet=");
        const char* comps[3] = {"i", "j", "k"};
        for (int k = 0; k < 3; ++k)
          if (aset[k] && (!field(line, comps[k], from, &text) || !number(text, &axis[k]))) return fail(line);
      }
    } else if ((type >= 3101 && type <= 3121) || (type >= 4002 && type <= 4020)) {
      return fail(line);  // a move this reader does not follow (plane x/y, point, arc, NC move)
    } else {
      // Such records move nothing, so they must not add the last position a second time.
      continue;
    }
    if (known[0] && known[1] && known[2]) out.push_back(ToolPos{p, axis, type});
  }
  return out;
}

CheckResult checkToolPath(const std::vector<ToolPos>& path, const Tool& tool, const std::vector<liftref::Tri>& part,
                          const std::vector<liftref::Tri>& clip, double step) {
  CheckResult r;
  // The length counts from the tip, one radius below the centre: length 50 and radius 5 leave a
  // shaft of 45. A tool no longer than its radius becomes a plain ball.
  const double shaft = std::max(tool.length - tool.radius, 0.0);
  auto unit = [](const P3& a) {
    const double l = norm(a);
    // Also covers the midpoint between two opposite axes, where the interpolated vector is zero.
    return l > 0.0 ? mul(a, 1.0 / l) : P3{0, 0, 1};
  };
  auto measure = [&](const P3& c, const P3& axis, int move) {
    const P3 top = add(c, mul(axis, shaft));
    ++r.samples;
    for (const liftref::Tri& t : part) {
      const double d = segmentTriangleDistance(c, top, t) - tool.radius;
      // The strict comparison keeps the first move that reached the least value.
      if (d < r.partClearance) r.partClearance = d, r.partMove = move;
    }
    for (const liftref::Tri& t : clip) {
      const double d = segmentTriangleDistance(c, top, t) - tool.radius;
      if (d < r.clipClearance) r.clipClearance = d, r.clipMove = move;
    }
  };
  for (size_t i = 0; i < path.size(); ++i) {
    const P3 a1 = unit(path[i].axis);
    if (i == 0) {
      measure(path[0].p, a1, 0);
      continue;
    }
    const P3 p0 = path[i - 1].p, a0 = unit(path[i - 1].axis);
    // The farthest any tool point moves: the centre's way plus the shaft's end
    // swinging. The renormalised axis turns fastest midway, at |a1 - a0| over
    // |a0 + a1| / 2 per unit of the move (2 tan of half the turn).
    const double mid = std::max(0.5 * norm(add(a0, a1)), 1e-2);
    // For a quarter turn the axes differ by 1.414 and mid is 0.707, so a shaft of 45 adds 90. The
    // lower limit on mid keeps this finite for nearly opposite axes.
    const double travel = norm(sub(path[i].p, p0)) + shaft * norm(sub(a1, a0)) / mid;
    // step must be positive. A travel of 10 with step 0.3 gives 34 samples; a move without travel
    // still gets one.
    const int n = std::max(1, static_cast<int>(std::ceil(travel / step)));
    ++r.moves;
    // Starts at 1 because the start of the move was measured as the end of the previous one.
    for (int k = 1; k <= n; ++k) {
      const double t = static_cast<double>(k) / n;
      measure(add(p0, mul(sub(path[i].p, p0), t)), unit(add(a0, mul(sub(a1, a0), t))), static_cast<int>(i));
    }
  }
  return r;
}

}  // namespace flankcheck
