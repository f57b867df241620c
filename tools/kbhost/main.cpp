// kbhost: loads the flank milling module, runs its cycle once with the given
// switches and prints every record the module sends, one decoded line each.
//
//   kbhost [options] [--] switches...
//     --module PATH    the module library (default: libkbTelvo.so beside kbhost)
//     --out FILE       write the record lines to FILE instead of standard output
//     --timeout SEC    stop the run after SEC seconds
//     --stop-on TYPE   stop the run when the first record of this type arrives
//     --decode FILE    print the records of a recording file and exit
//
// Exit status: 0 ok, 1 error (run refused, status 1, or a fatal record 102),
// 2 stopped (Ctrl-C or the time limit), 3 usage or loading problem.
#include <limits.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/hostsim.h"

namespace {

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt(int) { interrupted = 1; }

std::string besideSelf(const char* name) {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = '\0';
  std::string path = self;
  return path.substr(0, path.find_last_of('/') + 1) + name;
}

int usage() {
  std::fprintf(stderr,
               "usage: kbhost [--module PATH] [--out FILE] [--timeout SEC] [--stop-on TYPE] [--] switches...\n"
               "       kbhost --decode RECORDING\n");
  return 3;
}

int decodeRecording(const char* fileName, FILE* out) {
  FILE* in = std::fopen(fileName, "rb");
  if (!in) {
    std::fprintf(stderr, "kbhost: cannot open %s\n", fileName);
    return 3;
  }
  uint16_t channel = 0;
  hostsim::RecordBytes record;
  while (hostsim::readRecording(in, &channel, &record))
    std::fprintf(out, "%s\n", hostsim::decodeLine(channel, record.data()).c_str());
  std::fclose(in);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string modulePath = besideSelf("libkbTelvo.so");
  const char* outName = nullptr;
  const char* decodeName = nullptr;
  double timeout = 0;
  long stopOnType = 0;  // 0: none
  std::vector<const char*> switches;
  int k = 1;
  for (; k < argc; ++k) {
    const char* a = argv[k];
    if (std::strcmp(a, "--") == 0) {
      ++k;
      break;
    }
    if (std::strcmp(a, "--module") == 0 && k + 1 < argc) {
      modulePath = argv[++k];
    } else if (std::strcmp(a, "--out") == 0 && k + 1 < argc) {
      outName = argv[++k];
    } else if (std::strcmp(a, "--timeout") == 0 && k + 1 < argc) {
      timeout = std::atof(argv[++k]);
    } else if (std::strcmp(a, "--stop-on") == 0 && k + 1 < argc) {
      char* end = nullptr;
      stopOnType = std::strtol(argv[++k], &end, 10);
      if (!end || *end || stopOnType <= 0) return usage();
    } else if (std::strcmp(a, "--decode") == 0 && k + 1 < argc) {
      decodeName = argv[++k];
    } else if (std::strcmp(a, "--help") == 0) {
      usage();
      return 0;
    } else if (std::strncmp(a, "--", 2) == 0) {
      return usage();
    } else {
      break;
    }
  }
  for (; k < argc; ++k) switches.push_back(argv[k]);

  FILE* out = stdout;
  if (outName) {
    out = std::fopen(outName, "w");
    if (!out) {
      std::fprintf(stderr, "kbhost: cannot create %s\n", outName);
      return 3;
    }
  }
  if (decodeName) {
    const int rc = decodeRecording(decodeName, out);
    if (out != stdout) std::fclose(out);
    return rc;
  }

  hostsim::ModuleApi module;
  if (!module.load(modulePath)) {
    std::fprintf(stderr, "kbhost: %s\n", module.error().c_str());
    return 3;
  }

  CycleContext* context = module.getCycle();
  module.setSignal(context, 0);
  std::atomic<bool> stopped{false};

  hostsim::Recorder recorder;
  std::atomic<bool> fatal{false};
  recorder.setSink([&](int code, const hostsim::RecordBytes& record) {
    int32_t type;
    std::memcpy(&type, record.data(), sizeof type);
    if (type == 102) fatal = true;
    std::fprintf(out, "%s\n", hostsim::decodeLine(code, record.data()).c_str());
    // A host's stop button pressed while the output streams in.
    if (stopOnType && type == stopOnType && !stopped.exchange(true)) module.setSignal(context, KB_SIGNAL_STOP);
  });

  std::signal(SIGINT, onInterrupt);
  std::atomic<bool> done{false};
  // Watches for Ctrl-C and the time limit, and stops the run through the signal.
  std::thread watcher([&] {
    const auto start = std::chrono::steady_clock::now();
    while (!done) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (interrupted || (timeout > 0 && elapsed >= timeout)) {
        if (!stopped.exchange(true)) module.setSignal(context, KB_SIGNAL_STOP);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  const int accepted = module.execCycle(context, static_cast<int>(switches.size()), switches.data(),
                                        recorder.callbacks());
  done = true;
  watcher.join();
  std::signal(SIGINT, SIG_DFL);
  const int status = module.getSignal(context);
  if (out != stdout) std::fclose(out);
  else std::fflush(stdout);

  const char* what = status == KB_STATUS_OK ? "ok" : status == KB_STATUS_STOPPED ? "stopped" : "error";
  if (!accepted) {
    std::fprintf(stderr, "kbhost: the run was refused (preparation failed)\n");
    return 1;
  }
  std::fprintf(stderr, "kbhost: status %d (%s)%s\n", status, what, fatal ? ", fatal error record" : "");
  if (status == KB_STATUS_STOPPED) return 2;
  if (status != KB_STATUS_OK || fatal) return 1;
  return 0;
}
