/*
 * Turns tool points, path elements and settings into host records, working on one shared
 * OutputState together with the feed state read through feedOutput(). A point enters by
 * ncOutPoint5 or ncOutPoint3, which write or hold back link rapids, drop feed points without
 * movement and choose the feed; the matching move function then sends the records and tracks the
 * position. In the spline modes, three-axis feeds collect in a buffer that is written at a rapid
 * or at the end of the path. An output runs in the order context, ncOutReset, ncOutTechnology,
 * points, ncOutFinish; ncOutResetRun clears the context again.
 */
#include "framework/ncout.h"

#include <climits>
#include <cmath>
#include <string>

#include "flank/length_unit.h"
#include "flank/technology.h"
#include "framework/cfgfile.h"
#include "framework/cycle_context.h"
#include "framework/feed.h"
#include "framework/host_send.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/textio.h"
#include "geometry/frame.h"

namespace {

constexpr double kTol = 1e-5;
// A far-off start position. The first three-axis move replaces only z, so the second point is
// still measured from this x and y: its length is millions, its z share near 0, and it is not
// taken for a plunge.
constexpr double kStartXY = 9876543.0;
constexpr double kStartZ = -9876543.0;
// Kept below 1 because the plunge test is a strict "less than": with a limit of 1, a straight
// plunge (cosine -1) would not pass -1 < -1.
constexpr double kMaxPlungeLimit = 0.99999;
constexpr double kDegToRad = 0.017453292516666667;
constexpr int kNcDecimals = 6;

// Value-initialised, so whatever is not set here is zero or null: no context, no spline mode, no
// brackets. Program load and ncOutResetRun both start from it.
OutputState makeLoadState() {
  OutputState s{};
  s.lastPosition = {kStartXY, kStartXY, kStartZ};
  for (double* v : {s.lastSent, s.lastSentAxis}) {
    v[0] = kStartXY;
    v[1] = kStartXY;
    v[2] = kStartZ;
  }
  s.toolAxis = {0.0, 0.0, 1.0};
  s.pendingPoint = {0.0, 0.0, 1000.0};
  s.pendingAxis = {0.0, 0.0, 1.0};
  s.previousKind = -1;
  s.plungeLimit = kMaxPlungeLimit;
  s.linkAxis = {0.0, 0.0, -1.0};
  return s;
}

OutputState out = makeLoadState();
// Kept outside OutputState, so ncOutResetRun leaves the installed writer in place.
const NcSplineWriter* splineWriter = nullptr;

void sendParam(const char* name, const char* value) { hostSendParam(out.context, name, value); }

void sendNumberParam(const char* name, double value) {
  char text[kNcNumberSize];
  ncFmtNumber(text, value);
  sendParam(name, text);
}

std::string ncNumber(double value) {
  char text[kNcNumberSize];
  ncFmtNumber(text, value);
  return text;
}

// aliasDef <alias>,<kind>,<NC number of value>,1
void sendAliasDef(const char* alias, const char* kind, double value) {
  // The temporary string lives until the call returns, so its c_str() stays valid for the call.
  hostSendAliasDef(out.context, alias, kind, ncNumber(value).c_str(), "1");
}

bool splineModeOn() { return out.splineMode == kNcSplineDSpline || out.splineMode == kNcSplinePoly; }

// Overwrites the buffer pointer, so an earlier buffer must be dropped first. On failure the
// pointer is null, and feed moves then go out as plain records.
void splineBufferCreate() {
  out.splineBuffer = splineWriter && splineWriter->create ? splineWriter->create(kNcSplineBufferPoints) : nullptr;
  if (!out.splineBuffer) msgSend(kMsgSplineBufferCreate, nullptr);
}

void splineBufferDrop() {
  if (out.splineBuffer && splineWriter && splineWriter->free) splineWriter->free(out.splineBuffer);
  out.splineBuffer = nullptr;
}

// Appends a point; on failure message 6001 and the buffer is dropped, its
// points that went out nowhere else first sent as plain feed moves.
bool splineBufferAppend(const Vec3& p) {
  // On false the caller still has to send p itself; it is not among the buffered points.
  if (splineWriter && splineWriter->append && splineWriter->append(out.splineBuffer, p) >= 0) return true;
  msgSend(kMsgSplineBufferAppend, nullptr);
  if (out.splineBuffer && out.splineBuffer->count > 1) ncOutFlushSplinePoints();
  splineBufferDrop();
  return false;
}

// Up to two points go out as plain feed records, more as spline text; points
// that give no spline text go out as plain feed records too.
void splineBufferFlush() {
  // Needs a buffer, which the callers check. It only sends the points; the callers drop the buffer
  // afterwards.
  const double feed = feedOutput().splineFeed;
  if (out.splineBuffer->count <= 2) {
    ncOutFlushSplinePoints();
    return;
  }
  // Stays 0 when no flush operation fits the mode. Any result but 1 leads to the plain feed
  // records below, so the points still go out.
  int written = 0;
  if (splineWriter && out.splineMode == kNcSplineDSpline && splineWriter->flushDSpline)
    written = splineWriter->flushDSpline(out.splineBuffer, feed);
  else if (splineWriter && out.splineMode == kNcSplinePoly && splineWriter->flushPoly)
    written = splineWriter->flushPoly(out.splineBuffer, feed);
  if (written != 1) ncOutFlushSplinePoints();
}

Vec3 sentAxis() { return {out.lastSentAxis[0], out.lastSentAxis[1], out.lastSentAxis[2]}; }

void toArray(const Vec3& v, double a[3]) {
  a[0] = v.x;
  a[1] = v.y;
  a[2] = v.z;
}

// Writes the held link point with its own axis; the held mark and the
// link-pending flag are cleared first, so the point cannot be held again.
template <typename Writer>
int writeHeldPoint(Writer writer) {
  // The writer is ncOutPoint5 or ncOutPoint3, which themselves call this function while a point is
  // held: without the clearing they would recurse without end.
  out.pendingHeld = 0;
  out.linkPending = 0;
  // The current axis already belongs to the point that follows, so it is put back after the held
  // point has used its own.
  const Vec3 saved = out.toolAxis;
  out.toolAxis = out.pendingAxis;
  const int result = writer(out.pendingPoint, 0);
  out.toolAxis = saved;
  return result;
}

// There is room for one point only. The axis is copied along because ncOutSetToolAxis may change
// it before the point is written.
void holdPoint(const Vec3& p) {
  out.pendingPoint = p;
  out.pendingAxis = out.toolAxis;
  out.pendingHeld = 1;
}

void sendMark(int32_t code) {
  if (out.context) hostSendMark(out.context, code);
}

}  // namespace

