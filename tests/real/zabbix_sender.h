// Raising and resolving problems on a real Zabbix server from the tests: item
// values sent to its trapper port, as a monitored host's sender would.
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "net/json.h"

namespace sentrel::test {

// Sends item values to the trapper port as the sender protocol frames them:
// "ZBXD", flags 1, the JSON's length as 8 bytes little-endian, the JSON.
// Returns the server's "info" text ("processed: 6; failed: 0; ...").
inline std::string sendValues(const std::string& trapper, const std::string& host,
                              const std::vector<std::pair<std::string, std::string>>& values) {
  json::Json data = json::Json::array();
  for (const auto& [key, value] : values)
    data.push_back(json::Json{{"host", host}, {"key", key}, {"value", value}});
  const std::string body = json::Json{{"request", "sender data"}, {"data", data}}.dump();
  std::string frame = "ZBXD\x01";
  std::uint64_t size = body.size();
  for (int i = 0; i < 8; ++i) frame.push_back(static_cast<char>((size >> (8 * i)) & 0xFF));
  frame += body;

  GError* error = nullptr;
  GSocketClient* client = g_socket_client_new();
  g_socket_client_set_timeout(client, 10);
  GSocketConnection* connection =
      g_socket_client_connect_to_host(client, trapper.c_str(), 10051, nullptr, &error);
  g_object_unref(client);
  if (!connection) {
    std::string text = error->message;
    g_error_free(error);
    return "connect failed: " + text;
  }
  GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
  g_output_stream_write_all(out, frame.data(), frame.size(), nullptr, nullptr, nullptr);
  std::string answer;
  char buffer[4096];
  GInputStream* in = g_io_stream_get_input_stream(G_IO_STREAM(connection));
  for (;;) {
    const gssize n = g_input_stream_read(in, buffer, sizeof buffer, nullptr, nullptr);
    if (n <= 0) break;
    answer.append(buffer, static_cast<std::size_t>(n));
  }
  g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
  g_object_unref(connection);
  if (answer.size() < 13 || answer.rfind("ZBXD", 0) != 0) return "bad answer: " + answer;
  try {
    return json::Json::parse(answer.substr(13)).value("info", "");
  } catch (const std::exception& e) {
    return std::string("bad answer: ") + e.what();
  }
}

}  // namespace sentrel::test
