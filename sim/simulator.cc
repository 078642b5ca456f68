#include "simulator.h"

#include <glib/gstdio.h>

#include <fstream>
#include <stdexcept>

#include "core_sim.h"
#include "jenkins_sim.h"
#include "ntfy_sim.h"
#include "update_mirror_sim.h"
#include "zabbix_sim.h"

namespace sentrel::sim {

Simulator::Simulator() : Simulator(Options{}) {}

Simulator::Simulator(Options options) : options_(std::move(options)) {
  server_ = soup_server_new("server-header", "sentrel-sim", nullptr);
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address =
      g_inet_socket_address_new(loopback, static_cast<guint16>(options_.port));
  g_object_unref(loopback);
  const bool ok =
      soup_server_listen(server_, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!ok) {
    std::string msg = error ? error->message : "unknown";
    g_clear_error(&error);
    g_object_unref(server_);
    throw std::runtime_error("sentrel-sim: cannot listen: " + msg);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  baseUrl_ = "http://127.0.0.1:" + std::to_string(port_);

  modules_.push_back(std::make_unique<UpdateMirrorSim>(options_.credentials));

  route("/sim/ping", [](SoupServerMessage* msg, const std::string&) {
    respondText(msg, 200, "text/plain", "pong");
  });
  modules_.push_back(std::make_unique<NtfySim>(*this));
  modules_.push_back(std::make_unique<ZabbixSim>(*this));
  modules_.push_back(std::make_unique<CoreSim>(*this));
  modules_.push_back(std::make_unique<JenkinsSim>(*this));
}

Simulator::~Simulator() {
  if (demoSource_) g_source_remove(demoSource_);
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

void Simulator::route(const std::string& prefix, Handler handler) {
  handlers_.push_back(std::make_unique<Handler>(std::move(handler)));
  soup_server_add_handler(
      server_, prefix.c_str(),
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        (*static_cast<Handler*>(data))(msg, path ? path : "");
      },
      handlers_.back().get(), nullptr);
}

Json Simulator::settings() const {
  const auto& c = options_.credentials;
  Json s = Json::object();
  s["ntfyBaseUrl"] = baseUrl_;
  s["ntfyAccessToken"] = c.ntfyAccessToken;
  s["zabbixBaseUrl"] = baseUrl_;
  s["zabbixApiToken"] = c.zabbixApiToken;
  s["coreBaseUrl"] = baseUrl_ + "/core";
  s["coreHealthToken"] = c.coreHealthToken;
  s["aliveEndpoints"] = Json::array();
  s["healthzEndpoints"] = Json::array();
  s["versionEndpoints"] = Json::array();
  s["versionPlatforms"] = Json::array();
  s["platformLabels"] = Json{{"labels", Json::object()}, {"default", "Orvo"}};
  s["jenkinsBaseUrl"] = baseUrl_ + "/jenkins";
  s["jenkinsUser"] = c.jenkinsUser;
  s["jenkinsApiToken"] = c.jenkinsApiToken;
  s["updateMirrorUrl"] = baseUrl_;
  s["updateUser"] = c.updateUser;
  s["updatePassword"] = c.updatePassword;
  for (const auto& m : modules_) m->addSettings(s);
  return s;
}

void Simulator::writeSettings(const std::string& path) const {
  std::ofstream out(path, std::ios::trunc);
  if (!out) throw std::runtime_error("sentrel-sim: cannot write " + path);
  out << "// Written by sentrel-sim: points Sentrel at the simulator.\n"
      << settings().dump(2) << "\n";
  out.close();
  g_chmod(path.c_str(), 0600);
}

void Simulator::startDemo() {
  if (demoSource_) return;
  demoSource_ = g_timeout_add_seconds(
      3,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Simulator*>(data);
        ++self->demoTick_;
        for (auto& m : self->modules_) m->demoTick(self->demoTick_);
        return G_SOURCE_CONTINUE;
      },
      this);
}

void respondText(SoupServerMessage* msg, int status, const std::string& contentType,
                 const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_server_message_set_response(msg, contentType.c_str(), SOUP_MEMORY_COPY, body.data(),
                                   body.size());
}

void respondJson(SoupServerMessage* msg, int status, const Json& body) {
  respondText(msg, status, "application/json", body.dump());
}

std::string requestBody(SoupServerMessage* msg) {
  SoupMessageBody* body = soup_server_message_get_request_body(msg);
  GBytes* bytes = soup_message_body_flatten(body);
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

std::string requestHeader(SoupServerMessage* msg, const char* name) {
  const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return v ? v : "";
}

std::string queryParam(SoupServerMessage* msg, const char* name) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = g_uri_get_query(uri);
  if (!query) return "";
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return "";
  const char* v = static_cast<const char*>(g_hash_table_lookup(params, name));
  std::string out = v ? v : "";
  g_hash_table_unref(params);
  return out;
}

}  // namespace sentrel::sim
