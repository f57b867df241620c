// The NC output layer: turns the cycle's tool positions into host records.
//
// One module-wide OutputState holds the output context, the last position and
// tool axis sent, the element and link flags and the move bookkeeping; the
// feeds and spindle speeds are in framework/feed.h. The layer writes the
// technology header, the five-axis (and three-axis) moves with their tool axis
// and feed, path elements, link marks and the end of the output, all through
// the emitters of framework/host_send.h.
//
// The main driver installs ncOutPoint5, ncOutPathBegin, ncOutPathEnd and
// ncOutSetToolAxis as the link output hooks (macros/link_output.h). Everything
// but ncOutPolyline and ncOutMarkPoint runs on the cycle's thread and is not
// reentrant; those two may be called from parallel loops and each holds a
// critical section of its own for its record group.
#pragma once

#include <cstdint>

#include "geometry/vec.h"

struct CycleContext;
struct TechnologySettings;

// Element kinds of ncOutElementBegin / ncOutElementEnd.
enum NcElementKind : int32_t {
  kNcElemPath = 1,           // "3dPath" of type "poly"
  kNcElemLink = 64,          // "link", bracketed the first time only in an output
  kNcElemLinkPending = 128,  // holds back the next rapid point; no record
  kNcElemClearance = 256,    // "clearance"
};

// Spline modes: buffered three-axis feed moves written as spline text.
enum NcSplineMode : int32_t { kNcSplineNone = 0, kNcSplineDSpline = 1, kNcSplinePoly = 2 };

// The point buffer of the spline output.
struct NcSplineBuffer {
  int32_t capacity;
  int32_t count;
  Vec3* points;
};

// The spline output's operations, installed by the spline module; until then
// a spline mode cannot create its buffer (message 6000).
struct NcSplineWriter {
  NcSplineBuffer* (*create)(int capacity);                   // null on failure
  int (*append)(NcSplineBuffer* buffer, const Vec3& point);  // 1, or -1
  void (*free)(NcSplineBuffer* buffer);
  int (*flushDSpline)(NcSplineBuffer* buffer, double feed);
  int (*flushPoly)(NcSplineBuffer* buffer, double feed);
};
void ncOutSetSplineWriter(const NcSplineWriter* writer);

// An arc in the plane: end point, centre and direction word (<= 0 sends
// direction 1).
struct NcArc {
  Vec2 end;
  Vec2 centre;
  int32_t direction;
};

constexpr int kNcSplineBufferPoints = 1000;
constexpr int kMsgSplineBufferCreate = 6000;
constexpr int kMsgSplineBufferAppend = 6001;

struct OutputState {
  CycleContext* context;  // receives every record; null until ncOutSetContext
  int32_t splineMode;
  NcSplineBuffer* splineBuffer;
  int32_t planeSuppressed;  // no plane record before the first move
  // Position tracking.
  Vec3 lastPosition;   // the last point given to a move writer, before the tip offset
  double lastSent[3];  // updated by the move emitters as coordinates are sent
  double lastSentAxis[3];
  Vec3 toolAxis;      // current tool axis
  Vec3 pendingPoint;  // a held-back link rapid point with its own axis
  Vec3 pendingAxis;
  int32_t pendingHeld;
  // Move bookkeeping.
  int32_t moveCounter;   // 0 positioning next, 1, 2 steady
  int32_t previousKind;  // -1 after a reset, else the kind of the last point output
  int32_t fiveAxisMode;  // "tr" = "5X" sent
  // Tool position corrections.
  int32_t tipOffsetOn;
  double tipLength;
  double toolRefOffset;
  double plungeLimit;  // cosine of the plunge angle, at most 0.99999
  // Elements.
  int32_t clearanceOpen;
  int32_t linkClosed;  // a link element was closed in this output
  int32_t linkPending;
  // SBS brackets and output suppression (nothing switches them on here).
  int32_t sbsEnabled, sbsOpen, sbsOpenOnFeed;
  int32_t outputSuppressed;
  Vec3 linkAxis;
  // clearancePlane minus retractPlane of the named-parameter read.
  double planeDifference;
};

const OutputState& ncOutState();

// ---- life cycle and settings --------------------------------------------------

