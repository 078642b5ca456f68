#include "screens/home_screen/home_screen.h"

#include <algorithm>

#include "platform/sound_player.h"
#include "screens/home_screen/deploy_sound.h"
#include "screens/home_screen/home_screen_state.h"
#include "screens/home_screen/hub_slices.h"
#include "sentrel/engine/log.h"
#include "services/alert_listener_service.h"
#include "services/auto_update_service.h"
#include "services/deploy_version_service.h"
#include "services/ntfy_sse_service.h"
#include "services/orvocore_health_service.h"
#include "services/zabbix_service.h"

namespace sentrel {

HomeScreen::HomeScreen(OrvoCoreHealthService& healthService, ZabbixService& zabbixService,
                       AlertListenerService& alertListenerService,
                       DeployVersionService& deployVersionService, NtfySseService& ntfySseService,
                       AutoUpdateService& autoUpdateService, HomeScreenTiming timing)
    : healthService(healthService),
      zabbixService(zabbixService),
      alertListenerService(alertListenerService),
      deployVersionService(deployVersionService),
      ntfySseService(ntfySseService),
      autoUpdateService(autoUpdateService),
      timing(timing) {}

std::unique_ptr<Gtk::Widget> HomeScreen::createState() const {
  return std::make_unique<HomeScreenState>(*this);
}

HomeScreenState::HomeScreenState(const HomeScreen& widget)
    : widget(widget),
      taps_(
          *this, [this] { spawn(_refresh()); }, widget.timing.gestures),
      hub_(home::looksOf(home::hubSlices()),
           home::HubActions{
               .open = [this](std::size_t slice) { _openSlice(slice); },
               .versionSummary = [this] { spawn(_showVersionSummary()); },
               .openZemb = [this] { _openZembPage(); },
           },
           taps_),
      indicator_(widget.ntfySseService),
      updateBanner_(widget.autoUpdateService),
      silence_(taps_, home::SilenceActions{
                          .silence =
                              [this](std::chrono::minutes span) {
                                if (alarm_) alarm_->silence(span);
                              },
                          .lift =
                              [this] {
                                if (alarm_) alarm_->liftSilence();
                              },
                      }),
      trends_(std::make_shared<TrendStore>(widget.timing.trends)) {
  get_style_context()->add_class("sentrel-page");
  get_style_context()->add_class("home-page");
  set_visible_window(true);
  set_above_child(false);

  // The layers, bottom to top.
  frame_.add(hub_);
  // The indicator, and under it the silence control with its menu.
  topRight_.set_halign(Gtk::ALIGN_END);
  topRight_.set_valign(Gtk::ALIGN_START);
  topRight_.set_margin_top(22);
  topRight_.set_margin_end(24);
  indicator_.set_halign(Gtk::ALIGN_END);
  topRight_.pack_start(indicator_, false, false);
  topRight_.pack_start(silence_, false, false);
  topRight_.show_all();
  deployCard_.set_valign(Gtk::ALIGN_START);
  deployCard_.set_margin_top(16);
  deployCard_.set_margin_start(16);
  deployCard_.set_margin_end(kCardClearOfIndicator);
  deployCard_.set_no_show_all(true);
  // A refusal in words makes the indicator wider: the card keeps clear of it.
  streamListener_ = ListenerHandle(widget.ntfySseService, [this] {
    const NtfySseService& stream = this->widget.ntfySseService;
    const bool words = !stream.connected() && !stream.problem().empty();
    const int margin = words ? kCardClearOfIndicatorWords : kCardClearOfIndicator;
    if (deployCard_.get_margin_end() != margin) deployCard_.set_margin_end(margin);
  });
  frame_.add_overlay(deployCard_);
  // Above the card: the silence menu opens downwards, over the card's end.
  frame_.add_overlay(topRight_);
  // The missed-alerts banner stands above the last alert, never under it.
  bottomBanners_.pack_start(missedBanner_, false, false);
  bottomBanners_.pack_start(alertBanner_, false, false);
  missedBanner_.set_no_show_all(true);
  alertBanner_.set_no_show_all(true);
  for (Gtk::Widget* banner :
       {static_cast<Gtk::Widget*>(&bottomBanners_), static_cast<Gtk::Widget*>(&updateBanner_)}) {
    banner->set_valign(Gtk::ALIGN_END);
    banner->set_margin_bottom(16);
    banner->set_margin_start(16);
    banner->set_margin_end(16);
    banner->set_no_show_all(true);
  }
  frame_.add_overlay(bottomBanners_);
  frame_.add_overlay(updateBanner_);
  // In the corner the indicator leaves: the page's centre is the disc.
  refreshIcon_.set_halign(Gtk::ALIGN_START);
  refreshIcon_.set_valign(Gtk::ALIGN_START);
  refreshIcon_.set_margin_top(16);
  refreshIcon_.set_margin_start(16);
  refreshIcon_.set_no_show_all(true);
  frame_.add_overlay(refreshIcon_);
  // The hub takes the band between the card at the top and the banners at
  // the bottom, so that neither ever covers a slice label or the disc.
  hub_.setRoom([this](int, int height) {
    constexpr double kGap = 8;
    auto cover = [height](Gtk::Widget& overlay) {
      if (!overlay.get_visible()) return 0.0;
      // What the overlay gets: its natural height, margins included.
      GtkRequisition natural{};
      gtk_widget_get_preferred_size(overlay.gobj(), nullptr, &natural);
      return static_cast<double>(std::min(natural.height, height));
    };
    home::HubRoom room;
    if (const double top = cover(deployCard_); top > 0) room.top = top + kGap;
    const double bottom = std::max(cover(bottomBanners_), cover(updateBanner_));
    if (bottom > 0) room.bottom = height - bottom - kGap;
    return room;
  });
  for (Gtk::Widget* overlay :
       {static_cast<Gtk::Widget*>(&deployCard_), static_cast<Gtk::Widget*>(&bottomBanners_),
        static_cast<Gtk::Widget*>(&updateBanner_)}) {
    overlay->signal_show().connect([this] { hub_.queue_resize(); });
    overlay->signal_hide().connect([this] { hub_.queue_resize(); });
  }
  add(frame_);
  frame_.show();
  hub_.show();

  taps_.setAction(deployCard_, [this] { _onDeployCardTap(); });
  taps_.setAction(alertBanner_, [this] { _dismissAlert(); });
  taps_.setAction(indicator_, [this] { _openAlertHistoryPage(); });
  taps_.setAction(missedBanner_, [this] {
    _missedWhileStopped = 0;
    _missedKeys.clear();
    markNeedsBuild();
    _openAlertHistoryPage();
  });
  if (auto update = updateBanner_.tapAction()) taps_.setAction(updateBanner_, std::move(update));
  _listenKeys();

  AlarmOptions alarm = AlarmOptions::of(appSettings());
  if (widget.timing.clock) alarm.now = widget.timing.clock;
  alarm_ = std::make_unique<ProblemAlarm>(
      widget.zabbixService, std::move(alarm), [](const std::string& file) { sound::play(file); },
      widget.ntfySseService.history());
  alarmListener_ = ListenerHandle(*alarm_, [this] { markNeedsBuild(); });

  start();
  build();
}

HomeScreenState::~HomeScreenState() { dispose(); }

void HomeScreenState::start() {
  _refreshController = std::make_unique<ui::RotationController>(widget.timing.refreshTurn);
  refreshIcon_.setController(_refreshController.get());

  healthListener_ = ListenerHandle(widget.healthService, [this] { _onUpdate(); });
  zabbixListener_ = ListenerHandle(widget.zabbixService, [this] { _onUpdate(); });
  versionsListener_ = ListenerHandle(widget.deployVersionService, [this] { _onUpdate(); });
  trends_->watch(widget.zabbixService, widget.healthService);
  hub_.followTrends(trends_);

  _listenAlerts();
  _sseAlertSubscription = widget.ntfySseService.alerts().listen(
      [this](const AlertEvent& e) { _handleAlertEvent(e); }, [](std::exception_ptr) {});

  // The first frame shows the services' current state; their requests (and
  // the network set-up the first one costs) come after it.
  startServices_ = std::make_unique<ui::AfterFirstFrame>([this] {
    // The kept samples first, so that the first poll joins them.
    trends_->load();
    checkDeploySound();
    widget.healthService.startRefreshing();
    widget.zabbixService.startRefreshing();
    widget.deployVersionService.startRefreshing();
    widget.ntfySseService.start();
  });
}

void HomeScreenState::dispose() {
  if (disposed_) return;
  disposed_ = true;
  if (_refreshController) _refreshController->stop();
  startServices_.reset();
  healthListener_.reset();
  streamListener_.reset();
  zabbixListener_.reset();
  versionsListener_.reset();
  trends_->dispose();  // writes the samples not written yet
  if (_nativeAlertSubscription) _nativeAlertSubscription->cancel();
  if (_sseAlertSubscription) _sseAlertSubscription->cancel();
  _nativeAlertSubscription.reset();
  _sseAlertSubscription.reset();
  _deploySoundTimer.reset();
  _staleTimer.reset();
  _silenceTimer.reset();
  alarmListener_.reset();
  alarm_.reset();
  _keys.reset();
  // Last, the frame ticker that turned the refresh icon.
  refreshIcon_.setController(nullptr);
  _refreshController.reset();
  if (buildSource_) g_source_remove(buildSource_);
  buildSource_ = 0;
}

void HomeScreenState::_listenAlerts() {
  _nativeAlertSubscription = widget.alertListenerService.alerts().listen(
      [this](const AlertEvent& e) {
        // The stream keeps its own in the history; these are kept here.
        if (AlertHistory* history = widget.ntfySseService.history()) history->add(e);
        _handleAlertEvent(e);
      },
      [](std::exception_ptr) {});
}

void HomeScreenState::_onUpdate() { markNeedsBuild(); }

void HomeScreenState::_handleAlertEvent(const AlertEvent& event) {
  switch (event.change) {
    case AlertChange::Clear:
    case AlertChange::Delete:
      _takeBack(event);
      return;
    case AlertChange::Update:
      if (!_updateShown(event)) return;
      break;  // called for attention again: shown as a new one
    case AlertChange::New:
      break;
  }
  if (event.missed == AlertMissed::WhileStopped) {
    // In the history, and counted on one banner: no card, sound or banner each.
    if (!event.key().empty() && !_missedKeys.insert(event.key()).second) return;
    ++_missedWhileStopped;
    markNeedsBuild();
    if (event.isDeploy()) spawn(widget.deployVersionService.refresh());
    return;
  }
  if (event.isDeploy()) {
    _lastDeploy = event;
    markNeedsBuild();
    const std::int64_t now = g_get_real_time() / G_USEC_PER_SEC;
    const bool old = event.missed != AlertMissed::No && event.time > 0 &&
                     now - event.time > NtfySseService::kLateDeploySeconds;
    // An old announcement replayed late shows its card and rings nothing.
    if (old)
      _stopDeploySound();
    else
      _startDeploySound(event.title.find("FAILED") != std::string::npos);
    spawn(widget.deployVersionService.refresh());
  } else {
    _lastAlert = event;
    markNeedsBuild();
  }
}

bool HomeScreenState::_updateShown(const AlertEvent& event) {
  // Counted as missed already: the count stays, the history holds the words.
  if (_missedKeys.count(event.key())) return false;
  if (_lastAlert && _lastAlert->sameAlert(event) && !event.isDeploy()) {
    _lastAlert = event;
    markNeedsBuild();
    return false;
  }
  if (_lastDeploy && _lastDeploy->sameAlert(event) && event.isDeploy()) {
    _lastDeploy = event;
    markNeedsBuild();
    // The sound goes on as it rang, unless the deploy now failed or grew
    // more urgent: then it rings again from the start.
    if (event.escalated) _startDeploySound(event.title.find("FAILED") != std::string::npos);
    spawn(widget.deployVersionService.refresh());
    return false;
  }
  // Not shown (tapped away, or replaced by a newer one): back only when it
  // calls for attention again.
  return event.escalated && event.missed != AlertMissed::WhileStopped;
}

void HomeScreenState::_takeBack(const AlertEvent& event) {
  if (_missedKeys.erase(event.key()) > 0 && _missedWhileStopped > 0) {
    --_missedWhileStopped;
    markNeedsBuild();
  }
  // As the operator's tap would.
  if (_lastAlert && _lastAlert->sameAlert(event)) _dismissAlert();
  if (_lastDeploy && _lastDeploy->sameAlert(event)) _onDeployCardTap();
}

Task<void> HomeScreenState::_refresh() {
  _refreshing = true;
  markNeedsBuild();
  _refreshController->repeat();
  spawn(widget.healthService.refresh());
  spawn(widget.zabbixService.refresh());
  spawn(widget.deployVersionService.refresh());
  auto alive = alive_.token();
  co_await delay(widget.timing.refreshIconTime);
  if (alive.expired() || disposed_) co_return;
  _refreshController->stop();
  _refreshing = false;
  markNeedsBuild();
}

void HomeScreenState::_dismissAlert() {
  _lastAlert.reset();
  markNeedsBuild();
}

void HomeScreenState::_onDeployCardTap() {
  _stopDeploySound();
  _lastDeploy.reset();
  markNeedsBuild();
}

void HomeScreenState::markNeedsBuild() {
  if (buildSource_ || disposed_) return;
  // Before the redraw of this frame (GDK redraws at HIGH_IDLE + 20).
  buildSource_ = g_idle_add_full(
      G_PRIORITY_HIGH_IDLE + 10,
      [](gpointer data) -> gboolean {
        auto* self = static_cast<HomeScreenState*>(data);
        self->buildSource_ = 0;
        self->build();
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void HomeScreenState::buildNow() {
  if (buildSource_) g_source_remove(buildSource_);
  buildSource_ = 0;
  build();
}

void HomeScreenState::build() {
  ++builds_;
  _buildHub();
  // A new text may change an overlay's height, and with it the hub's room.
  if (_lastDeploy != shownDeploy_ || _lastAlert != shownAlert_) hub_.queue_resize();
  if (_missedWhileStopped != shownMissed_) hub_.queue_resize();
  shownDeploy_ = _lastDeploy;
  shownAlert_ = _lastAlert;
  shownMissed_ = _missedWhileStopped;
  if (_missedWhileStopped > 0) {
    missedBanner_.setCount(_missedWhileStopped);
    missedBanner_.show();
  } else {
    missedBanner_.hide();
  }
  if (_lastDeploy) {
    deployCard_.setEvent(*_lastDeploy);
    deployCard_.show();
  } else {
    deployCard_.hide();
  }
  if (_lastAlert) {
    alertBanner_.setAlert(*_lastAlert);
    alertBanner_.show();
  } else {
    alertBanner_.hide();
  }
  bottomBanners_.set_visible(_missedWhileStopped > 0 || _lastAlert);
  refreshIcon_.set_visible(_refreshing);
  if (alarm_) {
    const auto now = alarm_->options().now();
    const auto next = silence_.update(alarm_->silencedUntil(), now);
    _silenceTimer.reset();
    if (next) {
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now);
      _silenceTimer = Timer::once(std::clamp(wait, std::chrono::milliseconds(1),
                                             std::chrono::milliseconds(std::chrono::hours(1))),
                                  [this] { markNeedsBuild(); });
    }
  }
  refreshIcon_.setController(_refreshController.get());
}

}  // namespace sentrel
