/*
 * Turns cycle output into fixed-size host records and passes them to hostDispatch. An emitter
 * zero-fills a record on the stack, writes the fields of its layout and dispatches it, so the
 * record is gone once the call returns. Planes, arcs and five-axis moves go out twice, first on
 * the path channel and then on the NC channel, and only the second result comes back. The last
 * position and axis of five-axis moves belong to the caller, while the frames and comment
 * parameters are read from the context.
 */
#include "framework/host_send.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "framework/csmat.h"
#include "framework/cycle_context.h"
#include "framework/host_channels.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/textio.h"

namespace {

// Polylines and point lists share this layout; the type separates a first point from a next one,
// and the channel separates the two uses.
int sendPoint(CycleContext* context, uint16_t channel, int32_t type, double x, double y, double z) {
  HostRecord r;
  recInit(r, type);
  recSetDouble(r, rec::kPointX, x);
  recSetDouble(r, rec::kPointY, y);
  recSetDouble(r, rec::kPointZ, z);
  return hostDispatch(context, channel, &r);
}

int sendElement(CycleContext* context, int32_t type, int32_t number, int32_t kind, const char* first,
                const char* second, const char* third) {
  HostRecord r;
  recInit(r, type);
  hostFillMessage(&r, number, kind, first, second, third);
  return hostDispatch(context, kChanElement, &r);
}

// The four record types of one kind of move: for the path and NC channels, each without and with a
// changed tool axis. The constants below are filled by position, so the order of the fields
// matters.
struct MoveTypes {
  int32_t path, pathAxis, nc, ncAxis;
};
constexpr MoveTypes kRapidTypes = {kRecRapid, kRecRapidAxis, kRecNcRapid, kRecNcRapidAxis};
constexpr MoveTypes kFeedTypes = {kRecFeed, kRecFeedAxis, kRecNcFeed, kRecNcFeedAxis};

int sendMove(CycleContext* context, const MoveTypes& types, double last[3], const double p[3], double lastAxis[3],
             const double axis[3]) {
  int set[3] = {0, 0, 0};
  int axisSet[3] = {0, 0, 0};
  bool any = false;
  bool anyAxis = false;
  for (int k = 0; k < 3; ++k) {
    char before[kNcNumberSize], after[kNcNumberSize];
    ncFmtNumber(before, last[k]);
    ncFmtNumber(after, p[k]);
    if (std::strcmp(before, after) != 0) {
      set[k] = 1;
      last[k] = p[k];
      any = true;
    }
  }
  for (int k = 0; k < 3; ++k) {
    const std::string before = textFormatString("%.8lf", lastAxis[k]);
    const std::string after = textFormatString("%.8lf", axis[k]);
    if (before != after) {
      axisSet[k] = 1;
      lastAxis[k] = axis[k];
      anyAxis = true;
    }
  }
  // Flags and last values are settled by now, so a repeated position ends here without a record on
  // either channel.
  if (!any && !anyAxis) return 0;
  HostRecord r;
  recInit(r, anyAxis ? types.pathAxis : types.path);
  const size_t setAt[3] = {rec::kMoveSetX, rec::kMoveSetY, rec::kMoveSetZ};
  const size_t valueAt[3] = {rec::kMoveX, rec::kMoveY, rec::kMoveZ};
  const size_t axisSetAt[3] = {rec::kMoveSetI, rec::kMoveSetJ, rec::kMoveSetK};
  const size_t axisAt[3] = {rec::kMoveI, rec::kMoveJ, rec::kMoveK};
  // All three coordinates are written even where the flag is 0; the flag alone tells which one
  // changed. The axis fields stay zero in the types without axis.
  for (int k = 0; k < 3; ++k) {
    recSetInt(r, setAt[k], set[k]);
    recSetDouble(r, valueAt[k], p[k]);
    if (anyAxis) {
      recSetInt(r, axisSetAt[k], axisSet[k]);
      recSetDouble(r, axisAt[k], axis[k]);
    }
  }
  // Both channels use the same move layout, so the second record needs only a new type.
  hostDispatch(context, kChanPath, &r);
  recSetInt(r, rec::kType, anyAxis ? types.ncAxis : types.nc);
  return hostDispatch(context, kChanNc, &r);
}

// The number n of a parameter named "comment_<n>" (n written without leading
// zeros), 0 for any other name.
long commentNumber(const char* name) {
  // sizeof counts the terminator of the prefix, hence the - 1 in the comparison and in the step to
  // the digits.
  static const char kPrefix[] = "comment_";
  if (std::strncmp(name, kPrefix, sizeof kPrefix - 1) != 0) return 0;
  const char* digits = name + sizeof kPrefix - 1;
  // Rejects a bare prefix, "comment_0" and "comment_07", so a number has just one accepted
  // spelling.
  if (*digits < '1' || *digits > '9') return 0;
  long n = 0;
  for (const char* p = digits; *p; ++p) {
    // The limit is tested before the multiplication: n is at most 100000000 there, so the next
    // value is at most 1000000009 and fits a 32-bit long.
    if (*p < '0' || *p > '9' || n > 100000000L) return 0;
    n = n * 10 + (*p - '0');
  }
  return n;
}

}  // namespace

