// A module for the host driver's tests: the real framework with this cycle's
// init, read and run replaced (the read takes any job). The init starts the
// output on the forwarding channels; the run sends a plane move and a
// message, then waits until the host stops it (status 100), or sends a fatal
// record when the job names "sendFatal", or ends at once (status 0) when it
// names "quick", or runs 20 seconds without polling when it names "ignoreStop".
#include <unistd.h>

#include "framework/cycle_context.h"
#include "framework/host_send.h"
#include "framework/kvlist.h"
#include "framework/messages.h"
#include "framework/pof.h"

namespace {

int testInit(CycleContext* c) {
  for (uint16_t ch : {0, 1, 2, 10, 11, 12, 31}) hostSetChannelHandler(c, ch, hostForwardFor(ch), stubReturnOne, 1);
  hostSendText(c, kChanCycle, kRecCycleStart, "cycle", c->title);
  return 1;
}

int testRun(CycleContext* c) {
  msgSetOutputContext(c);
  signalSetPoll(signalPollCycle);
  hostSendPlane(c, 5);
  msgSendInt(1, 42, "run started", 7L);
  if (kvHas(c->parameters, "sendFatal")) {
    hostSendText(c, kChanCycle, kRecFatal, "error", "1,(toolDiameter)");
    c->status = kStatusError;
    return 0;
  }
  if (kvHas(c->parameters, "ignoreStop")) {
    for (int k = 0; k < 20000; ++k) usleep(1000);
    c->status = kStatusOk;
    return 1;
  }
  if (!kvHas(c->parameters, "quick")) {
    for (int k = 0; k < 20000; ++k) {
      if (signalPoll()) {
        c->status = kStatusStopped;
        return 1;
      }
      usleep(1000);
    }
  }
  c->status = kStatusOk;
  return 1;
}

__attribute__((constructor)) void installTestMethods() {
  CycleContext* c = cycleGetGlobal();
  c->methods.init = testInit;
  c->methods.read = stubReturnOne;
  c->methods.run = testRun;
}

}  // namespace
