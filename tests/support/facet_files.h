// Writers of facet files for the readers' tests (STL in both forms, binary facet
// files), written from the formats' byte layouts and sharing no code with src/,
// and a small reference solid.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct RefTriangle {
  double p[3][3];  // three corners: x, y, z
};

// The same triangles as RefTriangle (corners as arrays, e.g. a reference's box mesh).
std::vector<RefTriangle> refTrianglesOf(const std::vector<std::array<std::array<double, 3>, 3>>& tris);

// A closed box-like solid (a parallelepiped over a tilted square) of 12
// triangles. Every coordinate is a small dyadic number, exact in float32, and the
// corners have six different heights.
std::vector<RefTriangle> refCube();

// The height field z = height(x, y) over [x0, x1] x [y0, y1], each of the
// cells x cells squares cut into two triangles along its rising diagonal.
std::vector<RefTriangle> heightFieldMesh(int cells, double x0, double x1, double y0, double y1,
                                         double (*height)(double x, double y));

// The closed prism over the regular polygon of `sectors` corners on the circle
// of `radius` about the z axis (a corner at angle 0), from z0 up to z1: side
// faces of two triangles each and fans to the axis for the bottom and top.
std::vector<RefTriangle> cylinderMesh(double radius, double z0, double z1, int sectors);

// ASCII STL text; `lineEnd` is "\n" or "\r\n".
std::string stlAscii(const std::vector<RefTriangle>& tris, const std::string& lineEnd = "\n");

struct StlBinaryOptions {
  bool bigEndian = false;
  std::string header = "binary test solid";  // the 80 header bytes, zero-padded
  int64_t declaredCount = -1;                 // facet count of the header; -1: the true count
  float firstNormal[3] = {0.6f, 0.0f, 0.8f};  // normal of the first record (others are unit z)
};

// Binary STL bytes.
std::string stlBinary(const std::vector<RefTriangle>& tris, const StlBinaryOptions& options = {});

struct FacetBinOptions {
  int format = 1;              // 1: 256-byte header, 2: 1300-byte header
  float version = 1.0f;        // written at offset 0
  int64_t declaredCount = -1;  // record count of the header; -1: the true count
  int32_t headerSize = 1300;   // format 2 fields
  int32_t recordSize = 98;
};

// Options of a format-2 file (version 2.0) with the layout's own sizes.
FacetBinOptions facetBinFormat2();

// A binary facet file of the triangles, each as a 98-byte facet record (flags
// 0, the third corner repeated as the fourth); the header's boxes hold the
// triangles' box, its matrix the identity.
std::string facetBinary(const std::vector<RefTriangle>& tris, const FacetBinOptions& options = {});

// Little-endian helpers for hand-made binary records.
void putF32(std::string& out, float v, bool bigEndian = false);
void putI32(std::string& out, int32_t v);
void putI16(std::string& out, int16_t v);
void putF64(std::string& out, double v);

}  // namespace testsupport
