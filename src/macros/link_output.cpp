/*
 * Keeps the installed writers, the last-output record and the rapid tolerance in one shared state
 * and passes points, axes and block marks on through it. A writer that is not installed counts as
 * success. linkOutputAxis has to run before linkOutputPoint when the axis changes, because the
 * repeat test compares the current axis with the one stored at the last accepted point.
 */
#include "macros/link_output.h"

#include <cmath>

namespace {

LinkLastOutput initialLastOutput() {
  LinkLastOutput last;
  last.lastPoint = {1234567, 1234567, -1234567};
  last.lastKind = -1;
  last.lastAxis = {-100, -100, -100};
  last.currentAxis = {-100, -100, -100};
  return last;
}

struct LinkOutputState {
  LinkOutputHooks hooks{};
  LinkLastOutput last = initialLastOutput();
  double rapidTol = 0.0;
};

LinkOutputState link;

// The limits are strict and hold per component; a NaN compares false, so it never counts as a
// repeat.
bool within(const Vec3& a, const Vec3& b) {
  return std::fabs(a.x - b.x) < 1e-5 && std::fabs(a.y - b.y) < 1e-5 && std::fabs(a.z - b.z) < 1e-5;
}

}  // namespace

void linkSetOutputHooks(LinkPointWriter pointWriter, LinkBlockWriter blockBeginWriter,
                        LinkBlockWriter blockEndWriter) {
  link.hooks.pointWriter = pointWriter;
  link.hooks.blockBeginWriter = blockBeginWriter;
  link.hooks.blockEndWriter = blockEndWriter;
  link.last = initialLastOutput();
}

LinkPointWriter linkExchangePointWriter(LinkPointWriter pointWriter) {
  const LinkPointWriter was = link.hooks.pointWriter;
  link.hooks.pointWriter = pointWriter;
  return was;
}

void linkClearOutputHooks() {
  link.hooks.pointWriter = nullptr;
  link.hooks.blockBeginWriter = nullptr;
  link.hooks.blockEndWriter = nullptr;
}

void linkSetAxisHook(LinkAxisWriter axisWriter) {
  link.hooks.axisWriter = axisWriter;
  link.hooks.axisFlag = 1;
}

int linkOutputAxis(const Vec3& axis) {
  // Stored even without a writer or when it fails; it becomes lastAxis only with the next accepted
  // point.
  link.last.currentAxis = axis;
  if (link.hooks.axisWriter && link.hooks.axisWriter(axis, 1) < 0) return -3;
  return 0;
}

int linkOutputPoint(const Vec3& point, int kind) {
  LinkLastOutput& last = link.last;
  // A dropped point leaves the record alone, so small steps add up: moves of 4e-6 along x are
  // dropped at 4e-6 and 8e-6 and written at 1.2e-5. After a forced point the negative last kind
  // lets the next one through too.
  if (kind >= 0 && last.lastKind >= 0 && within(point, last.lastPoint) && within(last.currentAxis, last.lastAxis))
    return 0;
  last.lastPoint = point;
  last.lastKind = kind;
  last.lastAxis = last.currentAxis;
  if (link.hooks.pointWriter && link.hooks.pointWriter(point, kind) < 0) return -3;
  return 0;
}

int linkLastPointNear(const Vec3& point, double distance, int check) {
  if (!check || link.last.lastKind == -1) return 0;
  return vec3Distance(link.last.lastPoint, point) < distance ? 1 : 0;
}

int linkBlockBegin() { return link.hooks.blockBeginWriter ? link.hooks.blockBeginWriter() : 0; }
int linkBlockEnd() { return link.hooks.blockEndWriter ? link.hooks.blockEndWriter() : 0; }

void linkNotifyEvent1(int event) {
  if ((event & link.hooks.eventMask) && link.hooks.eventReceiver1) link.hooks.eventReceiver1(event, 0.0, 0.0);
}

void linkNotifyEvent2(int event) {
  if ((event & link.hooks.eventMask) && link.hooks.eventReceiver2) link.hooks.eventReceiver2(event, 0.0, 0.0);
}

void linkSetOption(int value) { link.hooks.option = value; }
void linkMacroSetRapidTol(double tolerance) { link.rapidTol = tolerance; }
double linkMacroRapidTol() { return link.rapidTol; }

const LinkOutputHooks& linkOutputHooks() { return link.hooks; }
const LinkLastOutput& linkLastOutput() { return link.last; }

void linkSetLastCollision(const Vec3& obstacle, const Vec3& position) {
  link.hooks.lastCollisionObstacle = obstacle;
  link.hooks.lastCollisionPosition = position;
}

void linkSet3xHooks(const Link3xHooks& hooks) {
  // The given hooks carry a counter of their own, which must not overwrite the running one.
  const int count = link.hooks.link3x.directCount;
  link.hooks.link3x = hooks;
  link.hooks.link3x.directCount = count;
}

void linkCount3xDirect() { ++link.hooks.link3x.directCount; }

// The axis writer and the direct-link counter go as well, so writers have to be installed after
// this call.
void linkOutputResetRun() { link = LinkOutputState(); }