// Sets the output context, of the NC records and of the numbered messages.
void ncOutSetContext(CycleContext* context);
CycleContext* ncOutContext();
// A new output: positions to their start values, the move counter to 0, no
// held point, element, link and feed flags clear, feeds 0, NC numbers with 6
// decimals. 0.
int ncOutReset();
// The technology header: planes, tool, feed and spindle alias definitions and
// the feed and spindle in force. 0.
int ncOutTechnology(const TechnologySettings& settings);
// The held link point in its "link" brackets, the job end when "ppJobID" is
// set, the end of output and "5X0". 0 (nothing without an output context).
int ncOutFinish();
void ncOutSetSplineMode(int mode);
// Plunge limit := cos(angle), at most 0.99999.
void ncOutSetPlungeAngle(double degrees);
// Tip offset on for mode 1: length := value / length unit, less the tool
// reference offset when that is 1e-5 or more. The vector is not used.
void ncOutSetToolOffset(int mode, double value, const Vec3& vector);
void ncOutSetToolRefOffset(double offset);
void ncOutSuppressPlaneRecord(int flag);
// Output hook: the current tool axis of the five-axis moves. 0.
int ncOutSetToolAxis(const Vec3& axis, int mode);
int ncOutSetLinkAxis(const Vec3& axis);
// Set by the common cycle's named-parameter read; added to the clearance plane
// of the header's "CPLANE".
void ncOutSetPlaneDifference(double difference);
// The technology name of the output context's definition name ("kbCycle" for
// names without their own); null without a context or name.
const char* cycleTechnologyName();

// ---- points and moves ----------------------------------------------------------

// Output hook for five-axis points (kind 0 rapid, 1 feed): writes a held link
// point first, holds back the first rapid after a pending-link mark, sends "5X"
// once, chooses the feed, then moves. 0, or -3 when the move fails.
int ncOutPoint5(const Vec3& point, int kind);
// A five-axis move with the current tool axis; the first move of an output
// writes the plane record and a positioning rapid instead. 0.
int ncOutMove5(const Vec3& point, int kind);
// The three-axis twins; ncOutMove3 raises the caller's z by the tool reference offset.
int ncOutPoint3(const Vec3& point, int kind);
int ncOutMove3(Vec3* point, int kind);
// Output hooks around a path list: in the spline modes the buffer is created,
// and flushed between "NCmode" records. 0.
int ncOutPathBegin();
int ncOutPathEnd();
// Every buffered spline point as a feed record with all coordinates set.
void ncOutFlushSplinePoints();
int ncOutArc(const NcArc& arc);
// A polyline record group, the points moved into the NC frame; nothing for count 0.
void ncOutPolyline(const Vec3* points, int count, const char* name, const char* comment, const char* u);
// One marker point, moved into the NC frame.
void ncOutMarkPoint(const Vec3& point);
// A point-list point on channel 36 (3103 for follow 0, else 3113). 0.
int ncOutAuxPoint(const Vec3& point, int follow);
int ncOutLiteral(const char* text);

// ---- elements, marks and other records ---------------------------------------

int ncOutElementBegin(int kind);
int ncOutElementEnd(int kind);
void ncOutRmatBegin(const char* text);
// Link marks: record 5005 with the sub-code of the name.
void ncOutMark101();
void ncOutMark102();
void ncOutMark103();
void ncOutMark104();
void ncOutMark111();
void ncOutMark112();
void ncOutMark113();
void ncOutMark114();
void ncOutMark115();
void ncOutMark121();
// Cutter compensation: "CCX" left (side > 0) or right of the contour, then "tr".
void ncOutCompOn(int side);
void ncOutCompOff();
// "CCdirX" = "+1;x;y" (or "-1;..." for side < 0) of the unit direction in the
// plane; nothing for points 1e-6 or less apart.
void ncOutCompDirection(const Vec3& from, const Vec3& to, int side);
void ncOutToolChange(int tool);
// SBS brackets: 1 open, 0 close, other close and reopen; only while enabled.
void ncOutSbsBracket(int mode);

// Run start: the whole output state, the feeds and the stacks back to their
// load values.
void ncOutResetRun();
