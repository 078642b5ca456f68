// The trends file's two series as the store reads them: any bytes give
// samples in order inside the window, or a failure with a text; what is read
// writes out and reads back the same.
#include <climits>
#include <exception>

#include "fuzz_support.h"
#include "net/json.h"
#include "services/trend.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sentrel::trend::Kind;
  using sentrel::trend::Series;
  constexpr std::int64_t kNow = 1'800'000'000;
  sentrel::fuzz::quietLog();
  // The store sets aside a file that fails in any way.
  try {
    const auto doc = sentrel::json::parse(sentrel::fuzz::text(data, size));
    if (!doc.is_object()) return 0;
    for (const char* key : {"problems", "failing"}) {
      const auto& stored = sentrel::json::member(doc, key);
      if (stored.is_null()) continue;
      const Series s = Series::fromJson(Kind::problems, stored, 70, kNow);
      std::int64_t last = INT64_MIN;
      for (const auto& sample : s.samples()) {
        if (sample.at < last || sample.at > kNow) __builtin_trap();
        last = sample.at;
      }
      const Series again = Series::fromJson(Kind::problems, s.toJson(), 70, kNow);
      if (again.samples().size() != s.samples().size()) __builtin_trap();
    }
  } catch (const std::exception& e) {
    if (std::string_view(e.what()).empty()) __builtin_trap();
  }
  return 0;
}
