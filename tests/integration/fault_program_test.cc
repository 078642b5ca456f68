// The real program against every fault mode of every back end at once: it
// starts, its window stays up and answers, its log says what happened, it
// recovers when the back ends come back, and no credential ever shows in its
// output. Runs under the test's X server; each fault gets a fresh program so
// that the update check at start meets it too.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "sim/ntfy_sim.h"
#include "sim/simulator.h"
#include "test_support.h"
// X11 last: its macros (None, Bool) collide with names above.
#include "x_windows.h"
#undef None

namespace sentrel {
namespace {

using namespace std::chrono_literals;
using sim::Backend;
using sim::Fault;

// The program as a user starts it, its output (standard output and errors)
// collected line by line on the loop.
class Program {
 public:
  explicit Program(const std::string& config) {
    GSubprocessLauncher* launcher = g_subprocess_launcher_new(static_cast<GSubprocessFlags>(
        G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_MERGE));
    g_subprocess_launcher_setenv(launcher, "SENTREL_CONFIG", config.c_str(), TRUE);
    g_subprocess_launcher_unsetenv(launcher, "SENTREL_UPDATE_SELF_TEST");
    GError* error = nullptr;
    const std::string exe = std::string(SENTREL_BUILD_DIR) + "/sentrel";
    process_ = g_subprocess_launcher_spawn(launcher, &error, exe.c_str(), nullptr);
    g_object_unref(launcher);
    if (!process_) {
      ADD_FAILURE() << (error ? error->message : "cannot start sentrel");
      g_clear_error(&error);
      return;
    }
    state_->in = g_data_input_stream_new(g_subprocess_get_stdout_pipe(process_));
    readNext(state_);
  }
  ~Program() {
    if (!process_) return;
    g_subprocess_send_signal(process_, SIGTERM);
    g_subprocess_wait(process_, nullptr, nullptr);
    // Let the last read see the end of the output.
    test::runLoopUntil([&] { return state_->ended; }, 5s);
    g_object_unref(process_);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  GPid pid() const {
    const char* id = process_ ? g_subprocess_get_identifier(process_) : nullptr;
    return id ? static_cast<GPid>(std::stol(id)) : 0;
  }
  bool running() const { return process_ && !state_->ended; }
  const std::vector<std::string>& lines() const { return state_->lines; }
  int count(const std::string& part) const {
    int n = 0;
    for (const auto& l : state_->lines)
      if (l.find(part) != std::string::npos) ++n;
    return n;
  }
  bool waitFor(const std::string& part, int atLeast = 1, std::chrono::milliseconds t = 20s) const {
    return test::runLoopUntil([&] { return count(part) >= atLeast; }, t);
  }
  std::string all() const {
    std::string out;
    for (const auto& l : state_->lines) out += l + "\n";
    return out;
  }

 private:
  struct State {
    GDataInputStream* in = nullptr;
    std::vector<std::string> lines;
    bool ended = false;
    ~State() {
      if (in) g_object_unref(in);
    }
  };
  static void readNext(std::shared_ptr<State> state) {
    g_data_input_stream_read_line_async(
        state->in, G_PRIORITY_DEFAULT, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<std::shared_ptr<State>> holder(
              static_cast<std::shared_ptr<State>*>(data));
          auto state = *holder;
          gsize length = 0;
          char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result,
                                                            &length, nullptr);
          if (!line) {
            state->ended = true;
            return;
          }
          state->lines.emplace_back(line, length);
          g_free(line);
          readNext(state);
        },
        new std::shared_ptr<State>(state));
  }

  GSubprocess* process_ = nullptr;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

// The program's top-level window on the X server, found by its process id,
// and asked whether its main loop still answers (_NET_WM_PING, which GTK
// answers from its event loop).
class Screen {
 public:
  Screen() : dpy_(XOpenDisplay(nullptr)) {
    if (!dpy_) return;
    // A window may go between listing it and reading it: not a failure.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    XSelectInput(dpy_, DefaultRootWindow(dpy_), SubstructureNotifyMask);
  }
  ~Screen() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool open() const { return dpy_ != nullptr; }

  Window mappedWindowOf(long pid) { return xwin::mappedWindowOf(dpy_, pid); }

  // True when the window's client answers a ping within the time.
  bool answersPing(Window window, std::chrono::milliseconds within) {
    const Atom protocols = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy_, "_NET_WM_PING", False);
    const long stamp = ++stamp_;
    xwin::sendPing(dpy_, window, stamp);
    bool answered = false;
    test::runLoopUntil(
        [&] {
          while (XPending(dpy_)) {
            XEvent in;
            XNextEvent(dpy_, &in);
            if (in.type == ClientMessage && in.xclient.message_type == protocols &&
                static_cast<Atom>(in.xclient.data.l[0]) == ping && in.xclient.data.l[1] == stamp &&
                static_cast<Window>(in.xclient.data.l[2]) == window)
              answered = true;
          }
          return answered;
        },
        within);
    return answered;
  }

