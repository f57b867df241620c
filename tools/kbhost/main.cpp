// kbhost: loads the flank milling module, runs its cycle once with the given
// switches and prints every record the module sends, one decoded line each.
// `kbhost --help` tells the switches, the options and the exit codes.
#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "hostsim/hostsim.h"
#include "platform/core/core_api.h"

namespace {

// Exit codes.
constexpr int kExitOk = 0;
constexpr int kExitError = 1;
constexpr int kExitStopped = 2;
// Every return of this code happens before execCycle is called, so a caller who sees 3 knows that
// the cycle never ran.
constexpr int kExitNoStart = 3;

const char kUsage[] =
    "usage: kbhost [options] [--] switches...\n"
    "       kbhost --decode RECORDING\n"
    "\n"
    "Runs the cycle of the flank milling module once, as a CAM host does, and prints\n"
    "every record the module sends as one line \"channel: type name fields\".\n"
    "\n"
    "Switches of the module (each starts with - or /):\n"
    "  -Sfile       the job: a parameter file (\".pcf\" is added when the name lacks it),\n"
    "               or a CFG file when the name ends in .CFG (any case)\n"
    "  -PCF, -POF   output mode; POF, the default, is the mode in which the host\n"
    "               receives the records\n"
    "  -Mn          message level n for the cycle's methods\n"
    "  -V, -?, -D   print runs that only run their handler (they print nothing)\n"
    "  -P, -A, -Y   print runs: the section of the message file that the job's\n"
    "               parameter \"parameters\", \"algorithm\" or \"layers\" names\n"
    "  Without -S and without switches the module only makes a print run (-V -?).\n"
    "  In parameter mode the module first reads kbTelvo.def from the current\n"
    "  directory, then the job file; a CFG job names its POF file with *APT.\n"
    "\n"
    "Options of kbhost:\n"
    "  --module PATH   the module library (default: libkbTelvo.so beside kbhost)\n"
    "  --out FILE      write the record lines to FILE; without it they go to standard\n"
    "                  output, where the core's layer lines stand for them when the\n"
    "                  job names no POF file (or it cannot be opened)\n"
    "  --timeout SEC   stop the run after SEC seconds (a positive number)\n"
    "  --stop-on TYPE  stop the run when the first record of type TYPE arrives\n"
    "  --decode FILE   print the records of a recording file (KB_CORE_RECORDING) and exit\n"
    "  --help          this text\n"
    "\n"
    "Ctrl-C stops the run through the module's stop signal, which the module answers\n"
    "where it polls; a second Ctrl-C ends kbhost at once with exit code 2.\n"
    "\n"
    "Exit codes: 0 ok; 1 error (the run was refused, ended with status 1 or sent a\n"
    "fatal record 102; a truncated recording); 2 stopped (Ctrl-C, --timeout,\n"
    "--stop-on); 3 kbhost could not start (usage, module, job file, output file).\n";

// Written in the signal handler and polled by the watcher thread in main. sig_atomic_t is a type a
// handler may store to, and volatile keeps the polling loop from reusing an old value.
volatile sig_atomic_t interrupted = 0;

// The first Ctrl-C asks the run to stop; a second one ends the program at once.
void onInterrupt(int) {
  // The handler only sets the flag and leaves the call into the module to the watcher thread. On
  // this path it uses just write and _exit, which are allowed in a signal handler where stdio is
  // not.
  if (interrupted) {
    static const char text[] = "\nkbhost: second Ctrl-C, ending at once\n";
    // The length leaves out the terminating zero of the text.
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    // _exit runs no destructors and flushes no stdio buffers, so record lines survive this exit
    // only because the sink in main flushes after each one.
    _exit(kExitStopped);
  }
  interrupted = 1;
}

// Puts `name` into the directory of the running executable, whatever the current directory is: for
// /opt/kb/kbhost the result is /opt/kb/ followed by `name`. If the link cannot be read, the bare
// name comes back.
std::string besideSelf(const char* name) {
  char self[PATH_MAX];
  // readlink adds no terminating zero, so one byte is kept free for it.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return name;
  self[n] = '\0';
  std::string path = self;
  return path.substr(0, path.find_last_of('/') + 1) + name;
}

// An empty reason prints the whole usage text, any other reason a single line. The exit code is
// returned so that main can write `return usageError(...)`.
int usageError(const std::string& why) {
  if (why.empty())
    std::fputs(kUsage, stderr);
  else
    std::fprintf(stderr, "kbhost: %s (kbhost --help tells the options)\n", why.c_str());
  return kExitNoStart;
}

// The length test comes first because the pointer arithmetic would otherwise start before the
// text.
bool endsWithNoCase(const std::string& text, const char* tail) {
  const size_t n = std::strlen(tail);
  return text.size() >= n && strcasecmp(text.c_str() + text.size() - n, tail) == 0;
}

// The job file that the module will read for the switches, as the module
// names it; empty when the switches name none (or standard input).
std::string jobFileOf(const std::vector<const char*>& switches) {
  // The last switch with a name wins: -Sa -Sb gives b.pcf. A bare -S is passed over and does not
  // cancel an earlier name.
  std::string name;
  bool named = false;
  for (const char* s : switches) {
    if ((s[0] == '-' || s[0] == '/') && (s[1] == 'S' || s[1] == 's') && s[2] != '\0') {
      name = s + 2;
      named = true;
    }
  }
  if (!named || name == "| stdin") return "";
  // The name must be longer than the extension itself, so "a.cfg" stays as it is while ".cfg"
  // alone goes on and becomes ".cfg.pcf".
  if (name.size() > 4 && endsWithNoCase(name, ".CFG")) return name;
  // "part1" becomes "part1.pcf", while "Part1.PCF" is kept because case is ignored.
  if (name.size() < 4 || !endsWithNoCase(name, ".pcf")) name += ".pcf";
  // By now the name has at least four characters, so reading the first is valid. Without HOME the
  // '~' stays in the name.
  if (name[0] == '~') {
    const char* home = std::getenv("HOME");
    if (home) name = std::string(home) + name.substr(1);
  }
  return name;
}

// Accepts the text only as a whole: "2.5" gives 2.5, while "5s", an empty text, "nan", "inf", 0
// and negative numbers are refused. *seconds is written on success only.
bool parseSeconds(const char* text, double* seconds) {
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v) || !(v > 0)) return false;
  *seconds = v;
  return true;
}

