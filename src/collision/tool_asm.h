// Tool assembly collision models: the tool's neck and shank, the extension,
// the holder and the head as float meshes revolved from rotational profiles
// (with each profile's solid, for obstacles inside a part), the obstacles
// (the part's own facets, or obstacle mesh files per assembly part) as
// meshes, every mesh wrapped in a collision object, one copy of the movable
// part objects per thread, and the tool-against-part test prepared on a copy
// of the part's surface model.
//
// The flank model chooses one of the four set-ups by the collision settings
// and runs it once per run on the main thread, after the cycle set-up called
// the setters; everything lives in one module-wide ToolAsmModel until
// toolAsmFree. Afterwards the model is only read, except the slots: slot i
// belongs to the thread whose number in the outermost active team is i
// (toolAsmSlotCurrent), and only that thread changes it.
//
// A set-up that fails returns -1 and may leave parts built; the caller ends
// the run and toolAsmFree frees whatever exists. Failures: an offset that
// fails (message 777 holder, 778 extension, 779 head; the set-up goes on), a
// named obstacle or contour file that is missing or cannot be read (message
// 5200 with the name), a failed allocation.
#pragma once

#include <cstdint>

struct AsmSolid;
struct BucketGrid;
struct CollDetObject;
struct PairList;
struct PathSettings;
struct RotProfile;
struct SurfaceModel;
struct ToolHolderDims;
struct TriListF;

// Index of a part in a slot.
enum ToolAsmPart : int32_t {
  kAsmTool = 0,
  kAsmExtension = 1,
  kAsmHolder = 2,
  kAsmHead = 3,
  kAsmExtra = 4,
  kAsmPartCount = 5,
};

// Index of an obstacle: the common one (the part's own facets) first, then
// one per assembly part in ToolAsmPart order shifted by one.
enum ToolAsmObstacle : int32_t {
  kObstCommon = 0,
  kObstTool = 1,
  kObstExtension = 2,
  kObstHolder = 3,
  kObstHead = 4,
  kObstExtra = 5,
  kObstCount = 6,
};

// Hit code written to a slot by the assembly test.
enum CollKind : int32_t {
  kCollFree = 0,
  kCollPart = 1,       // extra part, or the tool against the part
  kCollHolder = 2,
  kCollHead = 3,
  kCollToolCone = 4,   // the tool's taper cone against the part
  kCollTool = 5,
  kCollExtension = 6,
};

constexpr int32_t kToolAsmPairCapacity = 100;

// One thread's copies of the movable part objects.
struct ToolAsmSlot {
  CollDetObject* objects[kAsmPartCount];  // ToolAsmPart order; null where the part is not modelled
  int32_t hitCode;                        // CollKind of the last test on this thread
  PairList* pairs;                        // the contact pair of the last test (capacity 100)
  int32_t moved;                          // 1 after a five-axis test turned the objects
};

struct ToolAsmThreadTable {
  int32_t count;  // omp_get_max_threads() at set-up
  ToolAsmSlot* slots;
};

struct ToolAsmModel {
  ToolAsmThreadTable* threads;           // null until a set-up ran
  TriListF* partMesh[kAsmPartCount];     // ToolAsmPart order
  AsmSolid* partSolid[kAsmPartCount];    // the solid of each part mesh (tool_asm_solid.h)
  TriListF* obstacleMesh[kObstCount];    // ToolAsmObstacle order
  CollDetObject* obstacle[kObstCount];   // shared by all threads, never moved
  // The tool-against-part test: a copy of the part model (sharing its
  // geometry) whose tool is reduced by the stock allowance, and its grid for
  // the cone reach. The alternative model is never built.
  SurfaceModel* partTest;
  BucketGrid* partTestGrid;
  SurfaceModel* altModel;
  BucketGrid* altGrid;
  int32_t partTestValid;  // a tool-against-part collision counts only while 1
  int32_t partCheck;      // toolAsmSetPartCheck
  double toolRadius;
  double coneAngle;       // largest cone half-angle of the assembly, radians
  double maxTilt;         // radians
  double partTestLength;  // how far along the axis the tool is tested against the part
  double axialOffset;     // 0: the reference point sits on the path point
  // Taper cone of the tool flank for the part test (taper flag set).
  double coneStartZ, coneStartRadius, coneEndZ, coneEndRadius;
  // Largest radius and height of the last profile built.
  double extentHeight, extentRadius;
  int32_t extraPartMode;  // always 0 in this cycle: no extra part mesh
  double extraPartAxial;
  double code3Tolerance;  // chord tolerance of tool pieces (profile code 3)
  double holderMeshTol;   // toolAsmSetMeshTol; 0 when unset
  double headMeshTol;
  int32_t thickShaft;
  int32_t contactCheck;   // stored, read by nothing
  int32_t altObstacle;    // stored only while an alternative model exists (never)
};

// Input of the full set-up, filled by the flank model. The names point into
// the cycle settings; empty texts where no file is named.
struct ToolAsmSetupRec {
  const char* contourFile;
  int32_t checkHead;
  const char* headMesh;
  const char* holderMesh;
  const char* extensionMesh;
  const char* toolMesh;
  double headClearance;
  double holderClearance;
  double extensionClearance;
  double shankClearance;
};

// ---- setters and queries ------------------------------------------------------

