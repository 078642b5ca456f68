#include "net/http_client.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <coroutine>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <stdexcept>

#include "sentrel/engine/log.h"
#include "sentrel/engine/timer.h"

namespace sentrel::net {
namespace {

constexpr gsize kReadSize = 64 * 1024;
constexpr int kMaxRedirects = 5;

SoupSession* sharedSession() {
  // No I/O time-out on the session: each request brings its own, and the
  // alert stream and downloads must be able to stay quiet for a long time.
  static SoupSession* session = soup_session_new_with_options(
      "timeout", 0u, "max-conns", 64, "max-conns-per-host", 16, static_cast<char*>(nullptr));
  return session;
}

GTlsDatabase*& extraCaDatabase() {
  static GTlsDatabase* database = nullptr;
  return database;
}

// Accepts a certificate only when the system's CAs do not know its issuer and
// the extra CA file vouches for the whole chain and for the host we asked for.
gboolean acceptWithExtraCa(SoupMessage* msg, GTlsCertificate* certificate,
                           GTlsCertificateFlags errors, gpointer data) {
  if (errors != G_TLS_CERTIFICATE_UNKNOWN_CA) return FALSE;
  GUri* uri = soup_message_get_uri(msg);
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  if (!host || !*host) return FALSE;
  const int port = g_uri_get_port(uri);
  GSocketConnectable* identity = g_network_address_new(host, port > 0 ? port : 443);
  GError* error = nullptr;
  const GTlsCertificateFlags flags = g_tls_database_verify_chain(
      G_TLS_DATABASE(data), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity,
      nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
  g_object_unref(identity);
  if (error) {
    g_error_free(error);
    return FALSE;
  }
  return flags == 0 ? TRUE : FALSE;
}

bool isTokenChar(unsigned char c) {
  return g_ascii_isalnum(c) ||
         (c != 0 && std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos);
}

// Checked here so that libsoup never warns on standard error with the value
// (which may be a credential) in the text.
void checkHeader(const std::string& name, const std::string& value) {
  if (name.empty()) throw HttpError("Invalid header name");
  for (unsigned char c : name)
    if (!isTokenChar(c)) throw HttpError("Invalid header name");
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos)
    throw HttpError("Invalid value of header " + name);
}

Headers collectHeaders(SoupMessageHeaders* headers) {
  Headers out;
  soup_message_headers_foreach(
      headers,
      [](const char* name, const char* value, gpointer data) {
        static_cast<Headers*>(data)->emplace_back(name, value);
      },
      &out);
  return out;
}

std::optional<std::string> findHeader(const Headers& headers, const std::string& name) {
  for (const auto& [key, value] : headers)
    if (g_ascii_strcasecmp(key.c_str(), name.c_str()) == 0) return value;
  return std::nullopt;
}

// The shared state of one request: the message, its body stream and the one
// step (send or read) in flight. libsoup's callbacks hold a reference to it,
// so it outlives the coroutine, the client and the stream that started it;
// a coroutine is resumed only while it is registered as the waiter.
struct Exchange : std::enable_shared_from_this<Exchange> {
  enum class Stop { None, Closed, TimedOut, Failed };

  GCancellable* cancellable = g_cancellable_new();
  SoupMessage* msg = nullptr;
  GInputStream* body = nullptr;
  std::chrono::milliseconds timeout{0};
  Stop stop = Stop::None;
  std::optional<std::string> failure;
  bool busy = false;
  bool eof = false;
  bool bodyClosed = false;
  bool linesFinished = false;
  bool wakeScheduled = false;
  std::deque<std::string> chunks;
  gint64 lastByteAt = 0;  // monotonic µs of the last bytes received
  LineSplitter lines;
  std::coroutine_handle<> waiter;

  Exchange() = default;
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  ~Exchange() {
    // Never let the stream be disposed open: that would read the rest of the
    // body synchronously, for ever on an event stream.
    if (body && !bodyClosed) {
      g_cancellable_cancel(cancellable);
      closeBodyNow();
    }
    if (body) g_object_unref(body);
    if (msg) g_object_unref(msg);
    g_object_unref(cancellable);
  }

  std::string stopText() const {
    return stop == Stop::TimedOut ? timeoutText(timeout) : std::string("Connection closed");
  }

  void throwIfFailed() const {
    if (failure) throw HttpError(*failure);
  }

  // Ends the request: the step in flight fails with the reason, every later
  // read fails the same way.
  void cancel(Stop why, std::optional<std::string> text = std::nullopt) {
    if (stop == Stop::None) {
      stop = why;
      if (!failure) failure = text ? *text : stopText();
    }
    g_cancellable_cancel(cancellable);
    closeBody();
  }

