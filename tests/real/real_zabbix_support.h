// What the tests against real Zabbix servers share: their settings from the
// environment, the API asked directly (never through ZabbixService), and a
// proxy that counts what the service asks.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "net/http_client.h"
#include "net/json.h"
#include "sentrel/engine/task.h"
#include "test_support.h"

namespace sentrel::test {

inline const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

// Waits for what a server shows, asking every half second.
inline bool eventually(const std::function<bool()>& cond,
                       std::chrono::seconds limit = std::chrono::seconds(30)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    runLoopFor(std::chrono::milliseconds(500));
  }
  return cond();
}

// One call of a server's API with a token or session ("" for none) where its
// version reads it: in the body before 6.4, in the header since. Returns the
// "result"; a refusal throws with the answer.
inline json::Json zabbixCall(const std::string& baseUrl, bool tokenInHeader,
                             const std::string& method, const json::Json& params,
                             const std::string& credential) {
  using namespace std::chrono_literals;
  json::Json body = {{"jsonrpc", "2.0"}, {"method", method}, {"params", params}};
  net::HttpRequest request;
  request.headers = {{"Content-Type", "application/json"}};
  if (!credential.empty() && !tokenInHeader) body["auth"] = credential;
  if (!credential.empty() && tokenInHeader)
    request.headers.emplace_back("Authorization", "Bearer " + credential);
  body["id"] = 1;
  request.method = "POST";
  request.url = baseUrl + "/api_jsonrpc.php";
  request.body = body.dump();
  request.timeout = 30s;
  net::HttpClient client;
  const net::HttpResponse response = runUntilComplete(client.send(std::move(request)));
  const json::Json answer = json::Json::parse(response.body);
  if (!answer.contains("result")) throw std::runtime_error(method + ": " + response.body);
  return answer.at("result");
}

// Passes every API call on to the server and counts them: what a poll of
// the real service costs.
class CountingProxy {
 public:
  explicit CountingProxy(std::string target) : target_(std::move(target)) {
    server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(server_, nullptr, &CountingProxy::handle, this, nullptr);
    soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, nullptr);
    GSList* uris = soup_server_get_uris(server_);
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~CountingProxy() {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
  CountingProxy(const CountingProxy&) = delete;
  CountingProxy& operator=(const CountingProxy&) = delete;

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // The methods called, in order.
  std::vector<std::string> methods;

 private:
  static void handle(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*,
                     gpointer data) {
    auto* self = static_cast<CountingProxy*>(data);
    GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
    gsize size = 0;
    const auto* chars = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    net::HttpRequest request;
    request.method = "POST";
    request.url = self->target_ + path;
    request.body.assign(chars ? chars : "", size);
    g_bytes_unref(bytes);
    try {
      self->methods.push_back(json::Json::parse(request.body).value("method", ""));
    } catch (const std::exception&) {
      self->methods.push_back("");
    }
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    for (const char* name : {"Content-Type", "Authorization"})
      if (const char* value = soup_message_headers_get_one(in, name))
        request.headers.emplace_back(name, value);
    request.timeout = std::chrono::seconds(30);
    soup_server_message_pause(msg);
    spawn(forward(self, G_OBJECT(g_object_ref(msg)), std::move(request)));
  }

  static Task<void> forward(CountingProxy* self, GObject* msg, net::HttpRequest request) {
    auto* m = SOUP_SERVER_MESSAGE(msg);
    try {
      const net::HttpResponse answer = co_await self->client_.send(std::move(request));
      soup_server_message_set_status(m, static_cast<guint>(answer.status), nullptr);
      soup_server_message_set_response(m, "application/json", SOUP_MEMORY_COPY, answer.body.data(),
                                       answer.body.size());
    } catch (const std::exception&) {
      soup_server_message_set_status(m, 502, nullptr);
    }
    soup_server_message_unpause(m);
    g_object_unref(msg);
  }

  std::string target_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  net::HttpClient client_;
};

}  // namespace sentrel::test
