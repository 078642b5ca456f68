#include "services/ntfy_sse_service.h"

#include <glib.h>

#include <algorithm>
#include <exception>
#include <regex>
#include <utility>

#include "platform/notifications.h"
#include "platform/window_manager.h"
#include "sentrel/engine/log.h"
#include "settings/app_settings.h"

namespace sentrel {
namespace {

// Runs on its own: the service never waits for the desktop.
Task<void> raiseNotification(std::string id, std::string title, std::string body,
                             notifications::Details details) {
  const bool shown = co_await notifications::show(std::move(id), std::move(title), std::move(body),
                                                  std::move(details));
  if (!shown) {
    // Nobody saw it: a window the operator cannot see comes forward instead.
    bool visible = true, minimized = false;
    try {
      visible = co_await window_manager::isVisible();
      if (visible) minimized = co_await window_manager::isMinimized();
    } catch (const std::exception&) {
      co_return;  // no window to bring
    }
    if (visible && !minimized) co_return;
  }
  // Bring the window forward, as the tray's open action does.
  spawn(window_manager::show());
  spawn(window_manager::focus());
}

// Takes an open notification's place; nothing pops up when it is gone.
Task<void> replaceNotification(std::string id, std::string title, std::string body,
                               notifications::Details details) {
  co_await notifications::show(std::move(id), std::move(title), std::move(body),
                               std::move(details));
}

Task<void> closeNotification(std::string id) { co_await notifications::close(std::move(id)); }

// The summary without the leading deploy tag, as the deploy card shows it.
std::string deploySummary(const std::string& title) {
  static const std::regex tag(R"(^\[DEPLOY\w*\]\s*)");
  return std::regex_replace(title, tag, "", std::regex_constants::format_first_only);
}

std::int64_t wallNow() { return g_get_real_time() / G_USEC_PER_SEC; }

// The id at the head of a message line too long to read whole, or "".
std::string idInHead(const std::string& head) {
  static const std::regex id(R"re("id"\s*:\s*"([A-Za-z0-9_-]{1,64})")re");
  std::smatch match;
  return std::regex_search(head, match, id) ? match[1].str() : "";
}

constexpr const char* kTopic = "alerts-devops";

// The server's refusals of a stream, as the wall says them.
std::string refusalText(int status) {
  if (status == 401) return "the notification server refused the token";
  if (status == 403) return std::string("no access to topic ") + kTopic;
  return "";
}

std::string logLine(const AlertEvent& e) {
  switch (e.change) {
    case AlertChange::New:
      break;
    case AlertChange::Update:
      return "UPDATE " + e.title;
    case AlertChange::Clear:
      return "CLEAR " + e.title;
    case AlertChange::Delete:
      return "WITHDRAWN " + e.title;
  }
  return std::string(e.isDeploy() ? "DEPLOY" : "ALERT") + " " + e.title;
}

bool saysFailed(const AlertEvent& e) {
  return e.isDeploy() && e.title.find("FAILED") != std::string::npos;
}

std::string newNotificationId() {
  gchar* uuid = g_uuid_string_random();
  std::string id = uuid;
  g_free(uuid);
  return id;
}

notifications::Details::Urgency urgencyOf(std::int64_t priority) {
  using Urgency = notifications::Details::Urgency;
  if (priority >= 5) return Urgency::Critical;
  if (priority == 4) return Urgency::Normal;
  return Urgency::Low;
}

}  // namespace

NtfySseService::NtfySseService(NtfySseTiming timing)
    : timing_(timing),
      storm_([this](const AlertEvent& event) { _notify(event); },
             [](const std::string& id, const std::string& title, const AlertEvent& newest) {
               notifications::Details details;
               details.urgency = urgencyOf(newest.priority);
               details.category = "x-sentrel.alert";
               const std::string body =
                   newest.isDeploy() ? deploySummary(newest.title) : newest.title;
               spawn(raiseNotification(id, title, body.empty() ? " " : body, details));
             }) {}

NtfySseService::~NtfySseService() {
  // An attempt still waiting wakes up later, sees the service gone and ends.
  alive_.reset();
  _reconnectTimer.reset();
  _client.reset();
}

void NtfySseService::start() {
  if (_running || _controller.closed()) return;
  // Without a server there is no stream to open, and nothing to retry.
  if (appSettings().ntfyBaseUrl.empty()) return;
  _running = true;
  // Without a history a start replays nothing: only the gaps between
  // connections of one run. With one, what came after its newest entry.
  _lastId.clear();
  _firstOpenTime = 0;
  streamedThisRun_ = false;
  downSince_ = 0;
  if (history_) {
    history_->load();
    if (history_->existed()) {
      _lastId = history_->newestId();
      if (_lastId.empty()) _firstOpenTime = history_->seenUntil();
      downSince_ = history_->seenUntil();
    }
  }
  spawn(notifications::initialize(std::string("Sentrel")));
  spawn(_connect());
}

void NtfySseService::stop() {
  if (_running && history_) {
    if (connected_) history_->markSeen(wallNow());
    history_->flush();
  }
  _running = false;
  ++run_;
  _reconnectTimer.reset();
  _client.reset();  // closing breaks a body being read
  _setProblem("");
  _setConnected(false);
}

void NtfySseService::reconnect() {
  if (!_running) return;
  ++run_;  // the old attempt winds down without touching the state
  if (connected_ && downSince_ == 0) downSince_ = lastLine_ > 0 ? lastLine_ : wallNow();
  _reconnectTimer.reset();
  _client.reset();
  _setConnected(false);
  spawn(_connect());
}

void NtfySseService::dispose() {
  stop();
  _controller.close();
  disposeListeners();
}

void NtfySseService::_sawLine() {
  lastLine_ = wallNow();
  if (history_) history_->markSeen(lastLine_);
}

void NtfySseService::_setProblem(std::string problem) {
  if (problem == problem_) return;
  problem_ = std::move(problem);
  notifyChanged();
}

void NtfySseService::_setConnected(bool value) {
  if (value == connected_) return;
  connected_ = value;
  notifyChanged();
}

void NtfySseService::_notify(const AlertEvent& event) {
  auto known = _known.find(event.key());
  std::string* shown = known != _known.end() ? &known->second.notificationId : nullptr;
  const std::string previous = shown ? *shown : "";
  if (event.change == AlertChange::Clear || event.change == AlertChange::Delete) {
    if (!previous.empty()) spawn(closeNotification(previous));
    if (shown) shown->clear();
    return;
  }
  // An update takes its notification's place in silence; one that calls
  // for attention again pops up anew, as a new alert does.
  const bool fresh = event.change == AlertChange::New || event.escalated;
  if (!fresh && previous.empty()) return;  // none raised in this run, or gone
  std::string id = newNotificationId();
  if (shown) *shown = id;
  const std::string summary = event.isDeploy() ? deploySummary(event.title) : event.title;
  notifications::Details details;
  details.urgency = urgencyOf(event.priority);
  details.category = event.isDeploy() ? "x-sentrel.deploy" : "x-sentrel.alert";
  // A late one says so before its own words.
  std::string body = event.message;
  if (event.missed == AlertMissed::Late) {
    const std::string late = event.missedText();
    body = body.empty() ? late : late + "\n" + body;
  }
  std::string title = summary.empty() ? "Sentrel" : summary;
  if (body.empty()) body = " ";
  if (fresh) {
    if (!previous.empty()) spawn(closeNotification(previous));
    spawn(raiseNotification(std::move(id), std::move(title), std::move(body), std::move(details)));
  } else {
    details.replaces = previous;
    spawn(
        replaceNotification(std::move(id), std::move(title), std::move(body), std::move(details)));
  }
}

std::optional<AlertEvent> NtfySseService::_apply(const Record& record, AlertMissed missed) {
  const std::string key = record.sequenceId.empty() ? record.id : record.sequenceId;
  // What the sequence showed last: in this run, else in the history.
  const AlertEvent* before = nullptr;
  if (auto it = _known.find(key); it != _known.end())
    before = &it->second.event;
  else if (history_)
    before = history_->find(key);
  AlertEvent event;
  if (record.event == "message") {
    if (!record.alert) return std::nullopt;
    event = *record.alert;
    event.missed = missed;
    // After a dismissal or withdrawal the sequence's next message is news
    // again: a recurring incident is never swallowed.
    if (before && !before->withdrawn && before->change != AlertChange::Clear && !key.empty()) {
      event.change = AlertChange::Update;
      event.updated = event.time;
      event.escalated =
          event.priority > before->priority || (saysFailed(event) && !saysFailed(*before));
    }
    if (history_) history_->add(event);
  } else {
    const bool withdrawal = record.event == "message_delete";
    if (!before) {
      // Of nothing shown here: kept only so that a replay skips it.
      if (history_) history_->note(record.id);
      return std::nullopt;
    }
    event = *before;
    event.change = withdrawal ? AlertChange::Delete : AlertChange::Clear;
    event.missed = missed;
    event.escalated = false;
    if (withdrawal) event.withdrawn = true;
    if (history_) {
      if (withdrawal)
        history_->withdraw(key, record.id);
      else
        history_->note(record.id);
    }
  }
  if (key.empty()) return event;
  auto [it, added] = _known.try_emplace(key);
  it->second.event = event;
  if (added) {
    _knownOrder.push_back(key);
    // As many as any screen or replay still refers to.
    if (_knownOrder.size() > 512) {
      _known.erase(_knownOrder.front());
      _knownOrder.pop_front();
    }
  }
  return event;
}

bool NtfySseService::_firstSight(const std::string& id) {
  if (id.empty()) return true;
  if (std::find(_recentIds.begin(), _recentIds.end(), id) != _recentIds.end()) return false;
  _recentIds.push_back(id);
  // Enough for any replay: a gap's messages come right after the reconnect.
  if (_recentIds.size() > 512) _recentIds.pop_front();
  return true;
}

std::chrono::milliseconds NtfySseService::silenceLimitFor(int keepaliveSeconds) {
  return std::chrono::seconds(2 * std::max(keepaliveSeconds, 1) + 10);
}

Task<void> NtfySseService::_connect() {
  if (!_running) co_return;
  const std::uint64_t run = run_;
  const std::weak_ptr<bool> alive = alive_;
  // Only read after checking `alive`: this attempt may outlive the service.
  const auto current = [this, run] { return _running && run_ == run; };

  _client = std::make_unique<net::HttpClient>();  // replacing closes the previous one
  net::HttpClient& client = *_client;
  const AppSettings& settings = appSettings();
  net::HttpRequest request;
  request.url = settings.ntfyBaseUrl + "/" + kTopic + "/sse";
  const std::string url = request.url;
  // What was published while no stream was open, from the server's cache.
  std::string since = _lastId;
  if (since.empty() && _firstOpenTime > 0) since = std::to_string(_firstOpenTime);
  if (!since.empty()) {
    gchar* escaped = g_uri_escape_string(since.c_str(), nullptr, FALSE);
    request.url += std::string("?since=") + escaped;
    g_free(escaped);
  }
  request.headers = {{"Accept", "text/event-stream"},
                     {"Authorization", "Bearer " + settings.ntfyAccessToken}};

  std::optional<std::string> failure;
  bool refused = false;
  try {
    // No time-out: the body stays open for as long as the server keeps it.
    std::unique_ptr<net::HttpStream> stream = co_await client.open(std::move(request));
    if (alive.expired()) co_return;
    if (stream->status() != 200) {
      // Retried all the same (the token may be mended on the server), but
      // said in words: a refusal is no outage.
      refused = true;
      if (current()) _setProblem(refusalText(stream->status()));
      throw std::runtime_error("Exception: HTTP " + std::to_string(stream->status()));
    }
    // A connection that went half-open never ends by itself: the server's
    // keep-alives stop, and silence beyond the limit ends it here. Every byte
    // counts, so a line that trickles in over a slow link is kept.
    bool silent = false;
    net::HttpStream* reading = stream.get();
    const std::chrono::milliseconds limit =
        timing_.silenceLimit.value_or(silenceLimitFor(settings.ntfyKeepaliveSeconds));
    const gint64 openedAt = g_get_monotonic_time();
    std::unique_ptr<Timer> watchdog;
    std::function<std::unique_ptr<Timer>(std::chrono::milliseconds)> watch;
    watch = [&](std::chrono::milliseconds after) {
      return Timer::once(after, [&, reading] {
        const gint64 last = std::max(reading->lastByteTime(), openedAt);
        const auto quiet = std::chrono::microseconds(g_get_monotonic_time() - last);
        if (quiet < limit) {
          // Bytes came meanwhile: wait for the rest of the limit from the last.
          watchdog = watch(std::chrono::ceil<std::chrono::milliseconds>(limit - quiet));
          return;
        }
        silent = true;
        reading->close();
      });
    };
    // Before this time a message was published while nobody listened.
    std::int64_t openTime = wallNow();
    const bool firstOfRun = !streamedThisRun_;
    if (current()) {
      streamedThisRun_ = true;
      _setProblem("");
      log::line("NtfySseService: connected to " + url);
      _setConnected(true);
      watchdog = watch(limit);
      while (!alive.expired() && current()) {
        std::optional<std::string> line;
        try {
          line = co_await stream->nextLine();
        } catch (const std::exception&) {
          if (silent)
            throw std::runtime_error("Exception: nothing received for " + net::secondsText(limit));
          throw;
        }
        if (alive.expired()) co_return;
        if (!line || !current()) break;  // the server ended the body, or a stop came
        _sawLine();
        if (stream->lastLineCut()) {
          // Too large to show: skipped, and taken as seen so that a
          // reconnect asks for what came after it.
          const std::string id = idInHead(*line);
          log::line("NtfySseService: dropped a message line of more than " +
                    std::to_string(net::LineSplitter::kMaxLine >> 20) + " MiB" +
                    (id.empty() ? std::string() : " (id " + id + ")"));
          if (!id.empty()) {
            _lastId = id;
            _firstSight(id);
          }
          continue;
        }
        std::optional<Record> record = parseRecord(*line);
        if (!record) continue;
        if (record->event == "open") {
          if (_firstOpenTime == 0) _firstOpenTime = record->time;
          if (record->time > 0) openTime = record->time;
          // Down for longer than the server keeps messages: some are gone.
          const std::int64_t kept = static_cast<std::int64_t>(appSettings().ntfyCacheHours) * 3600;
          if (history_ && downSince_ > 0 && openTime - downSince_ > kept)
            history_->addGap(downSince_, openTime - kept);
          downSince_ = 0;
        }
        const bool change = record->event == "message" || record->event == "message_clear" ||
                            record->event == "message_delete";
        if (!change) continue;
        if (!record->id.empty()) _lastId = record->id;
        if (!_firstSight(record->id)) continue;
        // A server that no longer knew the id sends all it keeps.
        if (history_ && history_->contains(record->id)) continue;
        if (record->oddPriority)
          log::line("NtfySseService: message " + record->id +
                    " has a priority that is not a whole number; read as 3");
        // Asked for with since=, an event published before the stream
        // opened (the server's times are whole seconds) was missed: while
        // the program was not running when this is the run's first stream,
        // else during a gap of this run.
        AlertMissed missed = AlertMissed::No;
        if (!since.empty() && record->time > 0 && record->time <= openTime)
          missed = firstOfRun ? AlertMissed::WhileStopped : AlertMissed::Late;
        std::optional<AlertEvent> event = _apply(*record, missed);
        if (!event) continue;
        _controller.add(*event);
        // A subscriber may have taken the service down.
        if (alive.expired()) co_return;
        log::line("NtfySseService: " + logLine(*event));
        // What came while the program was not running is in the history
        // and one banner, not a notification each.
        if (event->missed != AlertMissed::WhileStopped) {
          // News goes through the storm's count; an update or withdrawal
          // acts on a notification already raised.
          if (event->change == AlertChange::New || event->escalated)
            storm_.add(*event);
          else
            _notify(*event);
        }
      }
    }
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Any other failure is an outage, whatever the server said before.
  if (failure && !refused && !alive.expired() && current()) _setProblem("");
  if (alive.expired()) co_return;
  if (failure) log::line("NtfySseService: connection error: " + *failure);
  // An attempt of an earlier run leaves the state to the current one.
  if (run != run_) co_return;
  if (connected_ && downSince_ == 0) downSince_ = lastLine_ > 0 ? lastLine_ : wallNow();
  _setConnected(false);
  if (alive.expired() || !current()) co_return;
  log::line("NtfySseService: reconnecting in 5s...");
  _reconnectTimer = Timer::once(timing_.reconnectDelay, [this] { spawn(_connect()); });
}

}  // namespace sentrel
