// Inputs found by fuzzing the parsers, kept as regressions: each must end in
// a short failure text, never a crash.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "net/json.h"
#include "sentrel/engine/log.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_parse.h"
#include "services/orvocore_health_parse.h"
#include "services/zabbix_parse.h"
#include "test_support.h"
#include "ui/page_kit.h"

namespace sentrel {
namespace {

using test::failureOf;

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Reading such a value (its text form, a fact's readable text) recursed once
// per level and ran the stack out on a few hundred kilobytes.
TEST(HostileInput, DeeplyNestedValuesAreRefusedWhereverTheyStand) {
  const std::string deep = nested(200000);
  const std::string refused = "Invalid JSON (nested more than 128 levels deep)";
  EXPECT_EQ(failureOf([&] { core_health::parseSheet(R"({"data":{"facts":{"x":)" + deep + "}}}"); }),
            refused);
  EXPECT_EQ(failureOf([&] {
              AutoUpdateService::readManifest(
                  R"({"buildNumber":9,"artifacts":{"linux":)" + deep + "}}", 1);
            }),
            refused);
  EXPECT_EQ(failureOf([&] {
              zabbix::triggerIds(zabbix::resultArray(zabbix::decodeResponse(
                  R"({"result":[{"object":"0","objectid":)" + deep + "}]}")));
            }),
            refused);
  EXPECT_EQ(failureOf([&] { deploy_version::document(R"({"VERSION":)" + deep + "}"); }), refused);
  EXPECT_EQ(failureOf([&] {
              core_health::parseDocument(R"({"data":{"circuitBreaker":{"a":)" + deep + "}}}");
            }),
            refused);
  // What servers really send stays well inside the limit.
  EXPECT_EQ(json::readableText(json::parse(nested(128))),
            std::string(128, '[') + std::string(128, ']'));
}

TEST(HostileInput, NumbersBeyondADoubleFailWithAShortText) {
  // A number beyond a double's range failed with the library's own text,
  // which quotes the whole number (any length of the body) to the operator.
  EXPECT_EQ(failureOf([&] { deploy_version::document("{\"a\":1" + std::string(400, '9') + "}"); }),
            "Invalid JSON (number out of range)");
}

// Instants the clock cannot hold overflowed (undefined behaviour) when read.
TEST(HostileInput, InstantsBeyondTheClocksRangeCountAsNone) {
  const auto sheet = core_health::parseSheet(
      R"({"data":{"startedAt":"9999-12-31T23:59:59Z","nextRunAt":"2100-01-01T00:00:00Z"}})");
  EXPECT_FALSE(sheet.startedAt);
  EXPECT_TRUE(sheet.nextRunAt);
  const auto health = core_health::parseDocument(
      R"({"data":{"workers":{"details":[{"lastWorkAt":"0001-01-01T00:00:00Z"}]}}})");
  EXPECT_FALSE(health.workers->details[0].lastWorkAt);
  const auto problems = zabbix::parseProblems(
      json::parse(R"([{"eventid":"1","name":"n","clock":"99999999999999"}])"), {});
  EXPECT_EQ(problems[0].clock.time_since_epoch().count(), 0);
  EXPECT_FALSE(ui::ago(problems[0].clock).empty());
}

// A title from outside cannot drive the terminal that shows the log: line
// breaks become spaces, other control characters are written out.
TEST(HostileInput, ControlCharactersAreEscapedInTheLog) {
  test::LogCapture log;
  using namespace std::string_literals;
  log::line(
      "ALERT \x1b[2J\a\0x\tz\x7f\xc2\x9b"
      "31m\r\né ✓"s);
  ASSERT_EQ(log.lines.size(), 1u);
  EXPECT_EQ(log.lines[0],
            "ALERT \\x1B[2J\\x07\\x00x\tz\\x7F\\x9B"
            "31m  é ✓");
}

}  // namespace
}  // namespace sentrel
