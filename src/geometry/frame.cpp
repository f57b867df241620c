/*
 * Holds the tool, NC and program frames in module-wide state and converts points and directions
 * between them. The order matters: set the tool and NC frames, call frameInit to derive the
 * inverses and products, then multiply in the scale, which frameInit puts back to 1. The
 * transforms read the derived matrices, so a frame set later has no effect on them until frameInit
 * runs again.
 */
#include "geometry/frame.h"

#include <cmath>

namespace {

FrameState makeLoadState() {
  FrameState f;
  f.scale = 1.0;
  Mat4* all[] = {&f.tool, &f.toolRot, &f.toolInv, &f.toolRotInv, &f.nc,          &f.ncRot, &f.ncInv,
                 &f.ncRotInv, &f.toolToNc, &f.ncToTool, &f.vecToolToNc, &f.aux1, &f.aux2};
  for (Mat4* m : all) mat4Identity(m);
  f.ready = 0;
  return f;
}

struct ProgramFrame {
  Mat4 frame = mat4IdentityValue();
  Mat4 inverse = mat4IdentityValue();
};

FrameState frames = makeLoadState();
ProgramFrame program;

void setFrame(const Vec3& o, const Vec3& x, const Vec3& y, const Vec3& z, Mat4* full, Mat4* rot) {
  Mat4 shift;
  mat4FromAxes(x, y, z, rot);
  mat4Translation(o, &shift);
  // Points are rows multiplied from the left, so the axes act first and the origin is added
  // afterwards.
  mat4Multiply(*rot, shift, full);
}

}  // namespace

const FrameState& frameState() { return frames; }
int frameReady() { return frames.ready; }

void frameSetTool(const Vec3& origin, const Vec3& x, const Vec3& y, const Vec3& z) {
  setFrame(origin, x, y, z, &frames.tool, &frames.toolRot);
}

void frameSetNc(const Vec3& origin, const Vec3& x, const Vec3& y, const Vec3& z) {
  setFrame(origin, x, y, z, &frames.nc, &frames.ncRot);
}

int frameInit() {
  frames.scale = 1.0;
  frames.ready = 0;
  // The inverses go to locals until all four have succeeded, so a singular frame cannot leave a
  // mix of old and new matrices.
  Mat4 toolInv, ncInv, toolRotInv, ncRotInv;
  if (mat4Invert(frames.tool, &toolInv) != 0 || mat4Invert(frames.nc, &ncInv) != 0) return -1;
  if (mat4Invert(frames.toolRot, &toolRotInv) != 0 || mat4Invert(frames.ncRot, &ncRotInv) != 0) return -1;
  frames.toolInv = toolInv;
  frames.ncInv = ncInv;
  frames.toolRotInv = toolRotInv;
  frames.ncRotInv = ncRotInv;
  mat4Multiply(frames.tool, ncInv, &frames.toolToNc);
  mat4Multiply(frames.nc, toolInv, &frames.ncToTool);
  mat4Multiply(frames.toolRot, ncRotInv, &frames.vecToolToNc);
  frames.ready = 1;
  return 1;
}

void frameScaleMul(double factor) { frames.scale *= factor; }

void frameWorldToTool(Vec3* p) {
  mat4ApplyPoint(*p, frames.toolInv, p);
  *p = vec3Scale(frames.scale, *p);
}

// The scale comes off before the matrix is applied, because the origin inside it is unscaled. With
// scale 2, x = 4 becomes 2 and then the origin is added.
void frameToolToWorld(Vec3* p) { mat4ApplyPoint(vec3Scale(1.0 / frames.scale, *p), frames.tool, p); }

void frameToolToNc(Vec3* p) { mat4ApplyPoint(vec3Scale(1.0 / frames.scale, *p), frames.toolToNc, p); }

void frameNcToTool(Vec3* p) {
  mat4ApplyPoint(*p, frames.ncToTool, p);
  *p = vec3Scale(frames.scale, *p);
}

void frameVecWorldToTool(Vec3* v) { mat4ApplyPoint(*v, frames.toolRotInv, v); }

void frameVecToolToNc(Vec3* v) { mat4ApplyPoint(*v, frames.vecToolToNc, v); }

int frameNcZInTool(Vec3* out) {
  Vec3 z{0, 0, 1}, o{0, 0, 0};
  frameToolToNc(&z);
  frameToolToNc(&o);
  // Subtracting the transformed origin removes the translation. The scale is still in the
  // difference, length 0.5 for scale 2 and unit axes, until the division below.
  Vec3 d = vec3Sub(z, o);
  double len = vec3Length(d);
  if (len < kGeomTol) return -1;
  *out = vec3Scale(1.0 / len, d);
  return 1;
}

int frameToolEqualsNc() { return mat4Equal(frames.tool, frames.nc); }

int frameZDiffers() {
  for (int c = 0; c < 3; ++c)
    if (std::fabs(frames.tool.m[2][c] - frames.nc.m[2][c]) >= kGeomTol) return 1;
  return 0;
}

void frameVecToAux(Vec3* v) { mat4ApplyPoint(*v, frames.aux1, v); }
void frameVecFromAux(Vec3* v) { mat4ApplyPoint(*v, frames.aux2, v); }

int progFrameSet(const Vec3& origin, const Vec3& x, const Vec3& y, const Vec3& z) {
  Mat4 rot;
  setFrame(origin, x, y, z, &program.frame, &rot);
  // The new frame is already stored at this point, even when the inversion reports a failure.
  return mat4Invert(program.frame, &program.inverse);
}

void progFrameApplyInverse(Vec3* p) { mat4ApplyPoint(*p, program.inverse, p); }

void frameResetRun() {
  frames = makeLoadState();
  program = ProgramFrame();
}
