#include "macros/link_retilt.h"

#include <cmath>

#include "flank/path_settings.h"
#include "framework/messages.h"
#include "geometry/toolpath.h"
#include "geometry/vec.h"
#include "macros/connect_path.h"
#include "macros/link_macro_angle.h"
#include "macros/link_macro_elem.h"
#include "macros/link_macro_elem_tested.h"
#include "macros/owned.h"

namespace {

constexpr double kTol = 1e-5;
constexpr double kMinTurn = 0.087;  // radians: a smaller axis change needs no loop
constexpr int kMsgNoLoop = 6103;    // "* No Collision free macro possible"

bool axesDiffer(const Vec3& a, const Vec3& b) {
  return !vec3WithinTol(a, b, kTol);
}

// The angle between two directions of any length; NaN when either is shorter
// than 1e-5 or not finite, so that no comparison holds.
double angleBetween(const Vec3& a, const Vec3& b) {
  const double la = vec3Length(a), lb = vec3Length(b);
  if (!(la >= kTol) || !(lb >= kTol)) return std::nan("");
  return mathAcosClamped(vec3Dot(a, b) / (la * lb));
}

}  // namespace

int linkRetiltConnect(LinkMacroElemState* state, const LinkMacroCollAngle& angles, bool polarTurn, int linkMode,
                      const PathSettings* settings, const SurfaceModel* model) {
  if (!state || !settings || settings->retilt == 0 || linkMode == 0 || !state->hasLast) return kLinkRetiltNotTaken;
  const Vec3 current = state->currentAxis, approach = state->approachAxis;
  if (!axesDiffer(current, approach) || !(angleBetween(current, approach) > kMinTurn)) return kLinkRetiltNotTaken;

  // The loop leaves the last point along the move into it (from the previous
  // point) and comes back behind it with the approach axis.
  const Vec3 previous = state->previousPoint, last = state->lastPoint;
  OwnedPath loop(connectPathCreate(previous, last, nullptr, current, approach, settings->connectRadius,
                                   settings->connectLiftHeight, model, const_cast<PathSettings*>(settings), 0));
  if (!loop) {
    msgSendValue(9, kMsgNoLoop, "* No Collision free macro possible", 0.0);
    return -1;
  }
  const int r = linkMacroStateOutputTested(state, angles, polarTurn, loop.get(), settings);
  if (r == -4) return -4;
  return r < 0 ? -3 : 0;
}

LinkRetiltOff::LinkRetiltOff(const PathSettings* s) : settings(const_cast<PathSettings*>(s)), kept(0) {
  if (!settings) return;
  kept = settings->retilt;
  settings->retilt = 0;
}

LinkRetiltOff::~LinkRetiltOff() {
  if (settings) settings->retilt = kept;
}
