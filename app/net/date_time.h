// Instants from ISO 8601 texts, through GLib's reader.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace sentrel::net {

// UTC when the text carries a zone designator, local time otherwise; none
// when it does not parse.
std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text);

}  // namespace sentrel::net
