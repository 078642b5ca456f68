#include <gtest/gtest.h>

#include "services/auto_update_service.h"

namespace sentrel {
namespace {

TEST(UpdaterScript, QuotesEveryPathAsOneShellWord) {
  const std::string work = "/tmp/sentrel_update_Ab12Cd";
  const std::string bundle = "/opt/it's here";
  const std::string script =
      AutoUpdateService::updaterScript({.archive = work + "/update.tar.gz",
                                        .bundle = bundle,
                                        .executable = bundle + "/sentrel",
                                        .workDir = work,
                                        .logFile = "/home/op/.local/state/sentrel/update.log",
                                        .pid = 4242});
  EXPECT_TRUE(script.starts_with(R"(#!/bin/bash
# Installs a downloaded build beside the running one and exchanges the two
# directories in one step, so that a complete build is always in place;
# puts the old build back when the new one does not start.
archive='/tmp/sentrel_update_Ab12Cd/update.tar.gz'
bundle='/opt/it'\''s here'
executable='/opt/it'\''s here/sentrel'
exchanger='/opt/it'\''s here/sentrel'
work='/tmp/sentrel_update_Ab12Cd'
log='/home/op/.local/state/sentrel/update.log'
pid=4242
limit=30
settle=5
)")) << script;
  EXPECT_TRUE(script.ends_with("\n"));
}

TEST(UpdaterScript, ReplacesOnlySingleQuotes) {
  struct Case {
    std::string path, quoted;
  };
  for (const Case& c : {Case{"", ""}, Case{"plain/dir", "plain/dir"}, Case{"'", R"('\'')"},
                        Case{"a''b", R"(a'\'''\''b)"},
                        Case{"$(rm -rf ~) `id` \"x\" \\ \n*", "$(rm -rf ~) `id` \"x\" \\ \n*"}})
    EXPECT_EQ(AutoUpdateService::shellQuoted(c.path), c.quoted) << c.path;
}

}  // namespace
}  // namespace sentrel
