// A liveness answer's body, read into a versions-page entry.
#include "fuzz_support.h"
#include "services/deploy_version_parse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace deploy_version = sentrel::deploy_version;
  sentrel::fuzz::expectOnlyReportedFailures([&] {
    const auto doc = deploy_version::document(sentrel::fuzz::text(data, size));
    // Input that cannot be used has to leave as a std::runtime_error, so whatever is returned must
    // be an object.
    if (!doc.is_object()) __builtin_trap();
    const auto entry = deploy_version::aliveEntry("Quadrel", doc);
    // The key is the caller's name, whatever the body says.
    if (entry.key != "Quadrel") __builtin_trap();
  });
  return 0;
}
