// A version endpoint's answer for one platform, read into its entry.
#include "fuzz_support.h"
#include "services/deploy_version_parse.h"

// Feeds arbitrary bytes to the version parser as a "prod" answer and traps on an entry that breaks
// the expected shape.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace deploy_version = sentrel::deploy_version;
  static const sentrel::PlatformLabels labels{{{"web", "Web"}, {"android", "Android"}}, "Orvo"};
  sentrel::fuzz::expectOnlyReportedFailures([&] {
    const auto entry =
        deploy_version::versionAnswer(sentrel::fuzz::text(data, size), "prod", labels);
    // No entry at all passes; one that exists must have health unset.
    if (entry && (entry->health || !entry->key.ends_with(" (prod)"))) __builtin_trap();
  });
  return 0;
}