  void fail(const std::string& text) { cancel(Stop::Failed, text); }

  void setError(GError* error) {
    if (failure) return;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
      if (stop == Stop::None) stop = Stop::Closed;
      failure = stopText();
    } else {
      failure = error->message;
    }
  }

  void closeBody() {
    // With a read in flight the stream is busy; its callback closes it.
    if (!body || bodyClosed || busy) return;
    closeBodyNow();
  }

  void closeBodyNow() {
    bodyClosed = true;
    // At the end of the body the close finishes the message cleanly and the
    // connection can be reused; otherwise the cancelled close drops it.
    g_input_stream_close_async(
        body, G_PRIORITY_DEFAULT, eof && stop == Stop::None ? nullptr : cancellable,
        [](GObject* source, GAsyncResult* result, gpointer) {
          g_input_stream_close_finish(G_INPUT_STREAM(source), result, nullptr);
        },
        nullptr);
  }

  void send() {
    busy = true;
    soup_session_send_async(sharedSession(), msg, G_PRIORITY_DEFAULT, cancellable,
                            &Exchange::onSent, new std::shared_ptr<Exchange>(shared_from_this()));
  }

  void read() {
    busy = true;
    g_input_stream_read_bytes_async(body, kReadSize, G_PRIORITY_DEFAULT, cancellable,
                                    &Exchange::onRead,
                                    new std::shared_ptr<Exchange>(shared_from_this()));
  }

  static std::shared_ptr<Exchange> take(gpointer data) {
    auto* holder = static_cast<std::shared_ptr<Exchange>*>(data);
    auto ex = std::move(*holder);
    delete holder;
    return ex;
  }

  static void onSent(GObject* source, GAsyncResult* result, gpointer data) {
    auto ex = take(data);
    GError* error = nullptr;
    GInputStream* in = soup_session_send_finish(SOUP_SESSION(source), result, &error);
    ex->busy = false;
    if (in) {
      ex->body = in;
      if (ex->stop != Stop::None) ex->closeBody();
    } else {
      ex->setError(error);
      g_error_free(error);
    }
    ex->wake();
  }

  static void onRead(GObject* source, GAsyncResult* result, gpointer data) {
    auto ex = take(data);
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    ex->busy = false;
    if (bytes) {
      gsize size = 0;
      const auto* p = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      if (size == 0)
        ex->eof = true;
      else
        ex->chunks.emplace_back(p, size);
      if (size > 0) ex->lastByteAt = g_get_monotonic_time();
      g_bytes_unref(bytes);
    } else {
      ex->setError(error);
      g_error_free(error);
    }
    if (ex->eof || ex->failure) ex->closeBody();
    ex->wake();
  }

  // Resumes the waiter from the loop, never from inside a libsoup call or a
  // cancel(), so that the coroutine cannot re-enter whoever cancelled.
  void wake() {
    if (!waiter || wakeScheduled) return;
    wakeScheduled = true;
    whenIdle(
        [ex = shared_from_this()] {
          ex->wakeScheduled = false;
          if (ex->busy) return;  // a later step will wake it
          if (auto h = std::exchange(ex->waiter, nullptr)) h.resume();
        },
        G_PRIORITY_DEFAULT);
  }
};

// Waits for the step in flight. A named local of the coroutine, so that
// destroying the suspended frame unregisters it and nothing resumes the
// dead frame.
class StepWait {
 public:
  explicit StepWait(std::shared_ptr<Exchange> ex) : ex_(std::move(ex)) {
    if (ex_->waiter) throw std::logic_error("HttpStream: reads must not overlap");
  }
  ~StepWait() {
    if (handle_ && ex_->waiter == handle_) ex_->waiter = nullptr;
  }
  StepWait(const StepWait&) = delete;
  StepWait& operator=(const StepWait&) = delete;

  bool await_ready() const noexcept { return !ex_->busy; }
  void await_suspend(std::coroutine_handle<> h) noexcept {
    handle_ = h;
    ex_->waiter = h;
  }
  void await_resume() noexcept {}

 private:
  std::shared_ptr<Exchange> ex_;
  std::coroutine_handle<> handle_;
};

// Cancels the request when the coroutine that owns it ends without handing
// it on (failure, or its frame destroyed while waiting).
class CancelOnExit {
 public:
  explicit CancelOnExit(std::shared_ptr<Exchange> ex) : ex_(std::move(ex)) {}
  ~CancelOnExit() {
    if (ex_ && !ex_->eof) ex_->cancel(Exchange::Stop::Closed);
  }
  CancelOnExit(const CancelOnExit&) = delete;
  CancelOnExit& operator=(const CancelOnExit&) = delete;
  void release() { ex_.reset(); }

