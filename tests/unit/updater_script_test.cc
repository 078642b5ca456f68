/*
 * Checks the texts an update relies on: the shell script with its parameters filled in, and the
 * order of version numbers. The script is only built and compared, never run. The expected result
 * is made from the installed script, so that file must be readable; quoting and version order are
 * also tried on their own with tables of cases.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "services/auto_update_service.h"

namespace sentrel {
namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The copy is the installed script with its parameters set after the first
// line, each path one shell word.
TEST(UpdaterScript, QuotesEveryPathAsOneShellWord) {
  const std::string work = "/tmp/sentrel_update_Ab12Cd";
  const std::string bundle = "/opt/it's here";
  // No exchanger is given, and it comes out equal to the executable.
  const std::string script =
      AutoUpdateService::updaterScript({.archive = work + "/update.tar.gz",
                                        .bundle = bundle,
                                        .executable = bundle + "/sentrel",
                                        .workDir = work,
                                        .logFile = "/home/op/.local/state/sentrel/update.log",
                                        .journal = "/home/op/.local/state/sentrel/u.journal",
                                        .pid = 4242});
  const std::string installed = readFile(AutoUpdateService::updaterScriptFile());
  ASSERT_TRUE(installed.starts_with("#!/bin/bash\n")) << AutoUpdateService::updaterScriptFile();
  // substr(12) skips the 11 characters of the first line and its line end; the rest of the
  // installed script must follow unchanged.
  EXPECT_EQ(script,
            "#!/bin/bash\n"
            R"(archive='/tmp/sentrel_update_Ab12Cd/update.tar.gz'
bundle='/opt/it'\''s here'
executable='/opt/it'\''s here/sentrel'
exchanger='/opt/it'\''s here/sentrel'
work='/tmp/sentrel_update_Ab12Cd'
log='/home/op/.local/state/sentrel/update.log'
journal='/home/op/.local/state/sentrel/u.journal'
pid=4242
limit=30
settle=5
)" + installed.substr(12));
  EXPECT_TRUE(script.ends_with("\n"));
}

// A single quote becomes four characters: close the quotes, an escaped quote, open them again. The
// outer quotes are not part of the result, so an empty path gives an empty text.
TEST(UpdaterScript, ReplacesOnlySingleQuotes) {
  struct Case {
    std::string path, quoted;
  };
  for (const Case& c : {Case{"", ""}, Case{"plain/dir", "plain/dir"}, Case{"'", R"('\'')"},
                        Case{"a''b", R"(a'\'''\''b)"},
                        Case{"$(rm -rf ~) `id` \"x\" \\ \n*", "$(rm -rf ~) `id` \"x\" \\ \n*"}})
    EXPECT_EQ(AutoUpdateService::shellQuoted(c.path), c.quoted) << c.path;
}

// A packaged installation compares version texts as the package manager does.
TEST(PackagedVersions, FollowTheDebianOrder) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  // A tilde sorts before the end of the text, digits compare as numbers (2 before 10), and a
  // missing epoch counts as 0, so 1:0.9 beats 2.0. Letters sort before the plus sign.
  for (const Case& c :
       {Case{"1.0.0", "1.0.0", 0}, Case{"1.0.1", "1.0.0", 1}, Case{"1.10.0", "1.9.0", 1},
        Case{"1.0.0~rc1", "1.0.0", -1}, Case{"1.0.0", "1.0.0-1", -1},
        Case{"1.0.0-2", "1.0.0-10", -1}, Case{"1:0.9", "2.0", 1}, Case{"1.0a", "1.0", 1},
        Case{"1.0+b1", "1.0a", 1}, Case{"01.02", "1.2", 0}, Case{"", "1.0", -1}}) {
    const int got = AutoUpdateService::compareVersions(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
    const int back = AutoUpdateService::compareVersions(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.sign) << c.b << " vs " << c.a;
  }
}

}  // namespace
}  // namespace sentrel