// The field sizes include the terminator, so 255 bytes of name and 519 bytes of text get through;
// the rest is cut.
int hostSendText(CycleContext* context, uint16_t channel, int32_t type, const char* name, const char* text) {
  HostRecord r;
  recInit(r, type);
  recSetText(r, rec::kName, rec::kNameSize, name);
  recSetText(r, rec::kText, rec::kTextSize, text);
  return hostDispatch(context, channel, &r);
}

int hostSendLongText(CycleContext* context, uint16_t channel, int32_t type, const char* text) {
  HostRecord r;
  recInit(r, type);
  recSetText(r, rec::kLongText, rec::kLongTextSize, text);
  return hostDispatch(context, channel, &r);
}

int hostSendBare(CycleContext* context, uint16_t channel, int32_t type) {
  HostRecord r;
  recInit(r, type);
  return hostDispatch(context, channel, &r);
}

int hostSendError(CycleContext* context, const char* text) {
  return hostSendText(context, kChanCycle, kRecMessage, "error", text);
}

int hostSendComment(CycleContext* context, const char* text) {
  return hostSendLongText(context, kChanComment, kRecComment, text);
}

int hostSendPlane(CycleContext* context, double height) {
  HostRecord r;
  recInit(r, kRecPlane);
  recSetDouble(r, rec::kPlaneHeight3102, height);
  hostDispatch(context, kChanPath, &r);
  // The height sits at byte 56 in the first layout and at byte 24 in the second. Clearing the
  // record again keeps the old value from staying behind at 56.
  recInit(r, kRecNcPlane);
  recSetDouble(r, rec::kPlaneHeight4002, height);
  return hostDispatch(context, kChanNc, &r);
}

// Pass the same last and lastAxis arrays here and to hostSendFeed5 when rapids and feeds
// alternate; otherwise a move is compared with an outdated position.
int hostSendRapid5(CycleContext* context, double last[3], const double p[3], double lastAxis[3], const double axis[3]) {
  return sendMove(context, kRapidTypes, last, p, lastAxis, axis);
}

int hostSendFeed5(CycleContext* context, double last[3], const double p[3], double lastAxis[3], const double axis[3]) {
  return sendMove(context, kFeedTypes, last, p, lastAxis, axis);
}

// Unlike the five-axis moves this compares nothing and keeps no last position: the caller decides
// the flags, and a record goes out even when all are 0.
int hostSendMove3(CycleContext* context, uint16_t channel, int32_t type, const int set[3], const double p[3]) {
  HostRecord r;
  recInit(r, type);
  recSetInt(r, rec::kMoveSetX, set[0]);
  recSetInt(r, rec::kMoveSetY, set[1]);
  recSetInt(r, rec::kMoveSetZ, set[2]);
  recSetDouble(r, rec::kMoveX, p[0]);
  recSetDouble(r, rec::kMoveY, p[1]);
  recSetDouble(r, rec::kMoveZ, p[2]);
  return hostDispatch(context, channel, &r);
}