 private:
  std::shared_ptr<Exchange> ex_;
};

}  // namespace

// --- client state -------------------------------------------------------------

struct HttpClient::Impl {
  std::vector<std::weak_ptr<Exchange>> live;
  bool destroyed = false;

  void closeAll() {
    auto current = std::move(live);
    live.clear();
    for (auto& weak : current)
      if (auto ex = weak.lock()) ex->cancel(Exchange::Stop::Closed);
  }

  std::shared_ptr<Exchange> begin(const HttpRequest& request) {
    if (destroyed) throw HttpError("Connection closed");
    GUri* uri =
        g_uri_parse(request.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
    if (!uri) throw HttpError("Invalid URL");
    const char* scheme = g_uri_get_scheme(uri);
    const char* host = g_uri_get_host(uri);
    const bool web = scheme && (g_ascii_strcasecmp(scheme, "http") == 0 ||
                                g_ascii_strcasecmp(scheme, "https") == 0);
    if (!web || !host || !*host) {
      g_uri_unref(uri);
      throw HttpError("Invalid URL");
    }
    for (const auto& [name, value] : request.headers) {
      try {
        checkHeader(name, value);
      } catch (...) {
        g_uri_unref(uri);
        throw;
      }
    }
    SoupMessage* msg = soup_message_new_from_uri(request.method.c_str(), uri);
    g_uri_unref(uri);
    if (!msg) throw HttpError("Invalid URL");

    // Redirects are followed here, after the policy allows each one.
    soup_message_add_flags(msg, SOUP_MESSAGE_NO_REDIRECT);
    if (!request.decodeContent) {
      soup_message_disable_feature(msg, SOUP_TYPE_CONTENT_DECODER);
      soup_message_headers_replace(soup_message_get_request_headers(msg), "Accept-Encoding",
                                   "identity");
    }

    auto ex = std::make_shared<Exchange>();
    ex->msg = msg;
    ex->timeout = request.timeout.value_or(std::chrono::milliseconds(0));
    SoupMessageHeaders* out = soup_message_get_request_headers(msg);
    for (const auto& [name, value] : request.headers)
      soup_message_headers_append(out, name.c_str(), value.c_str());
    if (!request.body.empty() || g_ascii_strcasecmp(request.method.c_str(), "POST") == 0) {
      GBytes* bytes = g_bytes_new(request.body.data(), request.body.size());
      // A Content-Type given in the headers stays as it is.
      soup_message_set_request_body_from_bytes(msg, nullptr, bytes);
      g_bytes_unref(bytes);
    }
    if (GTlsDatabase* extra = extraCaDatabase()) {
      g_signal_connect_data(
          msg, "accept-certificate", G_CALLBACK(acceptWithExtraCa), g_object_ref(extra),
          [](gpointer data, GClosure*) { g_object_unref(data); }, static_cast<GConnectFlags>(0));
    }

    std::erase_if(live, [](const std::weak_ptr<Exchange>& w) { return w.expired(); });
    live.push_back(ex);
    ex->send();
    return ex;
  }

  // Sends the request and waits for its headers, following the redirects
  // its policy allows. The caller's timer covers the whole chain; the caller
  // keeps this state alive.
  Task<std::shared_ptr<Exchange>> start(HttpRequest req, std::unique_ptr<Timer>& timer);
};

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string hostOf(GUri* uri) {
  const char* host = uri ? g_uri_get_host(uri) : nullptr;
  return host ? host : "";
}

bool sameOrigin(GUri* a, GUri* b) {
  return g_ascii_strcasecmp(g_uri_get_scheme(a), g_uri_get_scheme(b)) == 0 &&
         g_ascii_strcasecmp(hostOf(a).c_str(), hostOf(b).c_str()) == 0 &&
         g_uri_get_port(a) == g_uri_get_port(b);
}

// The next request of a redirect the policy allows, or HttpError. The
// request's credentials go only where the first address went.
HttpRequest followRedirect(const HttpRequest& first, const HttpRequest& current, SoupMessage* msg,
                           int status) {
  const char* location =
      soup_message_headers_get_one(soup_message_get_response_headers(msg), "Location");
  GUri* base = soup_message_get_uri(msg);
  GUri* target = location
                     ? g_uri_parse_relative(base, location,
                                            static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr)
                     : nullptr;
  const std::string host = target ? hostOf(target) : std::string();
  const std::string refused = "HTTP " + std::to_string(status) + " redirect to " +
                              (host.empty() ? std::string("an invalid address") : host) +
                              " refused";
  if (!target) throw HttpError(refused);
  const bool https = g_ascii_strcasecmp(g_uri_get_scheme(target), "https") == 0;
  const bool post = g_ascii_strcasecmp(current.method.c_str(), "GET") != 0 &&
                    g_ascii_strcasecmp(current.method.c_str(), "HEAD") != 0;
  bool allowed = false;
  switch (current.redirects) {
    case Redirects::Never:
      break;
    case Redirects::SameOrigin:
      allowed = !post && sameOrigin(base, target);
      break;
    case Redirects::Auto:
      allowed = !post && (https || g_ascii_strcasecmp(host.c_str(), hostOf(base).c_str()) == 0);
      break;
  }
  if (!allowed || host.empty()) {
    g_uri_unref(target);
    throw HttpError(refused);
  }
  HttpRequest next = current;
  char* text = g_uri_to_string(target);
  next.url = text;
  g_free(text);
  GUri* origin =
      g_uri_parse(first.url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr);
  if (!origin || !sameOrigin(origin, target))
    std::erase_if(next.headers, [](const auto& h) {
      return g_ascii_strcasecmp(h.first.c_str(), "Authorization") == 0 ||
             g_ascii_strcasecmp(h.first.c_str(), "Cookie") == 0;
    });
  if (origin) g_uri_unref(origin);
  g_uri_unref(target);
  return next;
}

Task<std::shared_ptr<Exchange>> HttpClient::Impl::start(HttpRequest req,
                                                        std::unique_ptr<Timer>& timer) {
  const HttpRequest first = req;
  auto current = std::make_shared<std::weak_ptr<Exchange>>();
  if (req.timeout)
    timer = Timer::once(*req.timeout, [current] {
      if (auto live = current->lock()) live->cancel(Exchange::Stop::TimedOut);
    });
  for (int hops = 0;; ++hops) {
    auto ex = begin(req);
    *current = ex;
    CancelOnExit guard(ex);
    {
      StepWait wait(ex);
      co_await wait;
    }
    ex->throwIfFailed();
    const int status = static_cast<int>(soup_message_get_status(ex->msg));
    if (!isRedirect(status) ||
        !soup_message_headers_get_one(soup_message_get_response_headers(ex->msg), "Location")) {
      guard.release();
      co_return ex;
    }
    if (hops >= kMaxRedirects) throw HttpError("Too many redirects");
    req = followRedirect(first, req, ex->msg, status);
  }
}

struct HttpStream::Impl {
  std::shared_ptr<Exchange> ex;
  int status = 0;
  Headers headers;
};

// --- public API -----------------------------------------------------------------

std::optional<std::string> HttpResponse::header(const std::string& name) const {
  return findHeader(headers, name);
}

std::string secondsText(std::chrono::milliseconds duration) {
  const long long ms = duration.count();
  std::string number = std::to_string(ms / 1000);
  if (const long long frac = ms % 1000; frac != 0) {
    char digits[8];
    std::snprintf(digits, sizeof digits, "%03lld", frac < 0 ? -frac : frac);
    std::string tail = digits;
    while (!tail.empty() && tail.back() == '0') tail.pop_back();
    number += "." + tail;
  }
  return number + " s";
}

std::string timeoutText(std::chrono::milliseconds timeout) {
  return "Timed out after " + secondsText(timeout);
}

void setExtraCaFile(const std::string& path) {
  GError* error = nullptr;
  GTlsDatabase* database = g_tls_file_database_new(path.c_str(), &error);
  if (!database) {
    std::string text = error ? error->message : "Cannot read CA file";
    g_clear_error(&error);
    throw HttpError(text);
  }
  GTlsDatabase*& slot = extraCaDatabase();
  if (slot) g_object_unref(slot);
  slot = database;
}

HttpClient::HttpClient() : impl_(std::make_shared<Impl>()) {}

HttpClient::~HttpClient() {
  impl_->destroyed = true;
  impl_->closeAll();
}

void HttpClient::close() { impl_->closeAll(); }

Task<HttpResponse> HttpClient::send(HttpRequest request) {
  // The coroutine keeps the client state, not the client: it may be
  // destroyed while the request is in flight. The lambda is static so that
  // the frame's reference to it never dangles.
  static const auto run = [](std::shared_ptr<Impl> client, HttpRequest req) -> Task<HttpResponse> {
    std::unique_ptr<Timer> timer;
    const std::size_t limit = req.maxBodySize;
    auto ex = co_await client->start(std::move(req), timer);
    CancelOnExit guard(ex);
    HttpResponse response;
    response.status = static_cast<int>(soup_message_get_status(ex->msg));
    response.headers = collectHeaders(soup_message_get_response_headers(ex->msg));
    const auto tooLarge = [&ex] {
      ex->fail("Response too large");
      ex->throwIfFailed();
    };
    // A declared length over the limit is refused before a byte is read
    // (it says nothing about a compressed body's decoded size, counted below).
    if (ex->body &&
        !soup_message_headers_get_one(soup_message_get_response_headers(ex->msg),
                                      "Content-Encoding") &&
        static_cast<std::uint64_t>(
            std::max<goffset>(0, soup_message_headers_get_content_length(
                                     soup_message_get_response_headers(ex->msg)))) > limit)
      tooLarge();
    for (;;) {
      ex->throwIfFailed();
      while (!ex->chunks.empty()) {
        if (ex->chunks.front().size() > limit - response.body.size()) tooLarge();
        response.body += ex->chunks.front();
        ex->chunks.pop_front();
      }
      if (ex->eof) break;
      ex->read();
      StepWait wait(ex);
      co_await wait;
    }
    co_return response;
  };
  return run(impl_, std::move(request));
}

Task<std::unique_ptr<HttpStream>> HttpClient::open(HttpRequest request) {
  static const auto run = [](std::shared_ptr<Impl> client,
                             HttpRequest req) -> Task<std::unique_ptr<HttpStream>> {
    std::unique_ptr<Timer> timer;
    auto ex = co_await client->start(std::move(req), timer);
    timer.reset();  // the body has no time limit
    CancelOnExit guard(ex);
    auto impl = std::make_unique<HttpStream::Impl>();
    impl->ex = ex;
    impl->status = static_cast<int>(soup_message_get_status(ex->msg));
    impl->headers = collectHeaders(soup_message_get_response_headers(ex->msg));
    guard.release();
    co_return std::unique_ptr<HttpStream>(new HttpStream(std::move(impl)));
  };
  return run(impl_, std::move(request));
}

HttpStream::HttpStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpStream::~HttpStream() { close(); }

int HttpStream::status() const { return impl_->status; }

const Headers& HttpStream::headers() const { return impl_->headers; }

std::optional<std::string> HttpStream::header(const std::string& name) const {
  return findHeader(impl_->headers, name);
}

void HttpStream::close() { impl_->ex->cancel(Exchange::Stop::Closed); }

std::int64_t HttpStream::lastByteTime() const { return impl_->ex->lastByteAt; }

bool HttpStream::lastLineCut() const { return impl_->ex->lines.lastCut(); }

Task<std::optional<std::string>> HttpStream::nextLine() {
  // Only the shared state crosses the waits: the stream may be destroyed
  // while a read is in flight, and the read then fails as closed.
  static const auto run = [](std::shared_ptr<Exchange> ex) -> Task<std::optional<std::string>> {
    for (;;) {
      ex->throwIfFailed();
      try {
        while (!ex->chunks.empty()) {
          ex->lines.feed(ex->chunks.front());
          ex->chunks.pop_front();
        }
      } catch (const HttpError& e) {
        ex->fail(e.what());
        throw;
      }
      if (ex->eof && !ex->linesFinished) {
        ex->lines.finish();
        ex->linesFinished = true;
      }
      if (auto line = ex->lines.next()) {
        if (!g_utf8_validate(line->data(), static_cast<gssize>(line->size()), nullptr)) {
          ex->fail("Malformed UTF-8 in response body");
          ex->throwIfFailed();
        }
        co_return line;
      }
      if (ex->eof) co_return std::nullopt;
      if (!ex->busy) ex->read();
      StepWait wait(ex);
      co_await wait;
    }
  };
  return run(impl_->ex);
}

Task<std::optional<std::string>> HttpStream::nextChunk() {
  static const auto run = [](std::shared_ptr<Exchange> ex) -> Task<std::optional<std::string>> {
    for (;;) {
      ex->throwIfFailed();
      if (!ex->chunks.empty()) {
        std::string chunk = std::move(ex->chunks.front());
        ex->chunks.pop_front();
        co_return chunk;
      }
      if (ex->eof) co_return std::nullopt;
      if (!ex->busy) ex->read();
      StepWait wait(ex);
      co_await wait;
    }
  };
  return run(impl_->ex);
}

}  // namespace sentrel::net