 private:
  Display* dpy_;
  long stamp_ = 1000;
};

// Log lines the program writes while every back end is in the fault.
struct Case {
  Fault fault;
  const char* stream;  // alert stream
  const char* update;  // update check at start (nullptr: silent, as for a refused status)
};

const Case kCases[] = {
    {Fault::Refuse, "NtfySseService: connection error: ", "AutoUpdateService: check failed: "},
    {Fault::Hang, nullptr, "AutoUpdateService: check failed: Timed out after 10 s"},
    {Fault::Status500, "NtfySseService: connection error: Exception: HTTP 500", nullptr},
    {Fault::Status503, "NtfySseService: connection error: Exception: HTTP 503", nullptr},
    {Fault::Status401, "NtfySseService: connection error: Exception: HTTP 401", nullptr},
    {Fault::Garbage, "NtfySseService: connected to ",
     "AutoUpdateService: check failed: Invalid JSON (syntax error at byte 1)"},
    {Fault::TruncatedJson, "NtfySseService: connected to ",
     "AutoUpdateService: check failed: Invalid JSON (syntax error"},
    {Fault::MalformedUtf8, "NtfySseService: connection error: Malformed UTF-8 in response body",
     "AutoUpdateService: check failed: Invalid JSON (syntax error"},
    {Fault::Drop, "NtfySseService: ALERT Before the drop", "AutoUpdateService: check failed: "},
    {Fault::SlowDrip, "NtfySseService: ALERT Dripped alert",
     "AutoUpdateService: up to date (build "},
    // 50 MB may or may not arrive within the check's 10 s on a loaded
    // machine (sanitizers): either ending is fine, saying nothing is not.
    {Fault::Huge, "NtfySseService: connection error: Line too long", "AutoUpdateService: "},
};

class ProgramFaults : public ::testing::TestWithParam<Case> {};

TEST_P(ProgramFaults, StaysUpSaysWhatHappenedAndRecovers) {
  const Case& c = GetParam();
  Screen screen;
  if (!screen.open()) GTEST_SKIP() << "no X server";
  sim::Simulator::Options options;
  options.separatePorts = true;
  sim::Simulator simulator(options);
  // A drip of the manifest that ends well within the update check's 10 s,
  // also when a busy machine stretches every pause between two bytes.
  simulator.faults().dripInterval = 10ms;
  const std::string dir = test::makeTempDir();
  simulator.writeSettings(dir + "/config.jsonc");
  for (Backend b : sim::allBackends()) simulator.setFault(b, c.fault);

  {
    Program program(dir + "/config.jsonc");
    Window window = 0;
    ASSERT_TRUE(
        test::runLoopUntil([&] { return (window = screen.mappedWindowOf(program.pid())); }, 30s))
        << program.all();
    if (c.stream) {
      EXPECT_TRUE(program.waitFor(c.stream)) << program.all();
    }
    if (c.update) {
      EXPECT_TRUE(program.waitFor(c.update, 1, 25s)) << program.all();
    }
    if (!c.update) {
      // A refused status is silent: the check ends without a word.
      test::runLoopFor(1s);
      EXPECT_EQ(program.count("AutoUpdateService: "), 0) << program.all();
    }
    EXPECT_TRUE(screen.answersPing(window, 5s)) << "the window does not answer";
    EXPECT_TRUE(program.running());

    // The back ends come back: the stream reconnects within its 5 s and
    // alerts flow again.
    const int connects = program.count("NtfySseService: connected to ");
    for (Backend b : sim::allBackends()) simulator.setFault(b, Fault::None);
    EXPECT_TRUE(program.waitFor("NtfySseService: connected to ", connects + 1)) << program.all();
    auto* topic = simulator.module<sim::NtfySim>();
    EXPECT_TRUE(test::runLoopUntil(
        [&] {
          if (topic->openStreams() > 0 && program.count("ALERT Fault over") == 0)
            topic->publish(std::string("Fault over"));
          return program.count("NtfySseService: ALERT Fault over") > 0;
        },
        15s))
        << program.all();
    EXPECT_TRUE(screen.answersPing(window, 5s));
    EXPECT_TRUE(program.running());

    const auto& cr = simulator.credentials();
    for (const auto& line : program.lines())
      for (const std::string& secret : {cr.ntfyAccessToken, cr.zabbixApiToken, cr.coreHealthToken,
                                        cr.jenkinsApiToken, cr.updatePassword})
        EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
  test::removeTree(dir);
}

INSTANTIATE_TEST_SUITE_P(EveryFault, ProgramFaults, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) {
                           std::string name = sim::nameOf(info.param.fault);
                           return name[0] >= '0' && name[0] <= '9' ? "Status" + name : name;
                         });

}  // namespace
}  // namespace sentrel
