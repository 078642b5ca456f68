// A real PulseAudio of the test's own: a private folder and socket, one null
// sink, no hardware, no autospawn. Every player this process starts plays
// into it (PULSE_SERVER), and `pactl subscribe` tells each stream's start and
// end; the server's own log names the file each stream plays.
#pragma once

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

namespace sentrel::test {

class SoundServer {
 public:
  struct Stream {
    int index = -1;
    std::string file;  // the player's media name: the path it plays
    bool ended = false;
  };

  SoundServer();
  ~SoundServer();
  SoundServer(const SoundServer&) = delete;
  SoundServer& operator=(const SoundServer&) = delete;

  // Up, and watched; otherwise failure() says why.
  bool ready() const { return ready_; }
  const std::string& failure() const { return failure_; }

  // Every stream seen so far, in the order they started. The main loop
  // brings the news: run it while waiting.
  const std::vector<Stream>& streams() const { return streams_; }
  std::vector<std::string> files() const;
  bool allEnded() const;

 private:
  static gboolean onWatcher(GIOChannel* channel, GIOCondition condition, gpointer data);
  void line(const std::string& text);
  std::string fileOf(int index) const;
  bool pactl(const std::vector<std::string>& args) const;

  std::string dir_, socket_;
  std::optional<std::string> oldServer_;
  GPid server_ = 0, watcher_ = 0;
  GIOChannel* channel_ = nullptr;
  guint watch_ = 0;
  bool ready_ = false;
  bool probed_ = false;  // the watcher has seen an event: it is subscribed
  std::string failure_;
  std::vector<Stream> streams_;
};

}  // namespace sentrel::test
