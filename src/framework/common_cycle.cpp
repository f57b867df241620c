/*
 * Fills a cycle's parameter record from the host's name and value list. Two records with different
 * defaults live in one function-local static, and a context's cycleRecord says which record a read
 * works on. commonCycleReadParams takes the required values first, then walks a table whose rows
 * name a conversion and a field offset, and finally derives the temporary file name and the plane
 * difference. Values persist in the record from one read to the next until commonCycleResetRun
 * puts the defaults back. commonCycleFinish reports the end to the host and releases the channels.
 */
#include "framework/common_cycle.h"

#include <cmath>
#include <cstring>
#include <string>

#include "datafiles/facet_mesh.h"
#include "framework/cycle_context.h"
#include "framework/cycle_methods.h"
#include "framework/host_channels.h"
#include "framework/host_send.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/ncout.h"
#include "framework/temp_file.h"
#include "framework/textio.h"

namespace {

// How an optional parameter's value becomes its field.
enum class Conv {
  // The string from kvGet itself moves into the field, so the caller must not free it afterwards.
  Text,        // owned copy
  Number,      // text-to-double
  Magnitude,   // magnitude of the number
  Words,       // a code from a word list, the row's other code for any other text
  Triple,      // "x,y,z"
  // The row's offset is 0 and is not used, since the value goes to facetSetScale instead of a
  // field.
  Scale,       // "x,y,z" handed to the facet readers, not stored
  Frame,       // ',' becomes '/'; kept only with exactly five commas
  FrameFlag,   // "true" 1, other 0; only when this read kept a frame
  StartPoint,  // a triple that also marks the start point as given
  Retract,     // a number that also marks the retract plane as given
};

// One accepted word and the number stored for it; a null word ends a list, and wordCode relies on
// that end mark.
struct WordCode {
  const char* word;
  int32_t code;
};

// One table row. The conversion decides which type is written at the offset, so the field must
// match: char* for Text and Frame, int32_t for Words and FrameFlag, double for the numbers, and
// three doubles for Triple and StartPoint.
struct OptionalParam {
  const char* name;
  Conv conv;
  size_t offset;
  const WordCode* words;  // Words: null-ended list
  int32_t otherCode;      // Words: the code of any other text
};

// Words missing from a list get the row's otherCode: for toolType "ballMill" gives 1, "endMill"
// gives 2 and anything else gives 3.
const WordCode kToolType[] = {{"ballMill", 1}, {"endMill", 2}, {nullptr, 0}};
const WordCode kRapidMode[] = {{"plane", 0}, {nullptr, 0}};
const WordCode kBoundaryMode[] = {{"axis", 0}, {"to", 2}, {"past", 3}, {nullptr, 0}};
const WordCode kApproachType[] = {{"axis", 1}, {"circle", 2}, {"ramp", 8}, {nullptr, 0}};
const WordCode kLeavingType[] = {{"axis", 1}, {"circle", 2}, {nullptr, 0}};
const WordCode kTrue2[] = {{"true", 2}, {nullptr, 0}};
const WordCode kTrue1[] = {{"true", 1}, {nullptr, 0}};
const WordCode kTip[] = {{"tip", 1}, {nullptr, 0}};
const WordCode kCounterClockwise[] = {{"counterClockwise", 2}, {nullptr, 0}};
const WordCode kInch[] = {{"inch", 1}, {nullptr, 0}};
const WordCode kNcFormat[] = {{"dsplineFormat", 1}, {"polyFormat", 2}, {nullptr, 0}};
// Here the listed word switches off: with otherCode 1, removeTempFiles becomes 0 only for exactly
// "false".
const WordCode kFalse0[] = {{"false", 0}, {nullptr, 0}};
const WordCode kSlope[] = {{"zlevel", 2}, {"mixed", 1}, {"true", 1}, {"horizontal", 3}, {nullptr, 0}};
// Several words share a code: "lead" and "offset" both give 1, "climb" and "lag" both give 2.
// Unlisted text gives 0 through the row's otherCode.
const WordCode kTilt[] = {{"tilt", 3},  {"radial", 5}, {"lead", 1},  {"climb", 2},
                          {"lag", 2},   {"offset", 1}, {nullptr, 0}};

#define KB_AT(field) offsetof(CommonCycleParams, field)

// The optional parameters in the order they are read; names compared exactly.
const OptionalParam kOptional[] = {
    {"geoSource", Conv::Text, KB_AT(geoSource), nullptr, 0},
    {"toolName", Conv::Text, KB_AT(toolName), nullptr, 0},
    {"toolType", Conv::Words, KB_AT(toolType), kToolType, 3},
    {"cornerRadius", Conv::Magnitude, KB_AT(cornerRadius), nullptr, 0},
    {"allowance", Conv::Number, KB_AT(allowance), nullptr, 0},
    {"infeedDepth", Conv::Magnitude, KB_AT(infeedDepth), nullptr, 0},
    {"infeedLength", Conv::Magnitude, KB_AT(infeedLength), nullptr, 0},
    {"clearanceDistance", Conv::Magnitude, KB_AT(clearanceDistance), nullptr, 0},
    {"clearancePlane", Conv::Number, KB_AT(clearancePlane), nullptr, 0},
    {"jumpStepDistance", Conv::Number, KB_AT(jumpStepDistance), nullptr, 0},
    {"rapidMode", Conv::Words, KB_AT(rapidMode), kRapidMode, 1},
    {"surface", Conv::Number, KB_AT(surface), nullptr, 0},
    {"depth", Conv::Number, KB_AT(depth), nullptr, 0},
    {"boundaryMode", Conv::Words, KB_AT(boundaryMode), kBoundaryMode, 1},
    {"approachType", Conv::Words, KB_AT(approachType), kApproachType, 3},
    {"leavingType", Conv::Words, KB_AT(leavingType), kLeavingType, 3},
    {"returnMacro", Conv::Words, KB_AT(returnMacro), kTrue2, 1},
    {"approachLength", Conv::Number, KB_AT(approachLength), nullptr, 0},
    {"leavingLength", Conv::Number, KB_AT(leavingLength), nullptr, 0},
    {"maxOutputLine", Conv::Number, KB_AT(maxOutputLine), nullptr, 0},
    {"toolReference", Conv::Words, KB_AT(toolReference), kTip, 2},
    {"tempDirectory", Conv::Text, KB_AT(tempDirectory), nullptr, 0},
    {"planeFeedrate", Conv::Number, KB_AT(planeFeedrate), nullptr, 0},
    {"zFeedrate", Conv::Number, KB_AT(zFeedrate), nullptr, 0},
    {"spindleSpeed", Conv::Number, KB_AT(spindleSpeed), nullptr, 0},
    {"spindleRotation", Conv::Words, KB_AT(spindleRotation), kCounterClockwise, 1},
    {"coolant", Conv::Words, KB_AT(coolant), kTrue1, 2},
    {"frameCs_o", Conv::Triple, KB_AT(frameCs_o), nullptr, 0},
    {"frameCs_x", Conv::Triple, KB_AT(frameCs_x), nullptr, 0},
    {"frameCs_y", Conv::Triple, KB_AT(frameCs_y), nullptr, 0},
    {"frameCs_z", Conv::Triple, KB_AT(frameCs_z), nullptr, 0},
    {"toolCs_o", Conv::Triple, KB_AT(toolCs_o), nullptr, 0},
    {"toolCs_x", Conv::Triple, KB_AT(toolCs_x), nullptr, 0},
    {"toolCs_y", Conv::Triple, KB_AT(toolCs_y), nullptr, 0},
    {"toolCs_z", Conv::Triple, KB_AT(toolCs_z), nullptr, 0},
    {"ScaleXYZ", Conv::Scale, 0, nullptr, 0},
    {"frame", Conv::Frame, KB_AT(frame), nullptr, 0},
    {"frameOn", Conv::FrameFlag, KB_AT(frameOn), nullptr, 0},
    {"frameOff", Conv::FrameFlag, KB_AT(frameOff), nullptr, 0},
    {"lengthOfUnit", Conv::Words, KB_AT(lengthOfUnit), kInch, 0},
    {"machiningTolerance", Conv::Magnitude, KB_AT(machiningTolerance), nullptr, 0},
    {"ncFormat", Conv::Words, KB_AT(ncFormat), kNcFormat, 0},
    {"feedrateReductionAngle", Conv::Magnitude, KB_AT(feedrateReductionAngle), nullptr, 0},
    {"circularMacroDirection", Conv::Magnitude, KB_AT(circularMacroDirection), nullptr, 0},
    {"circularMacroSegmentAngle", Conv::Magnitude, KB_AT(circularMacroSegmentAngle), nullptr, 0},
    {"reverseDirection", Conv::Words, KB_AT(reverseDirection), kTrue1, 0},
    {"infeedDirection", Conv::Words, KB_AT(infeedDirection), kTrue1, 0},
    {"removeTempFiles", Conv::Words, KB_AT(removeTempFiles), kFalse0, 1},
    {"startPoint", Conv::StartPoint, KB_AT(startPoint), nullptr, 0},
    {"polyCs_o", Conv::Triple, KB_AT(polyCs_o), nullptr, 0},
    {"polyCs_x", Conv::Triple, KB_AT(polyCs_x), nullptr, 0},
    {"polyCs_y", Conv::Triple, KB_AT(polyCs_y), nullptr, 0},
    {"polyCs_z", Conv::Triple, KB_AT(polyCs_z), nullptr, 0},
    {"smoothStepover", Conv::Words, KB_AT(smoothStepover), kTrue1, 0},
    {"slopeCondition", Conv::Words, KB_AT(slopeCondition), kSlope, 0},
    {"slopeAngle", Conv::Magnitude, KB_AT(slopeAngle), nullptr, 0},
    {"smoothStepOver", Conv::Words, KB_AT(smoothStepover), kTrue1, 0},
    {"retractPlane", Conv::Retract, KB_AT(retractPlane), nullptr, 0},
    {"tiltStrategy", Conv::Words, KB_AT(tiltStrategy), kTilt, 0},
    {"tiltAngle", Conv::Number, KB_AT(tiltAngle), nullptr, 0},
    {"maxTiltAngle", Conv::Number, KB_AT(maxTiltAngle), nullptr, 0},
    {"tiltOffset", Conv::Number, KB_AT(tiltOffset), nullptr, 0},
    {"fanDistance", Conv::Number, KB_AT(fanDistance), nullptr, 0},
    {"checkToolHolder", Conv::Words, KB_AT(checkToolHolder), kTrue1, 0},
    {"avoidCollision", Conv::Words, KB_AT(avoidCollision), kTrue1, 0},
    {"approachAxialLength", Conv::Number, KB_AT(approachAxialLength), nullptr, 0},
    {"leavingAxialLength", Conv::Number, KB_AT(leavingAxialLength), nullptr, 0},
    {"maxOutputAngle", Conv::Number, KB_AT(maxOutputAngle), nullptr, 0},
    {"smoothVectors", Conv::Words, KB_AT(smoothVectors), kTrue1, 0},
    {"smoothInterval", Conv::Number, KB_AT(smoothInterval), nullptr, 0},
    {"pivotSmooth", Conv::Words, KB_AT(pivotSmooth), kTrue1, 0},
    {"pivotHeight", Conv::Number, KB_AT(pivotHeight), nullptr, 0},
    {"autoIndex", Conv::Words, KB_AT(autoIndex), kTrue1, 0},
    {"maxSegmentAngle", Conv::Number, KB_AT(maxSegmentAngle), nullptr, 0},
    {"connectMacroRadius", Conv::Number, KB_AT(connectMacroRadius), nullptr, 0},
    {"connectMacroHeight", Conv::Number, KB_AT(connectMacroHeight), nullptr, 0},
    {"fixedInclination", Conv::Words, KB_AT(fixedInclination), kTrue1, 0},
    {"angleB", Conv::Number, KB_AT(angleB), nullptr, 0},
    {"angleC", Conv::Number, KB_AT(angleC), nullptr, 0},
    {"extraPolySource", Conv::Text, KB_AT(extraPolySource), nullptr, 0},
    {"reducedFeedrate", Conv::Number, KB_AT(reducedFeedrate), nullptr, 0},
};

#undef KB_AT

// Turns a row's byte offset into a typed reference. Nothing checks T against the real field, so a
// wrong conversion in the table would overwrite neighbouring fields.
template <typename T>
T& fieldAt(CommonCycleParams& p, size_t offset) {
  return *reinterpret_cast<T*>(reinterpret_cast<char*>(&p) + offset);
}

// A frame's axes: unit x, y and z (its origin stays 0).
void setUnitAxes(double x[3], double y[3], double z[3]) {
  for (int k = 0; k < 3; ++k) {
    x[k] = k == 0 ? 1 : 0;
    y[k] = k == 1 ? 1 : 0;
    z[k] = k == 2 ? 1 : 0;
  }
}

// Lists the record's heap texts. A new owned text field has to be added here, or setDefaults would
// lose its memory when it clears the record. defaultMessageFile points to a literal and must stay
// out. Nulling each pointer keeps a second call from freeing the same text twice.
void freeTexts(CommonCycleParams& p) {
  for (char** text : {&p.geoSource, &p.polySource, &p.extraPolySource, &p.toolName, &p.frame, &p.tempDirectory}) {
    memFree(*text);
    *text = nullptr;
  }
}

// The static defaults; `own` selects this cycle's values where they differ
// from the common cycle's.
void setDefaults(CommonCycleParams& p, bool own) {
  // Must come before the memset, which would wipe the only pointers to the old texts. It also
  // means the record has to hold null or valid heap pointers on entry, never raw memory.
  freeTexts(p);
  // Besides the numbers this clears polySource and the retractPlaneGiven and startPointGiven
  // marks, so a later read starts as if none had been given.
  std::memset(&p, 0, sizeof p);
  p.toolType = own ? 2 : 1;
  p.toolDiameter = 10;
  p.coolant = 2;
  p.spindleSpeed = 2000;
  p.spindleRotation = 1;
  p.planeFeedrate = 2000;
  p.zFeedrate = 500;
  setUnitAxes(p.frameCs_x, p.frameCs_y, p.frameCs_z);
  setUnitAxes(p.toolCs_x, p.toolCs_y, p.toolCs_z);
  setUnitAxes(p.polyCs_x, p.polyCs_y, p.polyCs_z);
  p.infeedDepth = 10000;
  p.infeedLength = 1;
  p.clearanceDistance = 2;
  p.clearancePlane = 900;
  p.jumpStepDistance = own ? 10 : 100;
  p.rapidMode = 0;
  p.surface = 500;
  p.depth = 1000;
  p.boundaryMode = 0;
  p.approachType = own ? 2 : 1;
  p.leavingType = own ? 2 : 1;
  p.returnMacro = own ? 2 : 0;
  p.approachLength = own ? 3 : 1;
  p.leavingLength = own ? 3 : 1;
  p.circularMacroSegmentAngle = 5;
  p.circularMacroDirection = 0;
  p.maxOutputLine = 10;
  p.toolReference = 1;
  p.machiningTolerance = 0.01;
  p.feedrateReductionAngle = 1;
  // A heap copy even for the fixed default, because replaceText and freeTexts release this field
  // with memFree.
  p.tempDirectory = memStrDup(".");
  p.removeTempFiles = 1;
  p.slopeAngle = 45;
  p.retractPlane = 900;
  p.defaultMessageFile = own ? "zpTelvozb.loc" : "zpcyc.loc";
  p.tiltAngle = 15;
  p.maxTiltAngle = 90;
  p.tiltOffset = 15;
  p.fanDistance = 10;
  p.maxOutputAngle = 15;
  p.smoothVectors = 1;
  p.smoothInterval = 20;
  p.pivotHeight = 400;
  p.maxSegmentAngle = 45;
  p.connectMacroRadius = 1;
  p.reducedFeedrate = 1000;
}

// Both records and the last plane difference. The value-initialisation own() and common() is
// needed: it nulls the text pointers that setDefaults frees first.
struct CommonCycleState {
  CommonCycleParams own;
  CommonCycleParams common;
  double planeDifference;
  CommonCycleState() : own(), common(), planeDifference(0) {
    setDefaults(own, true);
    setDefaults(common, false);
  }
  // The texts are heap copies: a module unloaded from its host frees them.
  ~CommonCycleState() {
    freeTexts(own);
    freeTexts(common);
  }
  // A copy would share the heap texts, and both destructors would free them.
  CommonCycleState(const CommonCycleState&) = delete;
  CommonCycleState& operator=(const CommonCycleState&) = delete;
};

// Built on the first call, so the records are ready even when another static initialiser asks for
// them.
CommonCycleState& state() {
  static CommonCycleState s;
  return s;
}

// Compares case-sensitively and stops at the first match: for toolReference "tip" gives 1, while
// "Tip" falls through to the other code 2.
int32_t wordCode(const OptionalParam& row, const char* value) {
  for (const WordCode* w = row.words; w->word; ++w)
    if (std::strcmp(w->word, value) == 0) return w->code;
  return row.otherCode;
}

// Takes ownership of value, which must be heap memory and not the text already in the field, as
// that is freed first.
void replaceText(char*& field, char* value) {
  memFree(field);
  field = value;
}

// A number as the host gives it; NaN and infinities (also a number beyond
// double) are refused, and the parameter keeps its value.
bool finiteNumber(const char* text, double* out) {
  // Works in a local so that a refused number leaves *out untouched.
  const double v = textToDouble(text, nullptr);
  if (!std::isfinite(v)) return false;
  *out = v;
  return true;
}

// A triple into `out` only when all three numbers are finite.
bool finiteTriple(const char* text, double out[3]) {
  // Starts from the current values, so a component the parser does not write keeps its old number;
  // out changes only after all three have passed the test.
  double t[3] = {out[0], out[1], out[2]};
  textParseTriple(text, t);
  if (!std::isfinite(t[0]) || !std::isfinite(t[1]) || !std::isfinite(t[2])) return false;
  out[0] = t[0], out[1] = t[1], out[2] = t[2];
  return true;
}

// Applies one optional parameter; returns true when the value was kept.
bool applyOptional(CommonCycleParams& p, const OptionalParam& row, char* value, bool& frameKept) {
  // A true result means the record now owns value; on false the caller still has to free it. Only
  // the Text case and an accepted Frame return true.
  double number = 0.0;
  switch (row.conv) {
    case Conv::Text:
      replaceText(fieldAt<char*>(p, row.offset), value);
      return true;
    case Conv::Number:
      if (finiteNumber(value, &number)) fieldAt<double>(p, row.offset) = number;
      break;
    case Conv::Magnitude:
      if (finiteNumber(value, &number)) fieldAt<double>(p, row.offset) = std::fabs(number);
      break;
    case Conv::Words:
      // Unlike a refused number, an unknown word does not leave the field alone: it stores
      // otherCode, so an unlisted slopeCondition sets 0.
      fieldAt<int32_t>(p, row.offset) = wordCode(row, value);
      break;
    case Conv::Triple:
      finiteTriple(value, &fieldAt<double>(p, row.offset));
      break;
    case Conv::StartPoint:
      if (finiteTriple(value, &fieldAt<double>(p, row.offset))) p.startPointGiven = 1;
      break;
    case Conv::Scale: {
      double scale[3] = {1, 1, 1};
      if (finiteTriple(value, scale)) facetSetScale(Vec3{scale[0], scale[1], scale[2]});
      break;
    }
    case Conv::Frame:
      // The replacement happens in place: "0,0,0,0,0,90" has five commas and is kept as
      // "0/0/0/0/0/90". With any other count the altered text is dropped and the earlier frame
      // stays.
      if (textReplaceChar(value, value, ',', '/') == 5) {
        replaceText(p.frame, value);
        frameKept = true;
        return true;
      }
      break;
    case Conv::FrameFlag:
      // Depends on the table order: the frame row must come before frameOn and frameOff, or
      // frameKept would still be false here.
      if (frameKept) fieldAt<int32_t>(p, row.offset) = std::strcmp(value, "true") == 0 ? 1 : 0;
      break;
    case Conv::Retract:
      // The mark outlasts this read; a later read without the parameter still uses the stored
      // plane until the defaults are restored.
      if (finiteNumber(value, &p.retractPlane)) p.retractPlaneGiven = 1;
      break;
  }
  return false;
}

// Builds the text with the parameter name in brackets, for example "1,(toolDiameter)", and sends
// it as a fatal record on the cycle channel.
void sendMissing(CycleContext* context, const char* name) {
  const std::string text = textFormatString("1,(%s)", name);
  hostSendText(context, kChanCycle, kRecFatal, "error", text.c_str());
}

}  // namespace

