#include <gtest/gtest.h>

#include "services/auto_update_service.h"

namespace sentrel {
namespace {

TEST(UpdaterScript, QuotesEveryPathAsOneShellWord) {
  const std::string work = "/tmp/sentrel_update_Ab12Cd";
  const std::string bundle = "/opt/it's here";
  const std::string script =
      AutoUpdateService::updaterScript(work + "/update.tar.gz", bundle, bundle + "/sentrel", work);
  EXPECT_EQ(script, R"(#!/bin/bash
sleep 2
tar xzf '/tmp/sentrel_update_Ab12Cd/update.tar.gz' -C '/opt/it'\''s here'
nohup '/opt/it'\''s here/sentrel' > /dev/null 2>&1 &
rm -rf '/tmp/sentrel_update_Ab12Cd'
)");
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