// The upper bound is that of the 32-bit type field which the sink compares with. Zero is refused
// because main uses it for "no type given".
bool parseType(const char* text, long* type) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || v <= 0 || v > INT32_MAX) return false;
  *type = v;
  return true;
}

int decodeRecording(const char* fileName, FILE* out) {
  FILE* in = std::fopen(fileName, "rb");
  struct stat st;
  // Opening a directory for reading can succeed, hence the check for a regular file. It asks the
  // open stream rather than the name, so it concerns the very file that is read.
  if (!in || fstat(fileno(in), &st) != 0 || !S_ISREG(st.st_mode)) {
    if (in) std::fclose(in);
    std::fprintf(stderr, "kbhost: cannot open the recording %s\n", fileName);
    return kExitNoStart;
  }
  uint16_t channel = 0;
  hostsim::RecordBytes record;
  long count = 0;
  hostsim::RecordingEntry entry;
  while ((entry = hostsim::readRecordingEntry(in, &channel, &record)) == hostsim::RecordingEntry::Record) {
    std::fprintf(out, "%s\n", hostsim::decodeLine(channel, record.data()).c_str());
    ++count;
  }
  std::fclose(in);
  // The whole records before the cut have already been printed; only the exit code and the message
  // tell of the missing rest.
  if (entry == hostsim::RecordingEntry::Truncated) {
    std::fprintf(stderr, "kbhost: the recording %s is truncated after %ld whole records\n", fileName, count);
    return kExitError;
  }
  return kExitOk;
}

