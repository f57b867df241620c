#include "collision/tool_contour.h"

#include <strings.h>

#include <cctype>
#include <cmath>
#include <cstring>

#include "datafiles/kbx_reader.h"
#include "datafiles/kbx_vars.h"
#include "framework/cfgfile.h"
#include "framework/cycle_context.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/textio.h"

namespace {

// Handler result that ends the read as a failure (any result but 1 stops it).
constexpr int kReadStop = 2;

enum class ReadFailure { None, Value, Memory };

// State of one read: the nesting depth of the scopes, the contour that the
// last "Contour" record at depth 0 names, the contour being filled, and the
// point-2 texts of the contour's previous element (the presets of the next).
struct ContourRead {
  ToolContourSet* set = nullptr;
  long depth = 0;
  int pending = -1;  // contour index named by the pending "Contour", -1: none
  ToolContour* current = nullptr;
  char presetX[kKbxXyzField] = {};
  char presetY[kKbxXyzField] = {};
  long elements = 0;  // element records of selected contours read so far
  bool capTraced[kContourCount] = {};
  ReadFailure failure = ReadFailure::None;
};

int contourIndexOf(const char* name) {
  static const struct {
    const char* name;
    int index;
  } kNames[] = {{"Tool", kContourTool},
                {"Extrusion", kContourExtrusion},
                {"Extension", kContourExtension},
                {"Holder", kContourHolder},
                {"Head", kContourHead}};
  if (!name) return -1;
  for (const auto& n : kNames)
    if (strcasecmp(name, n.name) == 0) return n.index;
  return -1;
}

void emptySet(ToolContourSet* set) {
  for (ToolContour& c : set->contours) c.count = 0;
}

// Appends one element, growing the array by 32 when it is full.
int append(ToolContour* contour, int32_t kind, double x, double y, double a, double b) {
  if (!contour || contour->count <= 0 || contour->count >= kToolContourMaxElements) return 0;
  if (contour->count >= contour->capacity) {
    const int32_t capacity = contour->capacity + kToolContourGrowth;
    auto* grown = static_cast<ToolContourElem*>(memAllocZero(sizeof(ToolContourElem) * size_t(capacity)));
    if (!grown) return 0;
    std::memcpy(grown, contour->elements, sizeof(ToolContourElem) * size_t(contour->count));
    memFree(contour->elements);
    contour->elements = grown;
    contour->capacity = capacity;
  }
  contour->elements[contour->count++] = ToolContourElem{kind, x, y, a, b};
  return 1;
}

// Every "/"-part of the x and y parameters fits a coordinate field: a longer
// number would be read cut short, as another value.
bool partsFit(const KbxRecord* record) {
  for (const KbxParam* p = record->params; p; p = p->next) {
    if (!p->name || !p->value || (p->name[0] != 'x' && p->name[0] != 'y') || p->name[1] != '\0') continue;
    const char* part = p->value;
    for (int k = 0; k < 3; ++k) {
      const char* slash = std::strchr(part, '/');
      const size_t n = slash ? size_t(slash - part) : std::strlen(part);
      if (n > size_t(kKbxXyzField - 1)) return false;
      if (!slash) break;
      part = slash + 1;
    }
  }
  return true;
}

// A coordinate part: empty (or blank) reads 0; otherwise the whole text must
// be one finite number in the C locale.
bool readPart(const char* text, double* value) {
  char* end = nullptr;
  const double v = textToDouble(text, &end);
  if (end == text) {
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    if (*end) return false;
    *value = 0.0;
    return true;
  }
  while (std::isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end || !std::isfinite(v)) return false;
  *value = v;
  return true;
}

int onVariable(KbxRecord*, KbxVarTable*, void*) { return 1; }

int onContour(KbxRecord* record, KbxVarTable*, void* user) {
  auto* rd = static_cast<ContourRead*>(user);
  if (rd->depth == 0) rd->pending = contourIndexOf(record->text);
  return 1;
}

int onScopeOpen(KbxRecord*, KbxVarTable*, void* user) {
  auto* rd = static_cast<ContourRead*>(user);
  if (rd->depth == 0) {
    rd->current = rd->pending >= 0 ? &rd->set->contours[rd->pending] : nullptr;
    rd->presetX[0] = rd->presetY[0] = '\0';
  }
  ++rd->depth;
  return 1;
}

int onScopeClose(KbxRecord*, KbxVarTable*, void* user) {
  auto* rd = static_cast<ContourRead*>(user);
  if (rd->depth > 0 && --rd->depth == 0) {
    rd->pending = -1;
    rd->current = nullptr;
  }
  return 1;
}

int fail(ContourRead* rd, ReadFailure failure) {
  rd->failure = failure;
  return kReadStop;
}

// "M", "L" and "A" records directly inside a selected contour's scope.
int onElement(KbxRecord* record, KbxVarTable*, void* user) {
  auto* rd = static_cast<ContourRead*>(user);
  if (rd->depth != 1 || !rd->current) return 1;
  ++rd->elements;
  if (!partsFit(record)) return fail(rd, ReadFailure::Value);
  KbxXyzText xyz;
  kbxXyzInit(&xyz, rd->presetX, rd->presetY, nullptr);
  kbxXyzFromParams(&xyz, record);
  const char kind = record->name[0];
  // x1, y1, x2, y2, x3, y3; a start point uses only point 2, a line points 1 and 2.
  const char* texts[6] = {xyz.x1, xyz.y1, xyz.x2, xyz.y2, xyz.x3, xyz.y3};
  double v[6] = {0, 0, 0, 0, 0, 0};
  for (int k = 0; k < (kind == 'A' ? 6 : 4); ++k)
    if ((kind != 'M' || k >= 2) && !readPart(texts[k], &v[k])) return fail(rd, ReadFailure::Value);

  ToolContour* c = rd->current;
  if (kind == 'M') {
    if (c->count == 0 && !toolContourStart(v[2], v[3], c)) return fail(rd, ReadFailure::Memory);
  } else {
    if (c->count == 0 && !toolContourStart(v[0], v[1], c)) return fail(rd, ReadFailure::Memory);
    int added;
    if (kind == 'L')
      added = toolContourAddLine(v[2], v[3], c);
    else if (xyz.name[0] == '-')
      added = toolContourAddArcNeg(v[2], v[3], v[4], v[5], c);
    else
      added = toolContourAddArc(v[2], v[3], v[4], v[5], c);
    if (!added) {
      if (c->count < kToolContourMaxElements) return fail(rd, ReadFailure::Memory);
      const long index = long(c - rd->set->contours);
      if (!rd->capTraced[index])
        msgTraceInt(kMsgLevelTrace, "* tool contour: more than %ld elements, the rest ignored",
                    long(kToolContourMaxElements));
      rd->capTraced[index] = true;
    }
  }
  textCopyBounded(rd->presetX, sizeof rd->presetX, xyz.x2);
  textCopyBounded(rd->presetY, sizeof rd->presetY, xyz.y2);
  return 1;
}

}  // namespace

