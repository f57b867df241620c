// The re-tilt branch of a generator's near link: while the path settings'
// re-tilt switch is on, a near link from the last point whose current and
// approach axes lie far apart turns the tool axis on a connect loop at the
// last point (macros/connect_path.h); from the loop's end the link goes on to
// its target as without the branch (the axes then agree). Shared by
// the element and the triangle generator; each passes its own state and the
// collision angles and turn of its step output.
//
// The switch is 0 when the module loads and no operation sets it; the tested
// macro outputs clear it for their span (LinkRetiltOff), so that the link to
// a tested macro's start never takes the branch.
#pragma once

#include <cstdint>

struct LinkMacroCollAngle;
struct LinkMacroElemState;
struct PathSettings;
struct SurfaceModel;

// The link goes on as without the branch.
constexpr int kLinkRetiltNotTaken = 1;

// The branch for a link of `linkMode` on `state`. Not taken (kLinkRetiltNotTaken)
// when the re-tilt switch is 0, the link is far (0), nothing was output yet,
// or the current and approach axes differ by less than 1e-5 in every
// component or make an angle of at most 0.087 rad. Taken: the loop
// connectPathCreate(previous point, last point, none, current axis, approach
// axis, connect radius, connect lift height, model) of the settings, output
// as a tested path (points 1 .. end after step outputs, each with its own
// axis made current) and freed: 0, the generator at the loop's end with the
// approach axis, its target still to reach. Without a loop (degenerate,
// rejected by the part or holder test, no memory): message 6103 and -1,
// nothing written. -3 an output failed, -4 a step output collided.
int linkRetiltConnect(LinkMacroElemState* state, const LinkMacroCollAngle& angles, bool polarTurn, int linkMode,
                      const PathSettings* settings, const SurfaceModel* model);

// Clears the settings' re-tilt switch while it lives and puts the value back
// when it goes (a null settings pointer is left alone).
struct LinkRetiltOff {
  explicit LinkRetiltOff(const PathSettings* settings);
  ~LinkRetiltOff();
  LinkRetiltOff(const LinkRetiltOff&) = delete;
  LinkRetiltOff& operator=(const LinkRetiltOff&) = delete;

  PathSettings* settings;
  int16_t kept;
};