const OutputState& ncOutState() { return out; }

// Only the pointer is kept, so the table must outlive its use. With null, creating a buffer fails
// with message 6000.
void ncOutSetSplineWriter(const NcSplineWriter* writer) { splineWriter = writer; }

// ---- life cycle and settings --------------------------------------------------

void ncOutSetContext(CycleContext* context) {
  out.context = context;
  msgSetOutputContext(context);
}

CycleContext* ncOutContext() { return out.context; }

// Settings such as the context, tool axis, spline mode, plunge limit and tool offsets survive this
// reset, unlike ncOutResetRun.
int ncOutReset() {
  out.lastPosition = {kStartXY, kStartXY, kStartZ};
  for (double* v : {out.lastSent, out.lastSentAxis}) {
    v[0] = kStartXY;
    v[1] = kStartXY;
    v[2] = kStartZ;
  }
  // Tells the point functions that there is no earlier point to measure a move from.
  out.previousKind = -1;
  // Every output starts with its positioning moves and without a held point.
  out.moveCounter = 0;
  out.pendingHeld = 0;
  out.pendingPoint = {0.0, 0.0, 1000.0};
  out.pendingAxis = {0.0, 0.0, 1.0};
  out.linkPending = 0;
  // Lets the new output write its one bracketed link element.
  out.linkClosed = 0;
  out.clearanceOpen = 0;
  out.sbsOpen = 0;
  out.sbsOpenOnFeed = 0;
  out.fiveAxisMode = 0;
  feedResetOutput();
  ncFmtSetDecimals(kNcDecimals);
  return 0;
}

