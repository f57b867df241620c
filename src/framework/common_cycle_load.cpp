// The common 3D cycle's own init and run methods, which this cycle replaces
// with its own; they run for a context whose slots are the common cycle's.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "datafiles/facet_mesh.h"
#include "datafiles/geo_source.h"
#include "framework/common_cycle.h"
#include "framework/cycle_context.h"
#include "framework/cycle_methods.h"
#include "framework/host_channels.h"
#include "framework/host_records.h"
#include "framework/host_send.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/ncout.h"
#include "framework/pof.h"
#include "framework/temp_file.h"
#include "framework/textio.h"
#include "geometry/frame.h"

namespace {

// kvGet hands over a copy that must be freed, on a mismatch too. Only the exact text "true"
// switches on; a missing name, "TRUE" or "1" counts as off.
bool paramIsTrue(const KvList* parameters, const char* name) {
  char* v = kvGet(parameters, name, nullptr);
  bool on = v && std::strcmp(v, "true") == 0;
  memFree(v);
  return on;
}

Vec3 triple(const double v[3]) { return {v[0], v[1], v[2]}; }

// A file name that this run made: inside its private directory.
bool madeByRun(const char* name) {
  const char* dir = tempFileRunDirIfMade();
  if (!dir || !name || !*name || name[0] == ' ') return false;
  // The prefix must end exactly at a '/': with the directory /tmp/a, the name /tmp/a/x passes and
  // /tmp/ab/x does not. A "/../" after the prefix is refused because it could lead back out of the
  // directory.
  size_t n = std::strlen(dir);
  return std::strncmp(name, dir, n) == 0 && name[n] == '/' && !std::strstr(name + n, "/../");
}

}  // namespace

int commonCycleInit(CycleContext* context) {
  CommonCycleParams* p = commonCycleParams(context);
  const bool ncOut = paramIsTrue(context->parameters, "NCOutp");
  const bool drill = paramIsTrue(context->parameters, "drillPointsOutp");
  const bool original = paramIsTrue(context->parameters, "originalOutp");
  cycleApplyPrecision(context);
  if (char* source = kvGet(context->parameters, "geoSource", nullptr)) {
    // Stored before the pcfMode branch replaces "geoSource", so the source as first given stays
    // readable under this key. kvSet returns the list to use from then on, hence the assignment
    // back.
    context->parameters = kvSet(context->parameters, "sourceGeometry", source, kTagDerived);
    if (context->pcfMode) {
      if (p) {
        memFree(p->geoSource);
        p->geoSource = memStrDup(source);
      }
      if (char* out = kvGet(context->parameters, "geoOut", nullptr)) {
        uint16_t tag = kTagCall;
        // The old value is dropped; the call is made for its tag, which the new "geoSource" entry
        // then carries on.
        memFree(kvGet(context->parameters, "geoSource", &tag));
        context->parameters = kvSet(context->parameters, "geoSource", out, tag);
        memFree(out);
      }
    }
    memFree(source);
  }
  const std::string messageFile =
      cycleMessageFileOf(context->parameters, p && p->defaultMessageFile ? p->defaultMessageFile : "");

  struct Channel {
    uint16_t number;
    HostHandler handler;
    bool on;
  };
  // The separator channels open step by step with the level: level 2 gets kChanSeparator4 and
  // kChanSeparator5 but not kChanSeparator6.
  const int level = context->messageLevel;
  const Channel channels[] = {
      {kChanCycle, hostForwardFor(0), true},       {kChanEcho, hostForwardFor(1), true},
      {kChanComment, hostForwardFor(2), true},     {kChanSeparator3, pofWriteSeparator3, ncOut},
      {kChanSeparator4, pofWriteSeparator4, level > 0}, {kChanSeparator5, pofWriteSeparator5, level > 1},
      {kChanSeparator6, pofWriteSeparator6, level > 2}, {kChanNcParam, hostForwardFor(10), true},
      {kChanToolAxis, hostForwardFor(11), true},   {kChanElement, hostForwardFor(12), true},
      {kChan20, hostForwardFor(20), true},         {kChanDrill, pofWriteDrillPoint, drill},
      {kChanPath, hostForwardFor(31), true},       {kChanNc, hostForwardFor(32), ncOut},
      {kChan33, stubReturnOne, original},          {kChan35, hostForwardFor(35), true},
      {kChanPointList, hostForwardFor(36), true},  {kChanPolyline, stubReturnOne, true},
      {kChanMarker, stubReturnOne, true},
  };
  // Entries that are off get no handler here. The loop has to come before the sends below, which
  // go out through these channels.
  for (const Channel& c : channels)
    if (c.on) hostSetChannelHandler(context, c.number, c.handler, stubReturnOne, 1);
  if (context->cfgMode) context->toolContoursEnabled = 1;

  std::string layers;
  // The first number goes in without a comma. With ncOut and drill on and original off, the text
  // becomes "3,30,32,12,20,35,36,41,42".
  auto layer = [&layers](unsigned n) { layers += textFormatString(layers.empty() ? "%u" : ",%u", n); };
  if (ncOut) layer(3);
  if (drill) layer(30);
  if (ncOut) layer(32);
  if (original) layer(33);
  for (unsigned n : {12u, 20u, 35u, 36u, 41u, 42u}) layer(n);
  hostSendText(context, kChanCycle, kRecCycleStart, "cycle", context->title);
  if (!messageFile.empty()) hostSendText(context, kChanCycle, kRecMsgFile, "msgFile", messageFile.c_str());
  hostSendText(context, kChanCycle, kRecLayers, "layers", layers.c_str());
  hostSendComments(context);
  hostSendFrameToolAxis(context, 0, 0, 1);
  if (char* job = kvGet(context->parameters, "ppJobID", nullptr)) {
    char* end = nullptr;
    long id = std::strtol(job, &end, 10);
    // Takes only a whole decimal number from 1 to INT32_MAX: "12" begins job 12, while "", "12a",
    // "0" and "-3" begin none. The range check also keeps the narrowing cast exact.
    if (end != job && *end == '\0' && id > 0 && id <= INT32_MAX) hostSendJobBegin(context, (int32_t)id, "", "");
    memFree(job);
  }
  return 1;
}

