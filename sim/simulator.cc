/*
 * Runs loopback HTTP servers and passes each request through a Route to its handler, by way of a
 * fault injector when the path belongs to a back end. The main server and the shared injector
 * exist before the first route is registered, since route needs both. With separatePorts a back
 * end gets a server of its own at its first route, and every added Zabbix server has its own
 * listener and injector. URLs, faults and the written settings are looked up in the same tables
 * that routing fills, so they follow the port a back end ended up on.
 */
#include "simulator.h"

#include <glib/gstdio.h>

#include <fstream>
#include <stdexcept>
#include <string_view>

#include "core_sim.h"
#include "jenkins_sim.h"
#include "ntfy_sim.h"
#include "update_mirror_sim.h"
#include "zabbix_sim.h"

namespace sentrel::sim {

Simulator::Simulator() : Simulator(Options{}) {}

// What libsoup hands back with each request of a prefix. It is registered as a raw pointer, so the
// Route lives on the heap and must outlast the server's handler.
struct Simulator::Route {
  Simulator* sim = nullptr;
  std::optional<Backend> backend;
  FaultInjector* faults = nullptr;
  Handler handler;
};

// A server with its own port and faults, so that a fault set on one added Zabbix server leaves the
// others alone.
struct Simulator::Listener {
  SoupServer* server = nullptr;
  int port = 0;
  FaultInjector faults;
};

namespace {

// Port 0 lets the system choose a free one, which is why the bound port is read back from the
// server's URI instead of being taken from the argument. Throws when the port cannot be had, after
// releasing the server.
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
  GSList* uris = soup_server_get_uris(server);
  *boundPort = g_uri_get_port(static_cast<GUri*>(uris->data));
  // The caller owns both the list and the URIs in it.
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  return server;
}

// Nothing listens on the port while refusing; then the same port again.
void refuseOn(SoupServer* server, int port, bool refusing) {
  if (refusing) {
    // Disconnecting closes the sockets but keeps the server object and its handlers, so listening
    // again below serves the same routes.
    soup_server_disconnect(server);
    return;
  }
  GError* error = nullptr;
  GInetAddress* loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  GSocketAddress* address = g_inet_socket_address_new(loopback, static_cast<guint16>(port));
  g_object_unref(loopback);
  if (!soup_server_listen(server, address, static_cast<SoupServerListenOptions>(0), &error)) {
    g_warning("sentrel-sim: cannot listen again: %s", error ? error->message : "unknown");
    g_clear_error(&error);
  }
  g_object_unref(address);
}

// "http://127.0.0.1:<port>"
std::string loopbackUrl(int port) { return "http://127.0.0.1:" + std::to_string(port); }

}  // namespace

