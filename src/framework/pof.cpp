/*
 * Passes host records to the core on a fixed channel and prints a few channels' lines itself, both
 * using the output stream kept in the core. A cycle start record on channel 0 opens the file and
 * loads the tool contours before the record is forwarded; a fatal or cycle end record is forwarded
 * first and then closes everything. Between those two points the line writers fetch the stream
 * through pofGetStream, which falls back to standard output. The stream and context->toolContours
 * are the state shared by these steps.
 */
#include "framework/pof.h"

#include <sys/stat.h>

#include <string>

#include "collision/tool_contour.h"
#include "framework/core.h"
#include "framework/cycle_context.h"
#include "framework/kvlist.h"
#include "framework/mem.h"
#include "framework/messages.h"
#include "framework/textio.h"
#include "platform/file.h"

namespace {

// Asks the open descriptor rather than the path, so the answer concerns the very file that will be
// written. A null stream counts as not regular.
bool isRegularFile(FILE* stream) {
  struct stat st;
  return stream && fstat(fileno(stream), &st) == 0 && S_ISREG(st.st_mode);
}

int forward(CycleContext* context, int channel, const HostRecord* record) {
  // The core reports success as 0, while handlers report it as 1.
  return coreLayerOutput(context, channel, record) == 0 ? 1 : 0;
}

// Closes the core's stream unless it is standard output, and clears it.
void closePofStream(CycleContext* context) {
  FILE* stream = nullptr;
  coreGetFP(context, &stream);
  if (stream && stream != stdout && stream != stderr) std::fclose(stream);
  // Cleared even when nothing was closed, so the core never holds on to a closed FILE pointer.
  coreSetFP(context, nullptr);
}

// Opens "pofFilename" (backslashes read as '/') for appending and hands it to
// the core; a stream the core does not keep as its own is closed again.
void openPofFile(CycleContext* context) {
  char* name = kvGet(context->parameters, "pofFilename", nullptr);
  if (!name) return;
  textReplaceChar(name, name, '\\', '/');
  // Has to run before pofSetStream replaces the core's pointer, or the earlier file could no
  // longer be reached to close it.
  closePofStream(context);  // a file left open by an earlier start of output
  // Opened without blocking and only when it is a regular file: a FIFO with
  // no reader would make the open wait forever.
  FILE* stream = platformFileOpen(name, "at");
  memFree(name);
  // A failed open also makes pofSetStream choose standard output, but then there is no stream to
  // close, hence the second test.
  if (!pofSetStream(context, stream) && stream) {
    std::fclose(stream);  // not a regular file: the lines go to standard output
    return;
  }
  // Reading the stream back shows whether the core took it over. If not, nobody else would close
  // it.
  FILE* kept = nullptr;
  coreGetFP(context, &kept);
  if (stream && kept != stream) std::fclose(stream);  // no core to keep it
}

int writeSeparator(CycleContext* context, int channel) {
  textPrintFile(pofGetStream(context), "%d: ---\n", channel);
  return 1;
}

}  // namespace

void pofEndOutput(CycleContext* context) {
  // The contents are cleared before the block that holds them is freed, and the null pointer makes
  // a repeated call skip this part.
  if (context->toolContours) {
    toolContourClear(context->toolContours);
    memFree(context->toolContours);
    context->toolContours = nullptr;
  }
  closePofStream(context);
}

// A stream that is refused is not closed here; it still belongs to the caller.
int pofSetStream(CycleContext* context, FILE* stream) {
  if (isRegularFile(stream)) {
    coreSetFP(context, stream);
    return 1;
  }
  coreSetFP(context, stdout);
  return 0;
}

FILE* pofGetStream(CycleContext* context) {
  FILE* stream = nullptr;
  coreGetFP(context, &stream);
  return stream ? stream : stdout;
}

void pofWriteText(FILE* stream, const char* text) {
  // The text is an argument, not the format, so percent signs in it are printed as they are.
  if (stream && text) std::fprintf(stream, "%s", text);
}

int hostForward0(CycleContext* context, const HostRecord* record) {
  // A missing record gets type 0 and is still forwarded, without opening or closing anything.
  const int32_t type = record ? recType(*record) : 0;
  if (type == kRecCycleStart) {
    openPofFile(context);
    toolContourLoad(context);
  }
  const int written = forward(context, 0, record);
  // Must follow the forwarding, because the core still needs its stream for this last record.
  if (type == kRecFatal || type == kRecCycleEnd) pofEndOutput(context);
  // A fatal record gives 0 even when the core wrote it successfully.
  if (type == kRecFatal) return 0;
  return written;
}

// A handler receives only the context and the record, so each channel needs its own function to
// supply the number.
int hostForward1(CycleContext* c, const HostRecord* r) { return forward(c, 1, r); }
int hostForward2(CycleContext* c, const HostRecord* r) { return forward(c, 2, r); }
int hostForward10(CycleContext* c, const HostRecord* r) { return forward(c, 10, r); }
int hostForward11(CycleContext* c, const HostRecord* r) { return forward(c, 11, r); }
int hostForward12(CycleContext* c, const HostRecord* r) { return forward(c, 12, r); }
int hostForward20(CycleContext* c, const HostRecord* r) { return forward(c, 20, r); }
int hostForward31(CycleContext* c, const HostRecord* r) { return forward(c, 31, r); }
int hostForward32(CycleContext* c, const HostRecord* r) { return forward(c, 32, r); }
int hostForward35(CycleContext* c, const HostRecord* r) { return forward(c, 35, r); }
int hostForward36(CycleContext* c, const HostRecord* r) { return forward(c, 36, r); }

HostHandler hostForwardFor(uint16_t channel) {
  switch (channel) {
    case 0: return hostForward0;
    case 1: return hostForward1;
    case 2: return hostForward2;
    case 10: return hostForward10;
    case 11: return hostForward11;
    case 12: return hostForward12;
    case 20: return hostForward20;
    case 31: return hostForward31;
    case 32: return hostForward32;
    case 35: return hostForward35;
    case 36: return hostForward36;
    // Channels 3 to 6 and 30 also end up here, since they have writers of their own instead of a
    // forwarder.
    default: return nullptr;
  }
}

int pofWriteSeparator3(CycleContext* c, const HostRecord*) { return writeSeparator(c, 3); }
int pofWriteSeparator4(CycleContext* c, const HostRecord*) { return writeSeparator(c, 4); }
int pofWriteSeparator5(CycleContext* c, const HostRecord*) { return writeSeparator(c, 5); }
int pofWriteSeparator6(CycleContext* c, const HostRecord*) { return writeSeparator(c, 6); }

int pofWriteDrillPoint(CycleContext* context, const HostRecord* record) {
  // Ignoring a record counts as success, so the result is 1 and not 0.
  if (!record || recType(*record) != kRecDrillPoint) return 1;
  char x[kNcNumberSize], y[kNcNumberSize], z[kNcNumberSize];
  ncFmtNumber(x, recDouble(*record, rec::kPointX));
  ncFmtNumber(y, recDouble(*record, rec::kPointY));
  ncFmtNumber(z, recDouble(*record, rec::kPointZ));
  std::string s;
  // The s field appears only when the flag is exactly 1; otherwise the empty string leaves no gap
  // in the line.
  if (recInt(*record, rec::kDrillHasS) == 1) {
    char v[kNcNumberSize];
    ncFmtNumber(v, recDouble(*record, rec::kDrillS));
    s = std::string(" s[") + v + "]";
  }
  textPrintFile(pofGetStream(context), "30: oP( x[%s] y[%s] z[%s]%s u[d] )\n", x, y, z, s.c_str());
  return 1;
}
