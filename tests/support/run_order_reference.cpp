/*
 * Puts the runs of several paths into one output order. sequence turns short cutting stretches
 * into links, sets aside copies of paths with collision points, and calls stage for the cutting
 * slots and then for the colliding ones. stage goes over the slots in repeated passes and takes at
 * most one run from each path per pass, found by runsOf and picked by choose from the run output
 * before it. The points of a taken run become links, so later passes no longer find it.
 */
#include "support/run_order_reference.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace runref {

namespace {

constexpr int kLink = 2;
constexpr int kCollision = 10;

P3 minus(const P3& a, const P3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double dot(const P3& a, const P3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double norm(const P3& a) { return std::sqrt(dot(a, a)); }

using Span = std::pair<int, int>;

// Every kind but 2 and 10 counts as cutting, kind 3 included.
bool isCutting(int kind) { return kind != kLink && kind != kCollision; }

// Maximal stretches of points whose kind passes `in`, single points included.
template <class In>
std::vector<Span> stretches(const Path& p, In in) {
  std::vector<Span> out;
  const int n = static_cast<int>(p.points.size());
  int i = 0;
  while (i < n) {
    if (!in(p.kinds[i])) {
      ++i;
      continue;
    }
    int j = i;
    while (j + 1 < n && in(p.kinds[j + 1])) ++j;
    out.push_back({i, j});
    i = j + 1;
  }
  return out;
}

// Drops single points, which have no segment to run along; the length filter in sequence uses
// stretches directly because it has to see them.
std::vector<Span> runsOf(const Path& p, bool collision) {
  std::vector<Span> all = collision ? stretches(p, [](int k) { return k == kCollision; }) : stretches(p, isCutting);
  std::vector<Span> out;
  for (const Span& s : all)
    if (s.first != s.second) out.push_back(s);
  return out;
}

// Estimates the gap between two runs from the ends and middle point of each against the other's
// line; a closer approach elsewhere is not noticed.
double runToRun(const std::vector<P3>& a, int af, int al, const std::vector<P3>& b, int bf, int bl) {
  const double d[6] = {polylineDistance(b[bf], a, af, al),           polylineDistance(b[bl], a, af, al),
                       polylineDistance(a[af], b, bf, bl),           polylineDistance(a[al], b, bf, bl),
                       polylineDistance(b[(bf + bl) / 2], a, af, al), polylineDistance(a[(af + al) / 2], b, bf, bl)};
  double m = d[0];
  for (int k = 1; k < 6; ++k) m = d[k] < m ? d[k] : m;
  return m;
}

// Index of the run to take next. With no earlier run in the pass it is the first one; otherwise
// the end of that run decides, and equal distances go to the lower index.
int choose(const std::vector<Span>& runs, const Path& p, const std::vector<P3>& work, double gap) {
  if (runs.empty() || work.empty()) return 0;
  const P3 e = work.back();
  std::vector<double> toEnd;
  for (const Span& r : runs) toEnd.push_back(polylineDistance(e, p.points, r.first, r.second));
  int best = 0;
  for (int k = 1; k < static_cast<int>(runs.size()); ++k)
    if (toEnd[k] < toEnd[best]) best = k;
  if (toEnd[best] > gap) return best;
  // Several runs may lie within the gap of the end, so the middle of the last run decides: with
  // gap 1 and end distances 0.5, 0.8 and 3, only the first two compete. The nearest one passes the
  // filter below, so a run is found.
  const P3 m = work[work.size() / 2];
  int pick = -1;
  double pickDist = 0.0;
  for (int k = 0; k < static_cast<int>(runs.size()); ++k) {
    if (toEnd[k] > gap) continue;
    const double d = polylineDistance(m, p.points, runs[k].first, runs[k].second);
    if (pick < 0 || d < pickDist) {
      pick = k;
      pickDist = d;
    }
  }
  return pick;
}

// The first point more than 5 above or below the start decides: heights 0, 4, 7 give true at 7. A
// run that stays within 5 gives false.
bool risesFirst(const Path& p, int f, int l) {
  for (int i = f + 1; i <= l; ++i) {
    if (p.points[i].z - p.points[f].z > 5.0) return true;
    if (p.points[f].z - p.points[i].z > 5.0) return false;
  }
  return false;
}

struct Slot {
  Path path;
  bool alive;
};

void stage(std::vector<Slot>& slots, bool collision, int zigzag, int compare, double gap, std::vector<Run>& out) {
  auto anyAlive = [&] {
    for (const Slot& s : slots)
      if (s.alive && !s.path.points.empty()) return true;
    return false;
  };
  bool reversed = false;
  // Every pass takes a run or retires a slot, so the loop ends.
  while (anyAlive()) {
    std::vector<P3> work;
    const Slot* previous = nullptr;
    std::vector<Span> previousOthers;
    for (Slot& s : slots) {
      if (!s.alive) continue;
      Path& p = s.path;
      const std::vector<Span> runs = runsOf(p, collision);
      if (runs.empty()) {
        s.alive = false;
        continue;
      }
      const int k = choose(runs, p, work, gap);
      int f = runs[k].first, l = runs[k].second;
      if (!collision && compare == 2) {
        const int w = static_cast<int>(work.size());
        // d1 is the distance to the run just taken in this pass, d2 the one to the nearest run
        // left behind on the previous path.
        const double d1 = w == 0 ? 0.0 : runToRun(p.points, f, l, work, 0, w - 1);
        // Stands for far away when the previous path has no other run left.
        double d2 = 100000.0;
        if (previous && !previous->path.points.empty() && !previousOthers.empty()) {
          for (size_t q = 0; q < previousOthers.size(); ++q) {
            const double d = runToRun(p.points, f, l, previous->path.points, previousOthers[q].first,
                                      previousOthers[q].second);
            if (q == 0 || d < d2) d2 = d;
          }
        }
        // Staying near the previous path is preferred unless this run is clearly closer: d1 = 10
        // breaks for d2 = 11 and goes on for d2 = 12.5. The first run of a pass has d1 = 0 and
        // cannot break, so the pass takes something.
        if (d2 < 1.2 * d1) break;  // the pass starts again at the first path
        previousOthers.clear();
        for (int q = 0; q < static_cast<int>(runs.size()); ++q)
          if (q != k) previousOthers.push_back(runs[q]);
        // Must change together with previousOthers, whose spans index into this path's points.
        previous = &s;
      }
      if (collision) {
        // A collision run takes in one neighbour on each side unless that is a link: kinds 0 10 10
        // 0 give a run of all four points.
        if (f > 0 && p.kinds[f - 1] != kLink) p.kinds[--f] = kCollision;
        if (l + 1 < static_cast<int>(p.points.size()) && p.kinds[l + 1] != kLink) p.kinds[++l] = kCollision;
      }
      if (l > f) {
        // Each cutting pass sets its starting direction from its first run, so that a run which
        // rises first is output backwards; after that the direction alternates. In the collision
        // stage it carries on from pass to pass.
        if (zigzag == 2 && work.empty() && !collision) reversed = risesFirst(p, f, l);
        work.assign(p.points.begin() + f, p.points.begin() + l + 1);
        if (reversed) std::reverse(work.begin(), work.end());
        out.push_back(work);
        if (zigzag == 2) reversed = !reversed;
      }
      for (int i = f; i <= l; ++i) p.kinds[i] = kLink;
    }
  }
}

}  // namespace

double segmentDistance(const P3& p, const P3& a, const P3& b) {
  const P3 d = minus(b, a);
  const double len2 = dot(d, d);
  if (!(len2 > 0.0)) return norm(minus(p, a));
  double t = dot(minus(p, a), d) / len2;
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  const P3 q{a.x + t * d.x, a.y + t * d.y, a.z + t * d.z};
  return norm(minus(p, q));
}

double polylineDistance(const P3& p, const std::vector<P3>& pts, int f, int l) {
  // A single point has no segment, and the loop below would return 0 for it.
  if (f == l) return norm(minus(p, pts[f]));
  double m = 0.0;
  for (int i = f; i < l; ++i) {
    const double d = segmentDistance(p, pts[i], pts[i + 1]);
    if (i == f || d < m) m = d;
  }
  return m;
}

std::vector<Run> sequence(std::vector<Path> paths, int zigzag, int compare, double gap, double toolRadius,
                          double tolerance) {
  // The gap is at least a fifth of the tool radius: 0.3 becomes 1 for a radius of 5.
  gap = std::max(gap, 0.2 * toolRadius);
  std::vector<Slot> cutting, colliding;
  for (Path& p : paths) {
    // Done before the slots are filled, so both copies of a path see the same links. With a
    // tolerance of 0.01, stretches shorter than 0.05 become links.
    for (const Span& s : stretches(p, isCutting)) {
      double length = 0.0;
      for (int i = s.first; i < s.second; ++i) length += norm(minus(p.points[i + 1], p.points[i]));
      if (!(length >= 5.0 * tolerance))
        for (int i = s.first; i <= s.second; ++i) p.kinds[i] = kLink;
    }
    bool hasCollision = false;
    for (int k : p.kinds) hasCollision = hasCollision || k == kCollision;
    // Copied and not moved, since p is still read below.
    cutting.push_back({p, true});
    if (!hasCollision) continue;
    // Leaving out kind 3 points joins collision points that they separate: 10 3 10 becomes one run
    // of two points instead of two single points that runsOf would drop.
    Path copy;
    for (size_t i = 0; i < p.points.size(); ++i) {
      if (p.kinds[i] == 3) continue;
      copy.points.push_back(p.points[i]);
      copy.kinds.push_back(p.kinds[i]);
    }
    colliding.push_back({copy, true});
  }
  std::vector<Run> out;
  // Both stages append to the same list, so all cutting runs come before the collision runs.
  stage(cutting, false, zigzag, compare, gap, out);
  stage(colliding, true, zigzag, compare, gap, out);
  return out;
}

}  // namespace runref