int hostSendArc(CycleContext* context, int direction, double x1, double y1, double x2, double y2) {
  // The 2-D output frame the points pass through is the identity.
  HostRecord r;
  recInit(r, kRecArc);
  recSetInt(r, rec::kArcDirection, direction);
  recSetDouble(r, rec::kArcX1, x1);
  recSetDouble(r, rec::kArcY1, y1);
  recSetDouble(r, rec::kArcX2, x2);
  recSetDouble(r, rec::kArcY2, y2);
  hostDispatch(context, kChanPath, &r);
  // The NC layout has no direction field; the type carries it, and any value other than 1 gives
  // kRecNcArc. Its points start at byte 8, where the path record holds the direction, so the
  // record is cleared first.
  recInit(r, direction == 1 ? kRecNcArcDir1 : kRecNcArc);
  recSetDouble(r, rec::kNcArcX1, x1);
  recSetDouble(r, rec::kNcArcY1, y1);
  recSetDouble(r, rec::kNcArcX2, x2);
  recSetDouble(r, rec::kNcArcY2, y2);
  return hostDispatch(context, kChanNc, &r);
}

int hostSendParam(CycleContext* context, const char* name, const char* value) {
  return hostSendText(context, kChanNcParam, kRecNcParam, name, value);
}

int hostSendAliasDef(CycleContext* context, const char* alias, const char* kind, const char* value,
                     const char* factor) {
  // A null part leaves its place empty but keeps the comma, so the positions hold: alias "F", null
  // kind, value "100" and an empty factor give "F,,100,1".
  const std::string text = textFormatString("%s,%s,%s,%s", alias ? alias : "", kind ? kind : "", value ? value : "",
                                            factor && *factor ? factor : "1");
  return hostSendParam(context, "aliasDef", text.c_str());
}

int hostSendToolAxis(CycleContext* context, double x, double y, double z) {
  const double len = std::sqrt(x * x + y * y + z * z);
  // Guards the divisions below. Written as a negation so that a NaN length, for which every
  // comparison is false, is turned away as well.
  if (!(len > 1e-8)) return 0;
  char a[kNcNumberSize], b[kNcNumberSize], c[kNcNumberSize];
  ncFmtNumber(a, x / len);
  ncFmtNumber(b, y / len);
  ncFmtNumber(c, z / len);
  const std::string text = textFormatString("%s,%s,%s", a, b, c);
  return hostSendText(context, kChanToolAxis, kRecToolAxis, "toolAxis", text.c_str());
}

// Takes the axis through the tool frame and then through the inverse of the program frame. When
// both frames have the same rotation the two steps cancel, and (0, 0, 1) comes out as (0, 0, 1).
int hostSendFrameToolAxis(CycleContext* context, double x, double y, double z) {
  double program[4][4], tool[4][4], inverse[4][4];
  csMatCopy(program, context->programFrame);
  csMatCopy(tool, context->toolFrame);
  // An axis is a direction, yet it is transformed as a point below. Clearing the translation
  // column leaves only the rotation to act on it; this must come before the inverse is taken. The
  // work is done on copies, so the frames in the context keep their origins.
  for (int r = 0; r < 4; ++r) program[r][3] = tool[r][3] = 0.0;
  program[3][3] = tool[3][3] = 1.0;
  csMatInverse(inverse, program);
  double v[4], inTool[4], inProgram[4];
  vec4MakePoint(v, x, y, z);
  csMatTransformPoint(inTool, tool, v);
  csMatTransformPoint(inProgram, inverse, inTool);
  return hostSendToolAxis(context, inProgram[0], inProgram[1], inProgram[2]);
}

int hostSendLiteral(CycleContext* context, const char* text) {
  if (!text || !*text) return 0;
  return hostSendLongText(context, kChanNc, kRecLiteral, text);
}

int hostSendTr5X(CycleContext* context) { return hostSendParam(context, "tr", "5X"); }
int hostSendTr5X0(CycleContext* context) { return hostSendParam(context, "tr", "5X0"); }

int hostSendComments(CycleContext* context) {
  char* last = kvGet(context->parameters, "lastComment", nullptr);
  if (!last) return 0;
  const long count = textToLong(last, nullptr);
  // memFree
  memFree(last);
  // The comments that exist among 1..count, in number order; walking the list
  // instead of every number keeps a huge count from stalling the run.
  std::vector<std::pair<long, const char*>> comments;
  // The vector borrows the value pointers of the nodes, so the parameter list must stay unchanged
  // until the last comment is sent.
  for (const KvList* node = context->parameters; node; node = node->next) {
    const long n = commentNumber(node->name);
    // The lower bound drops every name that commentNumber answered with 0. With a count of 3, a
    // list holding comment_5, comment_2 and comment_1 yields 2 and 1, which the sort puts in
    // order.
    if (n >= 1 && n <= count) comments.emplace_back(n, node->value);
  }
  std::sort(comments.begin(), comments.end());
  int result = 0;
  // Only the result of the last comment is kept; it stays 0 when there was none.
  for (const auto& comment : comments) result = hostSendComment(context, comment.second);
  return result;
}

