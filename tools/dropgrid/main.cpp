// dropgrid: lowers a vertical tool along -Z onto an STL part at every node of
// an XY grid, in parallel, and prints the tool tip's height at each node.
//
//   dropgrid MESH.stl TYPE R r X0 Y0 X1 Y1 STEP [--threads N]
//
// Rows go along x, from Y0 up to Y1; the output is one "x y z" line a node in
// that order whatever the number of threads.
#include "framework/mem.h"
#include "framework/textio.h"
#include "surface/surf_model.h"
#include "surface/surf_path.h"

#include <omp.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Height printed for a node where the tool touches nothing: the drop's lower
// limit, where the calculator leaves an untouched point.
constexpr double kNoContact = -10000.0;
// The most nodes of one run (each keeps one height until the rows are printed).
constexpr double kMaxNodes = 50e6;
// Parts must lie above the lower limit of the drop by this much.
constexpr double kFloorMargin = 1000.0;

const char kUsage[] =
    "usage: dropgrid MESH.stl TYPE R r X0 Y0 X1 Y1 STEP [--threads N]\n"
    "\n"
    "Drops a vertical tool along (0, 0, -1) onto the STL part at every node of\n"
    "the grid x = X0, X0 + STEP, ... <= X1 and y = Y0, Y0 + STEP, ... <= Y1\n"
    "(both ends included) and writes one line \"x y z\" per node to standard\n"
    "output, row by row (y rising, x rising within a row): z is the height of\n"
    "the tool tip, its lowest point.\n"
    "\n"
    "  TYPE  ball, flat or torus\n"
    "  R     tool radius (> 0)\n"
    "  r     corner radius: 0 for ball and flat, 0 < r < R for torus\n"
    "  STEP  grid spacing (> 0)\n"
    "  --threads N  number of threads (default: all cores)\n"
    "\n"
    "A node where the tool touches nothing gets z = -10000 (the drop's lower\n"
    "limit); the part must lie above z = -9000. Standard error receives the\n"
    "facet count, the node count, the time and the points per second.\n"
    "Exit status: 0 done, 1 bad arguments, 2 the mesh cannot be read.\n";

int fail(const std::string& text) {
  std::fprintf(stderr, "dropgrid: %s\n", text.c_str());
  return 1;
}

// A finite number that fills the whole argument.
bool parseNumber(const char* text, double* out) {
  if (!text || !*text) return false;
  char* end = nullptr;
  double v = textToDouble(text, &end);
  if (!end || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// Nodes from a to b in steps of `step`, both ends included (b counts when it
// lies within a millionth of a step of a node).
int64_t nodeCount(double a, double b, double step) {
  return int64_t(std::floor((b - a) / step + 1e-6)) + 1;
}

struct Options {
  std::string mesh;
  ToolShape tool{};
  double x0, y0, x1, y1, step;
  int threads = 0;
};

// Empty on success, else the error text.
std::string parseArgs(int argc, char** argv, Options* o) {
  std::vector<const char*> pos;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--threads") == 0) {
      if (i + 1 >= argc) return "--threads needs a number";
      char* end = nullptr;
      long n = textToLong(argv[++i], &end);
      if (!end || *end || end == argv[i] || n < 1 || n > 1024) return "bad thread count: " + std::string(argv[i]);
      o->threads = int(n);
    } else {
      pos.push_back(argv[i]);
    }
  }
  if (pos.size() != 9) return "expected 9 arguments, got " + std::to_string(pos.size()) + " (see --help)";
  o->mesh = pos[0];
  const std::string type = pos[1];
  double v[7];
  const char* names[7] = {"R", "r", "X0", "Y0", "X1", "Y1", "STEP"};
  for (int k = 0; k < 7; ++k)
    if (!parseNumber(pos[2 + k], &v[k])) return std::string("bad number for ") + names[k] + ": " + pos[2 + k];
  const double R = v[0], r = v[1];
  o->x0 = v[2], o->y0 = v[3], o->x1 = v[4], o->y1 = v[5], o->step = v[6];
  if (!(R > 0.0)) return "the tool radius R must be above 0";
  ToolShape& t = o->tool;
  t.radius = R;
  if (type == "ball" || type == "flat") {
    if (r != 0.0) return "the corner radius r must be 0 for " + type;
    t.type = type == "ball" ? kToolBall : kToolFlat;
    t.cornerRadius = type == "ball" ? R : 0.0;
  } else if (type == "torus") {
    if (!(r > 0.0 && r < R)) return "the corner radius r of a torus must lie between 0 and R";
    t.type = kToolTorus;
    t.cornerRadius = r;
  } else {
    return "unknown tool type: " + type + " (ball, flat or torus)";
  }
  if (!(o->step > 0.0)) return "STEP must be above 0";
  if (o->x1 < o->x0 || o->y1 < o->y0) return "the grid needs X0 <= X1 and Y0 <= Y1";
  const double nx = std::floor((o->x1 - o->x0) / o->step + 1e-6) + 1.0;
  const double ny = std::floor((o->y1 - o->y0) / o->step + 1e-6) + 1.0;
  if (!(nx * ny <= kMaxNodes)) return "the grid has more than 50 million nodes";
  return "";
}

