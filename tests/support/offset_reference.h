// Second independent reference for contour offsets and crossings: exact
// distances between segments, all-pairs crossings of segment chains and the
// winding of a closed polygon, by orientation signs in long double. Used to
// judge an offset by what it must be (at the distance, simple, around the
// input) rather than by how it is made. Shares no code with src/.
#pragma once

#include <vector>

namespace offref {

struct P {
  double x, y;
};

struct S {
  P a, b;
};

// Distance from a point to a segment (clamped projection).
double pointSeg(P p, const S& s);
// Distance between two segments: 0 when they meet.
double segSeg(const S& s, const S& t);
// Whether the two closed segments share a point (orientation test, exact on
// the input doubles' long-double products).
bool meet(const S& s, const S& t);
// Smallest distance from the segment to any segment of the chain.
double segChain(const S& s, const std::vector<S>& chain);
// Largest distance from the segment's points to the chain, by sampling the
// segment at `samples` + 1 evenly spaced points.
double segChainMax(const S& s, const std::vector<S>& chain, int samples);

// One proper crossing of segments i < j of a chain (0-based), or of chain
// segment i with contour segment j.
struct Crossing {
  int i, j;
  P x;
};
// Every pair of segments i < j of the chain whose interiors cross in one point
// (neither segment's end lies on the other within `endTol`, not parallel).
std::vector<Crossing> selfCrossings(const std::vector<S>& chain, double endTol);
// The same between two chains.
std::vector<Crossing> chainCrossings(const std::vector<S>& chain, const std::vector<S>& contour, double endTol);
// Number of pairs of segments of a closed chain that meet although they are
// not neighbours (segment k and k + 1, and the last and the first, may share
// their joint only).
int nonNeighbourMeetings(const std::vector<S>& closed);

// Winding number of a closed polygon (given as segments) around the point.
int winding(const std::vector<S>& closed, P p);
// Signed area (counter-clockwise positive) of a closed chain of segments.
double area(const std::vector<S>& closed);

// Polygon through the points (closed) and polyline (open).
std::vector<S> polygon(const std::vector<P>& pts);
std::vector<S> polyline(const std::vector<P>& pts);

}  // namespace offref
