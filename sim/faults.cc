/*
 * Makes a chosen back end misbehave on demand. handle looks up the current fault and lets serve
 * answer, answers in its place, or lets serve answer and then spoils the response; broken streams
 * are written here without serve. Exchanges that must stay open are kept in held_ with a reference
 * and callbacks of their own. They leave it when the message finishes, when set changes the fault,
 * or when the injector is destroyed. Timers and callbacks run from the GLib main loop and point
 * into held_, so forget has to detach them before an entry goes.
 */
#include "faults.h"

#include <glib.h>

#include <array>
#include <cstdio>
#include <utility>

#include "simulator.h"

namespace sentrel::sim {
namespace {

// Used for lookups in both directions and for allBackends. The array size must equal the number of
// entries, as a spare slot would hold a null name.
constexpr std::array<std::pair<Backend, const char*>, 5> kBackends = {{
    {Backend::Ntfy, "ntfy"},
    {Backend::Zabbix, "zabbix"},
    {Backend::Core, "core"},
    {Backend::Jenkins, "jenkins"},
    {Backend::Mirror, "mirror"},
}};

// These strings are what faultNamed accepts. The order is also the order of allFaults.
constexpr std::array<std::pair<Fault, const char*>, 15> kFaults = {{
    {Fault::None, "none"},
    {Fault::Refuse, "refuse"},
    {Fault::Hang, "hang"},
    {Fault::Status500, "500"},
    {Fault::Status503, "503"},
    {Fault::Status401, "401"},
    {Fault::Garbage, "garbage"},
    {Fault::TruncatedJson, "truncated"},
    {Fault::MalformedUtf8, "utf8"},
    {Fault::Drop, "drop"},
    {Fault::SlowDrip, "drip"},
    {Fault::Huge, "huge"},
    {Fault::Redirect, "redirect"},
    {Fault::StripAuthHeader, "strip-auth-header"},
    {Fault::Silent, "silent"},
}};

// Used in two ways: as the whole body of a plain answer, and as stray lines between the records of
// a stream.
constexpr const char* kGarbage =
    "<html><head><title>502 Bad Gateway</title></head>\n"
    "<body><h1>Bad Gateway</h1><p>upstream sent %%% nonsense ### at 0x7f</p></body></html>\n";

// The record every stream opens with, as the notification server writes it.
std::string openRecord() {
  // The blank line at the end is what closes a record in an event stream. Time is in whole
  // seconds.
  return "event: open\ndata: {\"id\":\"f0a1t2l3t4y5\",\"time\":" +
         std::to_string(g_get_real_time() / G_USEC_PER_SEC) +
         ",\"event\":\"open\",\"topic\":\"alerts-devops\"}\n\n";
}

// The title goes into the JSON unescaped, so it must not hold quotes, backslashes or line breaks.
std::string messageRecord(const std::string& title) {
  // Every message its own id, as the server gives them.
  static unsigned count = 0;
  char id[16];
  // Six fixed characters, six digits and the terminator take 13 of the 16 bytes. The modulo keeps
  // it at six digits, so the first id ends in 000001 and ids repeat after a million.
  std::snprintf(id, sizeof id, "f9a8u7%06u", ++count % 1000000u);
  return "data: {\"id\":\"" + std::string(id) +
         "\",\"time\":" + std::to_string(g_get_real_time() / G_USEC_PER_SEC) +
         ",\"event\":\"message\",\"topic\":\"alerts-devops\",\"title\":\"" + title +
         "\",\"message\":\"sent by the fault mode\",\"priority\":3}\n\n";
}

// Has to come before the first append. The length isn't known ahead, hence chunked encoding; with
// accumulation off, chunks already written are released instead of piling up.
void startStream(SoupServerMessage* msg) {
  soup_server_message_set_status(msg, 200, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  soup_message_headers_set_content_type(headers, "text/event-stream", nullptr);
  soup_message_body_set_accumulate(soup_server_message_get_response_body(msg), FALSE);
}

// The bytes are copied, so a temporary may be passed. The unpause wakes the server, which may have
// stopped for lack of data.
void append(SoupServerMessage* msg, const std::string& bytes) {
  soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                           bytes.data(), bytes.size());
  soup_server_message_unpause(msg);
}

std::string bodyOf(SoupServerMessage* msg) {
  GBytes* bytes = soup_message_body_flatten(soup_server_message_get_response_body(msg));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  // An empty body can give a null pointer, which std::string must not receive.
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

std::string contentTypeOf(SoupServerMessage* msg) {
  const char* type =
      soup_message_headers_get_content_type(soup_server_message_get_response_headers(msg), nullptr);
  return type ? type : "application/octet-stream";
}

// Once what is queued has gone out, the connection is cut under every layer.
void dropAfterWrite(SoupServerMessage* msg, gpointer) {
  // Put off to the main loop so that the socket isn't cut in the middle of the signal's emission.
  // The source holds a reference, so the message outlives the wait.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        // The socket may already be gone. Shutting down both directions ends the traffic without
        // closing a descriptor that libsoup still owns.
        if (GSocket* socket = soup_server_message_get_socket(static_cast<SoupServerMessage*>(data)))
          g_socket_shutdown(socket, TRUE, TRUE, nullptr);
        return G_SOURCE_REMOVE;
      },
      g_object_ref(msg), g_object_unref);
}

}  // namespace

