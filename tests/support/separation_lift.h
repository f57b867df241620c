// Second independent reference for the tool-contact kernels, by duality instead
// of a search over the triangle.
//
// Each tool piece is a convex body that runs on without end against d (the tool's
// side and shank): ball, flat end, bull nose, and the cone frustum (bottom disc,
// band and top disc, with the cylinder of the top disc above). A triangle T and
// the body B moved back by lambda along -d are apart exactly when some plane
// separates them, so the smallest such lambda is
//
//   min over w with w . d = -1 of  h_T(w) + h_B(-w)
//
// with h the support functions (h_T the largest corner product). With
// w = -d + a, a perpendicular to d, this is a convex function of the plane vector
// a, minimised here in long double by a nested golden-section search. Any a at
// all gives an upper bound on the lift, so the result never falls below the true
// lift; the search makes it tight. Whether the triangle reaches into the body's
// column at all is decided apart (distance from the axis to the triangle seen
// along d), since the minimum runs off to minus infinity when it does not.
//
// Shares no code with src/ and none with the search-based reference.
#pragma once

namespace seplift {

struct P {
  double x, y, z;
};

enum class Body { Ball, Flat, Bullnose, Frustum };

struct Piece {
  Body body;
  double radius;       // Ball, Flat: R; Bullnose: ring radius Rc
  double tube;         // Bullnose: tube radius r
  double r1, r2;       // Frustum: radius of the bottom disc and of the top disc (r1 <= r2)
  double h1, h2;       // Frustum: their heights above the reference point, against d (h1 <= h2)
};

Piece ball(double R);
Piece flat(double R);
Piece bullnose(double ring, double tube);
Piece frustum(double r1, double r2, double h1, double h2);

// The same piece made smaller by `by` everywhere across the axis (radii, and the
// ball's and the tube's radius): a body inside the original, so its lift is a
// lower bound of the original's.
Piece shrunk(const Piece& piece, double by);

// Distance from the axis at which the piece ends.
double pieceReach(const Piece& piece);

struct Lift {
  bool reaches = false;  // some point of the triangle lies strictly inside the column
  long double lift = 0;  // the smallest separating move back (meaningful when reaches)
  long double axisDistance = 0;  // distance of the triangle from the axis, seen along d
};

// Lift of the triangle for the piece at reference point c moving along unit d.
Lift pieceLift(const Piece& piece, P c, P d, P p0, P p1, P p2);

}  // namespace seplift
