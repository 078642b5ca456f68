/*
 * Paints a time series as a coloured line from an image surface that the widget keeps between
 * frames. New data comes in through update(), called directly or by the store listener that
 * follow() sets up; it swaps the series, refreshes the spoken sentence and decides whether the
 * picture would change. Changes of data, style or size just set stale_, and the next on_draw() has
 * render() fill a fresh surface before blitting it. now_ belongs to the newest series and drawnAt_
 * to the surface, and the gap between them decides when a flat line is drawn again.
 */
#include "ui/trend_chart.h"

#include <atk/atk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include "services/trend_store.h"
#include "ui/theme.h"

namespace sentrel::ui {
namespace {

int scaled(double nominal) { return static_cast<int>(std::lround(nominal * theme::kTextScale)); }

// Nominal sizes, grown with the text scale like the texts around them.
constexpr double kCompactWidth = 96, kCompactHeight = 16;
constexpr double kLargeWidth = 480, kLargeHeight = 84;
// render() takes these as they are, without scaled(): as the stroke width, as the inset that keeps
// a compact line off the surface's edge, and as the radius of a lone dot.
constexpr double kCompactLine = 2, kLargeLine = 2.5;

}  // namespace

TrendChart::TrendChart(Size size) : size_(size) {
  get_style_context()->add_class("trend");
  get_style_context()->add_class(size == Size::compact ? "trend-compact" : "trend-large");
  if (size == Size::large) set_hexpand(true);
  if (AtkObject* a11y = gtk_widget_get_accessible(GTK_WIDGET(gobj())))
    atk_object_set_role(a11y, ATK_ROLE_CHART);
}

TrendChart::~TrendChart() {
  // The listener's callback captures this, so it goes before the surface and the other members do.
  storeListener_.reset();
  if (cache_) cairo_surface_destroy(cache_);
}

void TrendChart::update(std::shared_ptr<const trend::Series> series, std::int64_t now) {
  // Pointers are compared, not samples: a changed series has to arrive as a new object. For the
  // same one, now_ stays where it was too.
  if (series == series_) return;
  // Asked before series_ is replaced, since continuesFlat() compares next with the series held
  // until now.
  const bool looksTheSame = series && series_ && continuesFlat(*series, now);
  series_ = std::move(series);
  now_ = now;
  std::string spoken;
  if (series_) spoken = trend::sentence(series_->kind(), series_->summarize(now_));
  const bool sameWords = spoken == spoken_;
  if (!sameWords) {
    // Stored before the signal goes out, so that a handler calling spoken() reads the new words. A
    // null series gives an empty sentence.
    spoken_ = spoken;
    setAccessibleName(*this, spoken_);
    spokenChanged_.emit();
  }
  // A steady source adds a sample each poll that moves the line by less than
  // a pixel: drawing it would only cost a frame.
  if (looksTheSame && sameWords) return;
  stale_ = true;
  queue_draw();
}

// series_ may itself have been skipped, but a skip requires the same last value and level, so its
// newest sample still matches the end of the cached line.
bool TrendChart::continuesFlat(const trend::Series& next, std::int64_t now) const {
  const auto& drawn = series_->samples();
  const auto& samples = next.samples();
  if (stale_ || drawn.empty() || samples.size() < 2 || !cache_) return false;
  const auto& last = samples.back();
  const auto& before = samples[samples.size() - 2];
  if (last.value != drawn.back().value || last.level != drawn.back().level ||
      !next.joined(before, last))
    return false;
  // Measured from the drawing, not from the previous update, so skipped updates add up. With a
  // six-hour window and 480 px, a pixel is 45 s: at a sample every 20 s, two are skipped (0.44 and
  // 0.89 px) and the third, at 1.33 px, is drawn.
  const double pixels = static_cast<double>(now - drawnAt_) / trend::kWindowSeconds *
                        std::max(1, get_allocated_width());
  return pixels < 1.0;
}

void TrendChart::follow(std::shared_ptr<TrendStore> store, trend::Kind kind) {
  // The old listener is dropped before its store is released. A null store ends the following, and
  // the last series stays on show.
  storeListener_.reset();
  store_ = std::move(store);
  if (!store_) return;
  // Reads the member store_, because the parameter has been moved from by now.
  auto show = [this, kind] { update(store_->series(kind), store_->now()); };
  storeListener_ = ListenerHandle(*store_, show);
  show();
}

void TrendChart::get_preferred_width_vfunc(int& minimum, int& natural) const {
  natural = scaled(size_ == Size::compact ? kCompactWidth : kLargeWidth);
  minimum = size_ == Size::compact ? natural : scaled(160);
}

void TrendChart::get_preferred_height_vfunc(int& minimum, int& natural) const {
  minimum = natural = scaled(size_ == Size::compact ? kCompactHeight : kLargeHeight);
}

void TrendChart::on_style_updated() {
  Gtk::DrawingArea::on_style_updated();
  // These colours were resolved under the old style and would otherwise survive a theme change.
  colors_.clear();
  stale_ = true;
  queue_draw();
}

void TrendChart::on_size_allocate(Gtk::Allocation& allocation) {
  // Compared before the base class stores the new allocation, after which both sides would be
  // equal.
  const bool resized = allocation.get_width() != get_allocated_width() ||
                       allocation.get_height() != get_allocated_height();
  Gtk::DrawingArea::on_size_allocate(allocation);
  if (resized) stale_ = true;
}

Gdk::RGBA TrendChart::colorOf(const std::string& cssClass) {
  if (auto it = colors_.find(cssClass); it != colors_.end()) return it->second;
  auto context = get_style_context();
  // The class is added between save and restore, so the widget's own style context ends up as it
  // was.
  context->context_save();
  context->add_class(cssClass);
  const Gdk::RGBA color = context->get_color(context->get_state());
  context->context_restore();
  colors_.emplace(cssClass, color);
  return color;
}

bool TrendChart::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  const int width = get_allocated_width(), height = get_allocated_height();
  if (width <= 0 || height <= 0) return true;
  if (!cache_ || stale_) {
    if (cache_) cairo_surface_destroy(cache_);
    // An image surface of the widget's size: painting it is one blit.
    const int scale = get_scale_factor();
    // Sized in device pixels, while the device scale lets render() work in widget units: 480 x 84
    // at factor 2 gives 960 x 168.
    cache_ = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
    cairo_surface_set_device_scale(cache_, scale, scale);
    cairo_t* c = cairo_create(cache_);
    drawnAt_ = now_;
    render(c, width, height);
    cairo_destroy(c);
    ++renders_;
    stale_ = false;
  }
  ++paints_;
  cairo_t* c = cr->cobj();
  cairo_set_source_surface(c, cache_, 0, 0);
  cairo_paint(c);
  return true;
}

