/*
 * Answers the restart job's build request the way a Jenkins server would, after recording each
 * request that reaches it. The checks run in a fixed order, path, credentials, method, then
 * forcedStatus, and the first that applies decides the status. A request that passes them all
 * raises queued and gets a Location header. Answers go out through responder_, so a delay holds
 * one back while the main loop keeps running.
 */
#include "jenkins_sim.h"

#include <glib.h>

namespace sentrel::sim {

JenkinsSim::JenkinsSim(Simulator& sim) : sim_(sim) {
  sim_.route("/jenkins",
             [this](SoupServerMessage* msg, const std::string& path) { handle(msg, path); });
}

void JenkinsSim::addSettings(Json& settings) {
  settings["jenkinsBaseUrl"] = sim_.baseUrl() + "/jenkins";
  settings["jenkinsUser"] = sim_.credentials().jenkinsUser;
  settings["jenkinsApiToken"] = sim_.credentials().jenkinsApiToken;
}

void JenkinsSim::handle(SoupServerMessage* msg, const std::string& path) {
  requests.push_back(recordRequest(msg, path));
  const RecordedRequest& req = requests.back();
  const auto& c = sim_.credentials();
  const std::string pair = c.jenkinsUser + ":" + c.jenkinsApiToken;
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
  const std::string expected = std::string("Basic ") + encoded;
  g_free(encoded);
  auto auth = req.headers.find("authorization");

  int status = 201;
  std::string location;
  std::string body;
  if (path != "/jenkins/job/ZEMB/job/main/buildWithParameters") {
    status = 404;
    body = "Not Found";
  } else if (auth == req.headers.end() || auth->second != expected) {
    status = 401;
    body = "Invalid password/token for user: " + c.jenkinsUser;
  } else if (req.method != "POST") {
    status = 405;
    body = "Method Not Allowed";
  } else if (forcedStatus) {
    status = *forcedStatus;
  } else {
    // Raised before the number is formed, so the first accepted build is item 7001.
    ++queued;
    location = sim_.baseUrl() + "/jenkins/queue/item/" + std::to_string(7000 + queued) + "/";
  }
  // Captures copies, since with a delay it runs after this function has returned.
  responder_.respond(msg, delay, [status, location, body](SoupServerMessage* m) {
    if (!location.empty())
      soup_message_headers_replace(soup_server_message_get_response_headers(m), "Location",
                                   location.c_str());
    respondText(m, status, "text/plain", body);
  });
}

}  // namespace sentrel::sim
