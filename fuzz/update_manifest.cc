// The update mirror's release manifest, read against a running build.
#include "fuzz_support.h"
#include "services/auto_update_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sentrel::AutoUpdateService;
  sentrel::fuzz::expectOnlyReportedFailures([&] {
    const auto reading = AutoUpdateService::readManifest(sentrel::fuzz::text(data, size), 41);
    if (reading.offer.has_value() != (reading.remote > 41)) __builtin_trap();
  });
  return 0;
}
