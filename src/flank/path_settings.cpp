/*
 * Holds the single settings record of a run and rebuilds it from one builder function, which also
 * supplies the copy handed out as the initial values.
 */
#include "flank/path_settings.h"

namespace {

PathSettings makeInitial() {
  // Value-initialised, so a number or pointer not assigned below starts at zero or null; a new
  // field with another start value needs a line here.
  PathSettings s{};
  s.macroDef = macroDefInitial();
  s.safetyDistanceLimit = 100.0;
  s.safetyDistance = 5.0;
  s.clearanceHeight = 100.0;
  s.minStep = 1e-5;
  s.maxStep = 1000.0;
  s.linkMarkMode = 1;
  s.linkDistanceSwitch = 1;
  s.smoothConnect = 1;
  s.linkDistanceCount = 1;
  s.tiltStrategy = 1;
  s.holderDims.type = 1;
  s.holderDims.radius = 5.0;
  s.stepWindowCos = 0.996;
  s.axisTolerance = 0.0001;
  s.macroTestLift = 1;
  s.smoothingInterval = 50.0;
  s.infeedTest = 1;
  s.connectRadius = 1.0;
  s.sectorSpreadLimitDeg = 45.0;
  s.connectLiftHeight = 30.0;
  s.liftCheck = 1;
  s.maxPlaneAngleDeg = 45.0;
  s.maxLinkAxisAngleDeg = 15.0;
  s.maxDirectLinkDistance = 100000.0;
  s.clearanceFeed = 9999.0;
  s.clearanceMovement = 2;
  s.avoidCWidthA = 0.2617993877991494;
  s.avoidCWidthB = 0.2617993877991494;
  return s;
}

struct PathSettingsState {
  PathSettings record = makeInitial();
};

PathSettingsState state;

}  // namespace

PathSettings* pathSettings() { return &state.record; }
PathSettings pathSettingsInitial() { return makeInitial(); }
// Overwrites the record in place: pointers from pathSettings() stay valid, but a stored z-map
// pointer becomes null again.
void pathSettingsResetRun() { state.record = makeInitial(); }
