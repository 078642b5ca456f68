// One line of the alert stream as an event; no I/O, so that any bytes a
// server may send can be tried against it on its own.
#include <algorithm>

#include "net/json.h"
#include "services/ntfy_sse_service.h"

namespace sentrel {
namespace {

constexpr std::string_view kDataPrefix = "data: ";
constexpr std::string_view kDeployTag = "[DEPLOY";

}  // namespace

std::optional<NtfySseService::Record> NtfySseService::parseRecord(std::string_view line) {
  if (line.empty()) return std::nullopt;
  if (line.starts_with(kDataPrefix)) line.remove_prefix(kDataPrefix.size());
  const json::Json doc = json::Json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return std::nullopt;
  Record record;
  // Read leniently: an odd id or time never costs the alert itself.
  if (auto it = doc.find("event"); it != doc.end() && it->is_string()) record.event = *it;
  if (auto it = doc.find("id"); it != doc.end() && it->is_string()) record.id = *it;
  if (auto it = doc.find("time"); it != doc.end() && it->is_number_integer())
    record.time = it->get<std::int64_t>();
  if (record.event != "message") return record;
  try {
    AlertEvent event;
    event.title = json::optString(doc, "title").value_or("");
    event.message = json::optString(doc, "message").value_or("");
    if (auto it = doc.find("priority"); it != doc.end() && !it->is_null()) {
      if (it->is_number_unsigned())
        event.priority = clampPriority(
            static_cast<std::int64_t>(std::min<std::uint64_t>(it->get<std::uint64_t>(), 5)));
      else if (it->is_number_integer())
        event.priority = clampPriority(it->get<std::int64_t>());
      else
        record.oddPriority = true;
    }
    event.type = event.title.starts_with(kDeployTag) ? "deploy" : "alert";
    record.alert = std::move(event);
  } catch (const json::TypeError&) {
  }
  return record;
}

std::optional<AlertEvent> NtfySseService::parseLine(std::string_view line) {
  std::optional<Record> record = parseRecord(line);
  return record ? record->alert : std::nullopt;
}

}  // namespace sentrel
