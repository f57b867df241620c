/*
 * Produces triangle lists and turns them into STL text, STL bytes or facet-record bytes, all held
 * in strings. The mesh builders return plain lists in which each triangle carries its own copy of
 * its corners, so a list from one builder fits all three writers. The binary writers append one
 * field after another through the put helpers, so the order of the calls is the byte layout.
 * Nothing is kept between calls.
 */
#include "support/facet_files.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace testsupport {

std::vector<RefTriangle> refCube() {
  // base square on the plane z = (x + y) / 4, lifted by 4 for the top
  const double b[4][3] = {{0, 0, 0}, {4, 0, 1}, {4, 4, 2}, {0, 4, 1}};
  // Corners 0 to 3 are the base and corner i + 4 lies straight above corner i, which is what the
  // face table relies on.
  double v[8][3];
  for (int i = 0; i < 4; ++i) {
    for (int k = 0; k < 3; ++k) {
      v[i][k] = b[i][k];
      v[i + 4][k] = b[i][k];
    }
    // Only z is lifted: base corner 2 at (4, 4, 2) gives top corner 6 at (4, 4, 6).
    v[i + 4][2] += 4.0;
  }
  // two triangles per face, outward orientation
  const int faces[6][4] = {{0, 3, 2, 1}, {4, 5, 6, 7}, {0, 1, 5, 4}, {1, 2, 6, 5}, {2, 3, 7, 6}, {3, 0, 4, 7}};
  std::vector<RefTriangle> out;
  for (const auto& f : faces) {
    // Both halves keep the winding of the face and share its f[0]-f[2] diagonal: face {0, 3, 2, 1}
    // becomes 0, 3, 2 and 2, 1, 0.
    const int tri[2][3] = {{f[0], f[1], f[2]}, {f[2], f[3], f[0]}};
    for (const auto& t : tri) {
      RefTriangle r;
      for (int c = 0; c < 3; ++c)
        for (int k = 0; k < 3; ++k) r.p[c][k] = v[t[c]][k];
      out.push_back(r);
    }
  }
  return out;
}

std::string stlAscii(const std::vector<RefTriangle>& tris, const std::string& eol) {
  std::string s = "solid ref" + eol;
  char line[160];
  for (const RefTriangle& t : tris) {
    // The normal is a constant that ignores the corners, so it says nothing about how a facet
    // really faces.
    s += "  facet normal 0 0 1" + eol + "    outer loop" + eol;
    for (const auto& p : t.p) {
      // 17 significant digits bring each finite double back unchanged when parsed. A number takes
      // at most 24 characters, so a line needs at most 87 of the 160.
      std::snprintf(line, sizeof line, "      vertex %.17g %.17g %.17g", p[0], p[1], p[2]);
      s += line + eol;
    }
    s += "    endloop" + eol + "  endfacet" + eol;
  }
  return s + "endsolid ref" + eol;
}

void putF32(std::string& out, float v, bool bigEndian) {
  unsigned char b[4];
  uint32_t u;
  std::memcpy(&u, &v, 4);
  // Shifting takes the bytes from the lowest up whatever the host's byte order. 1.0f is
  // 0x3F800000, written as 00 00 80 3F, or as 3F 80 00 00 when bigEndian is set.
  for (int k = 0; k < 4; ++k) b[bigEndian ? 3 - k : k] = static_cast<unsigned char>(u >> (8 * k));
  out.append(reinterpret_cast<const char*>(b), 4);
}

void putI32(std::string& out, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>(u >> (8 * k)));
}

void putI16(std::string& out, int16_t v) {
  // Going through the unsigned type keeps the bit pattern of negative values: -1 gives FF FF.
  uint16_t u = static_cast<uint16_t>(v);
  out.push_back(static_cast<char>(u & 0xFF));
  out.push_back(static_cast<char>(u >> 8));
}

void putF64(std::string& out, double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  for (int k = 0; k < 8; ++k) out.push_back(static_cast<char>(u >> (8 * k)));
}

std::string stlBinary(const std::vector<RefTriangle>& tris, const StlBinaryOptions& o) {
  // A longer header is cut and a shorter one padded, because the count must start at byte 80. With
  // 50 bytes per facet the result has 84 + 50 n bytes, 684 for 12 triangles.
  std::string s = o.header.substr(0, 80);
  s.resize(80, '\0');
  // Zero is a declared count of its own; only negative values select the real one. A declared
  // count does not change how many records follow.
  uint32_t count = o.declaredCount < 0 ? static_cast<uint32_t>(tris.size()) : static_cast<uint32_t>(o.declaredCount);
  unsigned char c[4];
  for (int k = 0; k < 4; ++k) c[o.bigEndian ? 3 - k : k] = static_cast<unsigned char>(count >> (8 * k));
  s.append(reinterpret_cast<const char*>(c), 4);
  for (size_t i = 0; i < tris.size(); ++i) {
    const float unitZ[3] = {0.0f, 0.0f, 1.0f};
    const float* n = i == 0 ? o.firstNormal : unitZ;
    for (int k = 0; k < 3; ++k) putF32(s, n[k], o.bigEndian);
    for (const auto& p : tris[i].p)
      for (int k = 0; k < 3; ++k) putF32(s, static_cast<float>(p[k]), o.bigEndian);
    // The two attribute bytes that end each 50-byte record are zero, so byte order does not matter
    // here.
    s.push_back(0);
    s.push_back(0);
  }
  return s;
}

