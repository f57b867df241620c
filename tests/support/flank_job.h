// Geometry files of small flank jobs: a plane surface patch in the kbx
// surface format (optionally trimmed by one loop in its parameters), and
// facet meshes as ASCII STL. Shares no code with src/.
#pragma once

#include <array>
#include <string>
#include <utility>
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

// The example flank job: the wall x in [0, 100], z in [0, 30] on y = 0 (the
// bilinear patch of control points (0,0,0), (0,0,30), (100,0,0), (100,0,30),
// trimmed by the square [0.02, 0.98]^2) standing on a floor slab of top z = 3.
// Case A keeps the clip box far away; case B puts it beside the wall around
// u = 50 (x in [46, 54]), below the clearance plane: it splits the rows below
// its top (z = 20) and the ring runs round it in one piece. Case C raises that
// box above the wall's top (z = 40): it splits the machinable region, and so
// the ring, in two, and the tool must be led over the box between them.
enum class FlankCase { A, B, C };
struct FlankJobFiles {
  std::vector<liftref::Tri> part;  // part.stl
  std::vector<liftref::Tri> clip;  // clip.stl
  double radius = 4.0;             // *FRRADIUS
  double length = 40.0;            // the tool length (*FRLAENGE, not set: its default)
  double precision = 0.05;         // *PRECISION
  double clearance = 60.0;         // *SICHEBENE
};
FlankJobFiles flankJobGeometry(FlankCase c);
// The files of the job by name: flank.kbx, part.stl, clip.stl and JOB.CFG
// (`extraCfg` lines appended to it).
std::vector<std::pair<std::string, std::string>> flankJobFiles(FlankCase c, const std::string& extraCfg = "");
// Writes them into `dir` with the empty folder tmp/ that *TMP_DIR names;
// false when a file cannot be written.
bool writeFlankJob(const std::string& dir, FlankCase c, const std::string& extraCfg = "");

}  // namespace testsupport
