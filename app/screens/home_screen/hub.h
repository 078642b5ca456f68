// The hub: the ring of slices around the central disc with the logo, and the
// slices' labels. It keeps nothing between builds but what it shows.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "screens/home_screen/hub_geometry.h"
#include "screens/home_screen/pie_chart_painter.h"
#include "ui/gestures.h"
#include "ui/icons.h"
#include "ui/tiles.h"
#include "ui/trend_chart.h"

namespace sentrel::home {

// What one build of the hub shows of one slice.
struct SliceModel {
  std::optional<std::string> count;  // the badge; none: no badge
  // The age line of a stale source, empty while it is fresh.
  std::string staleMark;
  // Its state in words ("DISASTER", "OK"), so that the hub reads without its
  // colours; empty for none.
  std::string stateWord;
  // The colour class of its icon and texts ("ok", "severity-5", "no-data",
  // "not-set-up", ...), the same state as its colour in the ring.
  std::string stateClass = "no-data";
  // What an assistive client reads ("Monitor: 3 problems, most severe
  // Disaster"); its trend line's sentence is the label's description.
  std::string spoken;
  // Whether it shows its trend line. The lines follow the trend store
  // themselves: a new sample redraws one line, not the hub.
  bool trendShown = false;
};

// What one build of the hub shows.
struct HubModel {
  // The disc's rim: the colour class of the overall status.
  std::string statusClass = "attention";
  // What an assistive client reads for the disc.
  std::string discSpoken = "Version summary";
  // The ring repaints when this is another list than the last build's.
  std::shared_ptr<const PieChartPainter::Colors> sliceColors;
  // In the slices' order.
  std::vector<SliceModel> slices;

  template <typename Index>
  const SliceModel& slice(Index index) const {
    return slices.at(static_cast<std::size_t>(index));
  }
};

// What a slice is, whatever it shows: its label's icon and caption, and the
// trend line it may show.
struct SliceLook {
  std::string icon;
  std::string caption;
  std::optional<trend::Kind> trend;
};

struct HubActions {
  std::function<void(std::size_t slice)> open;  // a slice, by its place
  std::function<void()> versionSummary;         // tap on the disc
  std::function<void()> openZemb;               // long press on the disc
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
  void update(const SliceModel& model);

  const ui::Icon& icon() const { return icon_; }
  const ui::Badge& badge() const { return badge_; }
  const Gtk::Label& staleLine() const { return stale_; }
  const Gtk::Label& stateLine() const { return state_; }
  // The small trend line under the state word, following the store's series
  // of that kind; shown only when asked.
  void followTrend(std::shared_ptr<TrendStore> store, trend::Kind kind);
  void showTrend(bool shown);
  ui::TrendChart& trend() { return trend_; }

 private:
  // The button hides its children from assistive clients: the shown trend
  // line's sentence becomes its description.
  void describeTrend();

  Gtk::Overlay overlay_;
  Gtk::Box box_{Gtk::ORIENTATION_VERTICAL};
  ui::Icon icon_;
  Gtk::Label caption_;
  Gtk::Label state_;
  ui::TrendChart trend_{ui::TrendChart::Size::compact};
  Gtk::Label stale_;
  ui::Badge badge_;
};

// The ring's slices and the disc are drawn; the hub finds which one a finger
// pressed by their geometry. The disc is also a button, for keys and
// assistive clients (the menu key stands for its long press).
class Hub : public Gtk::Overlay {
 public:
  // The slices in their order clockwise from 12 o'clock, which their models
  // follow.
  Hub(std::vector<SliceLook> slices, HubActions actions, ui::DoubleTapPage& taps);
  ~Hub() override;

  void update(const HubModel& model);
  // The trend lines of the slices that have one follow the store.
  void followTrends(const std::shared_ptr<TrendStore>& store);
  // Tells the hub, at each layout, which band of the page the overlays leave.
  void setRoom(std::function<HubRoom(int width, int height)> room);

  // Geometry of the last allocation (the page's size).
  const HubGeometry& geometry() const { return geometry_; }
  const HubModel& model() const { return model_; }
  template <typename Index>
  SliceLabel& label(Index index) {
    return *labels_.at(static_cast<std::size_t>(index));
  }
  std::size_t sliceCount() const { return labels_.size(); }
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
  // What lies under a point of the hub's coordinates, for a finger: a
  // slice's place from 0, or one of these.
  static constexpr int kNothing = -1, kDisc = -2, kDiscCorner = -3;
  int targetAt(double x, double y) const;
  static void run(const std::function<void()>& action);
  void open(std::size_t slice);
  void listenToFingers(ui::DoubleTapPage& taps);

  std::vector<SliceLook> slices_;
  HubActions actions_;
  HubModel model_;
  HubGeometry geometry_;
  std::function<HubRoom(int width, int height)> room_;
  std::unique_ptr<PieArea> pie_;
  std::unique_ptr<Disc> disc_;
  std::vector<std::unique_ptr<SliceLabel>> labels_;
};

}  // namespace sentrel::home
