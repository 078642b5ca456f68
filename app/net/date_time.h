// Instants from ISO 8601 texts, through GLib's reader.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace sentrel::net {

// UTC when the text carries a zone designator, local time otherwise; none
// when it does not parse.
std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);

// The Unix seconds an instant may have, about the years 1824 to 2116: half
// the range of the clock's nanoseconds, so that an age (now minus the
// instant) cannot overflow either. Anything outside is treated as no instant.
extern const std::int64_t kMaxUnixSeconds;
extern const std::int64_t kMinUnixSeconds;

}  // namespace sentrel::net
