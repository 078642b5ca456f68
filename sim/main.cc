// sentrel-sim: every back end of Sentrel on 127.0.0.1, for the demo and by hand.
#include <glib-unix.h>
#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ntfy_sim.h"
#include "simulator.h"
#include "zabbix_sim.h"

namespace {

// One NAME=X.Y entry of the server list. The version stays text: zabbixServersOf only checks that
// ZabbixSim can read it, and the simulator gets the text itself.
struct ZabbixServerArg {
  std::string name, version;
};

// "legacy=6.0,prod=7.0": names of letters, digits, '.', '-' and '_', each once.
std::optional<std::vector<ZabbixServerArg>> zabbixServersOf(const std::string& text) {
  std::vector<ZabbixServerArg> out;
  std::size_t start = 0;
  for (;;) {
    // Without another comma find gives npos, which min turns into the text's size, so the last
    // item ends there. "legacy=6.0,prod=7.0" yields the ranges 0 to 10 and 11 to 19, and the
    // second end equals the size, which stops the loop below.
    const std::size_t end = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, end - start);
    const std::size_t eq = item.find('=');
    // An empty item has no '=', so an empty text, a doubled comma or a trailing comma rejects the
    // whole list, as does an item without a name.
    if (eq == std::string::npos || eq == 0) return std::nullopt;
    ZabbixServerArg server{item.substr(0, eq), item.substr(eq + 1)};
    for (const char c : server.name)
      if (!g_ascii_isalnum(c) && c != '.' && c != '-' && c != '_') return std::nullopt;
    if (!sentrel::sim::ZabbixSim::versionOf(server.version)) return std::nullopt;
    // The name is what --fault zabbix:NAME selects a server by, so a repeated one fails the list
    // instead of replacing the earlier entry.
    for (const auto& known : out)
      if (known.name == server.name) return std::nullopt;
    out.push_back(std::move(server));
    if (end == text.size()) return out;
    start = end + 1;
  }
}

}  // namespace

