/*
 * Serves a notification topic over HTTP: clients publish, update, clear or withdraw messages and
 * follow them as server-sent events. A request enters through handle, record builds the common
 * members, and send caches the result, saves the cache file and writes it to the open streams. A
 * new stream first gets an open event, then the cached messages it missed, then live ones. Open
 * streams sit in streams_ or, once silenced, in silenced_; an entry in either list owns one
 * reference to its message, which forget or the destructor gives back. A GLib timer writes
 * keepalives, and demoTick publishes through the same path as clients.
 */
#include "ntfy_sim.h"

#include <glib.h>

#include <algorithm>
#include <array>

namespace sentrel::sim {
namespace {

// Points at string literals; demoTick copies the texts into strings when it publishes.
struct DemoAlert {
  const char* title;
  const char* message;
  int priority;
};

// demoTick walks through these in order and starts over, one at each of ticks 3, 18, 33 and 48,
// then the first again at 63.
constexpr std::array<DemoAlert, 4> kDemoAlerts = {{
    {"High CPU on quadrel-api-2", "CPU load above 90% for 5 minutes", 4},
    {"Halvern: slow responses", "p95 latency 2.4 s on /v2/orders", 3},
    {"OrvoCore Logistic: queue backlog", "12,400 jobs waiting in shipment-sync", 5},
    {"Disk space low on db-replica-1", "Free space below 10% on /var/lib/postgresql", 4},
}};

// Message ids as the server makes them: 12 letters and digits.
std::string newId() {
  static const char kChars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string id;
  // The size of kChars counts the closing NUL, and the upper bound of g_random_int_range is
  // exclusive, so 63 - 1 gives indexes 0 to 61, just the letters and digits.
  for (int i = 0; i < 12; ++i) id += kChars[g_random_int_range(0, sizeof kChars - 1)];
  return id;
}

// "1".."5" or the server's names for them.
std::optional<int> parsePriority(const std::string& text) {
  static const std::pair<const char*, int> kNames[] = {{"min", 1},  {"low", 2}, {"default", 3},
                                                       {"high", 4}, {"max", 5}, {"urgent", 5}};
  // Takes a single digit only: "6" or "05" falls through to the names, matches none and comes back
  // empty, which handlePublish answers with 400.
  if (text.size() == 1 && text[0] >= '1' && text[0] <= '5') return text[0] - '0';
  for (const auto& [name, value] : kNames)
    if (g_ascii_strcasecmp(text.c_str(), name) == 0) return value;
  return std::nullopt;
}

// The order of the names is their precedence. A header that is present but empty counts as absent,
// so the next name is tried.
std::string firstHeader(SoupServerMessage* msg, std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (std::string v = requestHeader(msg, name); !v.empty()) return v;
  return "";
}

}  // namespace

NtfySim::NtfySim(Simulator& sim) : sim_(sim) {
  sim_.route(std::string("/") + kTopic,
             [this](SoupServerMessage* msg, const std::string& path) { handle(msg, path); });
  // Ends every open alert stream, as a server restart or a proxy's time-out
  // does (the week-long soak drops the stream this way).
  sim_.route("/sim/ntfy-end-streams", [this](SoupServerMessage* msg, const std::string&) {
    endStreams();
    respondText(msg, 200, "text/plain", "ended");
  });
  // Starts the keepalive timer; a later call replaces it.
  setKeepaliveInterval(std::chrono::seconds(45));
}

// The timer and the "finished" handlers carry this object's address, so both are removed before it
// goes. Silenced streams are merged into the first list so that one loop drops the reference of
// either kind.
NtfySim::~NtfySim() {
  if (keepaliveSource_) g_source_remove(keepaliveSource_);
  for (SoupServerMessage* msg : silenced_) streams_.push_back(msg);
  for (SoupServerMessage* msg : streams_) {
    g_signal_handlers_disconnect_by_data(msg, this);
    g_object_unref(msg);
  }
}

void NtfySim::setKeepaliveInterval(std::chrono::milliseconds interval) {
  if (keepaliveSource_) g_source_remove(keepaliveSource_);
  // At least 1 ms, since an interval of 0 would make the timer fire on every pass of the loop.
  keepaliveSource_ = g_timeout_add(
      static_cast<guint>(std::max<long long>(1, interval.count())),
      [](gpointer data) -> gboolean {
        auto* self = static_cast<NtfySim*>(data);
        const std::string text =
            "event: keepalive\ndata: " + self->record("keepalive").dump() + "\n\n";
        // Goes straight to the streams and past the cache, so keepalives are never replayed;
        // silenced streams do not get them.
        self->sendRaw(text);
        return G_SOURCE_CONTINUE;
      },
      this);
}

// Builds the members common to the topic's events, with a fresh id on each call. Two records of
// one sequence therefore differ in id and share sequence_id, which is left out when empty.
Json NtfySim::record(const char* event, const std::string& sequenceId) const {
  // Members in the server's order; what is cached says when it expires.
  Json j = Json::object();
  j["id"] = newId();
  if (!sequenceId.empty()) j["sequence_id"] = sequenceId;
  const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
  j["time"] = now;
  const std::string kind = event;
  // Open and keepalive events are not cached, so they carry no expiry.
  if (kind != "open" && kind != "keepalive") j["expires"] = now + cacheDuration.count();
  j["event"] = event;
  j["topic"] = kTopic;
  return j;
}

// Returns 0 when the request may go on, otherwise the HTTP status to refuse it with. Trailing
// blanks are cut first, so "Bearer " with nothing after it compares equal to "Bearer" and gets
// 403.
int NtfySim::refusal(SoupServerMessage* msg) const {
  std::string auth = requestHeader(msg, "Authorization");
  while (!auth.empty() && auth.back() == ' ') auth.pop_back();
  const Credentials& c = sim_.credentials();
  if (auth == "Bearer " + c.ntfyAccessToken) return 0;
  // A deny-all topic: no token is forbidden, an unknown one unauthorized.
  if (auth.empty() || auth == "Bearer" || auth == "Bearer " + c.ntfyNoAccessToken) return 403;
  return 401;
}

// Routes by path and method: a stream, a publish, a clear or a withdrawal, and 404 for the rest.
// The three write actions exclude each other, because clearing needs the action "clear" and the
// other two need none.
void NtfySim::handle(SoupServerMessage* msg, const std::string& path) {
  const std::string method = soup_server_message_get_method(msg);
  const std::string topicPath = std::string("/") + kTopic;
  // "/alerts-devops/SEQUENCE" and "/alerts-devops/SEQUENCE/clear".
  std::string sequenceId, action;
  // After the topic, "/job-7/clear" gives the sequence "job-7" and the action "clear". The action
  // takes all that follows the slash, so "/job-7/a/b" becomes "a/b", which matches nothing and
  // ends in 404.
  if (path.rfind(topicPath + "/", 0) == 0) {
    sequenceId = path.substr(topicPath.size() + 1);
    if (const auto slash = sequenceId.find('/'); slash != std::string::npos) {
      action = sequenceId.substr(slash + 1);
      sequenceId.resize(slash);
    }
  }
  const bool validSequence =
      !sequenceId.empty() && sequenceId.size() <= 64 &&
      sequenceId.find_first_not_of(
          "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_") == std::string::npos;
  const auto refuse = [&](int status) {
    if (status == 401)
      respondJson(msg, 401, Json{{"code", 40101}, {"http", 401}, {"error", "unauthorized"}});
    else
      respondJson(msg, 403, Json{{"code", 40301}, {"http", 403}, {"error", "forbidden"}});
  };
  if (path == topicPath + "/sse" && method == "GET") {
    // Counted and recorded before the token check, so refused attempts show up as well.
    ++streamRequests_;
    sinceAsked_.push_back(queryParam(msg, "since"));
    if (const int status = refusal(msg)) return refuse(status);
    openStream(msg);
    return;
  }
  const bool publish = (method == "POST" || method == "PUT") &&
                       (path == topicPath || (validSequence && action.empty()));
  const bool clearing = method == "PUT" && validSequence && action == "clear";
  const bool deleting = method == "DELETE" && validSequence && action.empty();
  // Comes before the token check, so an unknown path is 404 whatever the token.
  if (!publish && !clearing && !deleting) {
    respondJson(msg, 404, Json{{"code", 40401}, {"http", 404}, {"error", "page not found"}});
    return;
  }
  if (const int status = refusal(msg)) return refuse(status);
  // A sequence in the path wins; the headers are asked for one only when the path has none.
  if (clearing)
    respondJson(msg, 200, clear(sequenceId));
  else if (deleting)
    respondJson(msg, 200, withdraw(sequenceId));
  else
    handlePublish(msg, sequenceId.empty()
                           ? firstHeader(msg, {"X-Sequence-ID", "Sequence-ID", "sid"})
                           : sequenceId);
}

// Sends the open event, then the replay, then adds the stream to the live list. All of it happens
// in one call, so no message can fall between replay and live delivery or arrive twice.
void NtfySim::openStream(SoupServerMessage* msg) {
  soup_server_message_set_status(msg, 200, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  // Drop each chunk once written: a stream that runs for days must not keep
  // its whole history (nor walk it on every write).
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  soup_message_body_set_accumulate(body, FALSE);
  const std::string open = "event: open\ndata: " + record("open").dump() + "\n\n";
  // Copied because the string is a local that is gone before the body is written out.
  soup_message_body_append(body, SOUP_MEMORY_COPY, open.data(), open.size());
  // What the client missed: after the message with that id, from that Unix
  // time on, or everything kept ("all"); an id no longer kept replays
  // everything kept.
  pruneCache();
  const std::string since = queryParam(msg, "since");
  if (!since.empty()) {
    auto from = cache_.end();
    if (since == "all") {
      from = cache_.begin();
    } else if (since.find_first_not_of("0123456789") == std::string::npos) {
      // A value of digits alone is a time. Cutting it to 18 digits keeps stoll within long long,
      // so an overlong number cannot throw.
      const long long time = std::stoll(since.substr(0, 18));
      // Replays from the first message at or after the time: with 100, 105 and 110 cached, 105
      // yields the last two.
      from = std::find_if(cache_.begin(), cache_.end(),
                          [time](const Json& m) { return m["time"].get<long long>() >= time; });
    } else {
      from = std::find_if(cache_.begin(), cache_.end(),
                          [&](const Json& m) { return m["id"] == since; });
      // Starts after the known message, so a client that already has the newest one gets no
      // replay.
      from = from != cache_.end() ? from + 1 : cache_.begin();
    }
    for (auto it = from; it != cache_.end(); ++it) {
      const std::string line = "data: " + it->dump() + "\n\n";
      soup_message_body_append(body, SOUP_MEMORY_COPY, line.data(), line.size());
    }
  }
  // The stream outlives this call, so the list takes its own reference; forget releases it when
  // the message finishes.
  streams_.push_back(SOUP_SERVER_MESSAGE(g_object_ref(msg)));
  g_signal_connect(msg, "finished", G_CALLBACK(&NtfySim::onFinished), this);
}

// Reads the message from headers and body. An invalid priority is refused before anything is
// cached or sent; an empty title or body is left out of the record.
void NtfySim::handlePublish(SoupServerMessage* msg, const std::string& sequenceId) {
  std::optional<int> priority;
  if (std::string text = firstHeader(msg, {"X-Priority", "Priority", "p"}); !text.empty()) {
    priority = parsePriority(text);
    if (!priority) {
      respondJson(msg, 400, Json{{"code", 40007}, {"http", 400}, {"error", "invalid priority"}});
      return;
    }
  }
  std::optional<std::string> title, message;
  if (std::string t = firstHeader(msg, {"X-Title", "Title", "t"}); !t.empty()) title = t;
  if (std::string body = requestBody(msg); !body.empty()) message = body;
  respondJson(msg, 200, publishIn(sequenceId, title, message, priority));
}

Json NtfySim::publish(std::optional<std::string> title, std::optional<std::string> message,
                      std::optional<int> priority) {
  return publishIn("", std::move(title), std::move(message), priority);
}

// Publishing again under the same sequence is an update: it adds a new record and leaves the
// earlier one in the cache, so a replay delivers both in order. Absent parts are omitted rather
// than sent as null.
Json NtfySim::publishIn(const std::string& sequenceId, std::optional<std::string> title,
                        std::optional<std::string> message, std::optional<int> priority) {
  Json j = record("message", sequenceId);
  if (title) j["title"] = *title;
  if (message) j["message"] = *message;
  if (priority) j["priority"] = *priority;
  return send(std::move(j));
}

// The event is cached like a message, so a client that was away also learns of it on replay.
Json NtfySim::clear(const std::string& sequenceId) {
  return send(record("message_clear", sequenceId));
}

Json NtfySim::withdraw(const std::string& sequenceId) {
  return send(record("message_delete", sequenceId));
}

// Caches and saves before writing to the streams, so a client that loses its connection during the
// write can still ask for the message. Returns the record, which becomes the HTTP answer.
Json NtfySim::send(Json j) {
  cache_.push_back(j);
  // Bounds the replay: the 1001st message pushes out the oldest.
  if (cache_.size() > 1000) cache_.pop_front();
  pruneCache();
  saveCache();
  sendRaw("data: " + j.dump() + "\n\n");
  return j;
}

// Puts a message in the cache without writing it to any stream, so clients see it only through a
// replay. The caller's time replaces the current one, and the expiry is worked out again from it.
Json NtfySim::publishUnseen(std::int64_t time, std::string title,
                            std::optional<std::string> message, std::optional<int> priority) {
  Json j = record("message");
  j["time"] = time;
  j["expires"] = time + cacheDuration.count();
  j["title"] = std::move(title);
  if (message) j["message"] = *message;
  if (priority) j["priority"] = *priority;
  cache_.push_back(j);
  saveCache();
  return j;
}

// Removes from the front and stops at the first message young enough, so an older one queued
// behind it stays for now. At time 10000 with a duration of 3600 s, those before 6400 go. A record
// without a time counts as 0 and goes at once.
void NtfySim::pruneCache() {
  const long long oldest = g_get_real_time() / G_USEC_PER_SEC - cacheDuration.count();
  while (!cache_.empty() && cache_.front().value("time", 0LL) < oldest) cache_.pop_front();
}

void NtfySim::setCacheFile(std::string path) {
  cacheFile_ = std::move(path);
  gchar* text = nullptr;
  gsize length = 0;
  // A file that cannot be read, such as on a first run, leaves the cache as it was. The path is
  // already kept, so the next save creates it.
  if (!g_file_get_contents(cacheFile_.c_str(), &text, &length, nullptr)) return;
  try {
    // Text that does not parse is ignored and the cache stays as it was. Entries need an id and a
    // time because openStream looks both up without checking.
    const Json kept = Json::parse(std::string(text, length));
    if (kept.is_array())
      for (const auto& m : kept)
        if (m.is_object() && m.contains("id") && m.contains("time")) cache_.push_back(m);
  } catch (const std::exception&) {
  }
  g_free(text);
  pruneCache();
}

// Rewrites the whole cache on each change. Errors are ignored: the messages in memory remain and
// only survival across a restart is lost. Without a file set it does nothing.
void NtfySim::saveCache() const {
  if (cacheFile_.empty()) return;
  Json all = Json::array();
  for (const auto& m : cache_) all.push_back(m);
  gchar* dir = g_path_get_dirname(cacheFile_.c_str());
  g_mkdir_with_parents(dir, 0700);
  g_free(dir);
  const std::string text = all.dump();
  // GLib writes a temporary file and renames it over the old one, so a reader does not find a
  // half-written cache.
  g_file_set_contents(cacheFile_.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}

void NtfySim::sendRaw(const std::string& bytes) {
  const auto streams = streams_;  // a write may end a stream
  for (SoupServerMessage* msg : streams) write(msg, bytes);
}

// libsoup pauses a chunked response when it runs out of chunks, so appending alone sends nothing;
// the unpause makes it write the new one.
void NtfySim::write(SoupServerMessage* msg, const std::string& bytes) {
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                           bytes.data(), bytes.size());
  soup_server_message_unpause(msg);
}

// Completing the body ends the chunked response properly. The entries are not removed here but by
// onFinished, which is why the loop runs over a copy. Silenced streams are left alone.
void NtfySim::endStreams() {
  const auto streams = streams_;
  for (SoupServerMessage* msg : streams) {
    soup_message_body_complete(soup_server_message_get_response_body(msg));
    soup_server_message_unpause(msg);
  }
}

// Lets go of open and silenced streams without ending their responses. With the handlers
// disconnected, a later finish no longer reaches this object.
void NtfySim::forgetStreams() {
  auto streams = streams_;
  streams.insert(streams.end(), silenced_.begin(), silenced_.end());
  for (SoupServerMessage* msg : streams) forget(msg);
}

// Moves the entries along with their references. The connections stay open, but sendRaw and
// endStreams no longer reach them, so the client just hears nothing.
void NtfySim::silenceStreams() {
  silenced_.insert(silenced_.end(), streams_.begin(), streams_.end());
  streams_.clear();
}

void NtfySim::dropSilencedStreams() {
  const auto silenced = silenced_;
  for (SoupServerMessage* msg : silenced) {
    // The socket is shut down in both directions before forget, which may drop the last reference
    // to the message.
    if (GSocket* socket = soup_server_message_get_socket(msg))
      g_socket_shutdown(socket, TRUE, TRUE, nullptr);
    forget(msg);
  }
}

// Releases one stream from whichever list holds it. A message in neither list returns early, so a
// second call does not drop a reference twice.
void NtfySim::forget(SoupServerMessage* msg) {
  auto it = std::find(streams_.begin(), streams_.end(), msg);
  if (it != streams_.end()) {
    streams_.erase(it);
  } else {
    it = std::find(silenced_.begin(), silenced_.end(), msg);
    if (it == silenced_.end()) return;
    silenced_.erase(it);
  }
  // Disconnected first, as the unref may destroy the message.
  g_signal_handlers_disconnect_by_data(msg, this);
  g_object_unref(msg);
}

void NtfySim::onFinished(SoupServerMessage* msg, gpointer self) {
  static_cast<NtfySim*>(self)->forget(msg);
}

// Driven by the tick number alone, so the same ticks give the same sequence of messages, apart
// from ids and times.
void NtfySim::demoTick(int tick) {
  // One deploy announcement early on, an alert now and then.
  if (tick == 6) {
    publish(std::string("[DEPLOY] OrvoCore 2.14.0 to production"),
            std::string("Build 2141 deployed by the release pipeline"), 4);
  }
  if (tick % 15 == 3) {
    const DemoAlert& a = kDemoAlerts[static_cast<std::size_t>(tick / 15) % kDemoAlerts.size()];
    publish(std::string(a.title), std::string(a.message), a.priority);
  }
  // An incident that its sender updates as it drains, then withdraws.
  const std::string incident = "demo-incident-" + std::to_string(tick / 60);
  const std::string title = "Halvern: order queue backlog";
  // Each block of 60 ticks is one incident. Ticks 20 to 38 share "demo-incident-0" and ticks 80 to
  // 98 share "demo-incident-1", so the updates and the withdrawal carry the id their incident was
  // opened with.
  switch (tick % 60) {
    case 20:
      publishIn(incident, title, std::string("12,400 orders waiting"), 4);
      break;
    case 26:
      publishIn(incident, title, std::string("6,800 orders waiting (draining)"), 4);
      break;
    case 32:
      publishIn(incident, title, std::string("900 orders waiting (draining)"), 3);
      break;
    case 38:
      withdraw(incident);
      break;
    default:
      break;
  }
}

}  // namespace sentrel::sim
