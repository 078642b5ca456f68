/*
 * Runs the HTTP servers of the simulated back ends and ties modules, routes and faults together.
 * The constructor binds the shared port, connects the fault injector and creates the modules,
 * which register their paths through route. A request to a back end passes from libsoup through
 * the route's callback to FaultInjector::handle, which is given the module's handler to call.
 * setFault changes the faults while running and settles what becomes of open alert streams.
 * settings gathers the addresses and credentials a client needs, and the free functions at the end
 * read requests and write answers for the modules.
 */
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

// What libsoup hands back for a prefix. Each one is allocated on its own, so its address holds
// when handlers_ grows. An empty backend means that requests skip the fault injector.
struct Simulator::Route {
  Simulator* sim = nullptr;
  std::optional<Backend> backend;
  Handler handler;
};

namespace {

// Port 0 lets the system choose, and boundPort receives the result. The caller owns the returned
// server; on failure it is released here and an exception is thrown.
SoupServer* listenOnLoopback(int port, int* boundPort) {
  SoupServer* server = soup_server_new("server-header", "sentrel-sim", nullptr);
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
  g_object_unref(loopback);
  const bool ok =
      soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error);
  g_object_unref(address);
  if (!ok) {
    std::string msg = error ? error->message : "unknown";
    g_clear_error(&error);
    g_object_unref(server);
    throw std::runtime_error("sentrel-sim: cannot listen: " + msg);
  }
  // Asks the server for its address, as the requested port may have been 0. The list and its URIs
  // belong to the caller.
  GSList* uris = soup_server_get_uris(server);
  *boundPort = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return server;
}

}  // namespace

Simulator::Simulator(Options options)
    : options_(std::move(options)), faults_(std::make_unique<FaultInjector>()) {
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
    // The destructor does not run when a constructor throws, so the server has to be released
    // here.
    g_object_unref(server_);
    throw std::runtime_error("sentrel-sim: cannot listen: " + msg);
  }
  GSList* uris = soup_server_get_uris(server_);
  port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  baseUrl_ = "http://127.0.0.1:" + std::to_string(port_);

  // NtfySim and JenkinsSim call route from their constructors, so the server, the options and the
  // injector must be ready before the modules are created.
  modules_.push_back(std::make_unique<UpdateMirrorSim>(options_.credentials));
  module<UpdateMirrorSim>()->faults = faults_.get();
  // The listening sockets belong to this class, so the injector has to call back here to close or
  // reopen one.
  faults_->onRefuse = [this](Backend backend, bool refusing) { refuse(backend, refusing); };
  route("/sim/fault", [this](SoupServerMessage* msg, const std::string&) {
    const auto backend = backendNamed(queryParam(msg, "backend"));
    const auto fault = faultNamed(queryParam(msg, "fault"));
    if (!backend || !fault) {
      respondText(msg, 400, "text/plain", "backend and fault, by name");
      return;
    }
    setFault(*backend, *fault);
    respondText(msg, 200, "text/plain", std::string(nameOf(*backend)) + "=" + nameOf(*fault));
  });

  route("/sim/ping", [](SoupServerMessage* msg, const std::string&) {
    respondText(msg, 200, "text/plain", "pong");
  });
  // The login page the redirect fault points at: "localhost" is another
  // host than 127.0.0.1 for a client. It answers 200, as a login page does,
  // so that a client that follows the redirect believes it succeeded.
  faults_->loginUrl = "http://localhost:" + std::to_string(port_) + "/sim/login";
  route("/sim/login", [this](SoupServerMessage* msg, const std::string&) {
    ++faults_->loginVisits;
    respondText(msg, 200, "text/html", "<html><body><form>Sign in</form></body></html>");
  });
  modules_.push_back(std::make_unique<NtfySim>(*this));
  modules_.push_back(std::make_unique<ZabbixSim>(*this));
  modules_.push_back(std::make_unique<CoreSim>(*this));
  modules_.push_back(std::make_unique<JenkinsSim>(*this));
}

