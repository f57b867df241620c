/*
 * Offsets a polyline to one side by a distance and cuts the self-crossing result into separate
 * loops. ploffOffset reduces the right-hand case to the left-hand one by reversing the input,
 * shifts the vertices with ploffOffsetVertices, has ploffExtractLoops split the raw line at its
 * crossings, and turns the results back. The first counter-clockwise loop found lands in the
 * caller's buffer; further ones go onto a LoopStack, a linked list that owns copies of the points
 * pushed. Negative results report failure, and loops pushed before a failure stay on the stack.
 */
#include "geometry/ploff.h"

#include <cmath>
#include <cstring>
#include <algorithm>
#include <utility>
#include <vector>

#include "framework/mem.h"
#include "geometry/seg2.h"

namespace {

constexpr double kShortStep = 0.01;

bool samePoint(const Vec2& a, const Vec2& b) { return vec2SameWithinTol(a.x, a.y, b.x, b.y); }

// One crossing of segment i1 with a later segment i2; an index names the vertex
// that ends the segment (the next one when the crossing is that vertex) and the
// distance runs from that segment's start.
struct PloffCrossing {
  Vec2 p;
  int32_t i1;
  Vec2 dir1;
  double dist1;
  int32_t i2;
  Vec2 dir2;
  double dist2;
};

// Index, direction and distance of point x on segment k (pts[k - 1] -> pts[k]).
void placeOnSegment(const Vec2* pts, int k, const Vec2& x, int32_t* index, Vec2* dir, double* dist) {
  // A crossing at the end vertex belongs to the next segment at distance 0, so each vertex has one
  // place only. This needs pts[k + 1] to exist; ploffExtractLoops skips the one case where it does
  // not.
  int seg = samePoint(x, pts[k]) ? k + 1 : k;
  const Vec2& a = pts[seg - 1];
  const Vec2& b = pts[seg];
  double len = vec2Distance(a, b);
  *index = seg;
  *dir = len > 0.0 ? Vec2{(b.x - a.x) / len, (b.y - a.y) / len} : Vec2{0.0, 0.0};
  *dist = vec2Distance(a, x);
}

bool crossingBefore(const PloffCrossing& a, const PloffCrossing& b) {
  if (a.i1 != b.i1) return a.i1 < b.i1;
  // Distances within the tolerance count as equal. Such an equality does not carry over from pair
  // to pair, so this order suits the insertion in ploffExtractLoops but not std::sort.
  return a.dist1 < b.dist1 - kGeomTol;
}

// Nodes stand in polyline order, and dir is the direction in which the line leaves the node. Nodes
// at the same crossing are linked through partner into a ring; -1 means the node is alone.
struct GraphNode {
  Vec2 p;
  Vec2 dir;
  int32_t partner;
  int32_t used;
};

bool inSameCycle(const std::vector<GraphNode>& g, int a, int b) {
  if (g[a].partner < 0) return a == b;
  for (int m = g[a].partner;; m = g[m].partner) {
    if (m == b) return true;
    if (m == a) return false;
  }
}

void joinCycles(std::vector<GraphNode>& g, int a, int b) {
  // Swapping the successors of two separate rings merges them, while the same swap inside one ring
  // would split it, hence the check. Ring 3-7 joined with the lone node 9 becomes 3, 9, 7 and back
  // to 3.
  if (a == b || inSameCycle(g, a, b)) return;
  int pa = g[a].partner < 0 ? a : g[a].partner;
  int pb = g[b].partner < 0 ? b : g[b].partner;
  g[a].partner = pb;
  g[b].partner = pa;
}

// Rank of the turn from `in` to `out` for the walk: every left turn beats every
// other, and within a kind the sharper left (or the lesser right) wins.
double turnRank(const Vec2& in, const Vec2& out) {
  // Both vectors are expected to have unit length. Arriving along (1, 0), the exit (0, 1) ranks 4,
  // straight on 2 and (0, -1) 1.
  double dot = in.x * out.x + in.y * out.y;
  switch (ploffTurn(in, out)) {
    case 1: return 4.0 - dot;   // 3 .. 5: smallest dot first
    case 0: return 2.0;
    case -1: return 1.0 + dot;  // 0 .. 2: nearest to straight first
    default: return -1.0;       // reversing
  }
}

}  // namespace