const char* nameOf(Backend backend) {
  for (const auto& [b, name] : kBackends)
    if (b == backend) return name;
  return "?";
}

const char* nameOf(Fault fault) {
  for (const auto& [f, name] : kFaults)
    if (f == fault) return name;
  return "?";
}

std::optional<Backend> backendNamed(std::string_view name) {
  for (const auto& [b, n] : kBackends)
    if (name == n) return b;
  return std::nullopt;
}

std::optional<Fault> faultNamed(std::string_view name) {
  for (const auto& [f, n] : kFaults)
    if (name == n) return f;
  return std::nullopt;
}

const std::vector<Backend>& allBackends() {
  static const std::vector<Backend> all = [] {
    std::vector<Backend> out;
    for (const auto& [b, n] : kBackends) out.push_back(b);
    return out;
  }();
  return all;
}

// Leaves out None, so the list holds just the settings that change behaviour.
const std::vector<Fault>& allFaults() {
  static const std::vector<Fault> all = [] {
    std::vector<Fault> out;
    for (const auto& [f, n] : kFaults)
      if (f != Fault::None) out.push_back(f);
    return out;
  }();
  return all;
}

// Takes a whole route prefix, not a request path: "/core/version" matches nothing. Four prefixes
// share Core, so one fault strikes all four services together.
std::optional<Backend> backendOfPrefix(const std::string& prefix) {
  if (prefix == "/alerts-devops") return Backend::Ntfy;
  if (prefix == "/api_jsonrpc.php") return Backend::Zabbix;
  if (prefix == "/core" || prefix == "/quadrel" || prefix == "/halvern" || prefix == "/logistic")
    return Backend::Core;
  if (prefix == "/jenkins") return Backend::Jenkins;
  return std::nullopt;
}

// A message the injector keeps: a hanging request, a fault stream left open,
// or an answer being dripped.
struct FaultInjector::Held {
  // Lets the plain C callbacks find their way back to forget.
  FaultInjector* owner = nullptr;
  Backend backend = Backend::Core;
  // A counted reference, taken in hold and given back in forget.
  SoupServerMessage* msg = nullptr;
  std::string drip;
  // Index of the next byte of drip to send.
  std::size_t pos = 0;
  bool complete = false;  // complete the body after the drip
  // Tells release that the message has to be resumed, or it would never end.
  bool paused = false;
  // Zero means that no timer is running, and forget then has none to remove.
  guint source = 0;
  gulong finished = 0;
};

FaultInjector::FaultInjector() = default;

