// Small tool-axis and path operations shared by the tilt code, the B/C-axis
// avoidance, the macro generators, the connect paths and the free-line
// fillet: the fixed reference axis, the next cutting run of a path, the
// replacement of a stretch of a path by a sub-path, and axis normalisation.
// All run on the calling thread.
#pragma once

#include "geometry/vec.h"

struct ToolPath;
struct TiltRefNode;  // a path node of the fixed reference axis

// The fixed reference axis: writes its height into *height and returns its
// node. No operation sets it, so the result is null with height 0.0, and the
// callers take their ordinary axis interpolation.
const TiltRefNode* tiltFixedRefGet(double* height);

// The next cutting run at or after `start` (below 0 taken as 0): points of
// kind 2 (link) and 10 (collision) end a run. 0 with first and last untouched
// when start is not below the point count (or for a null path). Otherwise
// first and last are set to -1, then first to the first index from start
// whose kind is neither 2 nor 10 (none: 0) and last to the last index of that
// run; 1.
int tiltNextRun(int start, const ToolPath* path, int* first, int* last);

// Replaces points i0 .. i1 (both included) by every point of `sub` with its
// axis, byte and flag word (kind 2 stored with its code cleared): sub point j
// becomes point i0 + j with the parameter
//   param[i0] + (s_j - s_0) / (s_last - s_0) * (param[i1] - param[i0])
// (parameters of the path and of sub before the change), so sub's ends take
// the removed stretch's end parameters, in either direction; the other points
// keep theirs. 1; -1 with the path unchanged when the room for the result
// cannot be made or for broken preconditions (indices outside 0 <= i0 <= i1 <
// count, a sub-path of fewer than two points, without axes and bytes, or
// with end parameters within 1e-5 of each other).
int pathReplaceRange(ToolPath* path, int i0, int i1, const ToolPath* sub);

// Reverses the order of the parameter array (entry k exchanged with entry
// count - 1 - k); points, axes, bytes and flag words stay. Null or empty: nothing.
void pathReverseParams(ToolPath* path);

// out = v / |v| and 1; out = (0, 0, 0) and -1 when |v| < 1e-5. out may be v.
int axisNormalize(const Vec3& v, Vec3* out);

struct PathSettings;

// The holder check that ends a tilt strategy: with *COLL_CHECK on,
// holderCollCheckPath(settings, run, *AVOID_COLL); every negative result of
// it (a collision left, or nothing could be tested) counts as a collision.
// 1 when clear or not checked, -2 on a collision.
int tiltHolderCheck(PathSettings* settings, ToolPath* run);
// The last collision point of the assembly test, when one was recorded, goes
// out as a marked point.
void tiltMarkLastCollision();
