// The notification topic: its Server-Sent Events stream as the real server
// writes it, and a publish endpoint for tests and the demo.
#pragma once

#include <libsoup/soup.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "simulator.h"

namespace sentrel::sim {

class NtfySim : public Module {
 public:
  static constexpr const char* kTopic = "alerts-devops";

  explicit NtfySim(Simulator& sim);
  ~NtfySim() override;

  void addSettings(Json&) override {}
  void demoTick(int tick) override;

  // Sends one message to every open stream and returns it as sent. Members
  // left empty are left out of the message.
  Json publish(std::optional<std::string> title, std::optional<std::string> message = {},
               std::optional<int> priority = {});
  // The same within a sequence: a later message of it replaces the earlier.
  Json publishIn(const std::string& sequenceId, std::optional<std::string> title,
                 std::optional<std::string> message = {}, std::optional<int> priority = {});
  // The sender dismisses the sequence's message ("message_clear") or
  // withdraws it ("message_delete"); both are cached like messages.
  Json clear(const std::string& sequenceId);
  Json withdraw(const std::string& sequenceId);
  // A message published at `time` (Unix seconds) while no stream was open:
  // in the cache only, for the next "since=" to replay.
  Json publishUnseen(std::int64_t time, std::string title, std::optional<std::string> message = {},
                     std::optional<int> priority = {});
  // Writes bytes as they are to every open stream (tests of odd input).
  void sendRaw(const std::string& bytes);
  // Ends the body of every open stream, as a server restart would.
  void endStreams();
  // Lets go of every open stream without a word (the server is going away).
  void forgetStreams();
  // Open streams stay open but get nothing more, keep-alives included (the
  // flow went half-open); publishing still fills the cache.
  void silenceStreams();
  // Cuts the silenced streams' connections.
  void dropSilencedStreams();
  // Time between keep-alive records (45 s by default).
  void setKeepaliveInterval(std::chrono::milliseconds interval);

  // How long published messages are kept for "since=" (the server's
  // cache-duration, 12 hours by default).
  std::chrono::seconds cacheDuration{12 * 3600};
  // Keeps the cache in a file, as the server's cache file does: read now,
  // written after every publish, so it outlives a restart of either side.
  void setCacheFile(std::string path);
  // Drops every cached message (a server whose cache was emptied).
  void clearCache() { cache_.clear(); }
  std::size_t cachedMessages() const { return cache_.size(); }

  std::size_t openStreams() const { return streams_.size(); }
  // The "since" of every stream request, in order ("" when none).
  const std::vector<std::string>& sinceAsked() const { return sinceAsked_; }
  // Every request for the stream, refused ones included.
  int streamRequests() const { return streamRequests_; }

 private:
  void handle(SoupServerMessage* msg, const std::string& path);
  void openStream(SoupServerMessage* msg);
  void handlePublish(SoupServerMessage* msg, const std::string& sequenceId);
  // 0 when the request may use the topic, else the refusal's status.
  int refusal(SoupServerMessage* msg) const;
  Json send(Json record);
  void write(SoupServerMessage* msg, const std::string& bytes);
  void forget(SoupServerMessage* msg);
  Json record(const char* event, const std::string& sequenceId = {}) const;
  static void onFinished(SoupServerMessage* msg, gpointer self);

  Simulator& sim_;
  std::vector<SoupServerMessage*> streams_;   // each holds a reference
  std::vector<SoupServerMessage*> silenced_;  // the same, never written to
  // Published messages, oldest first, as the server's cache keeps them for
  // "since=" (the real one for 12 hours; here the latest ones).
  std::deque<Json> cache_;
  std::string cacheFile_;
  void pruneCache();
  void saveCache() const;
  std::vector<std::string> sinceAsked_;
  int streamRequests_ = 0;
  guint keepaliveSource_ = 0;
};

}  // namespace sentrel::sim