// Both accessors return pointers into the static state: callers must not free them, and the
// addresses stay the same across resets.
CommonCycleParams* commonCycleOwnRecord() { return &state().own; }
CommonCycleParams* commonCycleParentRecord() { return &state().common; }

// Null for a null context or one without a record. The cast is unchecked, so cycleRecord must
// point to a CommonCycleParams.
CommonCycleParams* commonCycleParams(CycleContext* context) {
  return context ? static_cast<CommonCycleParams*>(context->cycleRecord) : nullptr;
}

// Returns 1 when the required parameters are there, else 0. Without a record it returns 0 at once,
// with no message and no status change. Parameters that are not supplied leave their fields as
// they were.
int commonCycleReadParams(CycleContext* context) {
  CommonCycleParams* record = commonCycleParams(context);
  if (!record) return 0;
  CommonCycleParams& p = *record;
  int result = 1;

  // Required parameters; the pass goes on after a missing one.
  if (char* poly = kvGet(context->parameters, "polySource", nullptr)) {
    // A polySource kept from an earlier read satisfies the requirement, so only a record that has
    // none reports it missing.
    replaceText(p.polySource, poly);
  } else if (!p.polySource) {
    sendMissing(context, "polySource");
    result = 0;
  }
  // Stricter than polySource: the diameter must come with each read. The default 10 or an earlier
  // value stays in the record but does not count, and a number that is not finite is reported as
  // missing too.
  char* diameter = kvGet(context->parameters, "toolDiameter", nullptr);
  if (diameter && finiteNumber(diameter, &p.toolDiameter)) {
    memFree(diameter);
  } else {
    memFree(diameter);
    sendMissing(context, "toolDiameter");
    result = 0;
  }

  // Local to the read, so a frame left from an earlier read does not let frameOn or frameOff take
  // effect.
  bool frameKept = false;
  // The table order decides, not the order in the host's list. Where two rows share a field the
  // later one wins: smoothStepOver overrides smoothStepover.
  for (const OptionalParam& row : kOptional) {
    char* value = kvGet(context->parameters, row.name, nullptr);
    if (!value) continue;
    if (!applyOptional(p, row, value, frameKept)) memFree(value);
  }

  // Has to follow the loop, which may have just replaced tempDirectory.
  tempFileMakeName(p.tempNames[kTempNameCfg], kTempNameSize, p.tempDirectory ? p.tempDirectory : "", "cfg");

  // Keeps the retract plane at or below the clearance plane, so the difference is never negative.
  // Clearance 100 with retract 60 given yields 40; retract 150 is lowered to 100 and yields 0.
  // Without a given retract plane it follows the clearance plane, also yielding 0.
  if (!p.retractPlaneGiven || p.clearancePlane < p.retractPlane) p.retractPlane = p.clearancePlane;
  state().planeDifference = p.clearancePlane - p.retractPlane;
  ncOutSetPlaneDifference(state().planeDifference);

  // A run without its required parameters has failed, whatever the run
  // before it reported.
  if (!result) cycleSetStatus(context, -1);
  return result;
}

int commonCycleFinish(CycleContext* context) {
  // The end record goes out before hostFreeChannels releases the channels. The context is used
  // without a null test, so it must be valid.
  hostSendText(context, kChanCycle, kRecCycleEnd, "cycleEnd", context->title);
  hostFreeChannels(context);
  return 1;
}

// The value of the latest read that had a record, whichever of the two records it used; 0 before
// any read and after a reset.
double commonCyclePlaneDifference() { return state().planeDifference; }

// Resets both records, not just the one in use. Text pointers taken from them earlier are invalid
// afterwards, because setDefaults frees the texts.
void commonCycleResetRun() {
  CommonCycleState& s = state();
  setDefaults(s.own, true);
  setDefaults(s.common, false);
  s.planeDifference = 0;
}
