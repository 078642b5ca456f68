// The hub: the ring of three slices around the central disc with the logo,
// and the slices' labels. It keeps nothing between builds but what it shows.
#pragma once

#include <gtkmm.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "screens/home_screen/hub_geometry.h"
#include "screens/home_screen/pie_chart_painter.h"
#include "ui/gestures.h"
#include "ui/icons.h"
#include "ui/tiles.h"

namespace sentrel::home {

// What one build of the hub shows.
struct HubModel {
  // The disc's rim: the colour class of the overall status.
  std::string statusClass = "attention";
  // What an assistive client reads for the disc.
  std::string discSpoken = "Version summary";
  // The ring repaints when this is another list than the last build's.
  std::shared_ptr<const PieChartPainter::Colors> sliceColors;
  std::optional<std::string> healthCount;
  std::optional<std::string> monitorCount;
  std::optional<std::string> versionsCount;
  // Per slice (Health, Monitor, Versions): the age line of a stale source,
  // empty while it is fresh.
  std::array<std::string, 3> staleMarks;
  // Per slice: its state in words ("DISASTER", "OK"), so that the hub reads
  // without its colours; empty for none.
  std::array<std::string, 3> stateWords;
  // Per slice: the colour class of its icon and texts ("ok", "severity-5",
  // "no-data", "not-set-up", ...), the same state as its colour in the ring.
  std::array<std::string, 3> stateClasses;
  // Per slice: what an assistive client reads ("Monitor: 3 problems, most
  // severe Disaster").
  std::array<std::string, 3> spoken;
};

struct HubActions {
  std::function<void()> openHealth;
  std::function<void()> openMonitor;
  std::function<void()> openVersions;
  std::function<void()> versionSummary;  // tap on the disc
  std::function<void()> openZemb;        // long press on the disc
};

// One slice label, a button: icon above caption and the slice's state in
// words, count badge at the top-right corner. A wide count widens the label
// on both sides, so that its badge stays clear of the icon.
class SliceLabel : public Gtk::Button {
 public:
  SliceLabel(const std::string& icon, const std::string& caption);
  // The icon, texts and badge take stateClass. A stale mark dims the label
  // and badge and shows the mark under them.
  void update(const std::string& stateClass, const std::optional<std::string>& count,
              const std::string& staleMark = {}, const std::string& stateWord = {},
              const std::string& spoken = {});

  const ui::Icon& icon() const { return icon_; }
  const ui::Badge& badge() const { return badge_; }
  const Gtk::Label& staleLine() const { return stale_; }
  const Gtk::Label& stateLine() const { return state_; }

 private:
  Gtk::Overlay overlay_;
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL};
  ui::Icon icon_;
  Gtk::Label caption_;
  Gtk::Label state_;
  Gtk::Label stale_;
  ui::Badge badge_;
};

// The ring's slices and the disc are drawn; the hub finds which one a finger
// pressed by their geometry. The disc is also a button, for keys and
// assistive clients (the menu key stands for its long press).
class Hub : public Gtk::Overlay {
 public:
  Hub(HubActions actions, ui::DoubleTapPage& taps);
  ~Hub() override;

  void update(const HubModel& model);
  // Tells the hub, at each layout, which band of the page the overlays leave.
  void setRoom(std::function<HubRoom(int width, int height)> room);

  // Geometry of the last allocation (the page's size).
  const HubGeometry& geometry() const { return geometry_; }
  const HubModel& model() const { return model_; }
  SliceLabel& label(HubSlice slice) { return *labels_[static_cast<int>(slice)]; }
  Gtk::Widget& disc();
  Gtk::Widget& pie();
  // Times the ring was painted (benchmarks, tests).
  int ringPaints() const;

 protected:
  void on_size_allocate(Gtk::Allocation& allocation) override;

 private:
  class PieArea;
  class Disc;

  bool placeChild(Gtk::Widget* child, Gdk::Rectangle& allocation);
  // What lies under a point of the hub's coordinates, for a finger; a
  // slice's target follows its HubSlice.
  enum class Target { none, health, monitor, versions, disc, discCorner };
  Target targetAt(double x, double y) const;
  static void run(const std::function<void()>& action);
  void open(HubSlice slice);
  void listenToFingers(ui::DoubleTapPage& taps);

  HubActions actions_;
  HubModel model_;
  HubGeometry geometry_;
  std::function<HubRoom(int width, int height)> room_;
  std::unique_ptr<PieArea> pie_;
  std::unique_ptr<Disc> disc_;
  std::array<std::unique_ptr<SliceLabel>, 3> labels_;
};

}  // namespace sentrel::home
