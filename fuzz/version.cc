// A version endpoint's answer for one platform, read into its entry.
#include "fuzz_support.h"
#include "services/deploy_version_service.h"

// An empty entry is a valid outcome. One that is returned must carry no health and a key ending in
// the environment passed in, here " (prod)"; anything else traps.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sentrel::DeployVersionService;
  static const sentrel::PlatformLabels labels{{{"web", "Web"}, {"android", "Android"}}, "Orvo"};
  sentrel::fuzz::expectOnlyReportedFailures([&] {
    const auto entry =
        DeployVersionService::_versionAnswer(sentrel::fuzz::text(data, size), "prod", labels);
    if (entry && (entry->health || !entry->key.ends_with(" (prod)"))) __builtin_trap();
  });
  return 0;
}