void TrendChart::render(cairo_t* c, int width, int height) {
  if (!series_) return;
  const bool large = size_ == Size::large;
  const auto summary = series_->summarize(now_);
  const double line = large ? kLargeLine : kCompactLine;

  auto setColor = [&](const std::string& cls, double alpha = 1.0) {
    const Gdk::RGBA color = colorOf(cls);
    cairo_set_source_rgba(c, color.get_red(), color.get_green(), color.get_blue(),
                          color.get_alpha() * alpha);
  };
  // The caller owns the returned layout and must unref it.
  auto layoutOf = [&](const std::string& text) {
    PangoLayout* layout = gtk_widget_create_pango_layout(GTK_WIDGET(gobj()), text.c_str());
    int w = 0, h = 0;
    pango_layout_get_pixel_size(layout, &w, &h);
    return std::tuple{layout, w, h};
  };

  // The plot: all of a compact chart; a large one leaves a band at the
  // bottom for the hours and a column at the right for the values.
  double left = line, right = width - line, top = line, bottom = height - line;
  int textHeight = 0;
  if (large) {
    int valueWidth = 0;
    for (const int v : {summary.low, summary.high}) {
      auto [layout, w, h] = layoutOf(std::to_string(v));
      valueWidth = std::max(valueWidth, w);
      textHeight = h;
      g_object_unref(layout);
    }
    right = width - valueWidth - 8;
    // For a height of 84 and text 16 high, bottom is 62 and the hour labels, set 5 below it, span
    // 67 to 83. The top margin of half a text height keeps the label centred on the highest line
    // inside the widget.
    bottom = height - textHeight - 6;
    top = textHeight / 2.0 + 1;
  }
  if (right <= left || bottom <= top) return;
  const double span = trend::kWindowSeconds;
  const double start = static_cast<double>(now_) - span;
  // At least 1, so that yOf() never divides by zero when the values are all 0 or absent. The scale
  // starts at 0, not at the lowest value.
  const int highest = std::max(summary.any ? summary.high : 0, 1);
  auto xOf = [&](std::int64_t t) {
    return left + std::clamp((t - start) / span, 0.0, 1.0) * (right - left);
  };
  auto yOf = [&](int v) { return bottom - static_cast<double>(v) / highest * (bottom - top); };

  if (large) {
    // The time axis: a tick and "Nh" at each hour ago, "now" at the right.
    setColor("trend-axis");
    cairo_set_line_width(c, 1);
    cairo_move_to(c, left, bottom + 0.5);
    cairo_line_to(c, right, bottom + 0.5);
    cairo_stroke(c);
    for (int hours = 6; hours >= 0; --hours) {
      // The half pixel centres a 1 px line on a pixel row or column; on a whole coordinate it
      // would blur over two.
      const double x = std::round(xOf(now_ - hours * 3600)) + 0.5;
      cairo_move_to(c, x, bottom);
      cairo_line_to(c, x, bottom + 4);
      cairo_stroke(c);
      auto [layout, w, h] = layoutOf(hours == 0 ? "now" : std::to_string(hours) + "h");
      const double tx = std::clamp(x - w / 2.0, 0.0, static_cast<double>(width - w));
      cairo_move_to(c, tx, bottom + 5);
      pango_cairo_show_layout(c, layout);
      g_object_unref(layout);
    }
    // The lowest and highest values: a dashed line each, the value at the right.
    if (summary.any) {
      const double dash[] = {3, 4};
      for (const int v : summary.low == summary.high ? std::vector{summary.low}
                                                     : std::vector{summary.low, summary.high}) {
        const double y = std::round(yOf(v)) + 0.5;
        setColor("trend-axis");
        cairo_set_dash(c, dash, 2, 0);
        cairo_move_to(c, left, y);
        cairo_line_to(c, right, y);
        cairo_stroke(c);
        // The dash is part of the context's state and would otherwise carry over to the trend line
        // itself.
        cairo_set_dash(c, nullptr, 0, 0);
        auto [layout, w, h] = layoutOf(std::to_string(v));
        setColor("trend-mark");
        cairo_move_to(c, right + 6, std::clamp(y - h / 2.0, 0.0, bottom - h / 2.0));
        pango_cairo_show_layout(c, layout);
        g_object_unref(layout);
      }
    }
  } else {
    // A faint base line, so that an empty or flat line still reads as a chart.
    setColor("trend-axis", 0.5);
    cairo_set_line_width(c, 1);
    cairo_move_to(c, left, std::round(bottom) + 0.5);
    cairo_line_to(c, right, std::round(bottom) + 0.5);
    cairo_stroke(c);
  }

  // The line: each stretch in the colour of the state where it starts; no
  // line across a gap, and a dot for a sample alone between gaps.
  const auto& samples = series_->samples();
  cairo_set_line_width(c, line);
  cairo_set_line_cap(c, CAIRO_LINE_CAP_ROUND);
  cairo_set_line_join(c, CAIRO_LINE_JOIN_ROUND);
  std::string pathClass;
  bool open = false;
  auto flush = [&] {
    if (!open) return;
    setColor(pathClass);
    cairo_stroke(c);
    open = false;
  };
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto& s = samples[i];
    if (!s.value || s.at < start) continue;
    const bool toNext = i + 1 < samples.size() && series_->joined(s, samples[i + 1]);
    const bool fromPrev = i > 0 && series_->joined(samples[i - 1], s);
    const std::string cls = trend::colorClass(series_->kind(), s);
    // With joined samples of classes A, A, B, B, the A path runs from the first to the third
    // sample, is stroked there, and a B path starts at that same point. The fourth has no next
    // sample, so it ends the path, and being joined backwards it gets no dot.
    if (toNext) {
      if (open && cls != pathClass) {
        // Start the new colour where the old one ended.
        flush();
      }
      if (!open) {
        pathClass = cls;
        open = true;
        cairo_move_to(c, xOf(s.at), yOf(*s.value));
      }
      const auto& n = samples[i + 1];
      // Reading n.value without a check relies on joined() holding only when both samples have a
      // value.
      cairo_line_to(c, xOf(n.at), yOf(*n.value));
    } else {
      flush();
      if (!fromPrev) {
        setColor(cls);
        cairo_arc(c, xOf(s.at), yOf(*s.value), line, 0, 2 * M_PI);
        cairo_fill(c);
      }
    }
  }
  flush();
}

}  // namespace sentrel::ui