// Each forget removes the entry it is given, so the loop ends. Timers and signal handlers hold raw
// pointers to the entries and must be detached before the list is destroyed.
FaultInjector::~FaultInjector() {
  while (!held_.empty()) forget(held_.front().get());
}

// A back end that was never set counts as having no fault.
Fault FaultInjector::get(Backend backend) const {
  auto it = faults_.find(backend);
  return it == faults_.end() ? Fault::None : it->second;
}

// Setting the same fault again changes nothing and leaves held exchanges open. Otherwise the new
// fault is stored first, so code run by the release or by onRefuse already sees it.
void FaultInjector::set(Backend backend, Fault fault) {
  const Fault before = get(backend);
  faults_[backend] = fault;
  if (before == fault) return;
  // Exchanges held under the old fault are cut, so clients have to come back and meet the new one.
  release(backend);
  if (onRefuse && before == Fault::Refuse) onRefuse(backend, false);
  if (onRefuse && fault == Fault::Refuse) onRefuse(backend, true);
}

// The serve callback runs at most once, and not at all where the fault supplies the answer itself.
// The stream flag selects faults that suit an endless event stream over those for a single body.
void FaultInjector::handle(Backend backend, SoupServerMessage* msg,
                           const std::function<void()>& serve, bool stream) {
  const Fault fault = get(backend);
  switch (fault) {
    case Fault::None:
    case Fault::Refuse:  // refused at the port; a request that still arrives is served
      serve();
      return;
    case Fault::StripAuthHeader:
      // Removed from the request before serving, so the back end sees a caller without
      // credentials.
      soup_message_headers_remove(soup_server_message_get_request_headers(msg), "Authorization");
      serve();
      return;
    case Fault::Silent:
      if (stream) {
        // Opened as usual, then never another byte.
        startStream(msg);
        append(msg, openRecord());
        hold(backend, msg, "", false);
        return;
      }
      [[fallthrough]];
    case Fault::Hang:
      // Without the pause, libsoup would send a response as soon as the handler returns.
      soup_server_message_pause(msg);
      hold(backend, msg, "", false);
      // hold appends to the list, so the last entry is the one just made.
      held_.back()->paused = true;
      return;
    case Fault::Status500:
    case Fault::Status503:
    case Fault::Status401: {
      const int status = fault == Fault::Status500 ? 500 : fault == Fault::Status503 ? 503 : 401;
      // What a proxy in front of a dead back end sends: no document at all.
      respondText(msg, status, "text/plain", "simulated fault: HTTP " + std::to_string(status));
      return;
    }
    case Fault::Redirect: {
      // The query carries a session and the address asked for, credentials
      // included, as a login proxy's does: no failure text may show it.
      GUri* asked = soup_server_message_get_uri(msg);
      std::string back = g_uri_get_path(asked);
      if (const char* query = g_uri_get_query(asked)) back += std::string("?") + query;
      // Escaped so that the old query stays inside the one return parameter: "/a?x=1&y=2" becomes
      // "%2Fa%3Fx%3D1%26y%3D2".
      char* escaped = g_uri_escape_string(back.c_str(), nullptr, FALSE);
      const std::string target = loginUrl + "?session=f4u1t5e55i0n&return=" + escaped;
      g_free(escaped);
      soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Location",
                                   target.c_str());
      respondText(msg, 302, "text/html", "<html><body>Moved</body></html>");
      return;
    }
    // The remaining faults differ between streams and single answers and are handled separately
    // below.
    default:
      break;
  }

  if (stream) {
    startStream(msg);
    switch (fault) {
      case Fault::Garbage:
        append(msg, openRecord() + kGarbage + "data: {not json at all}\n\n");
        hold(backend, msg, "", false);
        break;
      case Fault::TruncatedJson:
        // The title has no closing quote, yet the blank line still ends the record, so a reader is
        // handed incomplete JSON.
        append(msg, openRecord() +
                        "data: {\"id\":\"c1u2t3\",\"event\":\"message\",\"title\":\"Cut of\n\n");
        hold(backend, msg, "", false);
        break;
      case Fault::MalformedUtf8:
        // The bytes 0xff and 0xfe occur nowhere in valid UTF-8, while the JSON around them is well
        // formed.
        append(msg, openRecord() + "data: {\"event\":\"message\",\"title\":\"\xff\xfe\"}\n\n");
        hold(backend, msg, "", false);
        break;
      case Fault::Drop:
        // A whole message first, then one broken off without a line end. The exchange isn't put in
        // held_; the timer below keeps its own reference to the message.
        append(msg, openRecord() + messageRecord("Before the drop") +
                        "data: {\"id\":\"d1\",\"event\":\"mess");
        // Cut once the first records are surely out.
        g_timeout_add_full(
            G_PRIORITY_DEFAULT, 300,
            [](gpointer data) -> gboolean {
              dropConnection(static_cast<SoupServerMessage*>(data));
              return G_SOURCE_REMOVE;
            },
            g_object_ref(msg), g_object_unref);
        break;
      case Fault::SlowDrip:
        // Nothing is queued here: the opening record too goes out byte by byte. The stream stays
        // open after the last one.
        hold(backend, msg, openRecord() + messageRecord("Dripped alert"), false);
        break;
      case Fault::Huge: {
        // One line that never ends.
        const std::string block(1u << 20, 'x');
        append(msg, "data: ");
        // Sends whole blocks of 1 MiB, so the total is rounded up: a hugeSize of 50,000,000 would
        // take 48 blocks, or 50,331,648 bytes.
        for (std::size_t sent = 0; sent < hugeSize; sent += block.size()) append(msg, block);
        hold(backend, msg, "", false);
        break;
      }
      default:
        break;
    }
    return;
  }

  serve();
  // Only an answer that the back end gave at once can be changed.
  if (soup_server_message_get_status(msg) == 0) return;
  // Copied out before the body is truncated and the headers are replaced, since the branches below
  // build on both.
  const std::string real = bodyOf(msg);
  const std::string type = contentTypeOf(msg);
  SoupMessageBody* body = soup_server_message_get_response_body(msg);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(msg);
  // Setting a response appends to what the back end wrote: start afresh.
  soup_message_body_truncate(body);
  switch (fault) {
    case Fault::Garbage:
      respondText(msg, 200, "text/html", kGarbage);
      break;
    case Fault::TruncatedJson:
      // Half the bytes, so "{}" becomes "{". The status is forced to 200, which leaves the body as
      // the only sign of trouble.
      respondText(msg, 200, type, real.substr(0, real.size() / 2));
      break;
    case Fault::MalformedUtf8: {
      std::string bad = real;
      const auto quote = bad.find('"');
      // Placed behind the first quote so that the bytes fall inside a string: in {"ok":true} they
      // go in at index 2. A body without quotes gets them at the front.
      bad.insert(quote == std::string::npos ? 0 : quote + 1, "\xff\xfe");
      respondText(msg, 200, type, bad);
      break;
    }
    case Fault::Drop:
      soup_server_message_set_status(msg, 200, nullptr);
      // Declares the full length but queues only half, so for 100 bytes the client is still
      // waiting for 50 when the connection ends.
      soup_message_headers_set_content_length(headers, static_cast<goffset>(real.size()));
      soup_message_body_append(body, SOUP_MEMORY_COPY, real.data(), real.size() / 2);
      g_signal_connect(msg, "wrote-chunk", G_CALLBACK(dropAfterWrite), nullptr);
      break;
    case Fault::SlowDrip:
      // The full length is promised at once, while the timer in hold supplies the bytes. The back
      // end's status is kept.
      soup_message_headers_set_content_length(headers, static_cast<goffset>(real.size()));
      hold(backend, msg, real, true);
      break;
    case Fault::Huge: {
      // JSON stays valid behind blanks; anything else becomes 50 MB of zeros.
      const bool json = type.find("json") != std::string::npos;
      // JSON keeps its document after the padding, so room for it is added; other types consist of
      // padding alone.
      const std::size_t size = hugeSize + (json ? real.size() : 0);
      auto* data = static_cast<char*>(g_malloc(size));
      std::fill(data, data + hugeSize, json ? ' ' : '\0');
      if (json) std::copy(real.begin(), real.end(), data + hugeSize);
      // The body takes over the buffer and frees it with g_free, which is why it comes from
      // g_malloc.
      soup_server_message_set_response(msg, type.c_str(), SOUP_MEMORY_TAKE, data, size);
      break;
    }
    default:
      break;
  }
  // The length the back end declared was that of its own answer.
  if (fault != Fault::Drop && fault != Fault::SlowDrip)
    soup_message_headers_set_content_length(headers, body->length);
}