int ncOutTechnology(const TechnologySettings& t) {
  CycleContext* c = out.context;
  // Must come before the reads of feedOutput() below, which take the base feed and the spindle
  // alias from it.
  feedBeginOutput(t.feedX, t.reducedFeed, t.spindleSpeed);
  const double base = feedOutput().base;
  // Any direction other than 0 and 2 counts as clockwise.
  const char* rotation =
      t.spindleDirection == 0 ? "none" : (t.spindleDirection == 2 ? "counterClockwise" : "clockwise");

  if (const char* name = cycleTechnologyName()) sendParam("cycleFct", name);
  // The plane difference is added after the division, so it must already be in output units. With
  // clearance 50.8, length unit 25.4 and difference 0.5, the clearance plane is 2.5 and the
  // retract plane below is 2.
  const double clearancePlane = t.clearance / lengthUnit + out.planeDifference;
  sendParam("arg", textFormatString("F:clearancePlane:=%.4lf", clearancePlane).c_str());
  sendNumberParam("CPLANE", clearancePlane);
  const double retractPlane = t.clearance / lengthUnit;
  sendParam("arg", textFormatString("F:retractPlane:=%.4lf", retractPlane).c_str());
  sendNumberParam("RPLANE", retractPlane);
  const double distance = t.safetyDistance / lengthUnit;
  sendParam("arg", textFormatString("F:clearanceDistance:=%.4lf", distance).c_str());
  sendNumberParam("CDIST", distance);
  sendParam("T", textFormatString("%ld", static_cast<long>(t.toolNumber)).c_str());

  sendAliasDef("FX", "FX", base);
  sendAliasDef("FZ", "FZ", t.feedZ);
  const struct {
    const char* name;
    double value;
  } feedAliases[] = {
      {"reducedFeedrate", t.reducedFeed},
      {"fullSectionFeedrate", t.fullSectionFeed},
      {"approachFeedrate", t.approachFeed},
      {"retractFeedrate", t.retractFeed},
      {"infeedFeedrate", t.infeedFeed},
      {"clearanceFeedrate", t.clearanceFeed},
      {"leadingEdgeFeedrate", t.leadingEdgeFeed},
      {"trailingEdgeFeedrate", t.trailingEdgeFeed},
      {"finalPathFeedrate", t.finalPathFeed},
      {"springPathFeedrate", t.springPathFeed},
      // Written with a small r, unlike the alias table's "fastRetractFeedrate".
      {"fastretractFeedrate", t.fastRetractFeed},
  };
  // A feed below 1e-5 counts as not set and gets no alias.
  for (const auto& alias : feedAliases)
    if (std::fabs(alias.value) >= kTol) sendAliasDef(alias.name, "FX", alias.value);

  // Feeds of the CFG list, passed on as their text stands.
  const struct {
    const char* key;
    const char* alias;
  } cfgFeeds[] = {
      {"*HIGH_FEEDRATE", "highFeedrate"}, {"*RAMP_FEEDRATE", "rampFeedrate"}, {"*SLOT_FEEDRATE", "slotFeedrate"}};
  for (const auto& feed : cfgFeeds) {
    // The list belongs to the context, so without one there is nothing to read.
    if (!c) continue;
    // A repeated key: its last line counts, as for every other setting.
    char* value = cfgGetLast(c->cfgList, feed.key, nullptr);
    // The number is parsed only for this test; zero and negative feeds are left out. The text is
    // an allocation of its own and is freed below.
    if (value && textToDouble(value, nullptr) > kTol) hostSendAliasDef(c, feed.alias, "FX", value, "1");
    memFree(value);
  }

  sendAliasDef("S", "S", t.spindleSpeed);
  const struct {
    const char* name;
    double value;
  } spindleAliases[] = {{"finalPathSpindleSpeed", t.finalPathSpindle},
                        {"springPathSpindleSpeed", t.springPathSpindle},
                        {"fullSectionSpindleSpeed", t.fullSectionSpindle}};
  for (const auto& alias : spindleAliases)
    if (std::fabs(alias.value) >= kTol) sendAliasDef(alias.name, "S", alias.value);

  // The index must lie within kSpindleAliasNames. The aliases are defined above, before this
  // record refers to one.
  sendParam("aliasUse", kSpindleAliasNames[feedOutput().spindleAlias]);
  sendNumberParam("S", t.spindleSpeed);
  sendParam("SR", rotation);
  sendParam("tr", "S");
  sendParam("tr", "SR");

  sendNumberParam("FX", base);
  sendNumberParam("FZ", t.feedZ);
  sendParam("aliasUse", "FX");
  sendParam("tr", "FX");
  feedEndHeader();
  return 0;
}

