// Serves every back end the program talks to on 127.0.0.1, with the real
// protocols, for the tests and the demo.
#pragma once

#include <libsoup/soup.h>

#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "faults.h"

namespace sentrel::sim {

using Json = nlohmann::ordered_json;

// Credentials the simulated servers accept; written into the settings file.
struct Credentials {
  std::string ntfyAccessToken = "tk_" + std::string("sim0demo0token0alerts0stream");
  // A valid token of a user who may not read the alert topic.
  std::string ntfyNoAccessToken = "tk_" + std::string("sim0other0user0no0access00");
  std::string zabbixApiToken = std::string(64, 'a');
  std::string coreHealthToken = std::string(64, 'c');
  std::string jenkinsUser = "operator";
  std::string jenkinsApiToken = std::string(34, 'b');
  std::string updateUser = "relay";
  std::string updatePassword = "steam";
};

class Simulator;
class ZabbixSim;

// One simulated back end: adds its routes to the server and its settings.
class Module {
 public:
  virtual ~Module() = default;
  virtual void addSettings(Json& settings) = 0;
  // Called every few seconds in demo mode to change what is served.
  virtual void demoTick(int /*tick*/) {}
};

class Simulator {
 public:
  struct Options {
    int port = 0;  // 0 picks a free port
    Credentials credentials;
    // Each back end on a port of its own, so that one can refuse connections.
    bool separatePorts = false;
    // Answers close their connection. This server never closes a connection
    // that the client closed (it stays in CLOSE-WAIT with its descriptor), so a
    // long-running simulator would run out of descriptors.
    bool closeConnections = false;
    // The name of the first Zabbix server, in the settings of several.
    std::string zabbixName = "zabbix";
  };

  Simulator();
  explicit Simulator(Options options);
  ~Simulator();
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;

  // "http://127.0.0.1:<port>"
  const std::string& baseUrl() const { return baseUrl_; }
  int port() const { return port_; }
  const Credentials& credentials() const { return options_.credentials; }
  SoupServer* server() const { return server_; }

  // The settings document that points the program at this simulator.
  Json settings() const;
  void writeSettings(const std::string& path) const;

  // Starts the lively demo scenario (changes over time).
  void startDemo();
  // Writes the trend samples the demo would have given over the last six
  // hours (with a stretch when Sentrel was not running), in the program's
  // trends file format, so that the demo's trend lines are full from the
  // start: the open problems of every Zabbix server served.
  void writeDemoTrends(const std::string& path, std::int64_t now) const;

  // A port of one more server of a kind, with fault modes of its own.
  struct Listener;
  // Adds a route; the handler runs on the main loop. With a listener it is
  // served on the listener's port, under its fault modes.
  using Handler = std::function<void(SoupServerMessage* msg, const std::string& path)>;
  void route(const std::string& prefix, Handler handler, Listener* listener = nullptr);

  // Serves one more Zabbix server beside the first, on a port of its own, with
  // its own version, problems, event ids, token and fault modes. Throws for
  // a name already served or a text that is not a version. With several
  // servers the settings list them all in zabbixServers, the first first.
  ZabbixSim& addZabbix(const std::string& name, const std::string& version);
  // Every Zabbix server served, the first first.
  std::vector<ZabbixSim*> zabbixServers() const;
  ZabbixSim* zabbix(const std::string& name) const;
  // One Zabbix server's fault mode; the first one's is Backend::Zabbix's.
  void setFault(const ZabbixSim& server, Fault fault);
  Fault fault(const ZabbixSim& server) const;
  std::string baseUrlOf(const ZabbixSim& server) const;
  // A fault by the back end's name, or "zabbix:NAME" for one Zabbix server;
  // false for a name not served.
  bool setFault(const std::string& target, Fault fault);

  // Fault modes per back end. Refuse needs separatePorts. A change ends the
  // back end's open connections: streams and hanging requests start anew.
  void setFault(Backend backend, Fault fault);
  Fault fault(Backend backend) const { return faults_->get(backend); }
  FaultInjector& faults() { return *faults_; }
  // Where the back end is served ("http://127.0.0.1:<port>").
  std::string baseUrlOf(Backend backend) const;

  template <typename T>
  T* module() const {
    for (auto& m : modules_)
      if (auto* t = dynamic_cast<T*>(m.get())) return t;
    return nullptr;
  }

 private:
  Options options_;
  SoupServer* server_ = nullptr;
  int port_ = 0;
  std::string baseUrl_;
  struct Route;
  SoupServer* serverFor(std::optional<Backend> backend);
  void refuse(Backend backend, bool refusing);

  std::unique_ptr<FaultInjector> faults_;
  std::map<Backend, SoupServer*> backendServers_;
  std::map<Backend, int> backendPorts_;
  // The Zabbix servers after the first, each with its port.
  std::vector<std::pair<std::unique_ptr<Listener>, ZabbixSim*>> extraZabbix_;
  Listener* listenerOf(const ZabbixSim& server) const;
  std::vector<std::unique_ptr<Module>> modules_;
  std::vector<std::unique_ptr<Route>> handlers_;
  guint demoSource_ = 0;
  int demoTick_ = 0;
};

// Helpers for handlers.
void respondJson(SoupServerMessage* msg, int status, const Json& body);
void respondText(SoupServerMessage* msg, int status, const std::string& contentType,
                 const std::string& body);
std::string requestBody(SoupServerMessage* msg);
std::string requestHeader(SoupServerMessage* msg, const char* name);
std::string queryParam(SoupServerMessage* msg, const char* name);

}  // namespace sentrel::sim