// Whether the core's layer line on standard output already shows the record
// that the host received, so that kbhost does not print it a second time: the
// core writes its lines there when the job names no POF file, or when the
// module could not open it (the module then gives the core standard output as
// its stream, and kbhost warns once). A record that reached the host as the
// turning copy of channel 31 differs from the core's line and is printed.
class LayerView {
 public:
  explicit LayerView(hostsim::ModuleApi& module) : module_(module) {}

  bool showsRecord(CycleContext* context, int channel) {
    // The lookup waits for the first record because the core is loaded only while a run holds it.
    // The flag is set even when an entry is missing, so the lookup is not repeated for later
    // records.
    if (!resolved_) {
      resolved_ = true;
      getFP_ = reinterpret_cast<CoreGetFPFn>(module_.coreEntry("GetFP"));
      getTechnology_ = reinterpret_cast<CoreGetTechnologyFn>(module_.coreEntry("GetTechnology"));
      getException_ = reinterpret_cast<CoreGetTurnMapExceptionFn>(module_.coreEntry("GetTurnMapException"));
    }
    FILE* layers = nullptr;
    // Without GetFP, when it fails, or when the layer lines go to a stream other than standard
    // output, the record counts as not shown and kbhost prints it. A null stream passes on: the
    // job named no POF file.
    if (!getFP_ || !getFP_(context, &layers) || (layers && layers != stdout)) return false;
    if (layers == stdout && !warned_) {
      warned_ = true;
      std::fprintf(stderr, "kbhost: warning: the POF file cannot be opened; the layer lines go to standard output\n");
    }
    if (channel != 31) return true;
    // These defaults stand when the core lacks an entry, and channel 31 then counts as shown.
    // Technology 2 with exception 0 yields false, so the line is printed; technology 2 with
    // exception 1 yields true.
    int technology = 1;
    int exception = 0;
    if (getTechnology_) getTechnology_(context, &technology);
    if (getException_) getException_(context, &exception);
    return !(technology == 2 && exception == 0);
  }

