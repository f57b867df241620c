// Emitters: each builds one host record and sends it on its channel; the
// result is that of hostDispatch unless stated.
#pragma once

#include <cstdint>

#include "framework/host_records.h"

struct CycleContext;

// A text record (name at 8, text at 264; each cut at its field).
int hostSendText(CycleContext* context, uint16_t channel, int32_t type, const char* name, const char* text);
// A long-text record (text from 8, cut at its field).
int hostSendLongText(CycleContext* context, uint16_t channel, int32_t type, const char* text);
// A record of the type alone.
int hostSendBare(CycleContext* context, uint16_t channel, int32_t type);

// 101 "error" on channel 0.
int hostSendError(CycleContext* context, const char* text);
// 1001 on channel 2.
int hostSendComment(CycleContext* context, const char* text);
// 3102 on channel 31, then 4002 on channel 32; the second result.
int hostSendPlane(CycleContext* context, double height);
// Moves that carry only what changed: a coordinate counts as changed when its
// NC number text differs from the last one sent, an axis component when its
// "%.8lf" text differs; `last` and `lastAxis` are updated. Sends nothing and
// returns 0 when nothing changed; else the path record (3107 / 3109 rapid, 3114
// / 3118 feed) on channel 31 and the NC record (4016 / 4019, 4007 / 4020) on
// channel 32, whose result is returned.
int hostSendRapid5(CycleContext* context, double last[3], const double p[3], double lastAxis[3], const double axis[3]);
int hostSendFeed5(CycleContext* context, double last[3], const double p[3], double lastAxis[3], const double axis[3]);
// A move record without tool axis carrying the given set flags and all three
// values (three-axis moves and buffered spline points): `type` on `channel`.
int hostSendMove3(CycleContext* context, uint16_t channel, int32_t type, const int set[3], const double p[3]);
// 3121 on channel 31, then 4008 (direction 1) or 4009 on channel 32.
int hostSendArc(CycleContext* context, int direction, double x1, double y1, double x2, double y2);
// NC parameter: 301 on channel 10.
int hostSendParam(CycleContext* context, const char* name, const char* value);
// Parameter "aliasDef" with "alias,kind,value,factor" (factor "1" when null or empty).
int hostSendAliasDef(CycleContext* context, const char* alias, const char* kind, const char* value,
                     const char* factor);
// 3131 "toolAxis" on channel 11 with the unit axis as NC number texts; nothing
// (0) when the length is 1e-8 or less.
int hostSendToolAxis(CycleContext* context, double x, double y, double z);
// The axis given in the tool frame, expressed in the program frame.
int hostSendFrameToolAxis(CycleContext* context, double x, double y, double z);
// 4101 on channel 32 when the text is not empty.
int hostSendLiteral(CycleContext* context, const char* text);
int hostSendTr5X(CycleContext* context);
int hostSendTr5X0(CycleContext* context);
// The parameters "comment_1" .. "comment_<lastComment>" that exist, as comment records.
int hostSendComments(CycleContext* context);
// 5004 on channel 12.
int hostSendOutputEnd(CycleContext* context);
// 5005 on channel 12 with a link-mark sub-code (101, 102, 103, 104, 111, 112,
// 113, 114, 115, 121).
int hostSendMark(CycleContext* context, int32_t code);
inline int hostSendMark101(CycleContext* c) { return hostSendMark(c, 101); }
inline int hostSendMark102(CycleContext* c) { return hostSendMark(c, 102); }
inline int hostSendMark103(CycleContext* c) { return hostSendMark(c, 103); }
inline int hostSendMark104(CycleContext* c) { return hostSendMark(c, 104); }
inline int hostSendMark111(CycleContext* c) { return hostSendMark(c, 111); }
inline int hostSendMark112(CycleContext* c) { return hostSendMark(c, 112); }
inline int hostSendMark113(CycleContext* c) { return hostSendMark(c, 113); }
inline int hostSendMark114(CycleContext* c) { return hostSendMark(c, 114); }
inline int hostSendMark115(CycleContext* c) { return hostSendMark(c, 115); }
inline int hostSendMark121(CycleContext* c) { return hostSendMark(c, 121); }
// Fills the element layout: number, kind and three texts cut to 254 characters.
void hostFillMessage(HostRecord* record, int32_t number, int32_t kind, const char* first, const char* second,
                     const char* third);
// Job brackets (kind 1, empty first text).
int hostSendJobBegin(CycleContext* context, int32_t job, const char* second, const char* third);
int hostSendJobEnd(CycleContext* context, int32_t job, const char* second, const char* third);
// Element brackets (number 0, kind 4, the name as first text); nothing for an empty name.
int hostSendElementBegin(CycleContext* context, const char* name, const char* second, const char* third);
int hostSendElementEnd(CycleContext* context, const char* name, const char* second, const char* third);
// Polylines on channel 41: begin 3001 ("cmnt[..]" and "u[..]"), end 3002,
// first point 3103, next points 3113.
int hostSendPolylineBegin(CycleContext* context, const char* name, const char* comment, const char* u);
int hostSendPolylineEnd(CycleContext* context);
int hostSendPolylineFirst(CycleContext* context, double x, double y, double z);
int hostSendPolylineNext(CycleContext* context, double x, double y, double z);
// Point lists on channel 36: first point 3103, next points 3113.
int hostSendPointListFirst(CycleContext* context, double x, double y, double z);
int hostSendPointListNext(CycleContext* context, double x, double y, double z);
// 7001 on channel 42.
int hostSendMarkPoint(CycleContext* context, double x, double y, double z);

constexpr int32_t kElementJob = 1;
constexpr int32_t kElementPath = 4;
