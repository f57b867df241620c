// Writers of facet files for the readers' tests (STL in both forms, binary facet
// files), written from the formats' byte layouts and sharing no code with src/,
// and a small reference solid.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

struct RefTriangle {
  double p[3][3];  // three corners: x, y, z
};

// A closed box-like solid (a parallelepiped over a tilted square) of 12
// triangles. Every coordinate is a small dyadic number, exact in float32, and the
// corners have six different heights.
std::vector<RefTriangle> refCube();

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

// Little-endian helpers for hand-made binary records.
void putF32(std::string& out, float v, bool bigEndian = false);
void putI32(std::string& out, int32_t v);
void putI16(std::string& out, int16_t v);
void putF64(std::string& out, double v);

}  // namespace testsupport
