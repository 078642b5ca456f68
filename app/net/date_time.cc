#include "net/date_time.h"

#include <glib.h>

#include <string>

namespace sentrel::net {

// Half the clock's range, so that the difference of two such instants (an
// age) still fits.
const std::int64_t kMaxUnixSeconds =
    std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::duration::max())
        .count() /
    2;
const std::int64_t kMinUnixSeconds = -kMaxUnixSeconds;

std::optional<std::chrono::system_clock::time_point> parseIso8601(std::string_view text) {
  const std::string copy(text);
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  GTimeZone* local = g_time_zone_new_local();
  GDateTime* dt = g_date_time_new_from_iso8601(copy.c_str(), local);
  g_time_zone_unref(local);
  if (!dt) return std::nullopt;
  // GLib reads years up to 9999; a time point holds about 1824 to 2116 (see
  // the header). A date outside that cannot be held, so it does not parse.
  const gint64 seconds = g_date_time_to_unix(dt);
  if (seconds <= kMinUnixSeconds || seconds >= kMaxUnixSeconds) {
    g_date_time_unref(dt);
    return std::nullopt;
  }
  const auto micros =
      std::chrono::seconds(seconds) + std::chrono::microseconds(g_date_time_get_microsecond(dt));
  g_date_time_unref(dt);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(micros));
}

}  // namespace sentrel::net
