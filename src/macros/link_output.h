// The switchboard through which every link, macro and run point of the macro
// code reaches the NC output.
//
// The main driver installs the NC output's point, block-begin, block-end and
// tool-axis writers. linkOutputPoint drops a point that repeats the last output
// point with the same tool axis, remembers the last point, kind and axis, and
// turns a failing writer into -3. All of it runs on the thread that outputs the
// paths; only one run outputs at a time.
#pragma once

#include "geometry/vec.h"

// Writers installed by the main driver. A negative result is a failure.
using LinkPointWriter = int (*)(const Vec3& point, int kind);  // kind 0 rapid, 1 feed, < 0 forced
using LinkAxisWriter = int (*)(const Vec3& axis, int mode);
using LinkBlockWriter = int (*)();
using LinkEventReceiver = void (*)(int event, double a, double b);

// Hooks of the three-axis link moves. None is installed by the system (all
// null or 0): without a move writer nothing of those moves reaches the output.
// Only the counter of direct links is written.
struct ToolPath;
// kind 0 rapid, 1 feed; value the feed of the move (0 for a rapid).
using Link3xMoveWriter = int (*)(int kind, double value, const Vec3& point);
struct Link3xHooks {
  Link3xMoveWriter moveWriter;
  Link3xMoveWriter approachWriter;          // never read
  int passThrough;                          // never read
  int (*liftHook)(Vec3* point);             // never read
  int (*pathCheckHook)(ToolPath* path);     // never read
  int planeVia;                             // never read: no plane-via links
  int safetyMove;                           // never read
  int forcePlane;                           // 1: every link of two points goes over the plane
  double maxDetourStep;                     // never read
  int (*regionTest)(const Vec3& point);     // never read
  double length;                            // never read
  int directCount;                          // direct links made
};

struct LinkOutputHooks {
  LinkAxisWriter axisWriter;
  LinkPointWriter pointWriter;
  LinkBlockWriter blockBeginWriter;
  LinkBlockWriter blockEndWriter;
  LinkEventReceiver eventReceiver1;  // never installed
  LinkEventReceiver eventReceiver2;  // never installed
  int eventMask;                     // never set
  int axisFlag;                      // 1 once linkSetAxisHook ran: pass the axis before each point
  int option;                        // written by linkSetOption; nothing reads it
  Vec3 lastCollisionObstacle;        // obstacle point of the last swept-axis collision
  Vec3 lastCollisionPosition;        // tool position of that collision
  Link3xHooks link3x;                // the three-axis family's hooks
};

struct LinkLastOutput {
  Vec3 lastPoint;    // (1234567, 1234567, -1234567) until something is output
  int lastKind;      // -1: nothing output yet
  Vec3 lastAxis;     // (-100, -100, -100) until something is output
  Vec3 currentAxis;  // set by linkOutputAxis
};

// Stores the three writers and starts a new output: the last-output record
// returns to its initial values, so the first point of a run is always written.
void linkSetOutputHooks(LinkPointWriter pointWriter, LinkBlockWriter blockBeginWriter,
                        LinkBlockWriter blockEndWriter);
// Exchanges only the point writer (the last-output record is kept): the
// writer that was installed.
LinkPointWriter linkExchangePointWriter(LinkPointWriter pointWriter);
// Sets the point and block writers to null (not the axis writer).
void linkClearOutputHooks();
// Stores the axis writer and sets the axis flag.
void linkSetAxisHook(LinkAxisWriter axisWriter);

// Makes the axis current and calls the axis writer with (axis, 1): 0, or -3
// when the writer fails.
int linkOutputAxis(const Vec3& axis);
// Outputs the point unless it repeats the last one (position and current axis
// each within 1e-5, kind >= 0, last kind >= 0): 0 when dropped or written, -3
// when the writer fails (the point is remembered all the same).
int linkOutputPoint(const Vec3& point, int kind);
// 1 when check is non-zero, something was output and the last point lies
// closer than `distance`; else 0.
int linkLastPointNear(const Vec3& point, double distance, int check);
// Call the block writers when installed and return their result; 0 otherwise.
int linkBlockBegin();
int linkBlockEnd();
// Event notifications: call a receiver when installed and the event shares a
// bit with the mask (neither is ever set, so these do nothing).
void linkNotifyEvent1(int event);
void linkNotifyEvent2(int event);
void linkSetOption(int value);
// The rapid interpolation tolerance read by the clearance arc.
void linkMacroSetRapidTol(double tolerance);
double linkMacroRapidTol();

const LinkOutputHooks& linkOutputHooks();
const LinkLastOutput& linkLastOutput();
// Records the last colliding position of the swept-axis test.
void linkSetLastCollision(const Vec3& obstacle, const Vec3& position);

// Installs the three-axis family's hooks (only tests do; the counter is kept).
void linkSet3xHooks(const Link3xHooks& hooks);
// One more direct three-axis link.
void linkCount3xDirect();

// Run start: every writer, flag, the last output and the tolerance back to
// their load values.
void linkOutputResetRun();