// ---- LoopStack --------------------------------------------------------------

LoopStack* loopStackCreate() { return static_cast<LoopStack*>(memAllocZero(sizeof(LoopStack))); }

void loopStackClear(LoopStack* stack) {
  if (!stack) return;
  while (LoopStackNode* n = stack->head) {
    stack->head = n->next;
    memFree(n->points);
    memFree(n);
  }
}

void loopStackFree(LoopStack* stack) {
  if (!stack) return;
  loopStackClear(stack);
  memFree(stack);
}

int loopStackPush(LoopStack* stack, const Vec2* points, int count) {
  if (!stack || count <= 0 || !points) return 0;
  auto* node = static_cast<LoopStackNode*>(memAllocZero(sizeof(LoopStackNode)));
  if (!node) return -1;
  node->points = static_cast<Vec2*>(memAllocZero(sizeof(Vec2) * (size_t)count));
  if (!node->points) {
    memFree(node);
    return -1;
  }
  std::memcpy(node->points, points, sizeof(Vec2) * (size_t)count);
  node->count = count;
  node->next = stack->head;
  stack->head = node;
  // The node is already linked in, so the callback sees the stack's own copy of the points.
  if (stack->onPush) stack->onPush(node->points, node->count);
  return 1;
}

int loopStackPop(LoopStack* stack, Vec2* buffer, int room, int* outCount) {
  if (!stack) return 0;
  LoopStackNode* node = stack->head;
  if (!node) return -1;
  // A buffer that is too small leaves the loop on the stack, so the call can be repeated with more
  // room.
  if (!buffer || node->count > room) return -2;
  int count = node->count;
  std::memcpy(buffer, node->points, sizeof(Vec2) * (size_t)count);
  stack->head = node->next;
  memFree(node->points);
  memFree(node);
  if (outCount) *outCount = count;
  // The node's points are gone by now, so the callback gets the caller's buffer.
  if (stack->onPop) stack->onPop(buffer, count);
  return 1;
}

int loopStackCopy(LoopStack* target, const LoopStack* source) {
  if (!target || !source) return -1;
  // Without this exit, clearing the target would erase the source.
  if (target == source) return 1;
  loopStackClear(target);
  for (const LoopStackNode* n = source->head; n; n = n->next)
    if (loopStackPush(target, n->points, n->count) != 1) return -1;
  return 1;
}

// ---- small helpers ------------------------------------------------------------

int ploffOrientation(const Vec2* points, int count) {
  if (!points || count < 3) return 0;
  double twice = 0.0;
  for (int i = 0; i < count; ++i) {
    const Vec2& a = points[i];
    const Vec2& b = points[(i + 1) % count];
    // Shoelace sum; the modulo adds the closing edge, which contributes nothing when the last
    // point repeats the first. Areas up to 0.1 count as having no orientation: a square of side
    // 0.3 has 0.09 and gives 0.
    twice += a.x * b.y - a.y * b.x;
  }
  double area = 0.5 * twice;
  if (area > 0.1) return 1;
  if (area < -0.1) return -1;
  return 0;
}

int ploffTurn(const Vec2& a, const Vec2& b) {
  double c = a.x * b.y - a.y * b.x;
  // For unit vectors c is the sine of the turn, so anything under about 0.57 degrees is straight
  // (0) or, pointing backwards, a reversal (-2).
  if (std::fabs(c) < 0.01) return a.x * b.x + a.y * b.y > 0.0 ? 0 : -2;
  return c > 0.0 ? 1 : -1;
}

int ploffDropShortSteps(Vec2* points, int count, double length) {
  if (!points || count <= 0) return 0;
  int w = 0;
  for (int i = 0; i < count; ++i) {
    // The earlier point of a short step goes, and the last point stays in any case. With length
    // 0.01, x = 0, 0.004, 0.008, 1 becomes 0.008, 1. Working in place is possible because w never
    // passes i.
    if (i + 1 < count && vec2Distance(points[i], points[i + 1]) < length) continue;
    points[w++] = points[i];
  }
  return w;
}