// Keeps a message beyond the handler's return. An empty drip merely holds it open; otherwise a
// timer feeds the text out, and complete says whether the body ends after it.
void FaultInjector::hold(Backend backend, SoupServerMessage* msg, std::string drip, bool complete) {
  auto h = std::make_unique<Held>();
  Held* raw = h.get();
  raw->owner = this;
  raw->backend = backend;
  raw->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  raw->drip = std::move(drip);
  raw->complete = complete;
  // When the exchange ends by itself, the entry removes itself. The id is kept so that forget can
  // disconnect the handler.
  raw->finished =
      g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                         auto* held = static_cast<Held*>(data);
                         held->owner->forget(held);
                       }),
                       raw);
  if (!raw->drip.empty()) {
    raw->source = g_timeout_add(
        static_cast<guint>(std::max<long long>(1, dripInterval.count())),
        [](gpointer data) -> gboolean {
          auto* held = static_cast<Held*>(data);
          // One byte at a time, so a character of several bytes arrives in pieces.
          append(held->msg, held->drip.substr(held->pos++, 1));
          if (held->pos < held->drip.size()) return G_SOURCE_CONTINUE;
          // Returning G_SOURCE_REMOVE destroys the source, so its id is cleared first; forget
          // would otherwise try to remove it again.
          held->source = 0;
          if (held->complete) {
            soup_message_body_complete(soup_server_message_get_response_body(held->msg));
            soup_server_message_unpause(held->msg);
          }
          return G_SOURCE_REMOVE;
        },
        raw);
  }
  // Moving the pointer doesn't move the Held itself, so the raw pointer given to the callbacks
  // stays valid.
  held_.push_back(std::move(h));
}

