// Fault modes of the simulated back ends: each back end can refuse
// connections, hang, answer with an error status, garbage, cut or malformed
// JSON, drop the connection halfway, drip its answer slowly, send 50 MB or
// redirect to a login page elsewhere.
// Streams (the alert topic) get the same faults in stream form.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sentrel::sim {

enum class Backend { Ntfy, Zabbix, Core, Jenkins, Mirror };

enum class Fault {
  None,
  Refuse,           // nothing listens on the back end's port
  Hang,             // the connection is accepted and never answered
  Status500,        // 500 with a short error document
  Status503,        // 503 with a short error document
  Status401,        // 401 with a short error document
  Garbage,          // 200 with a body that is not JSON (an HTML error page)
  TruncatedJson,    // 200 with the real answer cut in half
  MalformedUtf8,    // 200 with the real answer holding bytes that are not UTF-8
  Drop,             // half the answer, then the connection is cut
  SlowDrip,         // the real answer, one byte every 100 ms
  Huge,             // the real answer behind 50 MB of blanks (streams: a 50 MB line)
  Redirect,         // 302 to a login page on another host, as a single sign-on proxy does
  StripAuthHeader,  // the Authorization header dropped on the way in, as a web server in
                    // front may do unless told to pass it
  Silent,           // the connection stays open and nothing more comes (a half-open flow);
                    // open streams go quiet too, keep-alives included
};

const char* nameOf(Backend backend);
const char* nameOf(Fault fault);
std::optional<Backend> backendNamed(std::string_view name);
std::optional<Fault> faultNamed(std::string_view name);
const std::vector<Backend>& allBackends();
const std::vector<Fault>& allFaults();

// The back end that a route prefix belongs to ("/core" -> Core), if any.
std::optional<Backend> backendOfPrefix(const std::string& prefix);

class FaultInjector {
 public:
  FaultInjector();
  ~FaultInjector();
  FaultInjector(const FaultInjector&) = delete;
  FaultInjector& operator=(const FaultInjector&) = delete;

  // Changing a back end's fault cuts the connections it holds (hanging
  // requests, fault streams, drips): the back end "restarts".
  void set(Backend backend, Fault fault);
  Fault get(Backend backend) const;

  // Serves one request of the back end: `serve` fills the message as the
  // back end would; the fault, if any, replaces or changes that answer.
  // `stream` marks a long-lived event stream.
  void handle(Backend backend, SoupServerMessage* msg, const std::function<void()>& serve,
              bool stream);

  // Time between two bytes of a slow drip.
  std::chrono::milliseconds dripInterval{100};
  // Size of the huge body.
  std::size_t hugeSize = 50u * 1024 * 1024;
  // Where the redirect fault sends clients: a login page on another host
  // name of the simulator, which counts its visitors.
  std::string loginUrl = "http://localhost/sim/login";
  int loginVisits = 0;
  // Called when Refuse starts (true) or ends (false) for a back end.
  std::function<void(Backend, bool)> onRefuse;

 private:
  struct Held;
  void hold(Backend backend, SoupServerMessage* msg, std::string drip, bool complete);
  void release(Backend backend);
  void forget(Held* held);
  static void dropConnection(SoupServerMessage* msg);

  std::map<Backend, Fault> faults_;
  std::list<std::unique_ptr<Held>> held_;
};

}  // namespace sentrel::sim