double ploffMaxDistFromFirst(int count, const Vec2* points) {
  double best = 0.0;
  for (int i = 1; i < count; ++i) best = std::fmax(best, vec2Distance(points[0], points[i]));
  return best;
}

void ploffReverse(Vec2* points, int count) {
  for (int i = 0, j = count - 1; i < j; ++i, --j) std::swap(points[i], points[j]);
}

// ---- offset -------------------------------------------------------------------

int ploffOffsetVertices(const Vec2* points, int count, Vec2* out, int room, double d) {
  if (!points || count <= 0) return 0;
  std::vector<Vec2> p(points, points + count);
  int n = ploffDropShortSteps(p.data(), count, kShortStep);
  if (n <= 1) return 0;
  bool closed = samePoint(p[0], p[n - 1]);
  int m = 0;
  auto put = [&](const Vec2& q) {
    if (!out || m >= room) return false;
    out[m++] = q;
    return true;
  };
  for (int i = 0; i < n; ++i) {
    const Vec2& P = p[i];
    bool hasPrev = i > 0 || closed, hasNext = i < n - 1 || closed;
    Vec2 dA{0, 0}, dB{0, 0};
    double lenA = 0.0, lenB = 0.0;
    if (hasPrev) {
      // On a closed line the first and last points coincide, so the neighbours beyond the ends are
      // p[n - 2] and p[1].
      const Vec2& prev = i > 0 ? p[i - 1] : p[n - 2];
      lenA = vec2Distance(prev, P);
      if (lenA < kGeomTol) return -2;
      dA = {(P.x - prev.x) / lenA, (P.y - prev.y) / lenA};
    }
    if (hasNext) {
      const Vec2& next = i < n - 1 ? p[i + 1] : p[1];
      lenB = vec2Distance(P, next);
      if (lenB < kGeomTol) return -2;
      dB = {(next.x - P.x) / lenB, (next.y - P.y) / lenB};
    }
    Vec2 nA{-dA.y, dA.x}, nB{-dB.y, dB.x};
    int turn = hasPrev && hasNext ? ploffTurn(dA, dB) : 0;
    if (!hasPrev || !hasNext || turn == 0) {
      const Vec2& nn = hasPrev ? nA : nB;
      if (!put({P.x + d * nn.x, P.y + d * nn.y})) return -1;
      continue;
    }
    // At a reversal the two normals cancel out and give no bisector, so the vertex is left out.
    if (turn == -2) continue;
    Vec2 sum{nA.x + nB.x, nA.y + nB.y};
    double sumLen = std::sqrt(sum.x * sum.x + sum.y * sum.y);
    if (sumLen < kGeomTol) return -2;
    Vec2 b{sum.x / sumLen, sum.y / sumLen};
    // On a right turn the offset side is the outer one: a single point at distance d on the
    // bisector cuts the corner instead of extending to a mitre.
    if (turn == -1) {
      if (!put({P.x + d * b.x, P.y + d * b.y})) return -1;
      continue;
    }
    // Sine of the angle between the bisector and the next segment; d / s along the bisector is d
    // away from both segments. For the corner (1, 0) between directions (1, 0) and (0, 1), d = 0.1
    // gives (0.9, 0.1).
    double s = std::fabs(b.x * dB.y - b.y * dB.x);
    double along = b.x * dB.x + b.y * dB.y;
    if (s < 1e-12) return -2;
    // The mitre point moves d * along / s along each neighbour; reach is the d at which this
    // equals the shorter one. At a right angle reach is simply the shorter length.
    double reach = along != 0.0 ? std::fabs(std::fmin(lenA, lenB) * s / along) : HUGE_VAL;
    if (d - kGeomTol > reach) {
      // The mitre would pass the shorter neighbour: both ends, the loop between
      // them is cut out later.
      if (!put({P.x + d * nA.x, P.y + d * nA.y}) || !put({P.x + d * nB.x, P.y + d * nB.y})) return -1;
    } else if (!put({P.x + d / s * b.x, P.y + d / s * b.y})) {
      return -1;
    }
  }
  return ploffDropShortSteps(out, m, kShortStep);
}