FacetBinOptions facetBinFormat2() {
  FacetBinOptions o;
  o.format = 2;
  o.version = 2.0f;
  return o;
}

std::string facetBinary(const std::vector<RefTriangle>& tris, const FacetBinOptions& o) {
  // With no triangles these start values stay and an inverted box is written, while the centre
  // comes out as 0.
  double lo[3] = {1e300, 1e300, 1e300}, hi[3] = {-1e300, -1e300, -1e300};
  for (const RefTriangle& t : tris)
    for (const auto& p : t.p)
      for (int k = 0; k < 3; ++k) {
        lo[k] = p[k] < lo[k] ? p[k] : lo[k];
        hi[k] = p[k] > hi[k] ? p[k] : hi[k];
      }
  // The common part is 4 (version) + 96 (boxes) + 24 (centre) + 128 (matrix) + 4 (count) = 256
  // bytes. Format 2 adds 8 + 7 * 148 = 1044, which makes 1300.
  std::string s;
  putF32(s, o.version);
  for (int box = 0; box < 2; ++box) {  // box, then the second box
    for (double v : lo) putF64(s, v);
    for (double v : hi) putF64(s, v);
  }
  for (int k = 0; k < 3; ++k) putF64(s, 0.5 * (lo[k] + hi[k]));  // centre
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) putF64(s, r == c ? 1.0 : 0.0);
  putI32(s, static_cast<int32_t>(o.declaredCount < 0 ? static_cast<int64_t>(tris.size()) : o.declaredCount));
  if (o.format == 2) {
    // Both sizes are written as given; other values change these fields but not the layout that
    // follows.
    putI32(s, o.headerSize);
    putI32(s, o.recordSize);
    for (int b = 0; b < 7; ++b) {
      putI32(s, b);
      std::string text = "block " + std::to_string(b);
      text.resize(128, '\0');
      s += text;
      putF64(s, b * 0.5);
      putF64(s, -b * 0.25);
    }
  }
  for (const RefTriangle& t : tris) {
    // 2 bytes of flags and 4 * 3 doubles of 8 bytes make the 98-byte record.
    putI16(s, 0);
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 3; ++k) putF64(s, t.p[c < 3 ? c : 2][k]);
  }
  return s;
}

std::vector<RefTriangle> heightFieldMesh(int cells, double x0, double x1, double y0, double y1,
                                         double (*height)(double x, double y)) {
  std::vector<RefTriangle> out;
  // Neighbouring cells compute a shared corner from the same i and j, so its coordinates agree to
  // the last bit, provided height returns equal results for equal arguments.
  auto corner = [&](int i, int j, double* p) {
    p[0] = x0 + (x1 - x0) * i / cells;
    p[1] = y0 + (y1 - y0) * j / cells;
    p[2] = height(p[0], p[1]);
  };
  for (int j = 0; j < cells; ++j)
    for (int i = 0; i < cells; ++i) {
      // With x0 < x1 and y0 < y1 both triangles run counterclockwise seen from above.
      RefTriangle a, b;
      corner(i, j, a.p[0]);
      corner(i + 1, j, a.p[1]);
      corner(i + 1, j + 1, a.p[2]);
      corner(i, j, b.p[0]);
      corner(i + 1, j + 1, b.p[1]);
      corner(i, j + 1, b.p[2]);
      out.push_back(a);
      out.push_back(b);
    }
  return out;
}

std::vector<RefTriangle> cylinderMesh(double radius, double z0, double z1, int sectors) {
  std::vector<RefTriangle> out;
  const double kPi = 3.14159265358979323846;
  auto corner = [&](int i, double z, double* p) {
    // The remainder sends the last sector's i + 1 back to angle 0. Without it the sine of a full
    // turn would be slightly off zero and the seam would not close exactly.
    const double a = 2.0 * kPi * (i % sectors) / sectors;
    p[0] = radius * std::cos(a);
    p[1] = radius * std::sin(a);
    p[2] = z;
  };
  for (int i = 0; i < sectors; ++i) {
    RefTriangle side1, side2, bottom, top;
    corner(i, z0, side1.p[0]);
    corner(i + 1, z0, side1.p[1]);
    corner(i + 1, z1, side1.p[2]);
    corner(i, z0, side2.p[0]);
    corner(i + 1, z1, side2.p[1]);
    corner(i, z1, side2.p[2]);
    bottom.p[0][0] = bottom.p[0][1] = 0.0;
    bottom.p[0][2] = z0;
    // The bottom takes i + 1 before i and the top i before i + 1, so the two fans face away from
    // each other.
    corner(i + 1, z0, bottom.p[1]);
    corner(i, z0, bottom.p[2]);
    top.p[0][0] = top.p[0][1] = 0.0;
    top.p[0][2] = z1;
    corner(i, z1, top.p[1]);
    corner(i + 1, z1, top.p[2]);
    for (const RefTriangle& t : {side1, side2, bottom, top}) out.push_back(t);
  }
  return out;
}

std::vector<RefTriangle> refTrianglesOf(const std::vector<std::array<std::array<double, 3>, 3>>& tris) {
  std::vector<RefTriangle> out;
  for (const auto& t : tris) {
    RefTriangle r{};
    for (int i = 0; i < 3; ++i)
      for (int k = 0; k < 3; ++k) r.p[i][k] = t[size_t(i)][size_t(k)];
    out.push_back(r);
  }
  return out;
}

}  // namespace testsupport