int ncOutFinish() {
  CycleContext* c = out.context;
  if (!c) return 0;
  // A rapid held back as the last point of the output has no following point to push it out, so it
  // is written here, before the end records.
  if (out.pendingHeld) {
    hostSendElementBegin(c, "link", nullptr, nullptr);
    writeHeldPoint(ncOutPoint3);
    hostSendElementEnd(c, "link", nullptr, nullptr);
  }
  if (char* job = kvGet(c->parameters, "ppJobID", nullptr)) {
    char* end = nullptr;
    const long number = textToLong(job, &end);
    // Text without a number leaves end at job, and the range test keeps the narrowing to 32 bits
    // exact: "abc" or "0" sends no job end. Text after the number is not looked at.
    if (end != job && number > 0 && number <= INT32_MAX)
      hostSendJobEnd(c, static_cast<int32_t>(number), nullptr, nullptr);
    memFree(job);
  }
  hostSendOutputEnd(c);
  if (out.fiveAxisMode) {
    hostSendTr5X0(c);
    // Makes the next output send "5X" again at its first five-axis point.
    out.fiveAxisMode = 0;
  }
  return 0;
}

// Only stores the mode. The buffer is created in ncOutPathBegin, so the mode has to be set before
// the path begins.
void ncOutSetSplineMode(int mode) { out.splineMode = mode; }

// With 60 degrees the limit is 0.5, and a move whose direction has a cosine below -0.5 to the tool
// axis is a plunge. With 0 degrees the cosine 1 is cut to 0.99999.
void ncOutSetPlungeAngle(double degrees) {
  const double limit = std::cos(degrees * kDegToRad);
  out.plungeLimit = limit > kMaxPlungeLimit ? kMaxPlungeLimit : limit;
}

void ncOutSetToolOffset(int mode, double value, const Vec3& /*vector*/) {
  out.tipOffsetOn = mode == 1 ? 1 : 0;
  out.tipLength = value / lengthUnit;
  // The reference offset is taken at the time of this call, so it must be set first; a later
  // change does not reach tipLength. Length 10 with offset 2 gives 8, with offset -2 it gives 12.
  if (std::fabs(out.toolRefOffset) >= kTol) out.tipLength -= out.toolRefOffset;
}

void ncOutSetToolRefOffset(double offset) { out.toolRefOffset = offset; }

void ncOutSuppressPlaneRecord(int flag) { out.planeSuppressed = flag; }

// The axis is stored as given and must have unit length: ncOutPoint5 uses its dot product as a
// cosine, and the tip offset is scaled along it.
int ncOutSetToolAxis(const Vec3& axis, int /*mode*/) {
  out.toolAxis = axis;
  return 0;
}

int ncOutSetLinkAxis(const Vec3& axis) {
  out.linkAxis = axis;
  return 0;
}

void ncOutSetPlaneDifference(double difference) { out.planeDifference = difference; }