Simulator::~Simulator() {
  // The timer holds a bare pointer to this object and must go first. The servers follow while the
  // routes and modules still exist, since members are destroyed after this body.
  if (demoSource_) g_source_remove(demoSource_);
  for (auto& [backend, server] : backendServers_) {
    soup_server_disconnect(server);
    g_object_unref(server);
  }
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

// With separate ports, a back end gets its server when its first route is registered, and later
// routes share it. Prefixes without a back end, such as "/sim/ping", stay on the shared server.
SoupServer* Simulator::serverFor(std::optional<Backend> backend) {
  if (!options_.separatePorts || !backend) return server_;
  auto it = backendServers_.find(*backend);
  if (it != backendServers_.end()) return it->second;
  int port = 0;
  SoupServer* server = listenOnLoopback(0, &port);
  backendPorts_[*backend] = port;
  return backendServers_[*backend] = server;
}

void Simulator::route(const std::string& prefix, Handler handler) {
  auto r = std::make_unique<Route>();
  r->sim = this;
  // Worked out once at registration; it decides both which server carries the prefix and whether
  // faults apply to it.
  r->backend = backendOfPrefix(prefix);
  r->handler = std::move(handler);
  handlers_.push_back(std::move(r));
  soup_server_add_handler(
      serverFor(handlers_.back()->backend), prefix.c_str(),
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        auto* r = static_cast<Route*>(data);
        const std::string p = path ? path : "";
        // Set before the handler runs, so the modules need not deal with it.
        if (r->sim->options_.closeConnections)
          soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                       "close");
        if (!r->backend) {
          r->handler(msg, p);
          return;
        }
        // Publishing to the topic is an ordinary request; only its "/sse" path is long-lived.
        const bool stream = *r->backend == Backend::Ntfy && p.ends_with("/sse");
        // The callback refers to locals of this function, so it may be called only until handle
        // returns.
        r->sim->faults_->handle(
            *r->backend, msg, [&] { r->handler(msg, p); }, stream);
      },
      handlers_.back().get(), nullptr);
}

void Simulator::setFault(Backend backend, Fault fault) {
  const Fault before = faults_->get(backend);
  // For Refuse this leads through onRefuse to refuse, which forgets the alert streams, so the
  // steps below then find none to end.
  faults_->set(backend, fault);
  // Setting the same fault again leaves the open streams alone.
  if (backend != Backend::Ntfy || before == fault) return;
  auto* topic = module<NtfySim>();
  // A flow that went quiet stays quiet: the client must find out by itself.
  if (fault == Fault::Silent) {
    topic->silenceStreams();
    return;
  }
  // endStreams walks the active streams only, so the silenced ones need a step of their own: they
  // are cut at the socket.
  if (before == Fault::Silent) topic->dropSilencedStreams();
  // Open streams end as at a server restart: the next one meets the fault.
  topic->endStreams();
}

void Simulator::refuse(Backend backend, bool refusing) {
  if (backend == Backend::Mirror) {
    module<UpdateMirrorSim>()->setRefusing(refusing);
    return;
  }
  auto it = backendServers_.find(backend);
  if (it == backendServers_.end()) return;  // a shared port cannot refuse one back end
  if (refusing) {
    // Closed connections never finish: the topic must not write to them.
    if (backend == Backend::Ntfy) module<NtfySim>()->forgetStreams();
    // The server object keeps its handlers after this, so listening again is enough to bring the
    // routes back.
    soup_server_disconnect(it->second);
    return;
  }
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  // The same port as before, since clients already have it in their settings.
  GSocketAddress* address =
      g_inet_socket_address_new(loopback, static_cast<guint16>(backendPorts_[backend]));
  g_object_unref(loopback);
  // This can run inside a libsoup callback, by way of "/sim/fault", where an exception must not
  // pass through C code; a failure is logged instead.
  if (!soup_server_listen(it->second, address, static_cast<SoupServerListenOptions>(0), &error)) {
    g_warning("sentrel-sim: cannot listen again: %s", error ? error->message : "unknown");
    g_clear_error(&error);
  }
  g_object_unref(address);
}

std::string Simulator::baseUrlOf(Backend backend) const {
  if (backend == Backend::Mirror) return module<UpdateMirrorSim>()->baseUrl();
  auto it = backendPorts_.find(backend);
  // Without separate ports the map is empty and the shared address is the answer.
  if (it == backendPorts_.end()) return baseUrl_;
  return "http://127.0.0.1:" + std::to_string(it->second);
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
  // Runs before the addresses are exchanged below, so URLs written by the modules are exchanged
  // too. A module may overwrite what is set above, as JenkinsSim does with its three values.
  for (const auto& m : modules_) m->addSettings(s);
  if (options_.separatePorts) {
    // Modules name the shared address; each back end has its own instead.
    auto move = [&](Json& url, Backend backend) {
      const std::string text = url.get<std::string>();
      // Searching backwards from position 0 tests the start of the text only. With 5000 as the
      // shared port and 5001 as Core's, the port changes and the "/core" path stays; a URL that
      // starts otherwise is left as it is.
      if (text.rfind(baseUrl_, 0) == 0) url = baseUrlOf(backend) + text.substr(baseUrl_.size());
    };
    move(s["ntfyBaseUrl"], Backend::Ntfy);
    move(s["zabbixBaseUrl"], Backend::Zabbix);
    move(s["coreBaseUrl"], Backend::Core);
    move(s["jenkinsBaseUrl"], Backend::Jenkins);
    for (const char* list : {"aliveEndpoints", "healthzEndpoints", "versionEndpoints"})
      for (auto& e : s[list]) move(e["url"], Backend::Core);
  }
  return s;
}

