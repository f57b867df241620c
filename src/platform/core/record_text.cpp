/*
 * Turns one binary record into a line of text by table lookup: the int at offset 0 finds a row of
 * kTypes, and that row's layout picks the case in recordText that names the fields and their byte
 * offsets. A Line collects the text while it reads the record through intAt and doubleAt. The
 * record's length is not passed, so the caller's buffer must reach the last offset that the layout
 * reads. A type without a row still gives a line, with its number and the name "type" but no
 * fields.
 */
#include "platform/core/record_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "framework/nc_number.h"

namespace {

// Which fields a record has and where; several types can share one layout. The number in a plane's
// name is the byte offset of its one double, so Plane56 is read at 56. Raw has no row in the table
// and is what recordText takes for an unknown type.
enum class Layout {
  Bare, Text, LongText, Element, Mark, Move, MoveAxis, Plane56, Plane48, Plane40, Plane24, Point, PointPair, Drill,
  Arc, NcArc, Marker, Raw
};

struct TypeInfo {
  int type;
  const char* name;
  Layout layout;
};

// Not sorted throughout (3101 comes after 3102), so it has to be searched row by row. A new type
// needs only a row here if its layout exists, otherwise also an enumerator and a case in
// recordText.
const TypeInfo kTypes[] = {
    {101, "message", Layout::Text},       {102, "fatal", Layout::Text},
    {103, "cycleStart", Layout::Text},    {104, "cycleEnd", Layout::Text},
    {109, "msgFile", Layout::Text},       {110, "layers", Layout::Text},
    {111, "ncMode", Layout::Text},        {112, "cfgSource", Layout::Text},
    {201, "call", Layout::Text},          {202, "def", Layout::Text},
    {204, "cfg", Layout::Text},           {301, "param", Layout::Text},
    {1001, "comment", Layout::LongText},  {3001, "polylineBegin", Layout::Text},
    {3002, "polylineEnd", Layout::Bare},  {3102, "plane", Layout::Plane56},
    // Records of the core library and the turning copy of channel 31: planes
    // across x and y (the turned z plane is a y plane), and point pairs.
    {3101, "corePoint", Layout::PointPair}, {3111, "corePoint2", Layout::PointPair},
    {3110, "turnPoint", Layout::PointPair}, {3119, "turnPoint2", Layout::PointPair},
    {3105, "planeX", Layout::Plane40},    {3115, "planeX2", Layout::Plane40},
    {3106, "planeY", Layout::Plane48},    {3116, "planeY2", Layout::Plane48},
    {3112, "plane2", Layout::Plane56},
    {3103, "firstPoint", Layout::Point},  {3104, "drillPoint", Layout::Drill},
    {3107, "rapid", Layout::Move},        {3109, "rapidAxis", Layout::MoveAxis},
    {3113, "nextPoint", Layout::Point},   {3114, "feed", Layout::Move},
    {3118, "feedAxis", Layout::MoveAxis}, {3121, "arc", Layout::Arc},
    {3131, "toolAxis", Layout::Text},     {4002, "ncPlane", Layout::Plane24},
    {4007, "ncFeed", Layout::Move},       {4008, "ncArcDir1", Layout::NcArc},
    {4009, "ncArc", Layout::NcArc},       {4016, "ncRapid", Layout::Move},
    {4019, "ncRapidAxis", Layout::MoveAxis}, {4020, "ncFeedAxis", Layout::MoveAxis},
    {4101, "literal", Layout::LongText},  {5001, "elementBegin", Layout::Element},
    {5002, "elementEnd", Layout::Element}, {5004, "outputEnd", Layout::Bare},
    {5005, "linkMark", Layout::Mark},     {7001, "marker", Layout::Marker},
};

const TypeInfo* findType(int type) {
  for (const TypeInfo& t : kTypes)
    if (t.type == type) return &t;
  return nullptr;
}

// The bytes are copied because a field's address need not be aligned for its type; reading through
// a cast pointer would then be undefined. The machine's own byte order applies.
int32_t intAt(const unsigned char* r, size_t offset) {
  int32_t v;
  std::memcpy(&v, r + offset, sizeof v);
  return v;
}

double doubleAt(const unsigned char* r, size_t offset) {
  double v;
  std::memcpy(&v, r + offset, sizeof v);
  return v;
}

// A text field, quoted; '"', '\' and control characters are escaped.
std::string quoted(const unsigned char* r, size_t offset, size_t size) {
  std::string out = "\"";
  // Ends at the first NUL or after size bytes, so a field filled to its last byte needs no
  // terminator.
  for (size_t k = 0; k < size && r[offset + k]; ++k) {
    // Unsigned, so that bytes from 128 up do not count as control characters; they are passed on
    // unchanged.
    const unsigned char c = r[offset + k];
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 32 || c == 127) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The line being built. Each method appends a blank, the label, '=' and the value at a byte offset
// of r, so the order of the calls is the order of the fields in the text. The record is borrowed,
// not copied.
struct Line {
  std::string text;
  int decimals;
  const unsigned char* r;

  void number(const char* label, size_t offset) {
    char buffer[kNcNumberTextSize];
    ncNumberFormat(buffer, doubleAt(r, offset), decimals);
    text += ' ';
    text += label;
    text += '=';
    text += buffer;
  }
  void integer(const char* label, size_t offset) {
    text += ' ';
    text += label;
    text += '=';
    text += std::to_string(intAt(r, offset));
  }
  // Three ints in a row, 4 bytes apart, joined by commas without blanks: 0, 0 and 1 under the
  // label "set" give set=0,0,1.
  void flags(const char* label, size_t offset) {
    text += ' ';
    text += label;
    text += '=';
    text += std::to_string(intAt(r, offset)) + ',' + std::to_string(intAt(r, offset + 4)) + ',' +
            std::to_string(intAt(r, offset + 8));
  }
  void field(const char* label, size_t offset, size_t size) {
    text += ' ';
    text += label;
    text += '=';
    text += quoted(r, offset, size);
  }
};

}  // namespace

// The result points to a string literal, so the caller must not free it and may keep it.
const char* recordTypeName(int type) {
  const TypeInfo* info = findType(type);
  return info ? info->name : "type";
}

std::string recordText(const unsigned char* record, int decimals) {
  const int type = intAt(record, 0);
  const TypeInfo* info = findType(type);
  Line line{std::to_string(type) + ' ' + recordTypeName(type), decimals, record};
  // Without a row info is null and Raw is chosen, so a case that uses info is reached only when
  // there is one.
  switch (info ? info->layout : Layout::Raw) {
    case Layout::Bare:
    case Layout::Raw:
      break;
    case Layout::Text:
      // The texts lie back to back: 8 + 256 = 264, and the second ends at 264 + 520 = 784, the
      // same end as the single long text (8 + 776).
      line.field("name", 8, 256);
      line.field("text", 264, 520);
      break;
    case Layout::LongText:
      line.field("text", 8, 776);
      break;
    case Layout::Element:
      line.integer("number", 8);
      line.integer("kind", 12);
      line.field("t1", 16, 256);
      line.field("t2", 272, 256);
      line.field("t3", 528, 256);
      break;
    case Layout::Mark:
      line.integer("code", 12);
      break;
    case Layout::Move:
    case Layout::MoveAxis:
      line.flags("set", 8);
      line.number("x", 24);
      line.number("y", 32);
      line.number("z", 40);
      // Both kinds of move agree up to offset 48; only the axis kind goes on with three more flags
      // and three doubles.
      if (info->layout == Layout::MoveAxis) {
        line.flags("axisSet", 48);
        line.number("i", 64);
        line.number("j", 72);
        line.number("k", 80);
      }
      break;
    case Layout::Plane56:
      line.number("z", 56);
      break;
    case Layout::Plane48:
      line.number("y", 48);
      break;
    case Layout::Plane40:
      line.number("x", 40);
      break;
    case Layout::Plane24:
      line.number("z", 24);
      break;

    // The first point fills offsets 16 to 39, directly before the second at 40, so after its own
    // three fields the pair shares the output of Point.
    case Layout::PointPair:
      line.number("x0", 16);
      line.number("y0", 24);
      line.number("z0", 32);
      [[fallthrough]];
    case Layout::Point:
      line.number("x", 40);
      line.number("y", 48);
      line.number("z", 56);
      break;
    case Layout::Drill:
      line.number("x", 40);
      line.number("y", 48);
      line.number("z", 56);
      // The flag is printed beside s, and s is printed even when the flag is 0.
      line.integer("hasS", 8);
      line.number("s", 80);
      break;
    case Layout::Arc:
      line.integer("dir", 8);
      // The eight bytes between y1 and x2 are not printed: offset 56 here, offset 24 in NcArc.
      line.number("x1", 40);
      line.number("y1", 48);
      line.number("x2", 64);
      line.number("y2", 72);
      break;
    case Layout::NcArc:
      line.number("x1", 8);
      line.number("y1", 16);
      line.number("x2", 32);
      line.number("y2", 40);
      break;
    case Layout::Marker:
      line.number("x", 16);
      line.number("y", 24);
      line.number("z", 32);
      break;
  }
  return line.text;
}
