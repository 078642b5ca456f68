#include "services/polling_service.h"

#include "sentrel/engine/log.h"

namespace sentrel {

ServiceError::ServiceError(const std::string& message)
    : std::runtime_error("Exception: " + log::redact(message)), message_(log::redact(message)) {}

std::string withoutSecret(std::string text, const std::string& secret) {
  text = log::redact(text);
  if (secret.empty()) return text;
  for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

PollingService::PollingService(std::chrono::milliseconds period, std::chrono::milliseconds timeout)
    : period_(period), timeout_(timeout) {}

bool PollingService::isStale(std::chrono::system_clock::time_point now) const {
  return !lastSuccess_ || now - *lastSuccess_ > staleAfter();
}

PollingService::~PollingService() = default;

Task<void> PollingService::refresh() {
  // Hold only the guard across the wait: the service may be destroyed while
  // the fetch is in flight, and its notification is then dropped.
  std::weak_ptr<void> guard = alive_;
  // Nothing to ask without its address and credentials: not polled, and
  // never shown as waiting or failing.
  if (!isSetUp()) co_return;
  try {
    co_await refreshOnce();
  } catch (...) {
    // refreshOnce records its own failures; nothing else may escape a refresh.
  }
  if (guard.expired()) co_return;
  ++refreshes_;
  if (std::exchange(changed_, false)) notifyChanged();
  if (guard.expired()) co_return;
  refreshed_.notifyChanged();
}

void PollingService::requestRefresh() {
  if (disposed_) return;
  if (requestRunning_) {
    requestAgain_ = true;
    return;
  }
  requestRunning_ = true;
  spawn(_requestedRefreshes());
}

Task<void> PollingService::_requestedRefreshes() {
  std::weak_ptr<void> guard = alive_;
  do {
    requestAgain_ = false;
    co_await refresh();
    if (guard.expired()) co_return;
  } while (requestAgain_ && !disposed_);
  requestRunning_ = false;
}

void PollingService::startRefreshing() {
  if (disposed_ || !isSetUp()) return;
  spawn(refresh());
  timer_ = Timer::periodic(period_, [this] { spawn(refresh()); });
}

void PollingService::stopRefreshing() { timer_.reset(); }

void PollingService::dispose() {
  stopRefreshing();
  disposed_ = true;
  disposeListeners();
  refreshed_.disposeListeners();
}

}  // namespace sentrel
