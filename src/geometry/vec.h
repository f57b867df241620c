// 2D and 3D points and vectors of doubles and the small value functions on them.
//
// These run in the inner loops of every kernel: all inline, no allocation, no
// state. Tolerances are the library's: 1e-5 for lengths and equal points unless
// a function says otherwise.
#pragma once

#include <cmath>

struct Vec2 {
  double x, y;
};

struct Vec3 {
  double x, y, z;
};

// Float corners of the collision meshes.
struct Vec3F {
  float x, y, z;
};

constexpr double kGeomTol = 1e-5;
constexpr double kPi = 3.14159265358979323846;
constexpr double kTwoPi = 2.0 * kPi;

// ---- 3D helpers -------------------------------------------------------------

inline Vec3 vec3Add(const Vec3& a, const Vec3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vec3 vec3Sub(const Vec3& a, const Vec3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vec3 vec3Scale(double f, const Vec3& v) { return {f * v.x, f * v.y, f * v.z}; }
inline double vec3Dot(const Vec3& a, const Vec3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline Vec3 vec3Cross(const Vec3& a, const Vec3& b) {
  return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

inline bool vec3Finite(const Vec3& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
// Every component of a - b below tol in size; false when any is NaN.
inline bool vec3WithinTol(const Vec3& a, const Vec3& b, double tol) {
  return std::fabs(a.x - b.x) < tol && std::fabs(a.y - b.y) < tol && std::fabs(a.z - b.z) < tol;
}
inline double vec3Length(const Vec3& v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
inline double vec3Distance(const Vec3& a, const Vec3& b) { return vec3Length(vec3Sub(a, b)); }
inline double vec3CrossLength(const Vec3& a, const Vec3& b) { return vec3Length(vec3Cross(a, b)); }

// out = unit(a x b), 0; when |a x b| < 1e-5, out holds the unscaled cross
// product and the result is -1.
inline int vec3UnitCross(const Vec3& a, const Vec3& b, Vec3* out) {
  *out = vec3Cross(a, b);
  double len = vec3Length(*out);
  if (len < kGeomTol) return -1;
  out->x /= len;
  out->y /= len;
  out->z /= len;
  return 0;
}

// ---- 2D ---------------------------------------------------------------------

// sign 1: out = a + b; sign -1: out = a - b; returns 1. Any other sign: 0, out untouched.
inline int vec2AddSub(const Vec2& a, const Vec2& b, Vec2* out, int sign) {
  if (sign == 1) {
    *out = {a.x + b.x, a.y + b.y};
    return 1;
  }
  if (sign == -1) {
    *out = {a.x - b.x, a.y - b.y};
    return 1;
  }
  return 0;
}

inline void vec2Scale(double factor, const Vec2& v, Vec2* out) { *out = {factor * v.x, factor * v.y}; }
inline double vec2Dot(const Vec2& a, const Vec2& b) { return a.x * b.x + a.y * b.y; }
inline double vec2Length(const Vec2& v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline double vec2Distance(const Vec2& a, const Vec2& b) {
  double dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}
// Distance in plan of two 3D points (z ignored).
inline double vec2Distance(const Vec3& a, const Vec3& b) {
  double dx = a.x - b.x, dy = a.y - b.y;
  return std::sqrt(dx * dx + dy * dy);
}

// ---- scalar helpers -----------------------------------------------------------

inline double mathAcosClamped(double c) {
  if (c > 1.0) c = 1.0;
  if (c < -1.0) c = -1.0;
  return std::acos(c);
}
inline double mathSqrtClamped(double x) { return x < 0.0 ? 0.0 : std::sqrt(x); }
inline int mathNearlyEqual(double a, double b) { return std::fabs(a - b) < 1e-4 ? 1 : 0; }
// Degrees x pi / 180, in that order (the set-up's conversion of angle keys).
inline double mathRadians(double degrees) { return degrees * 3.141592653589793 / 180.0; }
