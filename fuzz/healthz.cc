// A healthz answer's body, read into the dependency states of a service.
#include "fuzz_support.h"
#include "services/deploy_version_service.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sentrel::DeployVersionService;
  sentrel::fuzz::expectOnlyReportedFailures([&] {
    const auto doc = DeployVersionService::_document(sentrel::fuzz::text(data, size));
    const auto states = DeployVersionService::_healthStates(doc);
    if (states && (states->empty() || states->size() > doc.size())) __builtin_trap();
  });
  return 0;
}
