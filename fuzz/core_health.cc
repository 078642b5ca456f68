// The core back end's health document, read into a snapshot and its
// derived values.
#include "fuzz_support.h"
#include "services/orvocore_health_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core_health = sentrel::core_health;
  sentrel::fuzz::expectOnlyReportedFailures([&] {
    const auto health = core_health::parseDocument(sentrel::fuzz::text(data, size));
    const auto all = health.allChecks();
    if (all.size() != 5 + health.extraChecks.size()) __builtin_trap();
    if (health.failingChecks().size() > all.size()) __builtin_trap();
    (void)health.isOk();
    if (health.workers)
      for (const auto& w : health.workers->details) (void)w.memoryLabel();
  });
  return 0;
}
