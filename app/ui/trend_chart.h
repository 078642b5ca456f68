// A trend line: the samples of the last six hours, coloured at each moment by
// the state then, with gaps where nothing was known. Drawn once per new
// sample into a cached surface and only painted otherwise; its colours come
// from its style context under the classes of assets/theme.css.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "sentrel/engine/notifier.h"
#include "services/trend.h"
#include "ui/tiles.h"

namespace sentrel {
class TrendStore;
}

namespace sentrel::ui {

class TrendChart : public Gtk::DrawingArea {
 public:
  // compact: the line alone, under a hub slice's state word. large: a page
  // header's line with the time axis (hours ago) and the lowest and highest
  // values marked.
  enum class Size { compact, large };
  explicit TrendChart(Size size);
  ~TrendChart() override;

  // Shows the series as it stands at now (Unix seconds). The same series
  // again draws nothing.
  void update(std::shared_ptr<const trend::Series> series, std::int64_t now);
  // Follows the store's series of that kind: every new sample is drawn once.
  void follow(std::shared_ptr<TrendStore> store, trend::Kind kind);

  const std::shared_ptr<const trend::Series>& series() const { return series_; }
  // The trend in words, also the widget's accessible name.
  const std::string& spoken() const { return spoken_; }
  // Emitted when those words change.
  sigc::signal<void()>& signalSpokenChanged() { return spokenChanged_; }
  // Times the line was drawn into the cache, and times the cache was painted.
  int renders() const { return renders_; }
  int paints() const { return paints_; }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
  void on_style_updated() override;
  void on_size_allocate(Gtk::Allocation& allocation) override;
  void get_preferred_height_vfunc(int& minimum, int& natural) const override;
  void get_preferred_width_vfunc(int& minimum, int& natural) const override;

 private:
  void render(cairo_t* cr, int width, int height);
  // Whether next, shown at now, would draw what the cache holds: the same
  // last value and level, joined, and the time moved by less than a pixel.
  bool continuesFlat(const trend::Series& next, std::int64_t now) const;
  Gdk::RGBA colorOf(const std::string& cssClass);

  Size size_;
  std::shared_ptr<const trend::Series> series_;
  std::int64_t now_ = 0;
  std::int64_t drawnAt_ = 0;  // now_ of the cached drawing
  std::string spoken_;
  sigc::signal<void()> spokenChanged_;
  std::shared_ptr<TrendStore> store_;
  ListenerHandle storeListener_;
  cairo_surface_t* cache_ = nullptr;
  bool stale_ = true;  // the cache must be drawn again
  std::map<std::string, Gdk::RGBA> colors_;
  int renders_ = 0, paints_ = 0;
};

}  // namespace sentrel::ui