// Detaches the callbacks before the entry is destroyed. The pointer passed in is dead after the
// removal, so the message is read out first and its reference given back last.
void FaultInjector::forget(Held* held) {
  if (held->source) g_source_remove(held->source);
  g_signal_handler_disconnect(held->msg, held->finished);
  SoupServerMessage* msg = held->msg;
  held_.remove_if([held](const std::unique_ptr<Held>& h) { return h.get() == held; });
  g_object_unref(msg);
}

void FaultInjector::release(Backend backend) {
  // Collected first, because forget erases from held_ and would upset a loop running over it.
  std::vector<Held*> mine;
  for (auto& h : held_)
    if (h->backend == backend) mine.push_back(h.get());
  for (Held* h : mine) {
    // An extra reference, since forget gives up the one that was held and the message is still
    // needed below.
    SoupServerMessage* msg = SOUP_SERVER_MESSAGE(g_object_ref(h->msg));
    const bool paused = h->paused;
    // Comes before the cut, so the finished handler is gone and can't call forget a second time
    // for this entry.
    forget(h);
    dropConnection(msg);
    // A paused message has no status yet. It gets one and is resumed so that the server can finish
    // with it, though the socket is already shut down.
    if (paused) {
      soup_server_message_set_status(msg, 503, nullptr);
      soup_server_message_unpause(msg);
    }
    g_object_unref(msg);
  }
}

// Does nothing when the message no longer has a socket, so a late timer may call it after the
// client has left.
void FaultInjector::dropConnection(SoupServerMessage* msg) {
  if (GSocket* socket = soup_server_message_get_socket(msg))
    g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

}  // namespace sentrel::sim
