// The sheet of one background worker of the core back end, reloaded every
// 15 seconds while the page is open.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/pages/scroll_page.h"
#include "sentrel/engine/task.h"
#include "sentrel/engine/timer.h"
#include "services/orvocore_health_service.h"
#include "ui/keyed_list.h"

namespace sentrel::home {

// Time until an instant: "in 30s", "in 59m", "in 72h", or "overdue 5m".
std::string inFuture(std::chrono::system_clock::time_point t);
std::string inFuture(std::chrono::system_clock::time_point t,
                     std::chrono::system_clock::time_point now);

struct SheetRow {
  std::string label;
  std::string value;
  std::string colorClass;  // white when empty

  bool operator==(const SheetRow&) const = default;
};

// The colour class of the sheet's status: "loading" (grey) without a sheet;
// "ok" online, "erring" online with recent errors, "offline".
std::string sheetStatusClass(const WorkerSheet* sheet);
// The sheet's rows, in order, each only when it applies.
std::vector<SheetRow> workerSheetRows(const WorkerSheet& sheet,
                                      std::chrono::system_clock::time_point now);
// The value of one operation's row: "3m · 12 · 4.5/min".
std::string operationValue(const WorkerOperation& op, std::chrono::system_clock::time_point now);
// One event's line: its age, two spaces, its message (or type).
std::string eventLine(const WorkerEvent& event, std::chrono::system_clock::time_point now);
// "event-error", "event-warning", else the dim "white-50".
std::string eventClass(const WorkerEvent& event);

// One line of the sheet: the label in a fixed column, then the value.
class SheetRowView : public Gtk::Box {
 public:
  SheetRowView();
  void update(const SheetRow& row);

 private:
  Gtk::Label label_;
  Gtk::Label value_;
};

// One recent event: its line in the event's colour.
class EventLineView : public Gtk::Label {
 public:
  EventLineView();
  void update(const SheetRow& line);
};

class WorkerSheetPage : public ScrollPage {
 public:
  WorkerSheetPage(std::string name, OrvoCoreHealthService& service, PageTiming timing = {});
  ~WorkerSheetPage() override;

  const std::string name;
  OrvoCoreHealthService& service;

  int loadsStarted() const { return loadsStarted_; }
  // Whether a sheet has been loaded, and the last load's failure if it failed.
  bool hasSheet() const { return _sheet.has_value(); }
  const std::optional<std::string>& loadError() const { return _error; }

 protected:
  void present() override;
  void onClosed() override;

 private:
  // Fetches the sheet once and shows it. Never fails.
  Task<void> _load();

  std::optional<WorkerSheet> _sheet;
  std::optional<std::string> _error;
  std::unique_ptr<Timer> _timer;
  int loadsStarted_ = 0;

  Gtk::Label message_;
  Gtk::Box rows_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label operationsTitle_;
  Gtk::Box operations_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label eventsTitle_;
  Gtk::Box events_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Label refreshFailed_;
  ui::KeyedList<SheetRowView, SheetRow> rowList_;
  ui::KeyedList<SheetRowView, SheetRow> operationList_;
  ui::KeyedList<EventLineView, SheetRow> eventList_;
};

}  // namespace sentrel::home
