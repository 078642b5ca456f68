// A healthz answer's body, read into the dependency states of a service.
#include "fuzz_support.h"
#include "services/deploy_version_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace deploy_version = sentrel::deploy_version;
  sentrel::fuzz::expectOnlyReportedFailures([&] {
    const auto doc = deploy_version::document(sentrel::fuzz::text(data, size));
    const auto states = deploy_version::healthStates(doc);
    if (states && (states->empty() || states->size() > doc.size())) __builtin_trap();
  });
  return 0;
}
