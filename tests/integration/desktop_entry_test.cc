// The desktop entry as an operator installs it: the program installed with
// CMake, moved elsewhere, and its entry put in place by the shipped script.
#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace {

// Runs a command; returns its exit status and what it printed.
int run(std::vector<std::string> argv, const std::vector<std::pair<std::string, std::string>>& env,
        std::string* output = nullptr) {
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  gchar** envp = g_get_environ();
  for (auto& [k, v] : env) envp = g_environ_setenv(envp, k.c_str(), v.c_str(), TRUE);
  gchar *out = nullptr, *err = nullptr;
  gint status = -1;
  GError* error = nullptr;
  const bool ok = g_spawn_sync(nullptr, args.data(), envp, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                               &out, &err, &status, &error);
  g_strfreev(envp);
  EXPECT_TRUE(ok) << (error ? error->message : "");
  g_clear_error(&error);
  if (output) *output = std::string(out ? out : "") + (err ? err : "");
  g_free(out);
  g_free(err);
  return ok && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> lines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> out;
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

bool has(const std::vector<std::string>& v, const std::string& line) {
  return std::find(v.begin(), v.end(), line) != v.end();
}

TEST(DesktopEntry, InstalledWithTheProgramAndPlacedForTheUserWhereverTheTreeLives) {
  namespace fs = std::filesystem;
  const std::string tmp = sentrel::test::makeTempDir();
  const std::string prefix = tmp + "/opt/sentrel";
  std::string log;
  ASSERT_EQ(run({"cmake", "--install", SENTREL_BUILD_DIR, "--prefix", prefix}, {}, &log), 0) << log;

  // Inside the tree, the entry already names this installation.
  const auto shipped = lines(prefix + "/data/com.brelm.sentrel.desktop");
  EXPECT_EQ(shipped.at(0), "[Desktop Entry]");
  EXPECT_TRUE(has(shipped, "Name=Sentrel"));
  EXPECT_TRUE(has(shipped, "Exec=\"" + prefix + "/sentrel\""));
  EXPECT_TRUE(has(shipped, "StartupWMClass=com.brelm.sentrel"));
  EXPECT_TRUE(fs::exists(prefix + "/data/assets/logo.png"));

  // The self-update may unpack the tree anywhere: the script points at where it is.
  const std::string moved = tmp + "/elsewhere/with space";
  fs::create_directories(fs::path(moved).parent_path());
  fs::rename(prefix, moved);
  const std::vector<std::pair<std::string, std::string>> env = {
      {"XDG_DATA_HOME", tmp + "/xdg"}, {"XDG_CONFIG_HOME", tmp + "/config"}};
  ASSERT_EQ(run({moved + "/data/install-desktop-entry.sh"}, env, &log), 0) << log;
  const std::string entry = tmp + "/xdg/applications/com.brelm.sentrel.desktop";
  const auto placed = lines(entry);
  EXPECT_TRUE(has(placed, "Exec=\"" + moved + "/sentrel\""));
  EXPECT_TRUE(has(placed, "TryExec=" + moved + "/sentrel"));
  EXPECT_TRUE(has(placed, "Icon=" + moved + "/data/assets/logo.png"));
  EXPECT_TRUE(has(placed, "Name=Sentrel"));
  EXPECT_TRUE(fs::is_regular_file(moved + "/sentrel"));
  EXPECT_TRUE(fs::is_regular_file(moved + "/data/assets/logo.png"));

  const std::string autostart = tmp + "/config/autostart/com.brelm.sentrel.desktop";
  EXPECT_FALSE(fs::exists(autostart)) << "started with the session unasked";

  // A wall display starts it with the session; --remove takes both away.
  ASSERT_EQ(run({moved + "/data/install-desktop-entry.sh", "--autostart"}, env, &log), 0) << log;
  EXPECT_EQ(lines(autostart), lines(entry));
  ASSERT_EQ(run({moved + "/data/install-desktop-entry.sh", "--remove"}, env, &log), 0) << log;
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_FALSE(fs::exists(autostart));
  EXPECT_EQ(run({moved + "/data/install-desktop-entry.sh", "--bogus"}, env, &log), 2);

  // For every user: never the package's own files. Its menu entry stays
  // through a removal, and with the package installed --system refuses.
  const std::string root = tmp + "/root";
  const std::string script = moved + "/data/install-desktop-entry.sh";
  const std::string packageEntry = root + "/usr/share/applications/com.brelm.sentrel.desktop";
  fs::create_directories(fs::path(packageEntry).parent_path());
  std::ofstream(packageEntry) << "[Desktop Entry]\nName=Sentrel\nExec=sentrel\nTryExec=sentrel\n";
  const auto packageLines = lines(packageEntry);
  ASSERT_EQ(run({script, "--system", "--autostart", "--root=" + root}, env, &log), 0) << log;
  const std::string systemEntry = root + "/usr/local/share/applications/com.brelm.sentrel.desktop";
  const std::string systemStart = root + "/etc/xdg/autostart/com.brelm.sentrel.desktop";
  EXPECT_TRUE(has(lines(systemEntry), "Exec=\"" + moved + "/sentrel\""));
  EXPECT_EQ(lines(systemStart), lines(systemEntry));
  EXPECT_EQ(lines(packageEntry), packageLines);

  fs::create_directories(root + "/usr/lib/sentrel/data");
  std::ofstream(root + "/usr/lib/sentrel/data/packaged") << "dpkg\n";
  fs::remove(systemEntry);
  EXPECT_EQ(run({script, "--system", "--root=" + root}, env, &log), 1);
  EXPECT_NE(log.find("The sentrel package is installed"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(systemEntry));
  // Moving to the package: this installation's autostart entry goes, the
  // package's entry stays.
  ASSERT_EQ(run({script, "--remove", "--system", "--root=" + root}, env, &log), 0) << log;
  EXPECT_FALSE(fs::exists(systemStart)) << "the /opt build would keep starting with the session";
  EXPECT_EQ(lines(packageEntry), packageLines);
  EXPECT_NE(log.find("Kept " + packageEntry), std::string::npos) << log;

  sentrel::test::removeTree(tmp);
}

}  // namespace