// Extra-part mode and its axial value, and the chord tolerance of the tool's
// profile pieces (the set-up passes 0, 0.0 and *PRECISION).
void toolAsmSetExtraPart(int32_t mode, double axialValue, double code3Tolerance);
// Largest tilt of the tool axis (radians), before the holder and full set-ups.
void toolAsmSetMaxTilt(double angle);
// Holder and head mesh tolerances (*HOLDER_3DF_TOL, *HEAD_3DF_TOL): from a
// magnitude of 1e-5 on they replace the mesh tolerances of the holder set-up.
void toolAsmSetMeshTol(double holderTolerance, double headTolerance);
// *THICK_SHAFT.
void toolAsmSetThickShaft(int32_t flag);
// Tool-against-part and extra-part tests on (1 at load); the previous value.
int32_t toolAsmSetPartCheck(int32_t on);
// Stored only while an alternative part-test model exists: no effect here.
void toolAsmSetAltObstacle(int32_t choice);
// Stored, read by no test of this system; returns `on`.
int32_t toolAsmSetContactCheck(int32_t on);
// Extents of the last profile built; returns `height`.
double* toolAsmGetExtent(double* height, double* radius);

// The module-wide model, for the tests of the assembly and for reading.
const ToolAsmModel* toolAsmModel();

// ---- slots ----------------------------------------------------------------------

// The calling thread's slot number: its thread number in the outermost active
// team (0 outside parallel regions), or -1 when it runs in a nested team as
// other than that team's first thread (it would share the number with the
// outer thread).
int toolAsmSlotIndex();
// Slot `index`, or null (traced) for an index outside the table or without a
// table: callers count null as a collision.
ToolAsmSlot* toolAsmSlotAt(int index);
// toolAsmSlotAt(toolAsmSlotIndex()).
ToolAsmSlot* toolAsmSlotCurrent();
// Threads a testing loop may fork: 1 inside an active parallel region (a
// nested team would repeat slot numbers), else `wanted` limited to the slot
// count (at least 1).
int toolAsmTeamSize(int wanted);

// ---- set-ups: 1, or -1 on failure ----------------------------------------------------

// Tool against the part only (nothing meshed); 1 at once while a part-test
// model exists.
int toolAsmSetupPartOnly(SurfaceModel* partModel, const PathSettings* settings);
// Holder and head from the dimensions, meshed within `tolerance`, against the
// part's own mesh; no part test.
int toolAsmSetupTool(SurfaceModel* partModel, const ToolHolderDims* dims, double tolerance, double maxTilt);
// Holder and head from contours (or the dimensions) enlarged by the
// clearances and the allowance x, obstacle meshes from files, the part test.
int toolAsmSetupHolder(SurfaceModel* partModel, const ToolHolderDims* dims, double allowance,
                       const char* holderMesh, const char* headMesh, const char* holderContour,
                       const char* headContour, double holderClearance, double headClearance);
// Shank, extension, holder and head (from the contour file), obstacle meshes
// from the record's files, the part test. The clearances raised to the stock
// allowance are written back into the record; the head mesh name is emptied
// when the head is not checked.
int toolAsmSetupFull(SurfaceModel* partModel, const ToolHolderDims* dims, double allowance, ToolAsmSetupRec* rec);
// Frees everything the set-ups built and clears every pointer; safe to call
// more than once.
void toolAsmFree();

// ---- meshing ----------------------------------------------------------------------

// Most sectors of one revolved segment, and most triangles of one mesh.
constexpr int64_t kToolAsmMaxSectors = 65536;
constexpr int32_t kToolAsmMaxMeshTriangles = 1 << 24;
// Chord tolerances below this are taken as this (a clearance of 0 would
// otherwise ask for infinitely many sectors).
constexpr double kToolAsmMinTolerance = 1e-5;

// Sectors of a revolved segment of largest radius r within tolerance t:
// 1 - trunc(-2 pi / (2 acos((r - t) / r))), acos of the clamped argument;
// 2 for r = 0; at most kToolAsmMaxSectors.
int64_t toolAsmSectors(double r, double t);
// Sectors of segment i of the profile: toolAsmSectors of its larger end
// radius and its tolerance (the code-3 tolerance for tool pieces, else
// `tolerance`).
int64_t toolAsmSegmentSectors(const RotProfile* profile, int32_t i, double tolerance);
// Revolves the profile about z: each segment (r0, z0) -> (r1, z1) in n
// sectors (toolAsmSectors of max(r0, r1) and its tolerance: the code-3
// tolerance for tool pieces, else `tolerance`), two triangles per sector.
// An empty profile, or one of z extent below 1e-5, gives the empty mesh.
// Null when memory runs out or the mesh would exceed kToolAsmMaxMeshTriangles.
TriListF* toolAsmMeshProfile(const RotProfile* profile, double tolerance);
// The holder and head outlines of the dimensions, meshed; null on failure.
TriListF* toolAsmMeshHolderFromDims(const ToolHolderDims& dims, double tolerance);
TriListF* toolAsmMeshHeadFromDims(const ToolHolderDims& dims, double tolerance);
// Elements of the model and of its further models.
int64_t toolAsmModelElementCount(const SurfaceModel* model);
// Every element of the model and its further models as float triangles (a
// facet gives (c0, c1, c2) and (c0, c2, c3)); with a bucket grid only the
// elements it lists, each once, in grid order (columns, rows, cell order).
// Null when memory runs out.
TriListF* toolAsmMeshFromModel(const SurfaceModel* model);
// The triangles of an obstacle mesh file (kbx polyhedron, STL or binary
// facet file) loaded as a triangle model with a ball of `radius`; null when
// it does not load or memory runs out.
TriListF* toolAsmMeshFromFile(const char* fileName, double capacitySwitch, double radius);
// 1 when the name is non-empty and names a regular file that opens for reading.
int toolAsmFileExists(const char* name);
// `count` empty slots, each with its pair list; null when memory runs out.
ToolAsmThreadTable* toolAsmThreadTableCreate(int32_t count);
// Frees every slot's objects and pair list, then the table (null accepted).
void toolAsmThreadTableFree(ToolAsmThreadTable* table);

// Run start: frees what a run left and puts every value back to its load value.
void toolAsmResetRun();