// The tip lies this far below the reference point the drop reports.
double tipOffset(const ToolShape& t) {
  return t.type == kToolBall ? t.radius : t.type == kToolTorus ? t.cornerRadius : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  Options o;
  const std::string error = parseArgs(argc, argv, &o);
  if (!error.empty()) return fail(error);

  SurfaceModel model;
  surfModelInit(&model, kSurfKindTriangles);
  ToolShape* tool = static_cast<ToolShape*>(memAllocZero(sizeof(ToolShape)));
  if (!tool) return fail("out of memory");
  *tool = o.tool;
  model.tool = tool;
  struct Release {
    SurfaceModel* m;
    ~Release() {
      surfModelFreeGeometry(m);
      memFree(m->tool);
      m->tool = nullptr;
    }
  } release{&model};

  const auto start = std::chrono::steady_clock::now();
  const int loaded = surfModelLoad(&model, o.mesh.c_str());
  if (loaded != 0) {
    std::fprintf(stderr, "dropgrid: cannot read the mesh %s (%s)\n", o.mesh.c_str(),
                 loaded == -1 ? "out of memory" : "missing, unreadable or not an STL part");
    return 2;
  }
  if (!(model.boxMin.z - 2.0 * o.tool.radius > kNoContact + kFloorMargin)) {
    std::fprintf(stderr, "dropgrid: the mesh %s reaches below z = -9000\n", o.mesh.c_str());
    return 2;
  }
  if (surfModelBuildGrids(&model) < 0) return fail("out of memory");

  const int64_t nx = nodeCount(o.x0, o.x1, o.step), ny = nodeCount(o.y0, o.y1, o.step);
  const int64_t nodes = nx * ny;
  std::vector<double> z;
  try {
    z.resize(size_t(nodes));
  } catch (...) {
    return fail("out of memory");
  }
  const int threads = o.threads > 0 ? o.threads : std::max(1, omp_get_max_threads());
  const double offset = tipOffset(o.tool);

  const auto dropStart = std::chrono::steady_clock::now();
#pragma omp parallel for schedule(dynamic, 64) num_threads(threads)
  for (int64_t k = 0; k < nodes; ++k) {
    Vec3 p{o.x0 + double(k % nx) * o.step, o.y0 + double(k / nx) * o.step, 0.0};
    Vec3 contact;
    int32_t touched = 0;
    const int r = surfModelDropPointMain(&model, &p, &contact, &touched);
    z[size_t(k)] = r > 0 ? p.z - offset : kNoContact;
  }
  const auto end = std::chrono::steady_clock::now();

  // Written straight to the stream: a coordinate far from the origin prints
  // hundreds of digits in this fixed form, more than any line buffer holds.
  for (int64_t k = 0; k < nodes; ++k) {
    const double x = o.x0 + double(k % nx) * o.step, y = o.y0 + double(k / nx) * o.step;
    if (textPrintFile(stdout, "%.10f %.10f %.10f\n", x, y, z[size_t(k)]) < 0) return fail("cannot write the output");
  }
  if (std::fflush(stdout) != 0) return fail("cannot write the output");

  const double dropSeconds = std::chrono::duration<double>(end - dropStart).count();
  const double totalSeconds = std::chrono::duration<double>(end - start).count();
  textPrintFile(stderr, "facets %d\nnodes %lld\nthreads %d\ntime %.3f s (drops %.3f s)\npoints/s %.0f\n",
                surfModelCount(&model), static_cast<long long>(nodes), threads, totalSeconds, dropSeconds,
                dropSeconds > 0.0 ? double(nodes) / dropSeconds : 0.0);
  return 0;
}