Simulator::Simulator(Options options)
    : options_(std::move(options)), faults_(std::make_unique<FaultInjector>()) {
  server_ = listenOnLoopback(options_.port, &port_);
  baseUrl_ = loopbackUrl(port_);

  // The mirror is built from the credentials alone, without the simulator, so the shared injector
  // is handed to it afterwards.
  modules_.push_back(std::make_unique<UpdateMirrorSim>(options_.credentials));
  module<UpdateMirrorSim>()->faults = faults_.get();
  faults_->onRefuse = [this](Backend backend, bool refusing) { refuse(backend, refusing); };
  route("/sim/fault", [this](SoupServerMessage* msg, const std::string&) {
    const std::string backend = queryParam(msg, "backend");
    const auto fault = faultNamed(queryParam(msg, "fault"));
    // An unknown fault name stops before setFault, and setFault changes nothing for an unknown
    // target, so a request answered with 400 has no effect.
    if (!fault || !setFault(backend, *fault)) {
      respondText(msg, 400, "text/plain", "backend (or zabbix:NAME) and fault, by name");
      return;
    }
    respondText(msg, 200, "text/plain", backend + "=" + nameOf(*fault));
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
  // These modules receive the simulator while its constructor is still running: the server, port,
  // base URL and injector are set by now, but a module built later cannot be looked up yet. The
  // order here is also the order in which settings are added and demo ticks run.
  modules_.push_back(std::make_unique<NtfySim>(*this));
  modules_.push_back(std::make_unique<ZabbixSim>(*this, options_.zabbixName));
  modules_.push_back(std::make_unique<CoreSim>(*this));
  modules_.push_back(std::make_unique<JenkinsSim>(*this));
}

// The timer goes first because it holds a raw pointer to this object. The servers are shut down
// here, before the members are destroyed, while the routes their handlers point to still exist.
Simulator::~Simulator() {
  if (demoSource_) g_source_remove(demoSource_);
  for (auto& [backend, server] : backendServers_) {
    soup_server_disconnect(server);
    g_object_unref(server);
  }
  for (auto& [listener, zabbix] : extraZabbix_) {
    soup_server_disconnect(listener->server);
    g_object_unref(listener->server);
  }
  if (server_) {
    soup_server_disconnect(server_);
    g_object_unref(server_);
  }
}

// Gives the main server when ports are shared or the prefix has no back end. Otherwise the back
// end's server is opened on first use and reused for its later prefixes; its port is noted for
// baseUrlOf and refuse.
SoupServer* Simulator::serverFor(std::optional<Backend> backend) {
  if (!options_.separatePorts || !backend) return server_;
  auto it = backendServers_.find(*backend);
  if (it != backendServers_.end()) return it->second;
  int port = 0;
  SoupServer* server = listenOnLoopback(0, &port);
  backendPorts_[*backend] = port;
  return backendServers_[*backend] = server;
}

// A listener, when given, decides both the server and the injector. Without one, the back end
// found from the prefix picks the server and the shared injector applies.
void Simulator::route(const std::string& prefix, Handler handler, Listener* listener) {
  auto r = std::make_unique<Route>();
  r->sim = this;
  r->backend = backendOfPrefix(prefix);
  r->faults = listener ? &listener->faults : faults_.get();
  r->handler = std::move(handler);
  handlers_.push_back(std::move(r));
  soup_server_add_handler(
      listener ? listener->server : serverFor(handlers_.back()->backend), prefix.c_str(),
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
        auto* r = static_cast<Route*>(data);
        const std::string p = path ? path : "";
        if (r->sim->options_.closeConnections)
          soup_message_headers_replace(soup_server_message_get_response_headers(msg), "Connection",
                                       "close");
        // A prefix of no back end goes straight to its handler, past the injector.
        if (!r->backend) {
          r->handler(msg, p);
          return;
        }
        // Only the topic's event stream is marked as a stream: for that back end
        // "/alerts-devops/sse" is one, "/alerts-devops" is not.
        const bool stream = *r->backend == Backend::Ntfy && p.ends_with("/sse");
        // The callback refers to this frame's locals, so it may run only before handle returns.
        r->faults->handle(
            *r->backend, msg, [&] { r->handler(msg, p); }, stream);
      },
      handlers_.back().get(), nullptr);
}

// Most back ends meet the new fault at their next request. The topic needs more, because a stream
// already open has passed the injector and would go on as before. Setting the same fault again
// leaves open streams untouched.
void Simulator::setFault(Backend backend, Fault fault) {
  const Fault before = faults_->get(backend);
  faults_->set(backend, fault);
  if (backend != Backend::Ntfy || before == fault) return;
  auto* topic = module<NtfySim>();
  // A flow that went quiet stays quiet: the client must find out by itself.
  if (fault == Fault::Silent) {
    topic->silenceStreams();
    return;
  }
  // The silenced connections are cut when the fault changes, or a client would keep waiting on a
  // flow that never speaks again.
  if (before == Fault::Silent) topic->dropSilencedStreams();
  // Open streams end as at a server restart: the next one meets the fault.
  topic->endStreams();
}

// Closes or reopens a back end's port. The mirror does this by itself; another back end can do it
// only with a server of its own.
void Simulator::refuse(Backend backend, bool refusing) {
  if (backend == Backend::Mirror) {
    module<UpdateMirrorSim>()->setRefusing(refusing);
    return;
  }
  auto it = backendServers_.find(backend);
  if (it == backendServers_.end()) return;  // a shared port cannot refuse one back end
  // Closed connections never finish: the topic must not write to them.
  if (refusing && backend == Backend::Ntfy) module<NtfySim>()->forgetStreams();
  // Reopening uses the recorded port, so URLs already given to a client stay valid.
  refuseOn(it->second, backendPorts_[backend], refusing);
}

// Adds a server on a free port of its own. Both checks come before the port is opened, so a
// rejected name or version leaves nothing behind. The returned reference stays good as modules are
// added, since each module is held by pointer.
ZabbixSim& Simulator::addZabbix(const std::string& name, const std::string& version) {
  if (name.empty() || zabbix(name))
    throw std::invalid_argument("sentrel-sim: Zabbix server \"" + name +
                                "\": a name of its own is needed");
  if (!ZabbixSim::versionOf(version))
    throw std::invalid_argument("sentrel-sim: Zabbix version \"" + version + "\": expected X.Y");
  auto listener = std::make_unique<Listener>();
  listener->server = listenOnLoopback(0, &listener->port);
  // The heap object keeps its address when its owner is moved into the list below, so the module
  // and the refuse callback can hold this pointer.
  Listener* own = listener.get();
  // Redirects lead to the one login page on the main server, whose visits are counted in the
  // shared injector.
  own->faults.loginUrl = faults_->loginUrl;
  own->faults.onRefuse = [own](Backend, bool refusing) {
    refuseOn(own->server, own->port, refusing);
  };
  auto server = std::make_unique<ZabbixSim>(*this, name, own);
  server->setVersion(version);
  ZabbixSim* added = server.get();
  // Only from here on do zabbixServers and listenerOf know the server; until then it would be
  // taken for the one on the shared injector.
  extraZabbix_.emplace_back(std::move(listener), added);
  modules_.push_back(std::move(server));
  return *added;
}

// The server without a listener comes first, then the added ones in order. The list is never
// empty, which writeDemoTrends relies on when it reads the first entry.
std::vector<ZabbixSim*> Simulator::zabbixServers() const {
  std::vector<ZabbixSim*> out{module<ZabbixSim>()};
  for (const auto& [listener, zabbix] : extraZabbix_) out.push_back(zabbix);
  return out;
}

ZabbixSim* Simulator::zabbix(const std::string& name) const {
  for (ZabbixSim* z : zabbixServers())
    if (z->name() == name) return z;
  return nullptr;
}

// Compares by address, not by name. Null means the server uses the shared injector and the back
// end's common address, and the callers fall back to those.
Simulator::Listener* Simulator::listenerOf(const ZabbixSim& server) const {
  for (const auto& [listener, zabbix] : extraZabbix_)
    if (zabbix == &server) return listener.get();
  return nullptr;
}

void Simulator::setFault(const ZabbixSim& server, Fault fault) {
  if (Listener* own = listenerOf(server))
    own->faults.set(Backend::Zabbix, fault);
  else
    setFault(Backend::Zabbix, fault);
}

Fault Simulator::fault(const ZabbixSim& server) const {
  const Listener* own = listenerOf(server);
  return own ? own->faults.get(Backend::Zabbix) : fault(Backend::Zabbix);
}

std::string Simulator::baseUrlOf(const ZabbixSim& server) const {
  const Listener* own = listenerOf(server);
  return own ? loopbackUrl(own->port) : baseUrlOf(Backend::Zabbix);
}

// "zabbix:East" looks up the server named exactly "East"; a target without that prefix must be a
// back end's name. False means that nothing matched and no fault was set.
bool Simulator::setFault(const std::string& target, Fault fault) {
  constexpr std::string_view kZabbix = "zabbix:";
  if (target.starts_with(kZabbix)) {
    const ZabbixSim* server = zabbix(target.substr(kZabbix.size()));
    if (server) setFault(*server, fault);
    return server != nullptr;
  }
  const auto backend = backendNamed(target);
  if (backend) setFault(*backend, fault);
  return backend.has_value();
}

// A back end without a port of its own falls back to the shared address, so callers need not know
// whether ports are separate.
std::string Simulator::baseUrlOf(Backend backend) const {
  if (backend == Backend::Mirror) return module<UpdateMirrorSim>()->baseUrl();
  auto it = backendPorts_.find(backend);
  if (it == backendPorts_.end()) return baseUrl_;
  return loopbackUrl(it->second);
}

// Builds the settings in three steps whose order matters: the common keys, then each module's
// additions, then the change of addresses for separate ports, which has to see the URLs the
// modules added. Zabbix needs no such change, as its URLs come from baseUrlOf at once.
Json Simulator::settings() const {
  const auto& c = options_.credentials;
  Json s = Json::object();
  s["ntfyBaseUrl"] = baseUrl_;
  s["ntfyAccessToken"] = c.ntfyAccessToken;
  // One server by the keys of one; several as a list, by name.
  if (const auto servers = zabbixServers(); servers.size() == 1) {
    s["zabbixBaseUrl"] = baseUrlOf(*servers[0]);
    s["zabbixApiToken"] = servers[0]->apiToken;
  } else {
    Json list = Json::array();
    for (const ZabbixSim* z : servers)
      list.push_back({{"name", z->name()}, {"baseUrl", baseUrlOf(*z)}, {"apiToken", z->apiToken}});
    s["zabbixServers"] = std::move(list);
  }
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
  if (options_.separatePorts) {
    // Modules name the shared address; each back end has its own instead.
    auto move = [&](Json& url, Backend backend) {
      const std::string text = url.get<std::string>();
      if (text.rfind(baseUrl_, 0) == 0) url = baseUrlOf(backend) + text.substr(baseUrl_.size());
    };
    move(s["ntfyBaseUrl"], Backend::Ntfy);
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
  // The leading comment line means that the reader has to accept comments in JSON.
  out << "// Written by sentrel-sim: points Sentrel at the simulator.\n"
      << settings().dump(2) << "\n";
  out.close();
  // The file holds tokens and passwords, so it is left readable and writable for its owner alone.
  g_chmod(path.c_str(), 0600);
}

void Simulator::startDemo() {
  // A second call must not start another timer, or the ticks would come twice as fast.
  if (demoSource_) return;
  demoSource_ = g_timeout_add_seconds(
      3,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<Simulator*>(data);
        // Counted up before use, so the modules see 1 as their first tick.
        ++self->demoTick_;
        for (auto& m : self->modules_) m->demoTick(self->demoTick_);
        return G_SOURCE_CONTINUE;
      },
      this);
}

// Writes six hours of invented history, one point every 30 seconds in two series: open problems,
// and failing checks. Times of the first gap are missing from both series, while the second gap
// appears only in the problems, as null.
void Simulator::writeDemoTrends(const std::string& path, std::int64_t now) const {
  const auto servers = zabbixServers();
  Json problems = Json::array(), failing = Json::array();
  const std::int64_t start = now - 6 * 3600 + 30;
  // Rounded down to a multiple of 30 so that points fall on the same grid whatever the time of the
  // call. For now = 100000 the start is 78430, rounded to 78420, and the last point is 99990: 720
  // points before gaps.
  for (std::int64_t t = start - start % 30; t < now; t += 30) {
    const std::int64_t ago = now - t;
    // Sentrel was not running from 4 h 10 min to 3 h 40 min ago.
    if (ago <= 4 * 3600 + 600 && ago > 3 * 3600 + 2400) continue;
    const int first = servers[0]->demoOpen(t);
    int open = 0;
    for (const ZabbixSim* z : servers) open += z->demoOpen(t);
    // The Zabbix servers were out of reach for a few minutes 2 h ago: no data.
    const bool reached = !(ago <= 2 * 3600 + 300 && ago > 2 * 3600);
    // The count sums all servers, but the severity follows the first alone: 8 open there gives 4
    // however many the others add, 11 gives 5, and fewer than 7 gives 3.
    const int severity = first >= 11 ? 5 : first >= 7 ? 4 : 3;
    // A null count marks missing data, which a zero would show as no open problems.
    problems.push_back(reached ? Json::array({t, open, severity}) : Json::array({t, nullptr, 0}));
    // A worker dropped out for twenty minutes 90 min ago, and a check failed
    // with it for a while.
    int down = 0;
    // The second window lies inside the first: 5000 s ago both apply and two are down, 4300 s ago
    // only one is.
    if (ago <= 5400 && ago > 4200) down += 1;
    if (ago <= 5100 && ago > 4500) down += 1;
    failing.push_back(Json::array({t, down, down > 0 ? 1 : 0}));
  }
  const std::string dir = path.substr(0, path.rfind('/'));
  g_mkdir_with_parents(dir.c_str(), 0700);
  const Json doc{{"format", 1}, {"problems", problems}, {"failing", failing}};
  const std::string text = doc.dump();
  // GLib writes a temporary file and renames it, so a reader never finds half a document.
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr))
    throw std::runtime_error("cannot write " + path);
}