// Returns static text that must not be freed. Definition names are compared exactly, including
// case.
const char* cycleTechnologyName() {
  if (!out.context || !out.context->definitionName) return nullptr;
  static const struct {
    const char* definition;
    const char* technology;
  } kNames[] = {
      {"kbProf", "profileFinishing"},  {"kbScal", "profileFinishing"}, {"kbRupp", "zlevelRoughing"},
      {"kbCast", "zlevelRoughing"},    {"kbZres", "zlevelRoughing"},   {"kbZfin", "zlevelFinishing"},
      {"kbRmat", "autoRestMachining"}, {"kbPecl", "pencilMilling"},    {"kbCurve", "curveMilling"},
  };
  const std::string definition = out.context->definitionName;
  for (const auto& n : kNames)
    if (definition == n.definition) return n.technology;
  return "kbCycle";
}

// ---- points and moves ----------------------------------------------------------

int ncOutPoint5(const Vec3& p, int kind) {
  // Keeps the points in order: the held rapid goes out before this one. That also clears the
  // pending link, so this point is not held in its turn.
  if (out.pendingHeld && writeHeldPoint(ncOutPoint5) < 0) return -3;
  // Returns before "5X", the feed choice and previousKind are touched; to the rest of the state
  // the point does not exist until it is written.
  if (kind == 0 && out.linkPending) {
    holdPoint(p);
    return 0;
  }
  if (!out.fiveAxisMode) {
    hostSendTr5X(out.context);
    out.fiveAxisMode = 1;
  }
  if (feedOutput().saveMode == kFeedSaveNone && kind == 1) {
    int candidate = 0;
    if (out.previousKind >= 0) {
      const Vec3 d = vec3Sub(p, out.lastPosition);
      const double length = vec3Length(d);
      // Also keeps the division below from a zero length. Rapids do not come here and are sent
      // even without movement.
      if (length < kTol) return 0;  // no move: dropped
      // The cosine between move and tool axis, -1 being straight down. With axis (0,0,1), a move
      // (3,0,-4) has length 5 and c = -0.8: candidate 1 for a limit of 0.5, 0 for 0.866. A move
      // (0,0,-4) gives -1 and candidate 2.
      const double c = vec3Dot(vec3Scale(1.0 / length, d), out.toolAxis);
      if (c < -out.plungeLimit) candidate = std::fabs(c + 1.0) < kTol ? 2 : 1;
    }
    feedApplyChoice(feedChoose(candidate, 0), 0);
  }
  // Must run before the move, which overwrites both the last axis sent and the last position.
  if (feedOutput().adaptActive && kind == 1 && out.previousKind >= 0)
    feedAdaptToAxisTurn(sentAxis(), out.toolAxis, out.lastPosition, p);
  if (ncOutMove5(p, kind) < 0) return -3;
  // Set after the move, because ncOutMove5 still tests for the first point.
  out.previousKind = kind;
  return 0;
}

int ncOutMove5(const Vec3& p, int kind) {
  // For a rapid the change mark is not even taken, so a new feed waits for the next feed move.
  if (kind > 0 && feedTakeChanged()) feedOutCurrent(1);
  if (out.previousKind < 0 && frameZDiffers()) out.moveCounter = 0;
  double axis[3];
  toArray(out.toolAxis, axis);
  if (out.moveCounter == 0) {
    // Positioning: the plane, then a rapid to the point itself with every
    // coordinate and the axis.
    if (!out.planeSuppressed) hostSendPlane(out.context, p.z);
    double target[3];
    toArray(p, target);
    // Makes every coordinate and axis component differ from the last one sent, so that the emitter
    // leaves none out: for x = 10 the last value becomes 9.9.
    for (int k = 0; k < 3; ++k) {
      out.lastSent[k] = target[k] - 0.1;
      out.lastSentAxis[k] = 0.01;
    }
    // Sent as a rapid even when the point was given as a feed.
    hostSendRapid5(out.context, out.lastSent, target, out.lastSentAxis, axis);
  }
  out.lastPosition = p;
  Vec3 q = p;
  // Moves back along the axis: with axis (0,0,1) and tip length 8, z = 50 is sent as 42.
  // lastPosition keeps 50, so distances are measured between the points as given.
  if (out.tipOffsetOn) q = vec3Sub(p, vec3Scale(out.tipLength, out.toolAxis));
  if (out.moveCounter != 0) {
    double target[3];
    toArray(q, target);
    if (kind == 0) {
      // The bracket closes before a rapid and opens before a feed, so rapids lie outside it.
      ncOutSbsBracket(0);
      hostSendRapid5(out.context, out.lastSent, target, out.lastSentAxis, axis);
    } else {
      ncOutSbsBracket(1);
      hostSendFeed5(out.context, out.lastSent, target, out.lastSentAxis, axis);
    }
  }
  if (out.moveCounter < 2) out.moveCounter += 1;
  return 0;
}