// Runs in a fixed order: parse the options, build the simulator, add servers and messages, apply
// faults, write files, start the demo, then loop until SIGINT or SIGTERM. Returns 2 for an option
// it cannot use, 1 for an exception and 0 after a normal stop.
int main(int argc, char** argv) {
  int port = 0;
  // The texts the options are given are the program's to free.
  g_autofree gchar* config = nullptr;
  gboolean demo = FALSE;
  gboolean separate = FALSE;
  g_auto(GStrv) faults = nullptr;
  g_autofree gchar* zabbixVersion = nullptr;
  g_autofree gchar* zabbixServers = nullptr;
  int zabbixProblems = 0;
  g_autofree gchar* trendHistory = nullptr;
  g_autofree gchar* ntfyCache = nullptr;
  // GLib stores the parsed values through these pointers, so the variables must outlive the parse.
  // An option that is not given leaves its initial value, which is why null and 0 mean "not asked
  // for" below.
  GOptionEntry entries[] = {
      {"port", 'p', 0, G_OPTION_ARG_INT, &port, "Port to listen on (default: any free port)", "N"},
      {"config", 'c', 0, G_OPTION_ARG_FILENAME, &config,
       "Write a Sentrel settings file pointing at the simulator", "PATH"},
      {"demo", 'd', 0, G_OPTION_ARG_NONE, &demo,
       "Run the lively demo scenario (two Zabbix servers, a 7.0 prod and a 6.0 legacy)", nullptr},
      {"fault", 'f', 0, G_OPTION_ARG_STRING_ARRAY, &faults,
       "Start a back end (ntfy, zabbix, core, jenkins, mirror, or zabbix:NAME for one of "
       "several Zabbix servers) in a fault mode (refuse, hang, 500, 503, 401, garbage, "
       "truncated, utf8, drop, drip, huge, redirect, strip-auth-header, silent); repeatable. "
       "Change it later with GET /sim/fault?backend=B&fault=F (none ends it)",
       "BACKEND=FAULT"},
      {"zabbix-version", 0, 0, G_OPTION_ARG_STRING, &zabbixVersion,
       "The Zabbix server's version: where it takes the token, whether it knows suppress, "
       "what apiinfo.version accepts, which parameters it refuses (6.0, 6.2, 6.4, 7.0, 7.2, 7.4, "
       "8.0; default 7.2)",
       "X.Y"},
      {"zabbix-servers", 0, 0, G_OPTION_ARG_STRING, &zabbixServers,
       "Serve several Zabbix servers at once, each with its version, problems, token and fault "
       "modes, the others each on a port of its own; the settings list them in zabbixServers. "
       "The first takes --problems and --fault zabbix=F; each one --fault zabbix:NAME=F. "
       "--demo without this or --zabbix-version serves prod=7.0,legacy=6.0",
       "NAME=X.Y,..."},
      {"problems", 0, 0, G_OPTION_ARG_INT, &zabbixProblems,
       "Zabbix at scale: N open problems, the oldest a Disaster; with --demo, bursts of "
       "recoveries and new problems",
       "N"},
      {"trend-history", 0, 0, G_OPTION_ARG_FILENAME, &trendHistory,
       "Write six hours of the demo's trend samples to this Sentrel trends file", "PATH"},
      {"ntfy-cache", 0, 0, G_OPTION_ARG_FILENAME, &ntfyCache,
       "Keep the alert topic's message cache in this file, across restarts", "PATH"},
      {"separate-ports", 's', 0, G_OPTION_ARG_NONE, &separate,
       "Serve each back end on a port of its own (implied by --fault)", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GOptionContext* context = g_option_context_new("- simulated back ends for Sentrel");
  g_option_context_add_main_entries(context, entries, nullptr);
  GError* error = nullptr;
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    std::fprintf(stderr, "sentrel-sim: %s\n", error->message);
    g_error_free(error);
    g_option_context_free(context);
    return 2;
  }
  g_option_context_free(context);

  try {
    sentrel::sim::Simulator::Options options;
    options.port = port;
    // A fault such as refuse closes a back end's port, which must not be shared with the others,
    // so one --fault is enough to separate them.
    options.separatePorts = separate || faults;
    // Runs for hours: every connection is closed by the server once answered.
    options.closeConnections = true;
    std::vector<std::pair<std::string, sentrel::sim::Fault>> chosen;
    // The array is null when no --fault was given and null-terminated otherwise, hence both tests.
    for (gchar** f = faults; f && *f; ++f) {
      const std::string spec = *f;
      // Splits at the first '=': "zabbix:legacy=hang" gives the target "zabbix:legacy" and the
      // fault named "hang". Only the fault's name is checked here; the target has to wait until
      // the servers exist.
      const auto eq = spec.find('=');
      const auto fault =
          eq == std::string::npos ? std::nullopt : sentrel::sim::faultNamed(spec.substr(eq + 1));
      if (!fault) {
        std::fprintf(stderr, "sentrel-sim: --fault %s: expected BACKEND=FAULT\n", *f);
        return 2;
      }
      chosen.emplace_back(spec.substr(0, eq), *fault);
    }
    if (zabbixServers && zabbixVersion) {
      std::fprintf(stderr,
                   "sentrel-sim: --zabbix-version or --zabbix-servers, not both "
                   "(NAME=X.Y gives each server's version)\n");
      return 2;
    }
    std::vector<ZabbixServerArg> servers;
    if (zabbixServers) {
      auto parsed = zabbixServersOf(zabbixServers);
      if (!parsed) {
        std::fprintf(stderr,
                     "sentrel-sim: --zabbix-servers %s: expected NAME=X.Y,... with names of "
                     "letters, digits, '.', '-' and '_', each once\n",
                     zabbixServers);
        return 2;
      }
      servers = std::move(*parsed);
    } else if (demo && !zabbixVersion) {
      // The demo's wall: a new server beside the old one it replaces.
      servers = {{"prod", "7.0.22"}, {"legacy", "6.0.14"}};
    }
    // Must be set before the Simulator is constructed from these options. The first server listed
    // is the one the simulator brings itself, so it is named here rather than added later.
    if (!servers.empty()) options.zabbixName = servers[0].name;
    sentrel::sim::Simulator sim(options);
    auto* zabbix = sim.module<sentrel::sim::ZabbixSim>();
    // Only reached with an empty server list, since --zabbix-servers was refused above and the
    // demo's pair is skipped when a version is given.
    if (zabbixVersion && !zabbix->setVersion(zabbixVersion)) {
      std::fprintf(stderr, "sentrel-sim: --zabbix-version %s: expected X.Y\n", zabbixVersion);
      return 2;
    }
    // Index 0 is the simulator's own server and only takes its version; the rest are added. With
    // prod=7.0,legacy=6.0, prod is configured in place and legacy is created with its own
    // scenario.
    for (std::size_t i = 0; i < servers.size(); ++i) {
      if (i == 0) {
        zabbix->setVersion(servers[0].version);
        continue;
      }
      // Problems of their own, one with an event id the first server has too.
      sim.addZabbix(servers[i].name, servers[i].version).legacyScenario();
    }
    // The upper bound keeps a mistyped number from building an enormous scenario; 0 is also the
    // default and leaves the problems as they are.
    if (zabbixProblems < 0 || zabbixProblems > 1000000) {
      std::fprintf(stderr, "sentrel-sim: --problems %d: expected 0 to 1000000\n", zabbixProblems);
      return 2;
    }
    // The pointer is the simulator's first server, so the bulk problems never go to the ones added
    // above.
    if (zabbixProblems > 0) zabbix->bulkScenario(zabbixProblems);
    if (ntfyCache) {
      auto* topic = sim.module<sentrel::sim::NtfySim>();
      // Loads the messages an earlier run kept, less the expired ones. A positive count below
      // therefore means a previous run left something behind.
      topic->setCacheFile(ntfyCache);
      // A demo run after an earlier one: what was "published while Sentrel
      // was not running", for the next start to replay.
      if (demo && topic->cachedMessages() > 0) {
        // The main loop is not running yet, so no stream is open to receive this. It goes to the
        // cache and its file, and reaches a client that asks for what it missed.
        topic->publish(std::string("Certificate renewal failed on edge-02"),
                       std::string("ACME order rejected: rate limit"), 4);
        topic->publish(std::string("[DEPLOY] Halvern 5.8.1 to production"),
                       std::string("Build 5812 deployed by the release pipeline"), 3);
      }
    }
    // Applied only now because a target like zabbix:legacy names a server that exists only after
    // the loop above has added it.
    for (const auto& [target, fault] : chosen) {
      if (!sim.setFault(target, fault)) {
        std::fprintf(stderr, "sentrel-sim: --fault %s: no such back end\n", target.c_str());
        return 2;
      }
    }
    // Before the settings: the demo script starts Sentrel once they exist.
    if (trendHistory) sim.writeDemoTrends(trendHistory, g_get_real_time() / 1000000);
    // Written after the servers are added, as the settings list them, and before the demo starts.
    if (config) sim.writeSettings(config);
    if (demo) sim.startDemo();
    std::printf("sentrel-sim: listening on %s\n", sim.baseUrl().c_str());
    if (servers.size() > 1)
      for (const auto* z : sim.zabbixServers())
        std::printf("sentrel-sim: Zabbix %s (%s) on %s\n", z->name().c_str(), z->version.c_str(),
                    sim.baseUrlOf(*z).c_str());
    // Output to a pipe or file is block-buffered, so without the flush a script waiting for the
    // address would see nothing while the loop runs.
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    // GLib calls this from the main loop, not in signal context, so quitting the loop here is
    // allowed. The lambda captures nothing, as it has to convert to a plain function pointer; the
    // loop arrives as its data.
    auto quit = [](gpointer l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    // Blocks until a signal quits the loop; requests and timers are served from inside this call.
    // The simulator is destroyed when the try block ends, after the loop has stopped.
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  } catch (const std::exception& e) {
    // Anything thrown while building or setting up the simulator ends here, with its message as
    // the only output.
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
