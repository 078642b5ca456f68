// The action page of one Zabbix problem: acknowledge or unacknowledge it,
// suppress it or lift the suppression, close it where its trigger allows.
// Each action is one acknowledge call, which also refreshes the problem list.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/pages/scroll_page.h"
#include "sentrel/engine/task.h"
#include "services/zabbix_service.h"
#include "ui/keyed_list.h"
#include "ui/page_kit.h"
#include "ui/tiles.h"

namespace sentrel::home {

struct ProblemAction {
  std::string label;       // on the button, and what an assistive client reads
  std::string colorClass;  // tint and text: "action-ack", "action-undo", ...
  int action;              // the acknowledge call's action code
  std::optional<std::chrono::seconds> suppressFor;
  std::string message = {};   // sent with the acknowledgement
  std::string runLabel = {};  // the result line's word when not the label ("Ack")

  bool operator==(const ProblemAction&) const = default;
};

// The buttons for a problem as it was when its tile was tapped, in order.
// Without suppress (servers before 6.2) the suppress buttons are left out.
// With messages, acknowledging is one button per message and one with none
// ("Ack · Looking into it", ..., "Ack · No message").
std::vector<ProblemAction> problemActions(const ZabbixProblem& problem,
                                          bool suppressSupported = true,
                                          const std::vector<std::string>& ackMessages = {});

// One line of a problem's updates: "mira.k · 12m · Acknowledged, message".
std::string acknowledgeLine(const ZabbixAcknowledge& ack,
                            std::chrono::system_clock::time_point now);

class ProblemActionPage : public ScrollPage {
 public:
  ProblemActionPage(ZabbixProblem problem, ZabbixService& service, PageTiming timing = {});
  ~ProblemActionPage() override;

  const ZabbixProblem problem;
  ZabbixService& service;
  // Whether the server knew suppress when the page opened.
  const bool suppressSupported;

  // The buttons on screen, in order (tests tap them).
  std::vector<Gtk::Widget*> buttons() const;
  // What the result line under the buttons says; empty while it is hidden.
  std::string resultText() const;
  // Whether an action is running.
  bool busy() const { return _busy; }

 protected:
  void present() override;

 private:
  struct ButtonModel {
    ProblemAction action;
    bool busy = false;
  };
  class ActionButton;
  class AckRow;

  // Runs one action; does nothing while another runs. Never fails.
  Task<void> _run(ProblemAction action);

  std::optional<std::string> _result;
  // Whether _result reports a failure: its colour follows this, not its text.
  bool _failed = false;
  bool _busy = false;

  Gtk::Label name_;
  Gtk::Label maintenance_;
  Gtk::Box ackBox_{Gtk::ORIENTATION_VERTICAL};
  Gtk::Box actions_{Gtk::ORIENTATION_VERTICAL};
  ui::TintedBox resultBox_;
  Gtk::Label resultText_;
  ui::SectionTitle updatesTitle_;
  std::unique_ptr<ui::KeyedList<AckRow, ZabbixAcknowledge>> updateRows_;
  std::unique_ptr<ui::KeyedList<ActionButton, ButtonModel>> buttons_;
};

}  // namespace sentrel::home
