// A worker sheet answer's body, read into a sheet.
#include "fuzz_support.h"
#include "services/orvocore_health_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core_health = sentrel::core_health;
  sentrel::fuzz::expectOnlyReportedFailures([&] {
    const auto sheet = core_health::parseSheet(sentrel::fuzz::text(data, size));
    (void)sheet.isOnline();
  });
  return 0;
}