int ploffExtractLoops(Vec2* pts, int n, LoopStack* stack, int side) {
  if (!pts || n < 2) return 0;
  // Crossings of every segment with every later, non-adjacent one.
  std::vector<PloffCrossing> xs;
  xs.reserve((size_t)n);
  for (int i = 1; i < n; ++i) {
    Segment2 si{pts[i - 1].x, pts[i - 1].y, pts[i].x, pts[i].y};
    for (int k = i + 2; k < n; ++k) {
      Segment2 sk{pts[k - 1].x, pts[k - 1].y, pts[k].x, pts[k].y};
      Vec2 x;
      if (seg2Intersect(si, sk, &x) != 1) continue;
      // The end of the last segment has no following segment for placeOnSegment to use. On a
      // closed line this is also the closing vertex, which is no crossing.
      if (k == n - 1 && samePoint(x, pts[k])) continue;
      // At most n crossings keep the graph within (n - 1) + 2n + 1 = 3n nodes, the size reserved
      // below.
      if ((int)xs.size() >= n) return -1;
      PloffCrossing c;
      c.p = x;
      placeOnSegment(pts, i, x, &c.i1, &c.dir1, &c.dist1);
      placeOnSegment(pts, k, x, &c.i2, &c.dir2, &c.dist2);
      // Insertion keeps the order of crossings within the distance tolerance.
      size_t at = xs.size();
      xs.push_back(c);
      while (at > 0 && crossingBefore(xs[at], xs[at - 1])) {
        std::swap(xs[at], xs[at - 1]);
        --at;
      }
    }
  }
  // Without crossings the line is itself the only loop: it stays in pts if counter-clockwise and
  // is dropped otherwise.
  if (xs.empty()) return ploffOrientation(pts, n) > 0 ? n : 0;

  // The graph: each segment's start node, then the crossings on it in order of
  // distance; a crossing at a node already there joins that node.
  bool closed = samePoint(pts[0], pts[n - 1]);
  std::vector<GraphNode> g;
  g.reserve((size_t)(3 * n));
  std::vector<int> nodeOf(xs.size() * 2, -1);
  std::vector<std::vector<std::pair<double, int>>> onSeg((size_t)n);  // (distance, crossing * 2 + role)
  for (size_t c = 0; c < xs.size(); ++c) {
    onSeg[(size_t)xs[c].i1].push_back({xs[c].dist1, (int)c * 2});
    onSeg[(size_t)xs[c].i2].push_back({xs[c].dist2, (int)c * 2 + 1});
  }
  for (int j = 1; j < n; ++j) {
    double len = vec2Distance(pts[j - 1], pts[j]);
    // Written as a negation so that a NaN length fails too.
    if (!(len >= 1e-12)) return -1;
    Vec2 dir{(pts[j].x - pts[j - 1].x) / len, (pts[j].y - pts[j - 1].y) / len};
    g.push_back({pts[j - 1], dir, -1, 0});
    auto& list = onSeg[(size_t)j];
    // Stable by distance; ties keep the crossing order.
    for (size_t a = 1; a < list.size(); ++a)
      for (size_t b = a; b > 0 && list[b].first < list[b - 1].first; --b) std::swap(list[b], list[b - 1]);
    for (auto& [dist, key] : list) {
      const Vec2& x = xs[(size_t)(key / 2)].p;
      // Only the latest node needs comparing, because the crossings come in order of distance and
      // the segment's start node was pushed first.
      if (!samePoint(g.back().p, x)) g.push_back({x, dir, -1, 0});
      nodeOf[(size_t)key] = (int)g.size() - 1;
    }
  }
  // A closed line ends at node 0, so only an open one needs a node for its last point.
  if (!closed) g.push_back({pts[n - 1], g.back().dir, -1, 0});
  int nodes = (int)g.size();
  for (size_t c = 0; c < xs.size(); ++c) joinCycles(g, nodeOf[c * 2], nodeOf[c * 2 + 1]);
  // A point's key: the smallest node of its partner cycle.
  std::vector<int> key((size_t)nodes);
  for (int v = 0; v < nodes; ++v) {
    int k = v;
    if (g[v].partner >= 0)
      for (int m = g[v].partner; m != v; m = g[m].partner) k = std::min(k, m);
    key[(size_t)v] = k;
  }
  auto nextNode = [&](int v) { return v + 1 < nodes ? v + 1 : (closed ? 0 : -1); };

  std::vector<int> walkPos((size_t)nodes, -1);
  std::vector<int> walk;
  std::vector<Vec2> loop;
  int result = 0;
  bool haveFirst = false;
  // For (0,0), (2,2), (2,0), (0,2), (0,0) the crossing (1,1) becomes nodes 1 and 4. The walk 0, 1,
  // 5 turns left at the crossing and closes as (0,0), (1,1), (0,2); the walk 2, 3 then meets the
  // used node 4 and yields nothing.
  for (int start = 0; start < nodes; ++start) {
    if (g[start].used) continue;
    walk.clear();
    int cur = start;
    bool hasIn = false;
    Vec2 in{0, 0};
    int closeAt = -1;
    for (;;) {
      walk.push_back(cur);
      walkPos[(size_t)key[(size_t)cur]] = (int)walk.size() - 1;
      g[cur].used = 1;
      int leave = cur;
      if (hasIn && g[cur].partner >= 0) {
        // The walk may leave on any segment through this crossing. A tie keeps it on its own
        // segment, since a partner must rank strictly higher.
        double best = turnRank(in, g[cur].dir);
        for (int m = g[cur].partner; m != cur; m = g[m].partner) {
          double r = turnRank(in, g[m].dir);
          if (r > best) {
            best = r;
            leave = m;
          }
        }
        g[leave].used = 1;
      }
      in = g[leave].dir;
      hasIn = true;
      int next = nextNode(leave);
      if (next < 0) break;
      int pos = walkPos[(size_t)key[(size_t)next]];
      // Reaching a key of this walk again closes a loop from that position; the nodes before it
      // are only a lead-in. Since keys never repeat within a walk, it must end.
      if (pos >= 0) {
        closeAt = pos;
        break;
      }
      if (g[next].used) break;
      cur = next;
    }
    // Only the entries this walk set are reset, which leaves walkPos all -1 for the next start.
    for (int v : walk) walkPos[(size_t)key[(size_t)v]] = -1;
    if (closeAt < 0) continue;
    loop.clear();
    for (size_t k = (size_t)closeAt; k < walk.size(); ++k) loop.push_back(g[walk[k]].p);
    loop.push_back(loop.front());
    if (ploffOrientation(loop.data(), (int)loop.size()) <= 0) continue;
    // The graph holds its own copies of the points, so pts can be overwritten while later walks
    // still run.
    if (!haveFirst) {
      if ((int)loop.size() > n) return -1;
      std::memcpy(pts, loop.data(), sizeof(Vec2) * loop.size());
      result = (int)loop.size();
      haveFirst = true;
      continue;
    }
    // Only stacked loops are turned back here; ploffOffset reverses the one in pts itself.
    if (side == -1) ploffReverse(loop.data(), (int)loop.size());
    if (stack && loopStackPush(stack, loop.data(), (int)loop.size()) < 0) return -1;
  }
  return result;
}

int ploffOffset(const Vec2* points, int count, Vec2* out, int room, double d, int side, LoopStack* stack) {
  if (!points || !out || count < 0) return -1;
  // A NaN would slip through the comparisons with d further on.
  if (!std::isfinite(d)) return -2;
  side = side == -1 ? -1 : 1;
  int o = ploffOrientation(points, count);
  std::vector<Vec2> in(points, points + count);
  if (side == -1) ploffReverse(in.data(), count);
  // When offsetting inwards, a disc of radius d inside the outline would reach at least 2d from
  // the first vertex, so a smaller outline has no room. A unit square reaches 1.414, and d = 0.8
  // is refused.
  if (side == o && ploffMaxDistFromFirst(count, in.data()) < 2.0 * d) return -2;
  int m = ploffOffsetVertices(in.data(), count, out, room, d);
  if (m < 0) return m;
  int r = ploffExtractLoops(out, m, stack, side);
  if (side == -1 && r > 0) ploffReverse(out, r);
  return r;
}