void Simulator::writeSettings(const std::string& path) const {
  std::ofstream out(path, std::ios::trunc);
  if (!out) throw std::runtime_error("sentrel-sim: cannot write " + path);
  // The first line is a comment, so the file can be read only by a parser that accepts comments in
  // JSON.
  out << "// Written by sentrel-sim: points Sentrel at the simulator.\n"
      << settings().dump(2) << "\n";
  out.close();
  // The file holds tokens and a password, so access is cut down to its owner.
  g_chmod(path.c_str(), 0600);
}

void Simulator::startDemo() {
  // A second call changes nothing, so there is one timer at most. Tick 1 comes three seconds after
  // the first call.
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

void Simulator::writeDemoTrends(const std::string& path, std::int64_t now) {
  Json problems = Json::array(), failing = Json::array();
  // Rounding down to a multiple of 30 moves the start back by up to 29 seconds, and the added 30
  // keeps it within six hours. With now at 100000, start is 78430 and the first sample is at
  // 78420.
  const std::int64_t start = now - 6 * 3600 + 30;
  for (std::int64_t t = start - start % 30; t < now; t += 30) {
    const std::int64_t ago = now - t;
    // Sentrel was not running from 4 h 10 min to 3 h 40 min ago.
    if (ago <= 4 * 3600 + 600 && ago > 3 * 3600 + 2400) continue;
    const int open = ZabbixSim::demoTarget(t);
    // The Zabbix server was out of reach for a few minutes 2 h ago: no data.
    const bool reached = !(ago <= 2 * 3600 + 300 && ago > 2 * 3600);
    // 11 or more open problems give 5, 7 to 10 give 4, and fewer give 3.
    const int severity = open >= 11 ? 5 : open >= 7 ? 4 : 3;
    // A failed poll is a sample with a null count, unlike the pause above, which leaves no sample
    // at all.
    problems.push_back(reached ? Json::array({t, open, severity}) : Json::array({t, nullptr, 0}));
    // A worker dropped out for twenty minutes 90 min ago, and a check failed
    // with it for a while.
    int down = 0;
    // The two spans overlap: down is 1 from 5400 seconds ago, 2 from 5100, 1 again from 4500 and 0
    // from 4200.
    if (ago <= 5400 && ago > 4200) down += 1;
    if (ago <= 5100 && ago > 4500) down += 1;
    failing.push_back(Json::array({t, down, down > 0 ? 1 : 0}));
  }
  const std::string dir = path.substr(0, path.rfind('/'));
  g_mkdir_with_parents(dir.c_str(), 0700);
  const Json doc{{"format", 1}, {"problems", problems}, {"failing", failing}};
  const std::string text = doc.dump();
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr))
    throw std::runtime_error("cannot write " + path);
}

void respondText(SoupServerMessage* msg, int status, const std::string& contentType,
                 const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  // The body is copied because it may be a temporary, as the text from respondJson is.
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
  // An empty body can come back as a null pointer, which std::string must not be given.
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

// A missing header and an empty one both give an empty string, so callers cannot tell them apart.
std::string requestHeader(SoupServerMessage* msg, const char* name) {
  const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  return v ? v : "";
}

std::string queryParam(SoupServerMessage* msg, const char* name) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = g_uri_get_query(uri);
  if (!query) return "";
  // Percent escapes are decoded, while a plus sign stays a plus. A query that cannot be parsed is
  // treated like a missing parameter.
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return "";
  const char* v = static_cast<const char*>(g_hash_table_lookup(params, name));
  // Copied before the table is released, as the table owns the value.
  std::string out = v ? v : "";
  g_hash_table_unref(params);
  return out;
}

}  // namespace sentrel::sim
