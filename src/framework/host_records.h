// Host records: the fixed 784-byte wire format exchanged with the core library
// and the host. Fields are read and written through memcpy accessors at named
// offsets; a record is zero-filled before it is filled.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "framework/kbcs_api.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "host records are little-endian");

constexpr size_t kHostRecordSize = KB_HOST_RECORD_SIZE;

struct HostRecord {
  unsigned char bytes[kHostRecordSize];
};
static_assert(sizeof(HostRecord) == 784, "a host record is 784 bytes");

// Offsets of every layout (bytes from the start of the record).
namespace rec {
constexpr size_t kType = 0;
// text
constexpr size_t kName = 8;
constexpr size_t kNameSize = 256;
constexpr size_t kText = 264;
constexpr size_t kTextSize = 520;
// long text
constexpr size_t kLongText = 8;
constexpr size_t kLongTextSize = 776;
// element
constexpr size_t kElemNumber = 8;
constexpr size_t kElemKind = 12;
constexpr size_t kElemText1 = 16;
constexpr size_t kElemText2 = 272;
constexpr size_t kElemText3 = 528;
constexpr size_t kElemTextSize = 256;
constexpr size_t kElemTextMax = 254;
// mark
constexpr size_t kMarkCode = 12;
// move
constexpr size_t kMoveSetX = 8;
constexpr size_t kMoveSetY = 12;
constexpr size_t kMoveSetZ = 16;
constexpr size_t kMoveX = 24;
constexpr size_t kMoveY = 32;
constexpr size_t kMoveZ = 40;
constexpr size_t kMoveSetI = 48;
constexpr size_t kMoveSetJ = 52;
constexpr size_t kMoveSetK = 56;
constexpr size_t kMoveI = 64;
constexpr size_t kMoveJ = 72;
constexpr size_t kMoveK = 80;
// plane
constexpr size_t kPlaneHeight3102 = 56;
constexpr size_t kPlaneHeight4002 = 24;
// point
constexpr size_t kPointX = 40;
constexpr size_t kPointY = 48;
constexpr size_t kPointZ = 56;
// arc on the path channel (3121)
constexpr size_t kArcDirection = 8;
constexpr size_t kArcX1 = 40;
constexpr size_t kArcY1 = 48;
constexpr size_t kArcX2 = 64;
constexpr size_t kArcY2 = 72;
// arc on the NC channel (4008, 4009)
constexpr size_t kNcArcX1 = 8;
constexpr size_t kNcArcY1 = 16;
constexpr size_t kNcArcX2 = 32;
constexpr size_t kNcArcY2 = 40;
// marker: the same point three times
constexpr size_t kMarkerZero = 8;
constexpr size_t kMarkerPoint[3] = {16, 40, 64};
// drill point (3104, produced by the core library)
constexpr size_t kDrillHasS = 8;
constexpr size_t kDrillS = 80;
}  // namespace rec

// Record types the system sends.
enum HostRecordType : int32_t {
  kRecMessage = 101,
  kRecFatal = 102,
  kRecCycleStart = 103,
  kRecCycleEnd = 104,
  kRecMsgFile = 109,
  kRecLayers = 110,
  kRecNcMode = 111,
  kRecCfgSource = 112,
  kRecCall = 201,
  kRecDef = 202,
  kRecCfg = 204,
  kRecNcParam = 301,
  kRecComment = 1001,
  kRecPolylineBegin = 3001,
  kRecPolylineEnd = 3002,
  kRecPlane = 3102,
  kRecFirstPoint = 3103,
  kRecDrillPoint = 3104,
  kRecRapid = 3107,
  kRecRapidAxis = 3109,
  kRecNextPoint = 3113,
  kRecFeed = 3114,
  kRecFeedAxis = 3118,
  kRecArc = 3121,
  kRecToolAxis = 3131,
  kRecNcPlane = 4002,
  kRecNcFeed = 4007,
  kRecNcArcDir1 = 4008,
  kRecNcArc = 4009,
  kRecNcRapid = 4016,
  kRecNcRapidAxis = 4019,
  kRecNcFeedAxis = 4020,
  kRecLiteral = 4101,
  kRecElementBegin = 5001,
  kRecElementEnd = 5002,
  kRecOutputEnd = 5004,
  kRecLinkMark = 5005,
  kRecMarker = 7001,
};

// Channels in use.
enum HostChannelId : uint16_t {
  kChanCycle = 0,
  kChanEcho = 1,
  kChanComment = 2,
  kChanSeparator3 = 3,
  kChanSeparator4 = 4,
  kChanSeparator5 = 5,
  kChanSeparator6 = 6,
  kChanNcParam = 10,
  kChanToolAxis = 11,
  kChanElement = 12,
  kChan20 = 20,
  kChanDrill = 30,
  kChanPath = 31,
  kChanNc = 32,
  kChan33 = 33,
  kChan35 = 35,
  kChanPointList = 36,
  kChan40 = 40,
  kChanPolyline = 41,
  kChanMarker = 42,
};

inline int32_t recInt(const HostRecord& r, size_t offset) {
  int32_t v;
  std::memcpy(&v, r.bytes + offset, sizeof v);
  return v;
}
inline void recSetInt(HostRecord& r, size_t offset, int32_t v) { std::memcpy(r.bytes + offset, &v, sizeof v); }
inline double recDouble(const HostRecord& r, size_t offset) {
  double v;
  std::memcpy(&v, r.bytes + offset, sizeof v);
  return v;
}
inline void recSetDouble(HostRecord& r, size_t offset, double v) { std::memcpy(r.bytes + offset, &v, sizeof v); }
inline int32_t recType(const HostRecord& r) { return recInt(r, rec::kType); }

// Copies `text` into the field at `offset` of `size` bytes, cut at size - 1 and
// always terminated (a null text gives an empty field).
void recSetText(HostRecord& r, size_t offset, size_t size, const char* text);
// The text of a field, read up to its terminator or the end of the field.
const char* recText(const HostRecord& r, size_t offset, size_t size, char* out);

// A zero-filled record of `type`.
void recInit(HostRecord& r, int32_t type);