int commonCycleLoadGeometry(CycleContext* context) {
  CommonCycleParams* p = commonCycleParams(context);
  if (!p) return 0;
  // The three frames are filled from the record before frameInit runs and before the geometry
  // source is converted.
  progFrameSet(triple(p->polyCs_o), triple(p->polyCs_x), triple(p->polyCs_y), triple(p->polyCs_z));
  frameSetNc(triple(p->frameCs_o), triple(p->frameCs_x), triple(p->frameCs_y), triple(p->frameCs_z));
  frameSetTool(triple(p->toolCs_o), triple(p->toolCs_x), triple(p->toolCs_y), triple(p->toolCs_z));
  frameInit();
  if (p->geoSource && *p->geoSource) geoSourceConvert(context);
  ncOutSetContext(context);
  ncOutSetSplineMode(p->ncFormat);
  if (p->frame) {
    hostSendParam(context, "frame", p->frame);
    if (p->frameOn) hostSendParam(context, "tr", "frameOn");
  }
  const char* source = p->polySource ? p->polySource : "";
  // Each mesh is freed at once, since only a non-null result counts here. The quad load is tried
  // only after the triangle load succeeded; a null from either ends in message 332 and 0.
  FacetMeshNode* triangles = facetLoadTriangleMesh(source, "POLY", 0);
  bool loaded = triangles != nullptr;
  facetMeshListFree(triangles);
  if (loaded) {
    FacetQuadMeshNode* quads = facetLoadQuadMesh(source, "POLY", 0, 0);
    loaded = quads != nullptr;
    facetQuadMeshListFree(quads);
  }
  if (!loaded) {
    msgSendText(9, 332, "* Fehler beim lesen der Datei %s", source);
    return 0;
  }
  if (p->frameOff) hostSendParam(context, "tr", "frameOff");
  memFree(p->frame);
  // The record outlives this call, so the pointer is cleared with the text; otherwise a later use
  // or free would touch released memory.
  p->frame = nullptr;
  cycleRemoveTempFiles(context);
  return 1;
}

void cycleRemoveTempFiles(CycleContext* context) {
  CommonCycleParams* p = commonCycleParams(context);
  if (!p || p->removeTempFiles != 1) return;
  // Only names that madeByRun accepts are unlinked, so a file outside the run directory survives.
  // The result of unlink is ignored, so a file already gone is no error.
  for (int k = 0; k < kTempNameCount; ++k)
    if (madeByRun(p->tempNames[k])) unlink(p->tempNames[k]);
  for (int k = 0; k < kGeoSourceSlots; ++k)
    if (madeByRun(geoSourceOutputName(k))) unlink(geoSourceOutputName(k));
}
