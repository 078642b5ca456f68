// Small pieces shared by the simulated back ends: a record of the requests a
// module received, and answers held back for a while (time-out tests, a slow
// demo server).
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sentrel::sim {

struct RecordedRequest {
  std::string method;
  std::string path;   // percent-decoded, as the server hands it to its handlers
  std::string query;  // as received
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

RecordedRequest recordRequest(SoupServerMessage* msg, const std::string& path);

// Runs fill(msg) now, or after the delay (or once released) with the message
// paused meanwhile.
// A message whose client went away in the meantime is dropped; pending
// answers are dropped when the responder is destroyed.
class Responder {
 public:
  Responder() = default;
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  using Fill = std::function<void(SoupServerMessage*)>;
  void respond(SoupServerMessage* msg, std::chrono::milliseconds delay, Fill fill);
  std::size_t pending() const { return pending_.size(); }
  // Until release(), every answer waits: a test sees a request in flight
  // however fast or slow the machine is.
  void hold() { holding_ = true; }
  // New answers go out again; those held so far still wait for release().
  void holdNoMore() { holding_ = false; }
  // The held answers go out, in the order their requests came.
  void release();

 private:
  struct Pending {
    Responder* owner = nullptr;
    SoupServerMessage* msg = nullptr;
    Fill fill;
    guint source = 0;
    gulong finishedHandler = 0;
    bool held = false;
  };
  void finish(Pending* p, bool answer);
  std::list<std::unique_ptr<Pending>> pending_;
  bool holding_ = false;
};

}  // namespace sentrel::sim