int ncOutPoint3(const Vec3& p, int kind) {
  if (out.pendingHeld && writeHeldPoint(ncOutPoint3) < 0) return -3;
  if (kind == 0 && out.linkPending) {
    holdPoint(p);
    return 0;
  }
  if (feedOutput().saveMode == kFeedSaveNone && kind == 1) {
    int candidate = 0;
    if (out.previousKind >= 0) {
      const Vec3 d = vec3Sub(p, out.lastPosition);
      const double length = vec3Length(d);
      if (length < kTol) return 0;
      // The three-axis tool stands along z, so the z share of the move takes the place of the dot
      // product. A move (0,3,-4) gives -0.8; without sideways movement it is a straight plunge,
      // candidate 2.
      if (d.z / length < -out.plungeLimit) candidate = std::hypot(d.x, d.y) < kTol ? 2 : 1;
    }
    feedApplyChoice(feedChoose(candidate, 1), 1);
  }
  // A copy, because ncOutMove3 changes the z it is given.
  Vec3 q = p;
  if (ncOutMove3(&q, kind) < 0) return -3;
  out.previousKind = kind;
  return 0;
}

int ncOutMove3(Vec3* p, int kind) {
  // Changes the caller's point, so passing the same one twice would raise it twice.
  if (std::fabs(out.toolRefOffset) >= kTol) p->z += out.toolRefOffset;
  if (feedTakeChanged()) feedOutCurrent(1);
  if (out.previousKind < 0 && frameZDiffers()) out.moveCounter = 0;
  int set[3] = {0, 0, 0};
  // Positioning takes two moves: the first sends z alone, the second x and y alone. After that
  // only changed coordinates are sent.
  if (out.moveCounter == 0) {
    set[2] = 1;
  } else if (out.moveCounter == 1) {
    set[0] = set[1] = 1;
  } else {
    set[0] = std::fabs(p->x - out.lastPosition.x) >= kTol;
    set[1] = std::fabs(p->y - out.lastPosition.y) >= kTol;
    set[2] = std::fabs(p->z - out.lastPosition.z) >= 1e-7;
  }
  // Only coordinates that are sent are remembered, so small steps add up instead of getting lost:
  // three x steps of 0.000004 reach 0.000012 and the third one is sent. A z left out by the second
  // positioning move follows in the same way.
  if (set[0]) out.lastPosition.x = p->x;
  if (set[1]) out.lastPosition.y = p->y;
  if (set[2]) out.lastPosition.z = p->z;
  double target[3];
  toArray(*p, target);
  const bool feed = kind != 0;
  // The path channel receives each move at once, even one whose NC record waits in the spline
  // buffer.
  if (!out.outputSuppressed) hostSendMove3(out.context, kChanPath, feed ? kRecFeed : kRecRapid, set, target);

  bool buffered = false;
  if (splineModeOn() && out.splineBuffer) {
    // A steady feed is the only move that can be held for the spline; false from the append means
    // it still goes out below.
    if (feed && out.moveCounter == 2) {
      buffered = splineBufferAppend(*p);
    } else if (out.splineBuffer->count == 0) {
      // A rapid or positioning move becomes the start point of the curve. The result is ignored
      // because the move is sent as a plain record as well.
      splineBufferAppend(*p);
    } else {
      // A rapid or positioning move ends the curve. The waiting points must go out before this
      // move's own record below, and a new buffer is set up for the next curve.
      splineBufferFlush();
      splineBufferDrop();
      splineBufferCreate();
    }
  }
  // A feed move that did not reach a buffer goes out as a plain move.
  if (!buffered && !out.outputSuppressed)
    hostSendMove3(out.context, kChanNc, feed ? kRecNcFeed : kRecNcRapid, set, target);
  if (out.moveCounter < 2) out.moveCounter += 1;
  return 0;
}

