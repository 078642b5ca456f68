#include "screens/home_screen/alert_reactions.h"

#include <glib.h>

#include <cstdint>

#include "platform/sound_player.h"
#include "screens/home_screen/deploy_sound.h"
#include "sentrel/engine/task.h"
#include "services/alert_history.h"
#include "services/alert_listener_service.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"

namespace sentrel::home {

AlertReactions::AlertReactions(AlertServices services, std::chrono::milliseconds soundPeriod,
                               std::function<bool()> audible, std::function<void()> changed)
    : services_(services),
      soundPeriod_(soundPeriod),
      audible_(std::move(audible)),
      changed_(std::move(changed)) {}

AlertReactions::~AlertReactions() { stop(); }

void AlertReactions::listen() {
  nativeSubscription_ = services_.native.alerts().listen(
      [this](const AlertEvent& e) {
        // The stream keeps its own in the history; these are kept here.
        if (AlertHistory* history = services_.stream.history()) history->add(e);
        handle(e);
      },
      [](std::exception_ptr) {});
  streamSubscription_ = services_.stream.alerts().listen([this](const AlertEvent& e) { handle(e); },
                                                         [](std::exception_ptr) {});
}

void AlertReactions::stop() {
  if (nativeSubscription_) nativeSubscription_->cancel();
  if (streamSubscription_) streamSubscription_->cancel();
  nativeSubscription_.reset();
  streamSubscription_.reset();
  deploySoundTimer_.reset();
}

void AlertReactions::handle(const AlertEvent& event) {
  switch (event.change) {
    case AlertChange::Clear:
    case AlertChange::Delete:
      takeBack(event);
      return;
    case AlertChange::Update:
      if (!updateShown(event)) return;
      break;  // called for attention again: shown as a new one
    case AlertChange::New:
      break;
  }
  if (event.missed == AlertMissed::WhileStopped) {
    // In the history, and counted on one banner: no card, sound or banner each.
    if (!event.key().empty() && !missedKeys_.insert(event.key()).second) return;
    ++missedWhileStopped_;
    changed_();
    if (event.isDeploy()) services_.versions.requestRefresh();
    return;
  }
  if (event.isDeploy()) {
    lastDeploy_ = event;
    changed_();
    const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
    const bool old = event.missed != AlertMissed::No && event.time > 0 &&
                     now - event.time > NtfySseService::kLateDeploySeconds;
    // An old announcement replayed late shows its card and rings nothing.
    if (old)
      stopDeploySound();
    else
      startDeploySound(event.title.find("FAILED") != std::string::npos);
    services_.versions.requestRefresh();
  } else {
    lastAlert_ = event;
    changed_();
  }
}

bool AlertReactions::updateShown(const AlertEvent& event) {
  // Counted as missed already: the count stays, the history holds the words.
  if (missedKeys_.count(event.key())) return false;
  if (lastAlert_ && lastAlert_->sameAlert(event) && !event.isDeploy()) {
    lastAlert_ = event;
    changed_();
    return false;
  }
  if (lastDeploy_ && lastDeploy_->sameAlert(event) && event.isDeploy()) {
    lastDeploy_ = event;
    changed_();
    // The sound goes on as it rang, unless the deploy now failed or grew
    // more urgent: then it rings again from the start.
    if (event.escalated) startDeploySound(event.title.find("FAILED") != std::string::npos);
    services_.versions.requestRefresh();
    return false;
  }
  // Not shown (tapped away, or replaced by a newer one): back only when it
  // calls for attention again.
  return event.escalated && event.missed != AlertMissed::WhileStopped;
}

void AlertReactions::takeBack(const AlertEvent& event) {
  if (missedKeys_.erase(event.key()) > 0 && missedWhileStopped_ > 0) {
    --missedWhileStopped_;
    changed_();
  }
  // As the operator's tap would.
  if (lastAlert_ && lastAlert_->sameAlert(event)) dismissAlert();
  if (lastDeploy_ && lastDeploy_->sameAlert(event)) dismissDeploy();
}

void AlertReactions::dismissAlert() {
  lastAlert_.reset();
  changed_();
}

void AlertReactions::dismissDeploy() {
  stopDeploySound();
  lastDeploy_.reset();
  changed_();
}

void AlertReactions::clearMissed() {
  missedWhileStopped_ = 0;
  missedKeys_.clear();
  changed_();
}

// Played at once and then every few seconds until the card is tapped, the
// next deploy arrives or the page goes.
void AlertReactions::startDeploySound(bool failed) {
  deploySoundTimer_.reset();
  const std::string file = failed ? kDeployFailedSound : kDeploySound;
  playSound(file);
  deploySoundTimer_ = Timer::periodic(soundPeriod_, [this, file] { playSound(file); });
}

void AlertReactions::playSound(const std::string& path) {
  // Not waited for; the card stays up whether it plays or not. Quiet hours
  // and the wall's silence hold it back like a problem's sound.
  if (audible_ && !audible_()) return;
  sound::play(path);
}

void AlertReactions::stopDeploySound() { deploySoundTimer_.reset(); }

}  // namespace sentrel::home
