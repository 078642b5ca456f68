// A liveness answer's body, read into a versions-page entry.
#include "fuzz_support.h"
#include "services/deploy_version_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sentrel::DeployVersionService;
  // _document must return an object or throw a std::runtime_error, which the wrapper accepts; the
  // entry must keep the key it was given, whatever the body says.
  sentrel::fuzz::expectOnlyReportedFailures([&] {
    const auto doc = DeployVersionService::_document(sentrel::fuzz::text(data, size));
    if (!doc.is_object()) __builtin_trap();
    const auto entry = DeployVersionService::_aliveEntry("Quadrel", doc);
    if (entry.key != "Quadrel") __builtin_trap();
  });
  return 0;
}
