/*
 * Thins a path by marking points with kind 3, working from the shortest segment up. reducePoints
 * clears old marks and runs window over stretches that share their border point. window holds a
 * sorted list of point pairs, asks candidate about both ends of the next pair, marks at most one
 * of them and replaces the adjoining pair by the merged one. The kinds in p are the shared state:
 * neighbours and candidate read them, so a removal or a keep mark (11) affects every later step of
 * the window.
 */
#include "support/reduce_reference.h"

#include <algorithm>
#include <cmath>

namespace ref {

namespace {

struct Entry {
  double length;
  int first, second;
};

struct Reducer {
  std::vector<ReducePoint> p;
  double L, T;

  double dist(int a, int b) const {
    double dx = p[a].x - p[b].x, dy = p[a].y - p[b].y, dz = p[a].z - p[b].z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
  }
  bool usable(int i) const { return p[i].kind != 3 && p[i].kind != 6; }
  // Nearest points on either side that are not of kind 3 or 6, searched over the whole path and
  // not just the window. False when a side has none, with -1 left in that index.
  bool neighbours(int q, int* b, int* a) const {
    *b = *a = -1;
    for (int i = q - 1; i >= 0 && *b < 0; --i)
      if (usable(i)) *b = i;
    for (int i = q + 1; i < static_cast<int>(p.size()) && *a < 0; ++i)
      if (usable(i)) *a = i;
    return *b >= 0 && *a >= 0;
  }
  bool linkClass(int i) const { return p[i].kind == 2 || p[i].kind == 10; }
  bool feedChange(int i) const { return p[i].code == 100; }
  // Largest distance of a point between b and a from the line b-a (the unit
  // direction as the chord times the reciprocal of its length, so that equal
  // deviations round alike); 1e5 for a point 60 to 120 degrees off the chord.
  double deviation(int b, int a) const {
    double cx = p[a].x - p[b].x, cy = p[a].y - p[b].y, cz = p[a].z - p[b].z;
    double len = std::sqrt(cx * cx + cy * cy + cz * cz);
    if (len < 1e-5) return 0.0;
    double inv = 1.0 / len;
    cx *= inv;
    cy *= inv;
    cz *= inv;
    double worst = 0.0;
    // Runs over every index between b and a, removed points included, so repeated merges are still
    // measured against the points first given and errors do not add up.
    for (int i = b + 1; i < a; ++i) {
      double vx = p[i].x - p[b].x, vy = p[i].y - p[b].y, vz = p[i].z - p[b].z;
      double lv = std::sqrt(vx * vx + vy * vy + vz * vz);
      if (lv >= 1e-5 && std::fabs((vx * cx + vy * cy + vz * cz) / lv) < 0.5) return 1e5;
      double ex = vy * cz - vz * cy, ey = vz * cx - vx * cz, ez = vx * cy - vy * cx;
      worst = std::max(worst, std::sqrt(ex * ex + ey * ey + ez * ez));
    }
    return worst;
  }
  bool withinSpan(int b, int a) const {
    double cx = p[a].x - p[b].x, cy = p[a].y - p[b].y, cz = p[a].z - p[b].z;
    double len = std::sqrt(cx * cx + cy * cy + cz * cz);
    for (int i = b + 1; i < a; ++i) {
      double vx = p[i].x - p[b].x, vy = p[i].y - p[b].y, vz = p[i].z - p[b].z;
      // A chord that closes on itself has no direction and deviation returns 0 for it; this test
      // is what keeps a path that runs out and back from collapsing.
      if (len < 1e-5) {
        if (std::sqrt(vx * vx + vy * vy + vz * vz) > len + 1e-5) return false;
        continue;
      }
      // Position along the chord. On a chord of length 10 a spike reaching 12 on the same line has
      // deviation 0, and only s = 12 > 10 keeps it.
      double s = (vx * cx + vy * cy + vz * cz) / len;
      if (s < -1e-5 || s > len + 1e-5) return false;
    }
    return true;
  }
  // True with the deviation when q may go; a point that must stay gets 11.
  bool candidate(int q, int first, int last, double* d) {
    if (p[q].kind == 11 || p[q].kind == 3) return false;
    int b = -1, a = -1;
    // neighbours has to come first: it fills b and a, and its failure stops the chain before an
    // index of -1 is used. The tests on b and a also keep the window's two border points.
    bool keep = !neighbours(q, &b, &a) || b < first || a > last || linkClass(b) != linkClass(q) ||
                linkClass(a) != linkClass(q) || feedChange(b) != feedChange(q) || feedChange(a) != feedChange(q) ||
                (p[q].code >= 50 && p[q].code <= 54 && (p[q].byte != 0 || p[a].byte != 0)) || dist(a, b) > L ||
                !withinSpan(b, a);
    if (keep) {
      p[q].kind = 11;
      return false;
    }
    *d = deviation(b, a);
    return true;
  }
  void window(int first, int last) {
    std::vector<Entry> list;
    auto cutting = [this](int i) { return p[i].kind == 0 || p[i].kind == 1; };
    for (int i = first + 1; i <= last; ++i)
      if (cutting(i - 1) && cutting(i)) list.push_back({dist(i - 1, i), i - 1, i});
    // Stable, so that segments of equal length are handled in path order and the result is
    // repeatable.
    std::stable_sort(list.begin(), list.end(), [](const Entry& x, const Entry& y) { return x.length < y.length; });
    for (size_t k = 0; k < list.size(); ++k) {
      // A copy, because the erase and insert below move the list's elements.
      const Entry e = list[k];
      if (e.length > L) break;
      double d0 = 0.0, d1 = 0.0;
      bool c0 = candidate(e.first, first, last, &d0);
      bool c1 = candidate(e.second, first, last, &d1);
      int gone = -1;
      if (c0 && c1) {
        // With T = 0.2, deviations 0.1 and 0.1 remove the second point, 0.05 and 0.1 the first.
        if (d0 < d1 && d0 < T) gone = e.first;
        else if (d1 < T) gone = e.second;
      } else if (c1) {
        if (d1 < T) gone = e.second;
      } else if (c0 && d0 < T) {
        gone = e.first;
      }
      if (gone < 0) {
        // Neither end may go, so both are held for the rest of the window and candidate turns them
        // down at once when they turn up in another pair.
        for (int q : {e.first, e.second})
          if (p[q].kind != 3) p[q].kind = 11;
        continue;
      }
      p[gone].kind = 3;
      int b = -1, a = -1;
      if (!neighbours(gone, &b, &a)) continue;
      // The other pair that used the removed point. For the pair (4, 5), removing 5 replaces (5,
      // 6) by (4, 6), and removing 4 replaces (3, 4) by (3, 5).
      int s0 = gone == e.first ? b : gone, s1 = gone == e.first ? gone : a;
      auto old = std::find_if(list.begin(), list.end(), [&](const Entry& x) { return x.first == s0 && x.second == s1; });
      if (old == list.end()) continue;
      list.erase(old);
      Entry merged{dist(b, a), b, a};
      auto at = std::find_if(list.begin(), list.end(), [&](const Entry& x) { return x.length > merged.length; });
      list.insert(at, merged);
    }
    // Keep marks end with the window; such a point becomes kind 0 whatever its kind was before.
    for (int i = first; i <= last; ++i)
      if (p[i].kind == 11) p[i].kind = 0;
  }
};

}  // namespace

std::vector<int> reducePoints(std::vector<ReducePoint> points, double L, double T) {
  Reducer r{std::move(points), L, T};
  for (ReducePoint& q : r.p)
    if (q.kind == 3) q.kind = 0;
  const int n = static_cast<int>(r.p.size());
  // 25001 points give the windows 0 .. 10000, 10000 .. 20000 and 20000 .. 25000; fewer than two
  // points give none.
  for (int first = 0, last = 0; first < n - 1; first = last) {
    last = std::min(first + 10000, n - 1);
    r.window(first, last);
  }
  std::vector<int> kinds;
  for (const ReducePoint& q : r.p) kinds.push_back(q.kind);
  return kinds;
}

}  // namespace ref
