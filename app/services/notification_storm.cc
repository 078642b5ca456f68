#include "services/notification_storm.h"

#include <glib.h>

#include <algorithm>

namespace sentrel {

NotificationStorm::NotificationStorm(Show show, Summary summary, std::chrono::milliseconds window)
    : show_(std::move(show)), summary_(std::move(summary)), window_(window) {}

std::string NotificationStorm::summaryTitle(int held) {
  return std::to_string(held) + (held == 1 ? " more alert" : " more alerts");
}

void NotificationStorm::add(const AlertEvent& event) {
  if (!timer_) timer_ = Timer::periodic(window_, [this] { tick(); });
  if (held_ == 0 && shown_ < kBurst) {
    ++shown_;
    show_(event);
    return;
  }
  const bool first = held_ == 0;
  const std::int64_t top = first ? event.priority : std::max(newest_.priority, event.priority);
  ++held_;
  newest_ = event;
  newest_.priority = top;
  if (first) {
    // One id for the whole burst: each summary takes the place of the last.
    gchar* uuid = g_uuid_string_random();
    summaryId_ = uuid;
    g_free(uuid);
    summarize();  // at once: the operator sees the burst begin
  } else {
    dirty_ = true;
  }
}

void NotificationStorm::summarize() {
  dirty_ = false;
  summary_(summaryId_, summaryTitle(held_), newest_);
}

void NotificationStorm::tick() {
  if (dirty_) {
    // Still going: the summary is brought up to date, once a window.
    summarize();
    return;
  }
  // A quiet window ends the burst; the next alert is a notification again.
  shown_ = 0;
  held_ = 0;
  timer_.reset();
}

}  // namespace sentrel
