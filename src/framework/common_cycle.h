// The common 3D cycle's parameter record and the methods of that level that
// this cycle uses: the named-parameter read and the finish method.
//
// Every cycle level that reads the common cycle's named parameters has its own
// record (the module's own context and the common cycle's context), reached
// through CycleContext::cycleRecord. Both records hold their defaults at load
// and again at the start of every run, so a value that one run's files set
// never reaches the next run.
#pragma once

#include <cstddef>
#include <cstdint>

struct CycleContext;

constexpr size_t kTempNameSize = 256;  // 255 characters and the terminating zero
constexpr int kTempNameCount = 6;
constexpr int kTempNameCfg = 5;  // the temporary name for "cfg"

// The named parameters of the common cycle. Texts are owned heap copies (or
// null); triples are x, y, z.
struct CommonCycleParams {
  char* geoSource;
  char* polySource;
  char* extraPolySource;
  char* toolName;
  int32_t toolType;  // 1 ball mill, 2 end mill, 3 other
  double toolDiameter;
  double cornerRadius;
  double allowance;
  int32_t coolant;  // 1 on, 2 off
  double spindleSpeed;
  int32_t spindleRotation;  // 1 clockwise, 2 counter-clockwise
  double planeFeedrate;
  double zFeedrate;
  double frameCs_o[3], frameCs_x[3], frameCs_y[3], frameCs_z[3];
  double toolCs_o[3], toolCs_x[3], toolCs_y[3], toolCs_z[3];
  double polyCs_o[3], polyCs_x[3], polyCs_y[3], polyCs_z[3];
  double infeedDepth;
  double infeedLength;
  double clearanceDistance;
  double clearancePlane;
  double jumpStepDistance;
  int32_t rapidMode;  // 0 "plane", 1 other
  double surface;
  double depth;
  int32_t boundaryMode;
  int32_t approachType;
  int32_t leavingType;
  int32_t returnMacro;
  double approachLength;
  double leavingLength;
  int32_t infeedDirection;
  int32_t reverseDirection;
  double circularMacroSegmentAngle;
  double circularMacroDirection;
  double maxOutputLine;
  int32_t toolReference;  // 1 "tip", 2 other
  char* frame;            // the "frame" text with '/' for ',', kept with exactly 5 commas
  int32_t frameOn;
  int32_t frameOff;
  int32_t lengthOfUnit;  // 1 inch, 0 other
  double machiningTolerance;
  int32_t ncFormat;  // 0 standard, 1 D_SPLINE, 2 POLY
  double feedrateReductionAngle;
  double startPoint[3];
  int32_t smoothStepover;
  char* tempDirectory;
  int32_t removeTempFiles;
  char tempNames[kTempNameCount][kTempNameSize];
  int32_t startPointGiven;
  int32_t slopeCondition;
  double slopeAngle;
  double retractPlane;
  const char* defaultMessageFile;  // a constant of the level, never read from a file
  int32_t tiltStrategy;
  double tiltAngle;
  double maxTiltAngle;
  double tiltOffset;
  double fanDistance;
  int32_t checkToolHolder;
  int32_t avoidCollision;
  double approachAxialLength;
  double leavingAxialLength;
  double maxOutputAngle;
  int32_t smoothVectors;
  double smoothInterval;
  int32_t pivotSmooth;
  double pivotHeight;
  int32_t autoIndex;
  double maxSegmentAngle;
  double connectMacroRadius;
  double connectMacroHeight;
  int32_t fixedInclination;
  double angleB;
  double angleC;
  double reducedFeedrate;
  int32_t retractPlaneGiven;  // "retractPlane" was read
};

// The two records: the module's own cycle's and the common cycle's (their
// defaults differ in a few fields).
CommonCycleParams* commonCycleOwnRecord();
CommonCycleParams* commonCycleParentRecord();
// The record of a context (null when the level has none).
CommonCycleParams* commonCycleParams(CycleContext* context);

// The common cycle's read method: the required parameters "polySource" and
// "toolDiameter" (record 102 "1,(name)" on channel 0 for each one missing),
// then the optional ones in their fixed order, the "cfg" temporary name and
// the retract plane. 1, or 0 after a missing required parameter (the run's
// status then becomes 1).
int commonCycleReadParams(CycleContext* context);
// The common cycle's finish method: record 104 "cycleEnd" with the title on
// channel 0, then the channel list is freed. 1.
int commonCycleFinish(CycleContext* context);

// The common cycle's init method: the output switches "NCOutp",
// "drillPointsOutp" and "originalOutp", "precision", the geometry source kept
// as "sourceGeometry", the message file, the channels of its layers, records
// 103, 109 and 110, the comments, the framed tool axis and the job begin of
// "ppJobID". 1.
int commonCycleInit(CycleContext* context);
// The common cycle's run method: frames, the geometry source converted, the
// NC output context and spline mode, the frame parameters, and the part file
// "polySource" loaded as triangles and as quads; 1, or 0 (message 332) when
// it cannot be loaded.
int commonCycleLoadGeometry(CycleContext* context);
// With removeTempFiles 1: removes the cycle's temporary files that this run
// made (they all lie in the run's private directory).
void cycleRemoveTempFiles(CycleContext* context);

// clearancePlane minus retractPlane of the last read (0 until a read ran).
double commonCyclePlaneDifference();

// Run start: both records back to their defaults, the plane difference to 0.
void commonCycleResetRun();