void respondText(SoupServerMessage* msg, int status, const std::string& contentType,
                 const std::string& body) {
  soup_server_message_set_status(msg, status, nullptr);
  // libsoup takes a copy, so the body may be a temporary, as in respondJson.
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
  // Built with the size, so zero bytes in the body survive; an empty body may come as a null
  // pointer.
  std::string out(data ? data : "", size);
  g_bytes_unref(bytes);
  return out;
}

std::string requestHeader(SoupServerMessage* msg, const char* name) {
  const char* v = soup_message_headers_get_one(soup_server_message_get_request_headers(msg), name);
  // A missing header and an empty one look the same to the caller.
  return v ? v : "";
}

// Gives the percent-decoded value, or "" when the query, the parameter or its value is missing or
// the query cannot be parsed. Names are matched with their case, and "+" stays a plus sign.
std::string queryParam(SoupServerMessage* msg, const char* name) {
  GUri* uri = soup_server_message_get_uri(msg);
  const char* query = g_uri_get_query(uri);
  if (!query) return "";
  GHashTable* params = g_uri_parse_params(query, -1, "&", G_URI_PARAMS_NONE, nullptr);
  if (!params) return "";
  const char* v = static_cast<const char*>(g_hash_table_lookup(params, name));
  // Copied before the table that owns the string is released.
  std::string out = v ? v : "";
  g_hash_table_unref(params);
  return out;
}

}  // namespace sentrel::sim