 private:
  hostsim::ModuleApi& module_;
  bool resolved_ = false;
  bool warned_ = false;
  CoreGetFPFn getFP_ = nullptr;
  CoreGetTechnologyFn getTechnology_ = nullptr;
  CoreGetTurnMapExceptionFn getException_ = nullptr;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usageError("");
  std::string modulePath = besideSelf("libkbTelvo.so");
  const char* outName = nullptr;
  const char* decodeName = nullptr;
  double timeout = 0;   // 0: none
  long stopOnType = 0;  // 0: none
  std::vector<const char*> switches;
  int k = 1;
  // Options end at "--" or at the first argument that does not begin with it. Everything from
  // there on goes to the module, so in `-Sjob --out x` the --out is a switch, not an option.
  for (; k < argc; ++k) {
    const char* a = argv[k];
    if (std::strcmp(a, "--") == 0) {
      ++k;
      break;
    }
    if (std::strcmp(a, "--help") == 0) {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (std::strncmp(a, "--", 2) != 0) break;
    const bool takesValue = std::strcmp(a, "--module") == 0 || std::strcmp(a, "--out") == 0 ||
                            std::strcmp(a, "--timeout") == 0 || std::strcmp(a, "--stop-on") == 0 ||
                            std::strcmp(a, "--decode") == 0;
    if (!takesValue) return usageError(std::string("unknown option ") + a);
    if (k + 1 >= argc) return usageError(std::string(a) + " needs a value");
    // The next argument is taken as the value even if it begins with "--".
    const char* value = argv[++k];
    if (std::strcmp(a, "--module") == 0) {
      modulePath = value;
    } else if (std::strcmp(a, "--out") == 0) {
      outName = value;
    } else if (std::strcmp(a, "--timeout") == 0) {
      if (!parseSeconds(value, &timeout))
        return usageError(std::string("--timeout takes a positive number of seconds, not '") + value + "'");
    } else if (std::strcmp(a, "--stop-on") == 0) {
      if (!parseType(value, &stopOnType))
        return usageError(std::string("--stop-on takes a record type number, not '") + value + "'");
    } else {
      decodeName = value;
    }
  }
  for (; k < argc; ++k) switches.push_back(argv[k]);

  // Checked before the output file is opened, so a mistyped job name does not empty an existing
  // --out file.
  if (!decodeName) {
    const std::string job = jobFileOf(switches);
    struct stat st;
    if (!job.empty() && (stat(job.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) {
      std::fprintf(stderr, "kbhost: the job file %s does not exist (or is no regular file)\n", job.c_str());
      return kExitNoStart;
    }
  }

  FILE* out = stdout;
  if (outName) {
    out = std::fopen(outName, "w");
    if (!out) {
      std::fprintf(stderr, "kbhost: cannot create %s\n", outName);
      return kExitNoStart;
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
    if (out != stdout) std::fclose(out);
    return kExitNoStart;
  }

  CycleContext* context = module.getCycle();
  // Reset before the sink and the watcher exist; done later, it could wipe out a stop request.
  module.setSignal(context, 0);
  // Shared by the sink (--stop-on) and the watcher (Ctrl-C, --timeout). exchange returns the old
  // value, so only the first of them sends the stop signal.
  std::atomic<bool> stopped{false};

  hostsim::Recorder recorder;
  std::atomic<bool> fatal{false};
  LayerView layers(module);
  recorder.setSink([&](int code, const hostsim::RecordBytes& record) {
    int32_t type;
    // The type is the first four bytes of the record. It is copied out because a byte array need
    // not be aligned for an int32_t.
    std::memcpy(&type, record.data(), sizeof type);
    if (type == 102) fatal = true;
    // With --out every record is written and the core is not asked at all.
    if (out != stdout || !layers.showsRecord(context, code)) {
      std::fprintf(out, "%s\n", hostsim::decodeLine(code, record.data()).c_str());
      std::fflush(out);
    }
    // A host's stop button pressed while the output streams in.
    if (stopOnType && type == stopOnType && !stopped.exchange(true)) module.setSignal(context, KB_SIGNAL_STOP);
  });

  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  std::atomic<bool> done{false};
  // Watches for Ctrl-C and the time limit, and stops the run through the signal.
  std::thread watcher([&] {
    const auto start = std::chrono::steady_clock::now();
    while (!done) {
      const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      // A timeout of 0 switches the limit off. With 2.5, the first pass at or after 2.5 seconds
      // sends the signal, about 10 ms late at most on an idle machine.
      if (interrupted || (timeout > 0 && elapsed >= timeout)) {
        if (!stopped.exchange(true)) module.setSignal(context, KB_SIGNAL_STOP);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });

  const int accepted = module.execCycle(context, static_cast<int>(switches.size()), switches.data(),
                                        recorder.callbacks());
  // Must come before the join, which would otherwise wait forever. The join in turn must precede
  // the end of main, since the watcher holds references to its locals.
  done = true;
  watcher.join();
  action.sa_handler = SIG_DFL;
  sigaction(SIGINT, &action, nullptr);
  // The entry pointers held by `layers` must not be used from here on.
  module.releaseCore();
  // Read after the watcher has ended, so no late stop request can come in between.
  const int status = module.getSignal(context);
  if (out != stdout)
    std::fclose(out);
  else
    std::fflush(stdout);

  const char* what = status == KB_STATUS_OK ? "ok" : status == KB_STATUS_STOPPED ? "stopped" : "error";
  // A refusal outranks the status: the exit code is 1 even if the status says stopped.
  if (!accepted) {
    std::fprintf(stderr, "kbhost: the run was refused or failed (status %d)\n", status);
    return kExitError;
  }
  std::fprintf(stderr, "kbhost: status %d (%s)%s\n", status, what, fatal ? ", fatal error record" : "");
  // Tested before `fatal`, so a run that --stop-on 102 brought to the stopped status exits with 2,
  // not 1.
  if (status == KB_STATUS_STOPPED) return kExitStopped;
  if (status != KB_STATUS_OK || fatal) return kExitError;
  return kExitOk;
}
