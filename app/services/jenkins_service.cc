/*
 * Starts one Jenkins build with an authenticated POST and reports the outcome as a value. trigger
 * is run without the reason; run builds the query from the true parameters, sends the request and
 * turns refusals and exceptions alike into an Outcome.
 */
#include "services/jenkins_service.h"

#include <glib.h>

#include "sentrel/engine/log.h"

namespace sentrel {

JenkinsService::JenkinsService(const AppSettings& settings, ServiceTiming timing)
    : settings_(settings), timing_(timing) {}

Task<bool> JenkinsService::trigger(Parameters parameters) {
  const Outcome outcome = co_await run(std::move(parameters));
  co_return outcome.accepted;
}

Task<JenkinsService::Outcome> JenkinsService::run(Parameters parameters) {
  std::string query;
  for (const auto& [name, value] : parameters) {
    // False parameters are left out, not sent as false: A true, B false, C true gives
    // "A=true&C=true".
    if (!value) continue;
    if (!query.empty()) query += "&";
    query += name + "=true";
  }
  const std::string url =
      settings_.jenkinsBaseUrl + "/job/ZEMB/job/main/buildWithParameters" + "?" + query;
  // Computed for each request, never kept.
  const std::string pair = settings_.jenkinsUser + ":" + settings_.jenkinsApiToken;
  // GLib allocates the result, so it is copied into a std::string and then released with g_free.
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(pair.data()), pair.size());
  const std::string authorization = std::string("Basic ") + encoded;
  g_free(encoded);
  const std::string token = settings_.jenkinsApiToken;

  log::line("JenkinsService: triggering " + url);
  // Only locals are used after the wait: the page that owns this service may
  // be gone by then.
  try {
    net::HttpRequest request;
    request.method = "POST";
    request.url = url;
    request.headers = {{"Authorization", authorization}};
    request.timeout = timing_.jenkinsTimeout;
    request.maxBodySize = std::size_t{1} << 20;
    const net::HttpResponse response = co_await http_.send(std::move(request));
    // Jenkins answers 201 when it has queued the build, so accepted does not mean that the job has
    // run.
    const bool accepted = response.status == 201 || response.status == 200;
    log::line("JenkinsService: response " + std::to_string(response.status) + " (" +
              (accepted ? "OK" : "FAILED") + ")");
    co_return Outcome{accepted, accepted ? "" : "HTTP " + std::to_string(response.status)};
  } catch (const std::exception& e) {
    const std::string reason = withoutSecret(e.what(), token);
    log::line("JenkinsService: error: " + reason);
    co_return Outcome{false, reason};
  }
}

}  // namespace sentrel
