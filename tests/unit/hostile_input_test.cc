// Inputs found by fuzzing the parsers, kept as regressions: each must end in
// a short failure text, never a crash.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "net/json.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_service.h"

namespace sentrel {
namespace {

std::string failureOf(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::runtime_error& e) {
    return e.what();
  }
  return "<no failure>";
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Reading such a value (its text form, a fact's readable text) recursed once
// per level and ran the stack out on a few hundred kilobytes.
TEST(HostileInput, DeeplyNestedValuesAreRefusedWhereverTheyStand) {
  const std::string deep = nested(200000);
  const std::string refused = "Invalid JSON (nested more than 128 levels deep)";
  EXPECT_EQ(failureOf([&] {
              OrvoCoreHealthService::_parseSheet(R"({"data":{"facts":{"x":)" + deep + "}}}");
            }),
            refused);
  EXPECT_EQ(failureOf([&] {
              AutoUpdateService::_readManifest(
                  R"({"buildNumber":9,"artifacts":{"linux":)" + deep + "}}", 1);
            }),
            refused);
  EXPECT_EQ(failureOf([&] {
              ZabbixService::_triggerIds(ZabbixService::_resultArray(ZabbixService::_decodeResponse(
                  R"({"result":[{"object":"0","objectid":)" + deep + "}]}")));
            }),
            refused);
  EXPECT_EQ(failureOf([&] { DeployVersionService::_document(R"({"VERSION":)" + deep + "}"); }),
            refused);
  EXPECT_EQ(
      failureOf([&] {
        OrvoCoreHealthService::_parseDocument(R"({"data":{"circuitBreaker":{"a":)" + deep + "}}}");
      }),
      refused);
  // What servers really send stays well inside the limit.
  EXPECT_EQ(json::readableText(json::parse(nested(128))),
            std::string(128, '[') + std::string(128, ']'));
}

}  // namespace
}  // namespace sentrel
