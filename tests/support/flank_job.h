// Geometry files of small flank jobs: a plane surface patch in the kbx
// surface format (optionally trimmed by one loop in its parameters), and
// facet meshes as ASCII STL. Shares no code with src/.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "support/kbx_surface_writer.h"
#include "support/lift_meshes.h"

namespace testsupport {

using P3 = std::array<double, 3>;

// The bilinear patch S(u, v) = o + u eu + v ev on u, v in [0, 1] (order 2 in
// both directions, knots 0 0 1 1, so the parameters are the normalised ones).
RefNurbs planePatch(P3 o, P3 eu, P3 ev);
// The kbx surface file text of the patch; `trim` (u, v points of one closed
// loop) makes it a trimmed surface.
std::string planePatchFile(P3 o, P3 eu, P3 ev, const KbxTrimContour& trim = {});
// The square [a, b] x [a, b] as a trimming loop.
KbxTrimContour trimSquare(double a, double b);
// ASCII STL of a mesh.
std::string meshStl(const std::vector<liftref::Tri>& mesh);
// One tiny triangle far away from everything: a model that never touches.
std::vector<liftref::Tri> farTriangle();

}  // namespace testsupport
