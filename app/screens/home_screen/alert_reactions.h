// How the home screen answers alerts and deploy announcements: the last of
// each stays shown until tapped or taken back, a deploy rings until its card
// is tapped, and the alerts published while the program was not running are
// counted on one banner.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "sentrel/engine/stream.h"
#include "sentrel/engine/timer.h"
#include "services/alert_event.h"

namespace sentrel {
class AlertListenerService;
class DeployVersionService;
class NtfySseService;
}  // namespace sentrel

namespace sentrel::home {

struct AlertServices {
  AlertListenerService& native;
  NtfySseService& stream;
  DeployVersionService& versions;  // asked again after each deploy
};

class AlertReactions {
 public:
  // audible: whether a sound may ring now; changed: what is shown changed.
  AlertReactions(AlertServices services, std::chrono::milliseconds soundPeriod,
                 std::function<bool()> audible, std::function<void()> changed);
  ~AlertReactions();
  AlertReactions(const AlertReactions&) = delete;
  AlertReactions& operator=(const AlertReactions&) = delete;

  void listen();
  // No more alerts nor sounds.
  void stop();

  const std::optional<AlertEvent>& lastAlert() const { return lastAlert_; }
  const std::optional<AlertEvent>& lastDeploy() const { return lastDeploy_; }
  int missedWhileStopped() const { return missedWhileStopped_; }
  bool deploySoundRinging() const { return deploySoundTimer_ && deploySoundTimer_->active(); }

  // The operator's taps: on the alert banner, the deploy card, the missed
  // alerts' banner.
  void dismissAlert();
  void dismissDeploy();
  void clearMissed();

 private:
  void handle(const AlertEvent& event);
  // An update of what is shown replaces it in place; true when it is to be
  // shown as a new alert (it called for attention again while not shown).
  bool updateShown(const AlertEvent& event);
  // A dismissal or withdrawal by the sender: as the operator's tap.
  void takeBack(const AlertEvent& event);
  void startDeploySound(bool failed);
  void playSound(const std::string& path);
  void stopDeploySound();

  AlertServices services_;
  std::chrono::milliseconds soundPeriod_;
  std::function<bool()> audible_;
  std::function<void()> changed_;
  std::optional<AlertEvent> lastAlert_;
  std::optional<AlertEvent> lastDeploy_;
  // Alerts replayed at start that were published while the program was not
  // running: one banner for all of them.
  int missedWhileStopped_ = 0;
  // The sequences counted there, so that a withdrawal replayed after them
  // takes its alert off the count.
  std::set<std::string> missedKeys_;
  std::unique_ptr<Timer> deploySoundTimer_;
  std::optional<Subscription> nativeSubscription_;
  std::optional<Subscription> streamSubscription_;
};

}  // namespace sentrel::home
