// The alert history: every alert and deploy announcement of the last day,
// newest first, with its publish time, priority and whether it was missed,
// and the spans in which alerts may be missing.
#pragma once

#include <memory>
#include <string>

#include "screens/pages/scroll_page.h"
#include "sentrel/engine/notifier.h"
#include "services/alert_history.h"
#include "ui/keyed_list.h"
#include "ui/page_kit.h"

namespace sentrel::home {

// One entry's first line: "14:02 · P4 · ALERT".
std::string alertHistoryMeta(const AlertEvent& event);

class AlertHistoryPage : public ScrollPage {
 public:
  explicit AlertHistoryPage(AlertHistory& history, PageTiming timing = {});
  ~AlertHistoryPage() override;

  const std::string title = "ALERT HISTORY";
  AlertHistory& history;

 protected:
  void present() override;
  void onClosed() override;

 private:
  // An entry, or a span in which alerts may be missing.
  struct Line {
    std::string key;
    const AlertEvent* entry = nullptr;
    AlertGap gap;
  };
  class LineRow;

  ui::SectionTitle title_;
  ui::InfoLine empty_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  std::unique_ptr<ui::KeyedList<LineRow, Line>> lines_;
  ListenerHandle listener_;
};

std::unique_ptr<AlertHistoryPage> makeAlertHistoryPage(AlertHistory& history,
                                                       PageTiming timing = {});

}  // namespace sentrel::home