int ncOutPathBegin() {
  // A buffer that is still there is kept and filled further.
  if (splineModeOn() && !out.splineBuffer) splineBufferCreate();
  return 0;
}

int ncOutPathEnd() {
  if (!splineModeOn()) return 0;
  // Both mode records go out even without a buffer, so "literal" is followed by "standard" in
  // either case.
  hostSendText(out.context, kChanCycle, kRecNcMode, "NCmode", "literal");
  if (out.splineBuffer) {
    splineBufferFlush();
    splineBufferDrop();
  }
  hostSendText(out.context, kChanCycle, kRecNcMode, "NCmode", "standard");
  return 0;
}

void ncOutFlushSplinePoints() {
  const NcSplineBuffer* b = out.splineBuffer;
  if (!b || !b->points || out.outputSuppressed) return;
  // The buffer holds no marks of which coordinates changed, so all three are sent.
  const int all[3] = {1, 1, 1};
  for (int i = 0; i < b->count; ++i) {
    double target[3];
    toArray(b->points[i], target);
    hostSendMove3(out.context, kChanNc, kRecFeed, all, target);
  }
}

int ncOutArc(const NcArc& arc) {
  hostSendArc(out.context, arc.direction <= 0 ? 1 : 0, arc.end.x, arc.end.y, arc.centre.x, arc.centre.y);
  return 0;
}

void ncOutPolyline(const Vec3* points, int count, const char* name, const char* comment, const char* u) {
  if (!points || count <= 0) return;
#pragma omp critical(ncOutPolyline)
  {
    hostSendPolylineBegin(out.context, name, comment, u);
    for (int i = 0; i < count; ++i) {
      // The frame change works in place, so it is done on a copy of the caller's constant point.
      Vec3 q = points[i];
      frameToolToNc(&q);
      if (i == 0)
        hostSendPolylineFirst(out.context, q.x, q.y, q.z);
      else
        hostSendPolylineNext(out.context, q.x, q.y, q.z);
    }
    hostSendPolylineEnd(out.context);
  }
}

void ncOutMarkPoint(const Vec3& point) {
#pragma omp critical(ncOutMarkPoint)
  {
    Vec3 q = point;
    frameToolToNc(&q);
    hostSendMarkPoint(out.context, q.x, q.y, q.z);
  }
}

int ncOutAuxPoint(const Vec3& point, int follow) {
  // The point is sent as given, without the frame change of ncOutMarkPoint.
  if (out.outputSuppressed) return 0;
  if (follow == 0)
    hostSendPointListFirst(out.context, point.x, point.y, point.z);
  else
    hostSendPointListNext(out.context, point.x, point.y, point.z);
  return 0;
}

int ncOutLiteral(const char* text) {
  hostSendLiteral(out.context, text);
  return 0;
}

// ---- elements, marks and other records ---------------------------------------