int hostSendOutputEnd(CycleContext* context) { return hostSendBare(context, kChanElement, kRecOutputEnd); }

int hostSendMark(CycleContext* context, int32_t code) {
  HostRecord r;
  recInit(r, kRecLinkMark);
  recSetInt(r, rec::kMarkCode, code);
  return hostDispatch(context, kChanElement, &r);
}

// Writes neither the type nor the bytes between the fields, so the record must have been through
// recInit before.
void hostFillMessage(HostRecord* record, int32_t number, int32_t kind, const char* first, const char* second,
                     const char* third) {
  recSetInt(*record, rec::kElemNumber, number);
  recSetInt(*record, rec::kElemKind, kind);
  // Passing 255 as the size leaves room for 254 characters and the terminator, one byte less than
  // the field.
  recSetText(*record, rec::kElemText1, rec::kElemTextMax + 1, first);
  recSetText(*record, rec::kElemText2, rec::kElemTextMax + 1, second);
  recSetText(*record, rec::kElemText3, rec::kElemTextMax + 1, third);
}

int hostSendJobBegin(CycleContext* context, int32_t job, const char* second, const char* third) {
  return sendElement(context, kRecElementBegin, job, kElementJob, "", second, third);
}

int hostSendJobEnd(CycleContext* context, int32_t job, const char* second, const char* third) {
  return sendElement(context, kRecElementEnd, job, kElementJob, "", second, third);
}

int hostSendElementBegin(CycleContext* context, const char* name, const char* second, const char* third) {
  // hostSendElementEnd makes the same test, so an element without a name loses both brackets and
  // the rest stay paired.
  if (!name || !*name) return 0;
  return sendElement(context, kRecElementBegin, 0, kElementPath, name, second, third);
}

int hostSendElementEnd(CycleContext* context, const char* name, const char* second, const char* third) {
  if (!name || !*name) return 0;
  return sendElement(context, kRecElementEnd, 0, kElementPath, name, second, third);
}

// Only the parts present enter the text, with a space only between two: comment "a" and u "2" give
// "cmnt[a] u[2]", u alone gives "u[2]". With neither, the record still goes out with an empty
// text.
int hostSendPolylineBegin(CycleContext* context, const char* name, const char* comment, const char* u) {
  std::string text;
  if (comment && *comment) text = textFormatString("cmnt[%s]", comment);
  if (u && *u) {
    if (!text.empty()) text += ' ';
    text += textFormatString("u[%s]", u);
  }
  return hostSendText(context, kChanPolyline, kRecPolylineBegin, name, text.c_str());
}

int hostSendPolylineEnd(CycleContext* context) { return hostSendBare(context, kChanPolyline, kRecPolylineEnd); }

int hostSendPolylineFirst(CycleContext* context, double x, double y, double z) {
  return sendPoint(context, kChanPolyline, kRecFirstPoint, x, y, z);
}

int hostSendPolylineNext(CycleContext* context, double x, double y, double z) {
  return sendPoint(context, kChanPolyline, kRecNextPoint, x, y, z);
}

int hostSendPointListFirst(CycleContext* context, double x, double y, double z) {
  return sendPoint(context, kChanPointList, kRecFirstPoint, x, y, z);
}

int hostSendPointListNext(CycleContext* context, double x, double y, double z) {
  return sendPoint(context, kChanPointList, kRecNextPoint, x, y, z);
}

int hostSendMarkPoint(CycleContext* context, double x, double y, double z) {
  HostRecord r;
  recInit(r, kRecMarker);
  recSetInt(r, rec::kMarkerZero, 0);
  // Each copy is three doubles of 8 bytes, so the copies starting at 16, 40 and 64 fill bytes 16
  // to 87 without a gap.
  for (size_t at : rec::kMarkerPoint) {
    recSetDouble(r, at, x);
    recSetDouble(r, at + 8, y);
    recSetDouble(r, at + 16, z);
  }
  return hostDispatch(context, kChanMarker, &r);
}
