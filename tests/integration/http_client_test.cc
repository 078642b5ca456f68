/*
 * Checks an HTTP client and its streams end to end, by sending real requests to a small libsoup
 * server in the same process. A test hands a coroutine to a helper, which spawns it and turns the
 * main loop until it ends; the server's handler runs from that loop too, so nothing is answered
 * while the loop stands still. The server records what arrived and how many responses were cut
 * off, and the tests compare those records with what the client returned or threw. Some paths
 * leave a response open, so that a test can time, close or destroy things halfway. The last part
 * makes its own certificates to check TLS.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <libsoup/soup.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sentrel/engine/log.h"
#include "sentrel/engine/task.h"
#include "test_support.h"

namespace sentrel::net {
namespace {

using namespace std::chrono_literals;

// --- driving coroutines -------------------------------------------------------

template <typename T>
struct Outcome {
  // Still empty when the task failed or has not ended. For a T that is itself optional, a finished
  // read at the end of a stream gives a filled outer value around an empty inner one, so "no more
  // lines" stays distinct from "no result".
  std::optional<T> value;
  std::optional<std::string> error;
  bool done = false;
};

// Turns a task that returns or throws into one that records. The coroutine holds its own reference
// to the outcome, so the memory it writes to stays alive even when the test has stopped waiting
// and dropped its pointer.
template <typename T>
Task<void> capture(std::shared_ptr<Outcome<T>> out, Task<T> task) {
  try {
    out->value.emplace(co_await std::move(task));
  } catch (const std::exception& e) {
    out->error = e.what();
  }
  // Set last and on both paths, so a waiter that sees it can read value or error at once.
  out->done = true;
}

// Spawns without waiting, for tests that must act while the task is still pending. The caller has
// to run the loop before the outcome can be expected to change.
template <typename T>
std::shared_ptr<Outcome<T>> start(Task<T> task) {
  auto out = std::make_shared<Outcome<T>>();
  spawn(capture(out, std::move(task)));
  return out;
}

// Runs the loop until the task ends; a hang fails the test instead of blocking.
template <typename T>
Outcome<T> finish(Task<T> task) {
  auto out = start(std::move(task));
  EXPECT_TRUE(test::runLoopUntil([&] { return out->done; }, 10s)) << "task did not end";
  // After a hang the outcome comes back with neither value nor error: get() then throws "no value"
  // and errorOf() returns "<no error>", on top of the failure already recorded here.
  return std::move(*out);
}

// For tasks that must succeed. Throwing rather than using an assertion lets it be called inside
// expressions; gtest reports the escaped exception as a failure of the test.
template <typename T>
T get(Task<T> task) {
  auto out = finish(std::move(task));
  if (out.error) throw std::runtime_error("unexpected failure: " + *out.error);
  if (!out.value) throw std::runtime_error("no value");
  return std::move(*out.value);
}

// For tasks that must fail. The placeholder keeps a success apart from a failure whose message is
// empty.
template <typename T>
std::string errorOf(Task<T> task) {
  auto out = finish(std::move(task));
  return out.error.value_or("<no error>");
}

// --- a small server on 127.0.0.1 ---------------------------------------------------

// `size` zero bytes, gzip-compressed a megabyte at a time.
GBytes* gzipBomb(std::size_t size) {
  // Level 1 is the fastest setting, and zeros shrink greatly even so.
  GZlibCompressor* zlib = g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, 1);
  GConverter* converter = G_CONVERTER(zlib);
  const std::string zeros(std::size_t{1} << 20, '\0');
  std::string out;
  std::vector<char> buffer(std::size_t{1} << 16);
  for (std::size_t fed = 0;;) {
    // Once enough input went in, the converter is called with none and told that the input is at
    // its end. That makes it write out what it still holds, over as many rounds as the 64 KiB
    // buffer needs, until it reports FINISHED. For 1 GiB, 1024 blocks are fed first.
    const bool last = fed >= size;
    const char* in = last ? nullptr : zeros.data();
    gsize inSize = last ? 0 : zeros.size(), read = 0, written = 0;
    GError* error = nullptr;
    const GConverterResult result = g_converter_convert(
        converter, in, inSize, buffer.data(), buffer.size(),
        last ? G_CONVERTER_INPUT_AT_END : G_CONVERTER_NO_FLAGS, &read, &written, &error);
    if (result == G_CONVERTER_ERROR) {
      g_error_free(error);
      break;
    }
    out.append(buffer.data(), written);
    if (result == G_CONVERTER_FINISHED) break;
    // Input is taken whole or in part; what is left is offered again.
    if (!last && read == inSize) fed += inSize;
  }
  g_object_unref(zlib);
  // The bytes are copied out of the local string, and the caller owns the returned reference.
  return g_bytes_new(out.data(), out.size());
}

// Offers one behaviour per path and keeps its records in public fields, which tests read and reset
// between cases. Handler and tests take turns on one main loop, so the fields need no lock. The
// handler and the signal both hold the object's address, which is why it can't be copied.
class TestServer {
 public:
  explicit TestServer(GTlsCertificate* certificate = nullptr) {
    server_ = soup_server_new("tls-certificate", certificate, nullptr);
    // A null path makes this the handler for every path; handle() does the routing itself.
    soup_server_add_handler(server_, nullptr, &TestServer::handle, this, nullptr);
    // The client dropped a response before its end.
    g_signal_connect(server_, "request-aborted",
                     G_CALLBACK(+[](SoupServer*, SoupServerMessage*, gpointer self) {
                       ++static_cast<TestServer*>(self)->aborted;
                     }),
                     this);
    GError* error = nullptr;
    // Port 0 below lets the system pick a free port, so several servers can run side by side, as
    // the credentials and TLS tests need.
    int options = SOUP_SERVER_LISTEN_IPV4_ONLY | (certificate ? SOUP_SERVER_LISTEN_HTTPS : 0);
    if (!soup_server_listen_local(server_, 0, static_cast<SoupServerListenOptions>(options),
                                  &error)) {
      ADD_FAILURE() << "listen: " << error->message;
      g_error_free(error);
      return;
    }
    // The chosen port is known only after listening, so it is read back from the listener's own
    // address. The list and its entries belong to the caller and are freed below.
    GSList* uris = soup_server_get_uris(server_);
    GUri* uri = static_cast<GUri*>(uris->data);
    base_ = std::string(certificate ? "https" : "http") +
            "://127.0.0.1:" + std::to_string(g_uri_get_port(uri));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~TestServer() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // The path has to begin with a slash, since the base ends with the port number.
  std::string url(const std::string& path) const { return base_ + path; }

  // What the last request to /echo carried.
  std::string method, body;
  // A header that comes twice keeps its last value only.
  std::map<std::string, std::string> headers;  // names in lower case
  // Counts each arrival on any path, so a followed redirect within one server adds two.
  int requests = 0;
  int aborted = 0;

  // Requests to /hang, answered only by release().
  std::vector<SoupServerMessage*> hanging;
  void release() {
    // The list is emptied before any message is resumed, so a second call finds nothing left to
    // resume.
    for (auto* msg : std::exchange(hanging, {})) soup_server_message_unpause(msg);
  }

  // The open /stream response: the test writes its body piece by piece.
  SoupServerMessage* stream = nullptr;
  // Includes the first line, which the handler itself queues, so it is 1 right after the request.
  int streamWrites = 0;
  // Needs a /stream request to have arrived first. libsoup pauses a chunked response when it runs
  // out of body to send, so appending alone would send nothing: the message must be resumed each
  // time. The bytes are copied because callers pass temporaries.
  void write(const std::string& bytes) {
    soup_message_body_append(soup_server_message_get_response_body(stream), SOUP_MEMORY_COPY,
                             bytes.data(), bytes.size());
    ++streamWrites;
    soup_server_message_unpause(stream);
  }
  // Marks the body as finished, which sends the closing chunk and lets the client tell a proper
  // end from a stall.
  void end() {
    soup_message_body_complete(soup_server_message_get_response_body(stream));
    soup_server_message_unpause(stream);
  }

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable* query,
                     gpointer data) {
    auto* self = static_cast<TestServer*>(data);
    ++self->requests;
    const std::string p = path;
    SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
    if (p == "/echo") {
      self->method = soup_server_message_get_method(msg);
      GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
      gsize size = 0;
      const char* raw = static_cast<const char*>(g_bytes_get_data(bytes, &size));
      // An empty body can come as a null pointer, which a string must not be given.
      self->body.assign(raw ? raw : "", size);
      g_bytes_unref(bytes);
      // Cleared for each request, so a header the client left out can't seem present because an
      // earlier request had it.
      self->headers.clear();
      soup_message_headers_foreach(
          soup_server_message_get_request_headers(msg),
          [](const char* name, const char* value, gpointer d) {
            // HTTP header names ignore case; one spelling lets tests look them up without knowing
            // how the client writes them.
            gchar* lower = g_ascii_strdown(name, -1);
            (*static_cast<std::map<std::string, std::string>*>(d))[lower] = value;
            g_free(lower);
          },
          &self->headers);
      // The query table is null when the URL has no query string, so it is tested before the
      // lookup.
      const char* status =
          query ? static_cast<const char*>(g_hash_table_lookup(query, "status")) : nullptr;
      soup_server_message_set_status(msg, status ? std::atoi(status) : 200, nullptr);
      soup_message_headers_append(out, "X-Reply", "yes");
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_COPY, "hello", 5);
    } else if (p == "/redirect") {
      // Sends the client to ?to= with ?status= (302 by default).
      const char* to = query ? static_cast<const char*>(g_hash_table_lookup(query, "to")) : nullptr;
      const char* status =
          query ? static_cast<const char*>(g_hash_table_lookup(query, "status")) : nullptr;
      soup_server_message_set_status(msg, status ? std::atoi(status) : 302, nullptr);
      // Without ?to= the answer is a 3xx that has no Location, a case the redirect test uses.
      if (to) soup_message_headers_append(out, "Location", to);
    } else if (p == "/gzip") {
      // A body stored compressed and labelled so.
      self->headers.clear();
      const char* accept = soup_message_headers_get_one(
          soup_server_message_get_request_headers(msg), "Accept-Encoding");
      // A missing header is stored as an empty string, so a test that expects "identity" fails on
      // it.
      self->headers["accept-encoding"] = accept ? accept : "";
      // Static, because SOUP_MEMORY_STATIC makes the response point to this array instead of
      // copying it.
      static const unsigned char gz[] = {0x1f, 0x8b, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                         0x03, 0xcb, 0x48, 0xcd, 0xc9, 0xc9, 0x07, 0x00, 0x86,
                                         0xa6, 0x10, 0x36, 0x05, 0x00, 0x00, 0x00};
      soup_server_message_set_status(msg, 200, nullptr);
      soup_message_headers_append(out, "Content-Encoding", "gzip");
      soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_STATIC,
                                       reinterpret_cast<const char*>(gz), sizeof gz);
    } else if (p == "/bomb") {
      // 1 GiB of zeros in about a megabyte of gzip.
      static const GBytes* bomb = gzipBomb(std::size_t{1} << 30);
      soup_server_message_set_status(msg, 200, nullptr);
      soup_message_headers_append(out, "Content-Encoding", "gzip");
      soup_message_headers_set_content_type(out, "application/json", nullptr);
      // The body takes its own reference, so the one static buffer serves any number of requests
      // and is compressed only on the first.
      soup_message_body_append_bytes(soup_server_message_get_response_body(msg),
                                     const_cast<GBytes*>(bomb));
      soup_message_body_complete(soup_server_message_get_response_body(msg));
    } else if (p == "/endless") {
      // A chunked body that never ends: each write adds another megabyte.
      soup_server_message_set_status(msg, 200, nullptr);
      soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
      SoupMessageBody* body = soup_server_message_get_response_body(msg);
      // Drops each chunk once it is written. The server lives in the process whose peak memory the
      // test measures, so keeping them would count against the client.
      soup_message_body_set_accumulate(body, FALSE);
      static const std::string block(std::size_t{1} << 20, ' ');
      soup_message_body_append(body, SOUP_MEMORY_STATIC, block.data(), block.size());
      // Each chunk that has been written queues the next, so there is always more to send, and the
      // pace follows how fast the client reads. The callback can use the block without a capture
      // because it is static.
      g_signal_connect(msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage* m, gpointer) {
                         soup_message_body_append(soup_server_message_get_response_body(m),
                                                  SOUP_MEMORY_STATIC, block.data(), block.size());
                       }),
                       nullptr);
    } else if (p == "/declared-large") {
      // Says 20 MB and sends one byte of it: the client must not wait for the rest.
      soup_server_message_set_status(msg, 200, nullptr);
      // 20 << 20 is 20,971,520 bytes. The body is never marked complete, so a client that waited
      // for the rest would run into its time-out instead of reporting the size.
      soup_message_headers_set_content_length(out, 20u << 20);
      soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC, "x",
                               1);
    } else if (p == "/hang") {
      // Answers only when the test releases it.
      soup_server_message_set_status(msg, 200, nullptr);
      // The whole answer is prepared before the pause, so release() only has to resume the
      // message.
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, "late", 4);
      soup_server_message_pause(msg);
      self->hanging.push_back(msg);
    } else if (p == "/partial" || p == "/stream") {
      // Both paths send one line and then stall with the body open. They differ in that /stream
      // hands its message to the test, which can go on writing.
      soup_server_message_set_status(msg, 200, nullptr);
      soup_message_headers_set_encoding(out, SOUP_ENCODING_CHUNKED);
      soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_STATIC,
                               "first\n", 6);
      if (p == "/stream") {
        // Each new /stream request replaces the message, so write() and end() act on the latest
        // one.
        self->stream = msg;
        self->streamWrites = 1;
      }
    } else if (p == "/bad-utf8") {
      soup_server_message_set_status(msg, 200, nullptr);
      // 0xff and 0xfe can't occur in UTF-8. They stand in the second line, so the first must still
      // be readable; the size below leaves out the string's closing zero byte.
      static const char text[] = "ok\nbad \xff\xfe here\nlater\n";
      soup_server_message_set_response(msg, "text/plain", SOUP_MEMORY_STATIC, text,
                                       sizeof text - 1);
    } else if (p == "/binary") {
      soup_server_message_set_status(msg, 200, nullptr);
      std::string bytes;
      // 76,800 bytes in which position i holds i % 256, so every byte value occurs, zero and line
      // breaks included, and the reader can work out what to expect at each position.
      for (int i = 0; i < 300 * 256; ++i) bytes.push_back(static_cast<char>(i % 256));
      soup_server_message_set_response(msg, "application/octet-stream", SOUP_MEMORY_COPY,
                                       bytes.data(), bytes.size());
    } else {
      soup_server_message_set_status(msg, 404, nullptr);
    }
  }

  SoupServer* server_ = nullptr;
  std::string base_;
};

// The largest amount of memory this process has held so far, in bytes.
std::size_t peakMemory() {
  // This mark only rises during the life of the process, so one reading means little; tests
  // compare two. Returns 0 when the file can't be read or has no such line.
  gchar* status = nullptr;
  if (!g_file_get_contents("/proc/self/status", &status, nullptr, nullptr)) return 0;
  std::size_t kb = 0;
  // Skips the six characters of the label; the number parser then passes over the blanks and stops
  // at the unit. A line with 51200 kB gives 51200 * 1024 = 52,428,800 bytes.
  if (const char* line = std::strstr(status, "VmHWM:")) kb = std::strtoull(line + 6, nullptr, 10);
  g_free(status);
  return kb * 1024;
}

HttpRequest request(const std::string& url, std::optional<std::chrono::milliseconds> timeout = {}) {
  HttpRequest r;
  r.url = url;
  r.timeout = timeout;
  return r;
}

// --- requests -------------------------------------------------------------------

TEST(HttpClient, SendsMethodHeadersAndBody) {
  TestServer server;
  HttpClient client;
  struct Case {
    std::string method, body, contentType;
  };
  // The third case, a POST with no body, is there for its length header: "0" must be sent rather
  // than nothing.
  for (const Case& c :
       {Case{"GET", "", ""}, Case{"POST", "{\"a\":1}", "application/json"}, Case{"POST", "", ""}}) {
    SCOPED_TRACE(c.method + " '" + c.body + "'");
    HttpRequest r = request(server.url("/echo"), 2s);
    r.method = c.method;
    r.body = c.body;
    r.headers = {{"Authorization", "Bearer abc"}, {"X-Test", "one two"}};
    if (!c.contentType.empty()) r.headers.emplace_back("Content-Type", c.contentType);
    HttpResponse response = get(client.send(r));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "hello");
    // Asked for in another case than the server sent it, so the lookup has to ignore case.
    EXPECT_EQ(response.header("x-REPLY"), "yes");
    EXPECT_EQ(response.header("X-Missing"), std::nullopt);
    EXPECT_EQ(server.method, c.method);
    EXPECT_EQ(server.body, c.body);
    EXPECT_EQ(server.headers["authorization"], "Bearer abc");
    EXPECT_EQ(server.headers["x-test"], "one two");
    if (!c.contentType.empty()) {
      EXPECT_EQ(server.headers["content-type"], c.contentType);
    }
    // A POST always declares its (possibly empty) body.
    if (c.method == "POST") {
      EXPECT_EQ(server.headers["content-length"], std::to_string(c.body.size()));
    }
  }
}

// Only a failure to get an answer throws; a status of 4xx or 5xx comes back as a normal response
// for the caller to judge.
TEST(HttpClient, ErrorStatusIsAResponseNotAFailure) {
  TestServer server;
  HttpClient client;
  EXPECT_EQ(get(client.send(request(server.url("/echo?status=503")))).status, 503);
  EXPECT_EQ(get(client.send(request(server.url("/nowhere")))).status, 404);
}

// Actions never follow a redirect; reads follow one only to https or within
// the host; a refused one names the status and the host, never the query.
TEST(HttpClient, RedirectsFollowOnlyWhatThePolicyAllows) {
  TestServer server;
  HttpClient client;
  const std::string same = server.url("/echo");
  std::string other = same;
  // "localhost" reaches the same machine and port but is another host by name, and the name is
  // what the policy must go by.
  other.replace(other.find("127.0.0.1"), 9, "localhost");
  struct Case {
    const char* method;
    Redirects policy;
    std::string to;
    std::string error;  // empty: followed to /echo
  };
  const std::string refusedOther = "HTTP 302 redirect to localhost refused";
  const std::string refusedSame = "HTTP 302 redirect to 127.0.0.1 refused";
  // The relative "/echo" has to be resolved against the request's URL before it is judged. The
  // last case keeps the host but changes the scheme, so it is another origin although the error
  // names the same host.
  for (const Case& c : {
           Case{"GET", Redirects::Auto, same, ""},
           Case{"GET", Redirects::Auto, "/echo", ""},
           Case{"GET", Redirects::Auto, other + "?token=s3cret", refusedOther},
           Case{"POST", Redirects::Auto, same, refusedSame},
           Case{"GET", Redirects::Never, same, refusedSame},
           Case{"GET", Redirects::SameOrigin, same, ""},
           Case{"GET", Redirects::SameOrigin, other, refusedOther},
           Case{"GET", Redirects::SameOrigin, "https://127.0.0.1/echo", refusedSame},
       }) {
    SCOPED_TRACE(std::string(c.method) + " to " + c.to);
    server.requests = 0;
    server.method.clear();
    // Escaped so that the target's own "?", "=" and ":" travel as part of one query value and
    // reach the Location header whole.
    gchar* escaped = g_uri_escape_string(c.to.c_str(), nullptr, TRUE);
    HttpRequest r = request(server.url("/redirect?to=") + escaped, 2s);
    g_free(escaped);
    r.method = c.method;
    r.redirects = c.policy;
    r.headers = {{"Authorization", "Bearer abc"}};
    auto out = finish(client.send(r));
    if (c.error.empty()) {
      ASSERT_FALSE(out.error) << *out.error;
      EXPECT_EQ(out.value->body, "hello");
      EXPECT_EQ(server.headers["authorization"], "Bearer abc");
      // One request for the redirect and one for its target.
      EXPECT_EQ(server.requests, 2);
    } else {
      EXPECT_EQ(out.error.value_or(""), c.error);
      EXPECT_EQ(server.requests, 1) << "nothing is sent after a refused redirect";
    }
  }
  // Two hops that do end: the first answer points to /redirect?to=/echo, the second to /echo.
  auto loop = finish(client.send(request(server.url("/redirect?to=/redirect%3Fto%3D/echo"))));
  EXPECT_FALSE(loop.error);
  std::string chain = "/echo";
  // Each round wraps the target in one more redirect and escapes it again, and each hop on the
  // server takes one layer off. Seven hops must fail where the two above succeeded, so the limit
  // lies between them.
  for (int i = 0; i < 7; ++i) {
    gchar* escaped = g_uri_escape_string(chain.c_str(), nullptr, TRUE);
    chain = std::string("/redirect?to=") + escaped;
    g_free(escaped);
  }
  EXPECT_EQ(errorOf(client.send(request(server.url(chain), 2s))), "Too many redirects");
  // A 3xx without a Location is an answer like any other.
  EXPECT_EQ(get(client.send(request(server.url("/redirect?status=304")))).status, 304);
}

// A redirect to another origin (here the same host on another port, which
// the default policy follows) loses the credentials; one within the origin
// keeps them.
TEST(HttpClient, CredentialsNeverFollowARedirectToAnotherOrigin) {
  TestServer first, other;
  HttpClient client;
  struct Case {
    const char* name;
    TestServer& target;
    std::string to;
    bool keeps;
  };
  const Case cases[] = {{"another origin", other, other.url("/echo"), false},
                        {"the same origin", first, "/echo", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What an earlier case left must not pass for what this request carried.
    c.target.headers.clear();
    gchar* escaped = g_uri_escape_string(c.to.c_str(), nullptr, TRUE);
    HttpRequest r = request(first.url("/redirect?to=") + escaped, 2s);
    g_free(escaped);
    r.headers = {{"Authorization", "Bearer abc"}, {"Cookie", "session=1"}, {"X-Test", "kept"}};
    EXPECT_EQ(get(client.send(r)).status, 200);
    // Uses count because indexing the map would create the missing entry. X-Test has to arrive in
    // both cases, which shows that only the credentials are dropped.
    EXPECT_EQ(c.target.headers.count("authorization"), c.keeps ? 1u : 0u);
    EXPECT_EQ(c.target.headers.count("cookie"), c.keeps ? 1u : 0u);
    EXPECT_EQ(c.target.headers["x-test"], "kept");
  }
}

// No answer can take the program's memory: a gzip bomb, an endless body and
// a declared length over the limit each end in "Response too large".
TEST(HttpClient, AnswersOverTheirLimitAreRefused) {
  TestServer server;
  HttpClient client;
  // Read before the first /bomb request, so building the compressed body falls within the
  // allowance too.
  const std::size_t peakBefore = peakMemory();
  // Each path meets the limit differently: by the size after unpacking, by what has piled up so
  // far, and by the declared length alone.
  for (const char* path : {"/bomb", "/endless", "/declared-large"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(errorOf(client.send(request(server.url(path), 30s))), "Response too large");
  }
  // The default limit held: far from the gigabyte the bomb unpacks to. A
  // sanitized build keeps freed blocks in quarantine (256 MiB by default), so
  // its peak says less; the gigabyte would still show.
#ifdef __SANITIZE_ADDRESS__
  constexpr std::size_t kSlack = std::size_t{512} << 20;
#else
  // Leaves room for the bodies held up to the limit and for the server's own buffers, yet is a
  // sixteenth of the unpacked bomb.
  constexpr std::size_t kSlack = std::size_t{64} << 20;
#endif
  EXPECT_LT(peakMemory(), peakBefore + kSlack);
  // A limit of the request's own, exactly met and just passed.
  HttpRequest exact = request(server.url("/echo"), 5s);
  // "hello" has five bytes, so a limit of 5 lets it through and 4 does not: the limit itself is
  // still allowed.
  exact.maxBodySize = 5;
  EXPECT_EQ(get(client.send(exact)).body, "hello");
  exact.maxBodySize = 4;
  EXPECT_EQ(errorOf(client.send(exact)), "Response too large");
}

TEST(HttpClient, UndecodedBodyKeepsItsStoredBytes) {
  TestServer server;
  HttpClient client;
  EXPECT_EQ(get(client.send(request(server.url("/gzip")))).body, "hello");
  HttpRequest raw = request(server.url("/gzip"));
  // The same path gave the unpacked text just before, so this switch alone makes the difference.
  raw.decodeContent = false;
  const std::string body = get(client.send(raw)).body;
  ASSERT_GE(body.size(), 2u);
  EXPECT_EQ(static_cast<unsigned char>(body[0]), 0x1f);
  EXPECT_EQ(static_cast<unsigned char>(body[1]), 0x8b);
  // The server clears its record for each /gzip request, so this is the header of the second one.
  EXPECT_EQ(server.headers["accept-encoding"], "identity");
}

// The time-out covers the whole response: waiting for the status and for the
// rest of a body that stops halfway.
TEST(HttpClient, TimeOutCoversStatusAndBody) {
  TestServer server;
  HttpClient client;
  // /hang never gets as far as sending its headers, while /partial sends them and one line and
  // then stalls.
  for (const char* path : {"/hang", "/partial"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(errorOf(client.send(request(server.url(path), 200ms))), "Timed out after 0.2 s");
  }
  EXPECT_EQ(errorOf(client.open(request(server.url("/hang"), 200ms))), "Timed out after 0.2 s");
  // The client is still usable after time-outs.
  EXPECT_EQ(get(client.send(request(server.url("/echo"), 2s))).body, "hello");
}

TEST(HttpClient, OpenTimeOutEndsWithTheHeaders) {
  TestServer server;
  HttpClient client;
  // Generous enough for a loaded machine to answer with the headers in time.
  auto stream = get(client.open(request(server.url("/stream"), 1000ms)));
  EXPECT_EQ(get(stream->nextLine()), "first");
  // The stream was opened with 1 s and now idles for 1.5 s. If the time-out still ran after the
  // headers, the next read would fail instead of giving the second line.
  test::runLoopFor(1500ms);  // well past the time-out
  server.write("second\n");
  EXPECT_EQ(get(stream->nextLine()), "second");
}

struct BadUrl {
  const char* name;
  std::string url;
};

// The whole message is compared, so any piece of the URL in it would fail the test; the odd word
// in most of the URLs makes such a leak easy to spot. No server is needed, as these fail before
// any connection.
TEST(HttpClient, InvalidUrlFailsWithoutEchoingIt) {
  HttpClient client;
  for (const BadUrl& c :
       {BadUrl{"empty", ""}, BadUrl{"no scheme", "secretpart/path"},
        BadUrl{"ftp", "ftp://secretpart.example/x"}, BadUrl{"file", "file:///secretpart"},
        BadUrl{"no host", "http://"}, BadUrl{"broken host", "http://[secretpart/"}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(errorOf(client.send(request(c.url))), "Invalid URL");
    EXPECT_EQ(errorOf(client.open(request(c.url))), "Invalid URL");
  }
}

TEST(HttpClient, HeaderWithLineBreakIsRefusedWithoutItsValue) {
  HttpClient client;
  // No server is started here: the exact error below shows that the header is checked before
  // connecting, since a failed connection would read differently.
  HttpRequest r = request("http://127.0.0.1:9/");
  // Sent as it is, the line break would end this header and make the rest a header of its own.
  r.headers = {{"Authorization", "Bearer tok\r\nX-Evil: 1"}};
  const std::string error = errorOf(client.send(r));
  EXPECT_EQ(error, "Invalid value of header Authorization");
}

TEST(HttpClient, TransportFailureIsRedacted) {
  const std::string secret = "zq7secrettoken42";
  log::addSecret(secret);
  HttpClient client;
  // Names under .invalid never resolve, so the request fails in the lookup, whose error text may
  // well quote the host. The secret is in both host and query, the two places it could leak from.
  const std::string error =
      errorOf(client.send(request("http://" + secret + ".invalid/alive?token=" + secret, 5s)));
  log::clearSecrets();
  // Two checks, because the first alone would also pass if the error left out the host altogether.
  EXPECT_EQ(error.find(secret), std::string::npos) << error;
  EXPECT_NE(error.find("***"), std::string::npos) << "the host should be in the text: " << error;
}

// --- streams -------------------------------------------------------------------------

TEST(HttpStream, LinesArriveOneAtATime) {
  TestServer server;
  HttpClient client;
  auto stream = get(client.open(request(server.url("/stream"))));
  EXPECT_EQ(stream->status(), 200);
  // The first line is delivered while the server has written nothing else.
  EXPECT_EQ(get(stream->nextLine()), "first");
  EXPECT_EQ(server.streamWrites, 1);
  auto pending = start(stream->nextLine());
  // Time for a wrong early result to show up; the read must stay open while no full line has come.
  test::runLoopFor(50ms);
  EXPECT_FALSE(pending->done);
  // A carriage return ends the line at once, without waiting to see whether a line feed follows.
  // The line feed that opens the next write then belongs to it and must not yield an empty line.
  server.write("second\r");
  ASSERT_TRUE(test::runLoopUntil([&] { return pending->done; }));
  EXPECT_EQ(pending->value, std::optional<std::string>("second"));
  // Gives "third", then a real empty line, then a rest with no line end, which can only be
  // delivered once the body is over.
  server.write("\nthird\r\n\r\nlast, unterminated");
  EXPECT_EQ(get(stream->nextLine()), "third");
  EXPECT_EQ(get(stream->nextLine()), "");
  server.end();
  EXPECT_EQ(get(stream->nextLine()), "last, unterminated");
  EXPECT_EQ(get(stream->nextLine()), std::nullopt);
}

TEST(HttpStream, MalformedUtf8FailsTheStream) {
  TestServer server;
  HttpClient client;
  auto stream = get(client.open(request(server.url("/bad-utf8"))));
  EXPECT_EQ(get(stream->nextLine()), "ok");
  EXPECT_EQ(errorOf(stream->nextLine()), "Malformed UTF-8 in response body");
  // The failure sticks: a second read must not skip the bad bytes and carry on with "later".
  EXPECT_EQ(errorOf(stream->nextLine()), "Malformed UTF-8 in response body");
}

TEST(HttpStream, ChunksCarryTheRawBody) {
  TestServer server;
  HttpClient client;
  auto stream = get(client.open(request(server.url("/binary"))));
  // Where the chunks are split is left open; only their joined bytes count, and an empty optional
  // ends the loop.
  std::string all;
  while (auto chunk = get(stream->nextChunk())) all += *chunk;
  ASSERT_EQ(all.size(), 300u * 256u);
  for (std::size_t i = 0; i < all.size(); ++i)
    ASSERT_EQ(static_cast<unsigned char>(all[i]), i % 256) << "at " << i;
}

// Every way of ending a read in flight fails it with "Connection closed", and
// the client stays usable.
TEST(HttpStream, CloseDuringReadFailsIt) {
  TestServer server;
  for (const char* how : {"client.close", "stream.close", "stream destroyed", "client destroyed"}) {
    SCOPED_TRACE(how);
    // Held by pointers, so that either of client and stream can be destroyed while the other lives
    // on.
    auto client = std::make_unique<HttpClient>();
    auto stream = get(client->open(request(server.url("/stream"))));
    EXPECT_EQ(get(stream->nextLine()), "first");
    auto pending = start(stream->nextLine());
    test::runLoopFor(20ms);
    // The close has to hit a read that is truly waiting; one that had already ended would prove
    // nothing.
    ASSERT_FALSE(pending->done);
    const std::string h = how;
    if (h == "client.close") client->close();
    if (h == "stream.close") stream->close();
    if (h == "stream destroyed") stream.reset();
    if (h == "client destroyed") client.reset();
    ASSERT_TRUE(test::runLoopUntil([&] { return pending->done; }));
    EXPECT_EQ(pending->error, std::optional<std::string>("Connection closed"));
    // The server notices a dropped connection when it next writes.
    server.write("more\n");
    EXPECT_TRUE(test::runLoopUntil([&] { return server.aborted == 1; }))
        << "the connection was not released";
    // The four rounds share one server, and each waits for exactly one abort.
    server.aborted = 0;
    // A stream that outlived the close, even one whose client is gone, must go on failing rather
    // than hang or touch the client.
    if (stream) {
      EXPECT_EQ(errorOf(stream->nextLine()), "Connection closed");
    }
    stream.reset();
    if (!client) client = std::make_unique<HttpClient>();
    EXPECT_EQ(get(client->send(request(server.url("/echo"), 2s))).body, "hello");
  }
}

TEST(HttpClient, CloseDuringSendFailsIt) {
  TestServer server;
  // Both ways must fail the pending request, here while it still waits for its headers.
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "client destroyed" : "client.close");
    auto client = std::make_unique<HttpClient>();
    auto pending = start(client->send(request(server.url("/hang"))));
    test::runLoopFor(20ms);
    ASSERT_FALSE(pending->done);
    if (destroy)
      client.reset();
    else
      client->close();
    ASSERT_TRUE(test::runLoopUntil([&] { return pending->done; }));
    EXPECT_EQ(pending->error, std::optional<std::string>("Connection closed"));
  }
}

// The coroutine awaiting a request is destroyed while the request is in
// flight: nothing may resume it afterwards (run under ASan to see it).
TEST(HttpClient, DestroyedWaiterIsNeverResumed) {
  TestServer server;
  HttpClient client;
  auto stream = get(client.open(request(server.url("/stream"))));
  EXPECT_EQ(get(stream->nextLine()), "first");

  bool resumed = false;
  // These lambdas capture nothing on purpose: a coroutine's parameters are kept in its frame, but
  // captures stay in the lambda object. The flag is set after a result and after an exception, so
  // a resumption of either kind shows.
  auto waitFor = [](Task<std::optional<std::string>> t, bool* flag) -> Task<void> {
    try {
      co_await std::move(t);
    } catch (...) {
    }
    *flag = true;
  };
  auto sendTask = [](HttpClient* c, std::string url, bool* flag) -> Task<void> {
    try {
      co_await c->send(request(url, 3s));
    } catch (...) {
    }
    *flag = true;
  };
  const auto sent = std::chrono::steady_clock::now();
  // Each is destroyed once its request is on the server, before any answer.
  std::coroutine_handle<> reading = waitFor(stream->nextLine(), &resumed).release();
  // release() handed the frame over to the test, which from here on starts it and destroys it by
  // hand, in place of spawn().
  reading.resume();  // runs until it waits on the network
  reading.destroy();
  std::coroutine_handle<> sending = sendTask(&client, server.url("/hang"), &resumed).release();
  sending.resume();
  // Only when the server holds the request is it certain to be in flight as its waiter is
  // destroyed.
  ASSERT_TRUE(test::runLoopUntil([&] { return server.hanging.size() == 1; }));
  sending.destroy();
  // The line arrives and the time-out passes after the waiters are gone.
  server.write("second\n");
  // The abandoned send had a time-out of 3 s. Waiting until 3.1 s after the start gives its timer
  // the chance to fire at a waiter that no longer exists.
  test::runLoopUntil([&] { return std::chrono::steady_clock::now() > sent + 3100ms; }, 10s);
  EXPECT_FALSE(resumed);
  // Resuming the held answer makes the server write to the dropped connection, which is how it
  // learns of the abort.
  server.release();
  EXPECT_TRUE(test::runLoopUntil([&] { return server.aborted == 1; }))
      << "the abandoned request still holds its connection";
  // The line read for the destroyed waiter is not lost.
  EXPECT_EQ(get(stream->nextLine()), "second");
  // Closing a stream with no read in flight releases its connection too.
  stream->close();
  server.write("more\n");
  EXPECT_TRUE(test::runLoopUntil([&] { return server.aborted == 2; }));
}

// --- TLS ---------------------------------------------------------------------------

// Two private CAs and server certificates made with openssl for this run.
class Certificates {
 public:
  // The script runs inside the temporary directory, so its file names are relative, and stops at
  // the first command that fails. "trusted" and "otherhost" are signed by ca1, "untrusted" by ca2.
  // Each bad certificate is wrong in one respect only, its signer or its name, so each refusal has
  // a single cause.
  Certificates() : dir_(test::makeTempDir()) {
    const std::string script = R"(set -e
ca() { openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout $1.key -out $1.pem -days 2 -subj "/CN=Sentrel test $1" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null; }
leaf() { openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout $1.key -out $1.csr -subj "/CN=$3" 2>/dev/null
  printf 'subjectAltName=%s\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' "$4" > $1.ext
  openssl x509 -req -in $1.csr -CA $2.pem -CAkey $2.key -CAcreateserial -days 2 \
    -extfile $1.ext -out $1.pem 2>/dev/null; }
ca ca1; ca ca2
leaf trusted ca1 127.0.0.1 IP:127.0.0.1
leaf untrusted ca2 127.0.0.1 IP:127.0.0.1
leaf otherhost ca1 other.example DNS:other.example
)";
    const gchar* argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
    gint status = 0;
    GError* error = nullptr;
    // True only if the shell could be started and also exited with status 0.
    ok_ = g_spawn_sync(dir_.c_str(), const_cast<gchar**>(argv), nullptr, G_SPAWN_DEFAULT, nullptr,
                       nullptr, nullptr, nullptr, &status, &error) &&
          g_spawn_check_wait_status(status, nullptr);
    if (error) g_error_free(error);
  }
  ~Certificates() { test::removeTree(dir_); }

  bool ok() const { return ok_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  // The caller owns the returned certificate. If the files can't be loaded, the failure is
  // recorded and null is returned.
  GTlsCertificate* load(const std::string& name) const {
    GError* error = nullptr;
    GTlsCertificate* c = g_tls_certificate_new_from_files(path(name + ".pem").c_str(),
                                                          path(name + ".key").c_str(), &error);
    if (error) {
      ADD_FAILURE() << error->message;
      g_error_free(error);
    }
    return c;
  }

 private:
  std::string dir_;
  bool ok_ = false;
};

TEST(HttpClient, TlsTrustsOnlyVerifiedCertificates) {
  Certificates certs;
  ASSERT_TRUE(certs.ok()) << "openssl failed";
  GTlsCertificate* trustedCert = certs.load("trusted");
  GTlsCertificate* untrustedCert = certs.load("untrusted");
  GTlsCertificate* otherHostCert = certs.load("otherhost");
  {
    TestServer trusted(trustedCert), untrusted(untrustedCert), otherHost(otherHostCert);
    HttpClient client;
    // Only builds the task; get() or errorOf() runs it, so each use is a new request made under
    // the CA setting of that moment.
    auto status = [&](const TestServer& s) { return client.send(request(s.url("/echo"), 5s)); };

    // A self-signed chain the system does not know is refused.
    EXPECT_NE(errorOf(status(trusted)), "<no error>");

    EXPECT_THROW(setExtraCaFile(certs.path("missing.pem")), HttpError);
    // Called after the client was made and used, so it has to take effect on a client that already
    // exists.
    setExtraCaFile(certs.path("ca1.pem"));
    EXPECT_EQ(get(status(trusted)).status, 200);
    // Still refused: another CA, and the right CA for another host name.
    EXPECT_NE(errorOf(status(untrusted)), "<no error>");
    EXPECT_NE(errorOf(status(otherHost)), "<no error>");
    // A stream over TLS works the same way.
    auto stream = get(client.open(request(trusted.url("/bad-utf8"))));
    EXPECT_EQ(get(stream->nextLine()), "ok");
  }
  // Released after the inner block, so servers and client are gone before the test gives up its
  // references.
  g_object_unref(trustedCert);
  g_object_unref(untrustedCert);
  g_object_unref(otherHostCert);
}

}  // namespace
}  // namespace sentrel::net
