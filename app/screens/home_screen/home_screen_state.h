// The home screen's state: what it holds, how it starts and stops the
// services' work, and how it reacts to alerts, deploys and the operator.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "screens/home_screen/connection_indicator.h"
#include "screens/home_screen/deploy_card.h"
#include "screens/home_screen/home_keys.h"
#include "screens/home_screen/home_screen.h"
#include "screens/home_screen/hub.h"
#include "screens/home_screen/hub_slices.h"
#include "screens/home_screen/last_alert_banner.h"
#include "screens/home_screen/missed_banner.h"
#include "screens/home_screen/problem_alarm.h"
#include "screens/home_screen/refresh_icon.h"
#include "screens/home_screen/silence_control.h"
#include "screens/home_screen/status_colors.h"
#include "screens/home_screen/update_banner.h"
#include "sentrel/engine/notifier.h"
#include "sentrel/engine/stream.h"
#include "sentrel/engine/task.h"
#include "sentrel/engine/timer.h"
#include "services/alert_event.h"
#include "services/trend_store.h"
#include "ui/after_first_frame.h"
#include "ui/alive_guard.h"
#include "ui/gestures.h"
#include "ui/rotation.h"

namespace sentrel {

inline constexpr const char* kDeploySound = "/usr/share/sounds/freedesktop/stereo/complete.oga";
inline constexpr const char* kDeployFailedSound =
    "/usr/share/sounds/freedesktop/stereo/alarm-clock-elapsed.oga";

class HomeScreenState : public Gtk::EventBox {
 public:
  explicit HomeScreenState(const HomeScreen& widget);
  ~HomeScreenState() override;

  const HomeScreen widget;

  void dispose();

  // What the operator sees, for tests and assistive checks: the last alert
  // and deploy shown, whether the deploy sound rings, whether a refresh runs.
  const std::optional<AlertEvent>& lastAlert() const { return _lastAlert; }
  const std::optional<AlertEvent>& lastDeploy() const { return _lastDeploy; }
  bool deploySoundRinging() const { return _deploySoundTimer && _deploySoundTimer->active(); }
  bool refreshing() const { return _refreshing; }
  int missedWhileStopped() const { return _missedWhileStopped; }

  // Marks the state changed: the page is built again before the next frame.
  void markNeedsBuild();
  // Builds now (tests use it to skip the wait).
  void buildNow();
  int builds() const { return builds_; }
  bool buildPending() const { return buildSource_ != 0; }

  // The frame's layers, for tests and benchmarks.
  home::Hub& hub() { return hub_; }
  home::ConnectionIndicator& connectionIndicator() { return indicator_; }
  home::DeployCard& deployCard() { return deployCard_; }
  home::LastAlertBanner& lastAlertBanner() { return alertBanner_; }
  home::MissedBanner& missedBanner() { return missedBanner_; }
  home::UpdateBanner& updateBanner() { return updateBanner_; }
  home::RefreshIcon& refreshIcon() { return refreshIcon_; }
  home::SilenceControl& silenceControl() { return silence_; }
  // The one decision to ring, for problems and deploys.
  ProblemAlarm& alarm() { return *alarm_; }
  // The trend samples of Monitor and Health, shared with the pages opened.
  TrendStore& trends() { return *trends_; }

 private:
  bool _refreshing = false;
  std::unique_ptr<ui::RotationController> _refreshController;
  std::optional<AlertEvent> _lastAlert;
  std::optional<AlertEvent> _lastDeploy;
  // Alerts replayed at start that were published while the program was not
  // running: one banner for all of them.
  int _missedWhileStopped = 0;
  // The sequences counted there, so that a withdrawal replayed after them
  // takes its alert off the count.
  std::set<std::string> _missedKeys;
  std::unique_ptr<Timer> _deploySoundTimer;
  std::optional<Subscription> _nativeAlertSubscription;
  std::optional<Subscription> _sseAlertSubscription;
  // Builds the hub again when a stale mark next changes.
  std::unique_ptr<Timer> _staleTimer;
  std::unique_ptr<HomeKeys> _keys;

  void _onUpdate();
  Task<void> _refresh();
  void _listenAlerts();
  void _handleAlertEvent(const AlertEvent& event);
  // An update of what is shown replaces it in place; true when it is to be
  // shown as a new alert (it called for attention again while not shown).
  bool _updateShown(const AlertEvent& event);
  // A dismissal or withdrawal by the sender: as the operator's tap.
  void _takeBack(const AlertEvent& event);
  void _startDeploySound(bool failed);
  void _playSound(const std::string& path);
  void _stopDeploySound();
  void _dismissAlert();
  void _listenKeys();
  void _onDeployCardTap();

  // The hub, brought up to date with the services.
  home::Hub& _buildHub();
  home::HubInputs _hubInputs() const;
  // The clock of the sounds and the overdue marks.
  std::chrono::system_clock::time_point _now() const;
  Task<void> _showVersionSummary();

  void _openSlice(std::size_t slice);
  void _openZembPage();
  void _openAlertHistoryPage();

  void start();
  void build();

  // Before the hub and the overlays, whose buttons it wires.
  ui::DoubleTapPage taps_;
  Gtk::Overlay frame_;
  home::Hub hub_;
  home::ConnectionIndicator indicator_;
  home::DeployCard deployCard_;
  Gtk::Box bottomBanners_{Gtk::ORIENTATION_VERTICAL, 12};
  home::MissedBanner missedBanner_;
  home::LastAlertBanner alertBanner_;
  home::UpdateBanner updateBanner_;
  home::RefreshIcon refreshIcon_;
  Gtk::Box topRight_{Gtk::ORIENTATION_VERTICAL, 10};
  home::SilenceControl silence_;
  std::unique_ptr<ProblemAlarm> alarm_;
  ListenerHandle alarmListener_;
  // Builds again when the silence's minutes left change.
  std::unique_ptr<Timer> _silenceTimer;

  std::optional<AlertEvent> shownAlert_, shownDeploy_;  // what the overlays show
  int shownMissed_ = 0;
  ListenerHandle healthListener_, zabbixListener_, versionsListener_, streamListener_;
  // The deploy card's right margin, clear of the indicator, and of its words
  // when the stream is refused.
  static constexpr int kCardClearOfIndicator = 130;
  static constexpr int kCardClearOfIndicatorWords = 270;
  std::shared_ptr<TrendStore> trends_;
  std::unique_ptr<ui::AfterFirstFrame> startServices_;
  guint buildSource_ = 0;
  int builds_ = 0;
  bool disposed_ = false;
  ui::AliveGuard alive_;
};

}  // namespace sentrel