void toolContourLoad(CycleContext* context) {
  if (context->toolContours) {  // a set left from an earlier start of output
    toolContourClear(context->toolContours);
    memFree(context->toolContours);
  }
  context->toolContours = static_cast<ToolContourSet*>(memAllocZero(sizeof(ToolContourSet)));
  if (!context->toolContours || context->toolContoursEnabled != 1) return;
  char* name = context->cfgMode ? cfgGetLast(context->cfgList, "*TOOL_CONTOUR", nullptr)
                                : kvGet(context->parameters, "toolContour", nullptr);
  toolContourRead(name, context->toolContours);
  memFree(name);
}

int toolContourRead(const char* fileName, ToolContourSet* set) {
  if (!set) return 0;
  emptySet(set);
  if (!fileName || !fileName[0]) return 0;
  // Standard input would block the host until it ends; it counts as missing.
  if (fileName[0] == '|') {
    msgTraceInt(kMsgLevelTrace, "* tool contour: no file to read", 0);
    return 0;
  }
  ContourRead rd;
  rd.set = set;
  KbxReader* reader = kbxReaderCreate(&rd, onVariable, onScopeOpen, onScopeClose);
  bool registered = reader && kbxReaderOnObject(reader, "Contour", onContour);
  for (const char* element : {"M", "L", "A"}) registered = registered && kbxReaderOnObject(reader, element, onElement);
  const int rc = registered ? kbxReaderRun(fileName, reader, nullptr) : -kKbxErrMemory;
  kbxReaderFree(reader);
  if (rc == 1 && rd.depth == 0) return 1;
  emptySet(set);
  if (rc == 1) {  // cut off inside a scope: its contour may be half
    msgTraceInt(kMsgLevelTrace, "* tool contour: the file ends inside %ld open scopes", rd.depth);
    return -1;
  }
  if (rc == 0) {
    msgTraceInt(kMsgLevelTrace, "* tool contour: file missing, not a regular file or no exchange file", 0);
    return 0;
  }
  if (rc == kReadStop && rd.failure == ReadFailure::Value)
    msgTraceInt(kMsgLevelTrace, "* tool contour: element %ld holds a value that is no finite number", rd.elements);
  else if (rc == kReadStop || rc == -kKbxErrMemory)
    msgTraceInt(kMsgLevelTrace, "* tool contour: out of memory at element %ld", rd.elements);
  else
    msgTraceInt(kMsgLevelTrace, "* tool contour: syntax error or the file breaks off (code %ld)", long(-rc));
  return -1;
}

int toolContourStart(double x, double y, ToolContour* contour) {
  if (!contour || contour->count != 0) return 0;
  // An emptied contour keeps its array; only a contour without one gets a new one.
  if (contour->capacity <= 0 || !contour->elements) {
    auto* fresh = static_cast<ToolContourElem*>(memAllocZero(sizeof(ToolContourElem) * size_t(kToolContourGrowth)));
    if (!fresh) return 0;
    if (contour->capacity > 0) memFree(contour->elements);
    contour->elements = fresh;
    contour->capacity = kToolContourGrowth;
  } else {
    std::memset(contour->elements, 0, sizeof(ToolContourElem) * size_t(contour->capacity));
  }
  contour->elements[0] = ToolContourElem{0, x, y, 0.0, 0.0};
  contour->count = 1;
  return 1;
}

int toolContourAddLine(double x, double y, ToolContour* contour) { return append(contour, 1, x, y, 0.0, 0.0); }

int toolContourAddArcNeg(double x, double y, double a, double b, ToolContour* contour) {
  return append(contour, 2, x, y, a, b);
}

int toolContourAddArc(double x, double y, double a, double b, ToolContour* contour) {
  return append(contour, 3, x, y, a, b);
}

void toolContourClear(ToolContourSet* set) {
  if (!set) return;
  for (ToolContour& c : set->contours) {
    if (c.capacity > 0) memFree(c.elements);
    c.elements = nullptr;
    c.count = 0;
    c.capacity = 0;
  }
}