int ncOutElementBegin(int kind) {
  CycleContext* c = out.context;
  if (!c) return 0;
  switch (kind) {
    case kNcElemPath:
      hostSendElementBegin(c, "3dPath", "poly", nullptr);
      break;
    case kNcElemLink:
      // Once a link element has been closed, neither its begin nor its end is sent again until
      // ncOutReset.
      if (!out.linkClosed) hostSendElementBegin(c, "link", nullptr, nullptr);
      break;
    case kNcElemLinkPending:
      out.linkPending = 1;
      break;
    case kNcElemClearance:
      // The open flag pairs begin and end: a second begin, or an end without a begin, sends
      // nothing.
      if (!out.clearanceOpen) {
        hostSendElementBegin(c, "clearance", nullptr, nullptr);
        out.clearanceOpen = 1;
      }
      break;
    default:
      break;
  }
  return 0;
}

int ncOutElementEnd(int kind) {
  CycleContext* c = out.context;
  if (!c) return 0;
  switch (kind) {
    case kNcElemPath:
      hostSendElementEnd(c, "3dPath", "poly", nullptr);
      break;
    case kNcElemLink:
      if (!out.linkClosed) {
        hostSendElementEnd(c, "link", nullptr, nullptr);
        out.linkClosed = 1;
      }
      break;
    case kNcElemLinkPending:
      // Only stops further holding. A point already held stays and goes out with the next point or
      // in ncOutFinish.
      out.linkPending = 0;
      break;
    case kNcElemClearance:
      if (out.clearanceOpen) {
        hostSendElementEnd(c, "clearance", nullptr, nullptr);
        out.clearanceOpen = 0;
      }
      break;
    default:
      break;
  }
  return 0;
}

void ncOutRmatBegin(const char* text) {
  if (out.context) hostSendElementBegin(out.context, "rmat", text, "path");
}

void ncOutMark101() { sendMark(101); }
void ncOutMark102() { sendMark(102); }
void ncOutMark103() { sendMark(103); }
void ncOutMark104() { sendMark(104); }
void ncOutMark111() { sendMark(111); }
void ncOutMark112() { sendMark(112); }
void ncOutMark113() { sendMark(113); }
void ncOutMark114() { sendMark(114); }
void ncOutMark115() { sendMark(115); }
void ncOutMark121() { sendMark(121); }

// Side 0 counts as right of the contour.
void ncOutCompOn(int side) {
  sendParam("CCX", side > 0 ? "leftOfContour" : "rightOfContour");
  sendParam("tr", "CCX");
}

void ncOutCompOff() { sendParam("tr", "CC0X"); }

void ncOutCompDirection(const Vec3& from, const Vec3& to, int side) {
  const double dx = to.x - from.x;
  const double dy = to.y - from.y;
  const double length = std::hypot(dx, dy);
  // Written as a negation so that a NaN length is turned away too, as well as a division by zero.
  if (!(length > 1e-6)) return;
  // From (0,0) to (3,4) with side 1 the text is "+1;0.6;0.8".
  const std::string text = std::string(side < 0 ? "-1;" : "+1;") + ncNumber(dx / length) + ";" + ncNumber(dy / length);
  sendParam("CCdirX", text.c_str());
}

void ncOutToolChange(int tool) {
  // Closes an open bracket first, so that the tool change lies outside it.
  ncOutSbsBracket(0);
  sendParam("T", textFormatString("%d", tool).c_str());
  sendParam("tr", "TC");
}

void ncOutSbsBracket(int mode) {
  if (!out.sbsEnabled) return;
  if (mode == 1) {
    if (!out.sbsOpen) {
      sendParam("proc", "SBS_start");
      out.sbsOpen = 1;
    }
  } else if (out.sbsOpen) {
    sendParam("proc", "SBS_end");
    out.sbsOpen = 0;
    // Reached only when a bracket was open: the reopening mode sends nothing while it is closed.
    if (mode != 0) {
      sendParam("proc", "SBS_start");
      out.sbsOpen = 1;
    }
  }
}

void ncOutResetRun() {
  // Must come before the assignment, which would lose the only pointer to the buffer. The context
  // is null afterwards, so ncOutSetContext has to be called again.
  splineBufferDrop();
  out = makeLoadState();
  feedResetRun();
}
