// The health page: the core back end's dependency checks as cards, then its
// background workers, as cards that open their sheet or as a short list.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "screens/pages/detail_page.h"
#include "services/orvocore_health_service.h"
#include "ui/keyed_list.h"

namespace sentrel::home {

inline constexpr int kCardGap = 6;
// Nominal, like text: the cards grow with the text scale so that their
// labels keep fitting.
inline constexpr int kCardWidth = 80;

// What the health view reads from the core health service.
struct HealthState {
  std::optional<OrvoCoreHealth> health;
  bool connected = false;
  std::optional<std::string> error;

  static HealthState of(const OrvoCoreHealthService& service);
};

// Opens the sheet of a worker; `from` is the tapped card.
using OpenWorker = std::function<void(Gtk::Widget& from, const std::string& name)>;

// The colour class of a worker's card and texts: "ok", "erring" with recent
// errors, "offline".
std::string workerClass(const WorkerDetail& worker);
// The worker card's status line: memory or "OK", "N err/h", "OFF".
std::string workerStatusText(const WorkerDetail& worker);
// The worker card's last line ("↻ 3m" or the uptime), none when offline.
std::optional<std::string> workerLastLine(const WorkerDetail& worker);

// A narrow tinted card: icon, then up to three centred lines.
template <class Base>
class Card : public Base {
 public:
  // The card's label wraps onto at most labelLines lines.
  Card(const char* cssClass, int labelLines);

 protected:
  // Sets the card's state class and its lines (an empty line is hidden).
  void showState(const std::string& stateClass, const std::string& icon, const std::string& label,
                 const std::string& detail, const std::string& detailClass,
                 const std::optional<std::string>& last, bool boldDetail = false);

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 2};
  ui::Icon icon_;
  Gtk::Label label_;
  Gtk::Label detail_;
  Gtk::Label last_;
};

// One dependency check.
class HealthCard : public Card<ui::TintedBox> {
 public:
  HealthCard();
  void update(const HealthCheck& check);
};

// One worker with details; a tap opens its sheet.
class WorkerCard : public Card<ui::TintedButton> {
 public:
  explicit WorkerCard(OpenWorker open);
  void update(const WorkerDetail& worker);

 private:
  OpenWorker open_;
  std::string name_;
};

// A line of the short worker list: a dot, the text, a note at the end.
struct WorkerLineModel {
  std::string text;
  std::string stateClass;  // "ok", "offline"
  std::string right;
};

class WorkerLine : public ui::TintedBox {
 public:
  WorkerLine();
  void update(const WorkerLineModel& line);

 private:
  Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 10};
  ui::Dot dot_;
  Gtk::Label text_;
  Gtk::Label right_;
};

// The online line and one line per offline worker, for workers without details.
std::vector<WorkerLineModel> workerLines(const WorkerStatus& workers);

// The checks, then the workers, or what stands in their place.
class HealthView : public Gtk::Box {
 public:
  explicit HealthView(OpenWorker open);
  void update(const HealthState& state);

 private:
  Gtk::FlowBox checks_;
  ui::ErrorTile error_;
  ui::InfoLine loading_;
  ui::SectionTitle workersTitle_;
  Gtk::FlowBox workers_;
  Gtk::Box lines_{Gtk::ORIENTATION_VERTICAL};
  ui::KeyedList<HealthCard, HealthCheck> checkCards_;
  ui::KeyedList<WorkerCard, WorkerDetail> workerCards_;
  ui::KeyedList<WorkerLine, WorkerLineModel> workerLines_;
};

std::unique_ptr<DetailPage> makeHealthPage(OrvoCoreHealthService& service, PageTiming timing = {});

}  // namespace sentrel::home
