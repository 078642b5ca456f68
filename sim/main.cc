// sentrel-sim: every back end of Sentrel on 127.0.0.1, for the demo and by hand.
#include <glib-unix.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "simulator.h"

int main(int argc, char** argv) {
  int port = 0;
  const char* config = nullptr;
  gboolean demo = FALSE;
  GOptionEntry entries[] = {
      {"port", 'p', 0, G_OPTION_ARG_INT, &port, "Port to listen on (default: any free port)", "N"},
      {"config", 'c', 0, G_OPTION_ARG_FILENAME, &config,
       "Write a Sentrel settings file pointing at the simulator", "PATH"},
      {"demo", 'd', 0, G_OPTION_ARG_NONE, &demo, "Run the lively demo scenario", nullptr},
      {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr}};
  GOptionContext* context = g_option_context_new("- simulated back ends for Sentrel");
  g_option_context_add_main_entries(context, entries, nullptr);
  GError* error = nullptr;
  if (!g_option_context_parse(context, &argc, &argv, &error)) {
    std::fprintf(stderr, "sentrel-sim: %s\n", error->message);
    return 2;
  }
  g_option_context_free(context);

  try {
    sentrel::sim::Simulator::Options options;
    options.port = port;
    sentrel::sim::Simulator sim(options);
    if (config) sim.writeSettings(config);
    if (demo) sim.startDemo();
    std::printf("sentrel-sim: listening on %s\n", sim.baseUrl().c_str());
    std::fflush(stdout);
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    auto quit = [](gpointer l) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(l));
      return G_SOURCE_REMOVE;
    };
    g_unix_signal_add(SIGINT, quit, loop);
    g_unix_signal_add(SIGTERM, quit, loop);
    g_main_loop_run(loop);
    g_main_loop_unref(loop);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
