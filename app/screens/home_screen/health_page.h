// The health page: the core back end's dependency checks as cards, then its
// background workers, as cards that open their sheet or as a short list.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "screens/home_screen/detail_page.h"
#include "services/orvocore_health_service.h"

namespace sentrel {
class TrendStore;
}

namespace sentrel::home {

inline constexpr int kCardGap = 6;
// Nominal, like text: the cards grow with the text scale so that their
// labels keep fitting.
inline constexpr int kCardWidth = 80;

// What the health items read from the core health service.
struct HealthState {
  std::optional<OrvoCoreHealth> health;
  bool connected = false;
  std::optional<std::string> error;

  static HealthState of(const OrvoCoreHealthService& service);
};

// Opens the sheet of a worker; `from` is the tapped card.
using OpenWorker = std::function<void(Gtk::Widget& from, const std::string& name)>;

Items healthItems(const HealthState& state, const OpenWorker& open);

std::unique_ptr<Gtk::Widget> _buildHealthCard(const HealthCheck& check);
std::unique_ptr<Gtk::Widget> _buildWorkerCard(const WorkerDetail& worker,
                                              std::function<void(Gtk::Widget& card)> onTap);
// The online line and one line per offline worker, for workers without details.
Items _buildWorkerList(const WorkerStatus& workers);
// A line with a dot in the colour, and the right-hand text in the colour class.
std::unique_ptr<Gtk::Widget> _buildSimpleWorkerTile(const std::string& text, std::uint32_t color,
                                                    const std::string& colorClass,
                                                    const std::string& right);

// The worker card's colour: green, orange with recent errors, red offline.
std::uint32_t workerColor(const WorkerDetail& worker);
// The same as the colour class of its texts: "ok", "erring", "offline".
std::string workerClass(const WorkerDetail& worker);
// The worker card's status line: memory or "OK", "N err/h", "OFF".
std::string workerStatusText(const WorkerDetail& worker);
// The worker card's last line ("↻ 3m" or the uptime), none when offline.
std::optional<std::string> workerLastLine(const WorkerDetail& worker);

// With trends, the failing checks' trend line stands under the header.
std::unique_ptr<DetailPage> makeHealthPage(OrvoCoreHealthService& service, PageTiming timing = {},
                                           std::shared_ptr<TrendStore> trends = nullptr);

}  // namespace sentrel::home
