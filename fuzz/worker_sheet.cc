// A worker sheet answer's body, read into a sheet.
#include "fuzz_support.h"
#include "services/orvocore_health_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sentrel::OrvoCoreHealthService;
  sentrel::fuzz::expectOnlyReportedFailures([&] {
    const auto sheet = OrvoCoreHealthService::_parseSheet(sentrel::fuzz::text(data, size));
    (void)sheet.isOnline();
  });
  return 0;
}
