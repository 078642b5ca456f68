/*
 * Copies a request into plain strings, and runs answer callbacks at once or later. A deferred
 * message is paused, holds a reference of its own and waits in a list until its timer fires, it is
 * released, or libsoup reports it finished. These paths and the destructor all end in finish,
 * which takes the entry off the list before any callback runs.
 */
#include "sim_support.h"

#include <algorithm>

namespace sentrel::sim {

RecordedRequest recordRequest(SoupServerMessage* msg, const std::string& path) {
  RecordedRequest r;
  r.method = soup_server_message_get_method(msg);
  r.path = path;
  GUri* uri = soup_server_message_get_uri(msg);
  if (const char* q = g_uri_get_query(uri)) r.query = q;
  GBytes* bytes = soup_message_body_flatten(soup_server_message_get_request_body(msg));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  r.body.assign(data ? data : "", size);
  g_bytes_unref(bytes);
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(msg),
      [](const char* name, const char* value, gpointer out) {
        // The key is lower-cased, so lookups need no case rule; a header sent twice keeps its last
        // value.
        gchar* lower = g_ascii_strdown(name, -1);
        (*static_cast<std::map<std::string, std::string>*>(out))[lower] = value;
        g_free(lower);
      },
      &r.headers);
  return r;
}

Responder::~Responder() {
  while (!pending_.empty()) finish(pending_.front().get(), false);
}

void Responder::respond(SoupServerMessage* msg, std::chrono::milliseconds delay, Fill fill) {
  // While holding, even a zero delay waits, and a positive one is ignored: a held entry gets no
  // timer.
  if (delay.count() <= 0 && !holding_) {
    fill(msg);
    return;
  }
  auto p = std::make_unique<Pending>();
  Pending* raw = p.get();
  raw->owner = this;
  raw->msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  raw->fill = std::move(fill);
  raw->held = holding_;
  soup_server_message_pause(msg);
  if (!raw->held)
    raw->source = g_timeout_add(
        static_cast<guint>(delay.count()),
        [](gpointer data) -> gboolean {
          auto* pending = static_cast<Pending*>(data);
          // Returning G_SOURCE_REMOVE ends the source, so the id is cleared first and finish does
          // not remove it again.
          pending->source = 0;
          pending->owner->finish(pending, true);
          return G_SOURCE_REMOVE;
        },
        raw);
  // The client gave up (its time-out): nothing to answer any more.
  raw->finishedHandler =
      g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                         auto* pending = static_cast<Pending*>(data);
                         pending->owner->finish(pending, false);
                       }),
                       raw);
  pending_.push_back(std::move(p));
}

void Responder::release() {
  holding_ = false;
  // One at a time: an answer may end other messages on its way.
  for (;;) {
    auto it = std::find_if(pending_.begin(), pending_.end(),
                           [](const std::unique_ptr<Pending>& p) { return p->held; });
    if (it == pending_.end()) break;
    finish(it->get(), true);
  }
}

void Responder::finish(Pending* p, bool answer) {
  if (p->source) g_source_remove(p->source);
  p->source = 0;
  // Disconnected first, or the message's own "finished" would come back later with a freed entry.
  g_signal_handler_disconnect(p->msg, p->finishedHandler);
  SoupServerMessage* msg = p->msg;
  // Moved out because the next step destroys p; nothing below may touch it.
  Fill fill = std::move(p->fill);
  pending_.remove_if([p](const std::unique_ptr<Pending>& e) { return e.get() == p; });
  if (answer) {
    fill(msg);
    soup_server_message_unpause(msg);
  }
  g_object_unref(msg);
}

}  // namespace sentrel::sim
