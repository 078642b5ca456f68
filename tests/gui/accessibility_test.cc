// The real program read through a real accessibility bus, as a screen reader
// reads it: the hub's slices are named buttons that say their counts, and
// the Monitor slice's own action opens its page.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "child_program.h"
#include "simulator.h"
#include "test_support.h"

namespace sentrel {
namespace {

using namespace std::chrono_literals;

bool nameOwned(const char* name) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr,
      nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_object_unref(bus);
  return owned;
}

TEST(Accessibility, AScreenReaderFindsTheSlicesWithTheirCountsAndOpensTheMonitorPage) {
  const std::string dir = test::makeTempDir();
  sim::Simulator sim;
  sim.writeSettings(dir + "/config.jsonc");

  // The accessibility bus of this test's session, as a desktop starts it.
  test::ChildProgram bus("/usr/libexec/at-spi-bus-launcher", dir + "/bus.log", {},
                         {"--launch-immediately"});
  ASSERT_TRUE(test::runLoopUntil([] { return nameOwned("org.a11y.Bus"); }, 10s)) << bus.output();

  test::ChildProgram app(std::string(SENTREL_BUILD_DIR) + "/sentrel", dir + "/app.log",
                         {{"SENTREL_CONFIG", dir + "/config.jsonc"}, {"NO_AT_BRIDGE", "0"}});
  test::ChildProgram reader("/usr/bin/python3", dir + "/reader.log", {{"NO_AT_BRIDGE", "0"}},
                            {SENTREL_SOURCE_DIR "/tests/gui/a11y/hub_client.py"});
  // The simulator answers from this loop while the reader works.
  ASSERT_TRUE(reader.waitExit(60s)) << reader.output();
  const std::string out = reader.output();
  EXPECT_TRUE(WIFEXITED(reader.status) && WEXITSTATUS(reader.status) == 0) << out << app.output();
  // The scenario: every core check passes, open problems with Disaster the worst.
  EXPECT_NE(out.find("slice: Health: ok"), std::string::npos) << out;
  EXPECT_NE(out.find(" problems, most severe Disaster"), std::string::npos) << out;
  EXPECT_NE(out.find("slice: Versions: "), std::string::npos) << out;
  EXPECT_NE(out.find("monitor description: Open problems, last 6 hours: "), std::string::npos)
      << out;
  EXPECT_NE(out.find("page: MONITOR"), std::string::npos) << out;
  EXPECT_NE(out.find("problem: DISASTER: "), std::string::npos) << out;
  test::removeTree(dir);
}

}  // namespace
}  // namespace sentrel
