// The program's one HTTP client: every request goes through one libsoup
// session. Failure texts are short, clear and free of secrets.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sentrel/engine/task.h"

namespace sentrel::net {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Which redirects a request follows. A refused one fails with an HttpError
// naming the status and the target's host ("HTTP 302 redirect to h refused").
enum class Redirects {
  // POST (an action) follows none; other methods follow to https addresses
  // or within the same host.
  Auto,
  // None: every redirect is a failure.
  Never,
  // Only to the same scheme, host and port.
  SameOrigin,
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // sent when not empty (or when method is POST)
  // Limit for the whole response (status and body); none waits for ever.
  std::optional<std::chrono::milliseconds> timeout;
  Redirects redirects = Redirects::Auto;
  // False asks for the body as stored (no Content-Encoding is requested or
  // decoded): downloads keep their bytes.
  bool decodeContent = true;
  // Largest body send() takes, counted after decoding (a small compressed
  // answer may unpack to gigabytes); a larger one fails with
  // HttpError("Response too large") as soon as it passes the limit.
  std::size_t maxBodySize = kDefaultMaxBodySize;
  static constexpr std::size_t kDefaultMaxBodySize = std::size_t{8} << 20;
};

struct HttpResponse {
  int status = 0;
  Headers headers;
  std::string body;
  std::optional<std::string> header(const std::string& name) const;  // case-insensitive
};

// Every failure of a request: transport, TLS, time-out, invalid URL, a
// closed client, a malformed body. what() is already redacted.
class HttpError : public std::runtime_error {
 public:
  explicit HttpError(const std::string& text);
};

class HttpClient;

// A response whose body is read piece by piece as it arrives.
class HttpStream {
 public:
  ~HttpStream();
  HttpStream(const HttpStream&) = delete;
  HttpStream& operator=(const HttpStream&) = delete;

  int status() const;
  const Headers& headers() const;
  std::optional<std::string> header(const std::string& name) const;

  // The next line of the body (split at "\n", "\r\n" or "\r", ending removed),
  // or none at the end of the body. A line that is not valid UTF-8 fails
  // with HttpError("Malformed UTF-8 in response body"). A line longer than
  // LineSplitter::kMaxLine comes as its first kCutLineHead bytes (whole
  // characters), and lastLineCut() tells.
  Task<std::optional<std::string>> nextLine();
  // Whether the line nextLine() returned last was cut.
  bool lastLineCut() const;
  // The next chunk of raw bytes as the network delivered it, or none at the end.
  Task<std::optional<std::string>> nextChunk();
  // Stops reading and releases the connection.
  void close();
  // When bytes of the body last arrived (monotonic µs), part of a line
  // included; 0 before any.
  std::int64_t lastByteTime() const;

 private:
  friend class HttpClient;
  struct Impl;
  explicit HttpStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();  // closes
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the whole body.
  Task<HttpResponse> send(HttpRequest request);
  // Sends the request and returns once the status and headers are in. The
  // request's timeout, if any, covers only the wait for the headers.
  Task<std::unique_ptr<HttpStream>> open(HttpRequest request);
  // Cancels every request of this client still in flight; they fail with
  // HttpError("Connection closed"). The client stays usable afterwards.
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// Extra trusted CA certificates (PEM file) for every HTTPS request: a server
// certificate signed by one of them is accepted besides the system's CAs.
// Verification is never switched off. Throws HttpError when the file cannot
// be read.
void setExtraCaFile(const std::string& path);

// Text form of a duration for failure texts: "Timed out after 10 s".
std::string timeoutText(std::chrono::milliseconds timeout);
// The duration alone, as timeoutText words it: "10 s", "0.2 s".
std::string secondsText(std::chrono::milliseconds duration);

// Splits bytes into lines at "\n", "\r\n" or "\r". A "\r" at the end of the
// bytes fed so far is held back until the next byte tells whether "\n" follows
// (the line before it is ready at once; a "\n" that follows is dropped).
//
// A line longer than kMaxLine is not kept: only its first kCutLineHead bytes
// are, the rest is skipped up to its ending, so that one huge line costs
// neither memory nor the lines after it. One that goes on beyond
// kMaxSkipped fails with HttpError("Line too long").
class LineSplitter {
 public:
  static constexpr std::size_t kMaxLine = std::size_t{1} << 20;
  static constexpr std::size_t kCutLineHead = 512;
  static constexpr std::size_t kMaxSkipped = std::size_t{16} << 20;

  void feed(std::string_view bytes);
  // Marks the end of input: a pending partial line becomes the last line.
  void finish();
  std::optional<std::string> next();
  // Whether the line next() returned last was cut to its head.
  bool lastCut() const { return lastCut_; }

 private:
  void endLine();

  std::string buffer_;
  std::vector<std::string> ready_;
  std::vector<bool> cut_;
  std::size_t readPos_ = 0;
  bool pendingCr_ = false;
  bool skipping_ = false;
  std::size_t skipped_ = 0;
  bool lastCut_ = false;
};

}  // namespace sentrel::net
