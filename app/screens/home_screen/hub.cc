/*
 * Draws a ring of slices around a round disc, places a label for each slice, and passes clicks,
 * keys and touches on to the caller's actions. update() hands a model's colours to the ring, its
 * status to the disc and one slice model to each label. A size allocation first works out the
 * geometry from the free room and the largest label, then lets the base class place the children
 * through placeChild(). Painting and touch targets read that same geometry, so what is seen and
 * what can be touched agree.
 */
#include "screens/home_screen/hub.h"

#include <gdk/gdk.h>

#include <algorithm>
#include <cmath>

#include "ui/assets.h"
#include "ui/paint.h"
#include "ui/text_color.h"
#include "ui/theme.h"
#include "ui/tiles.h"

namespace sentrel::home {
namespace {

// The label box, in nominal pixels grown with the text scale like the caption
// it holds: wide enough that a two-figure badge stays clear of the icon. A
// wider badge widens the box on both sides (the icon stays put).
constexpr double kLabelWidth = 112, kLabelHeight = 60;
// The least room between the icon's box and the badge, in pixels.
constexpr int kBadgeGap = 4;
constexpr double kLabelIcon = 30;
constexpr double kBadgeDiameter = 24;
constexpr double kRimWidth = 2.5;
constexpr double kGlowBlur = 12;
constexpr double kLogoInset = 14;
constexpr double kStaleOpacity = 0.4;
constexpr double kFocusGap = 5;

// Rounds to the nearest whole pixel: at a text scale of 1.25, for example, a nominal 24 becomes
// 30.
int scaled(double nominal) { return static_cast<int>(std::lround(nominal * theme::kTextScale)); }

}  // namespace

// --- the ring ---------------------------------------------------------------

class Hub::PieArea : public Gtk::DrawingArea {
 public:
  // Only keeps the reference: the hub is still being constructed here, and its geometry is first
  // read when drawing.
  explicit PieArea(const Hub& hub) : hub_(hub) {}

  void setPainter(PieChartPainter painter) {
    // A model that would draw the same ring costs no repaint, although the new painter is still
    // kept.
    if (!painter_ || painter.drawsDifferentlyFrom(*painter_)) queue_draw();
    painter_ = std::move(painter);
  }
  // Counts the draws that had a painter; ringPaints() reports it.
  int paints = 0;

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    if (!painter_) return true;
    ++paints;
    const auto& g = hub_.geometry();
    cairo_t* c = cr->cobj();
    cairo_save(c);
    // The painter works in a square from its own origin, so the origin moves to the ring's
    // top-left corner: with the centre at 400 and a diameter of 600, to 100.
    cairo_translate(c, g.centerX - g.diameter / 2, g.centerY - g.diameter / 2);
    painter_->paint(c, g.diameter,
                    [this](const std::string& cls) { return ui::paintColor(*this, cls); });
    cairo_restore(c);
    return true;
  }

 private:
  const Hub& hub_;
  std::optional<PieChartPainter> painter_;
};

// --- the central disc ----------------------------------------------------------

class Hub::Disc : public Gtk::Button {
 public:
  explicit Disc(const Hub& hub) : hub_(hub) {
    set_relief(Gtk::RELIEF_NONE);
    get_style_context()->add_class("hub-disc");
    // A finger's presses are the hub's (the disc is round, its button square).
    set_focus_on_click(false);
    ui::setColorClass(*this, "no-data");
    ui::setAccessibleName(*this, "Version summary");
    signal_clicked().connect([this] { ui::runAction(GTK_WIDGET(gobj())); });
  }

  void setColorClass(const std::string& cls) {
    if (ui::changeColorClass(*this, cls)) queue_draw();
  }

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    cairo_t* c = cr->cobj();
    const double cx = get_allocated_width() / 2.0, cy = get_allocated_height() / 2.0;
    // The radius comes from the geometry, not from the button's size, which is larger to leave
    // room for the glow.
    const double r = hub_.geometry().innerRadius;
    if (r <= 0) return true;
    const std::uint32_t rim = ui::ownColor(*this);
    // Glow first, so the disc covers its inner half.
    ui::circleGlow(c, cx, cy, r, kGlowBlur * 1.6, ui::withOpacity(rim, 40));
    cairo_arc(c, cx, cy, r, 0, 2 * M_PI);
    ui::setSource(c, ui::paintColor(*this, "page-backdrop"));
    cairo_fill(c);
    // A stroke is centred on its path, so half its width is taken off to keep the rim's outer edge
    // on the disc's. With r = 100 the path runs at 98.75 and the rim covers 97.5 to 100.
    cairo_arc(c, cx, cy, r - kRimWidth / 2, 0, 2 * M_PI);
    ui::setSource(c, rim);
    cairo_set_line_width(c, kRimWidth);
    cairo_stroke(c);
    // The logo's square is the disc's diameter less the inset at both ends: r = 100 gives 2 * (100
    // - 14) = 172. A disc no larger than the inset gets no logo.
    const int side = static_cast<int>(std::floor(2 * (r - kLogoInset)));
    if (side > 0) {
      if (GdkPixbuf* logo = logoAt(side)) {
        gdk_cairo_set_source_pixbuf(c, logo, cx - side / 2.0, cy - side / 2.0);
        cairo_paint(c);
      }
    }
    // The keyboard's focus, round like the disc, in the theme's ring colour.
    if (has_visible_focus()) {
      // Outside the rim: the line covers r + 3.5 to r + 6.5, well within the margin placeChild()
      // leaves around the disc.
      cairo_arc(c, cx, cy, r + kFocusGap, 0, 2 * M_PI);
      ui::setSource(c, ui::paintColor(*this, "focus-ring"));
      cairo_set_line_width(c, 3);
      cairo_stroke(c);
    }
    return true;
  }

 private:
  // The logo scaled once per size, not on every frame. Only the scaled copy
  // is kept: the full-size image is a megabyte, and the size rarely changes.
  GdkPixbuf* logoAt(int side) {
    if (side != logoSide_) {
      logo_.reset();
      // Recorded before loading, so a logo that cannot be read is not tried again on each frame,
      // only when the size changes. The disc is then drawn without it.
      logoSide_ = side;
      GError* error = nullptr;
      GdkPixbuf* original = gdk_pixbuf_new_from_file(ui::assetPath("logo.png").c_str(), &error);
      g_clear_error(&error);
      if (original) {
        logo_.reset(gdk_pixbuf_scale_simple(original, side, side, GDK_INTERP_HYPER));
        g_object_unref(original);
      }
    }
    return logo_.get();
  }

  struct Unref {
    void operator()(GdkPixbuf* p) const { g_object_unref(p); }
  };
  const Hub& hub_;
  std::unique_ptr<GdkPixbuf, Unref> logo_;
  int logoSide_ = 0;
};

// --- slice labels -----------------------------------------------------------------

SliceLabel::SliceLabel(const std::string& icon, const std::string& caption)
    : icon_(icon, kLabelIcon, "no-data"), caption_(caption), badge_(scaled(kBadgeDiameter)) {
  set_relief(Gtk::RELIEF_NONE);
  get_style_context()->add_class("tinted");
  get_style_context()->add_class("slice-label");
  signal_clicked().connect([this] { ui::runAction(GTK_WIDGET(gobj())); });
  ui::setAccessibleName(*this, caption);
  caption_.get_style_context()->add_class("slice-caption");
  badge_.get_style_context()->add_class("badge");
  box_.set_size_request(scaled(kLabelWidth), scaled(kLabelHeight));
  box_.set_valign(Gtk::ALIGN_CENTER);
  box_.set_halign(Gtk::ALIGN_CENTER);
  box_.pack_start(icon_, false, false);
  box_.pack_start(caption_, false, false);
  state_.get_style_context()->add_class("slice-state");
  // The state word, the trend, the stale mark and the badge start hidden and must survive the
  // show_all() calls; the updates show them when they have something to say.
  state_.set_no_show_all(true);
  box_.pack_start(state_, false, false);
  trend_.set_no_show_all(true);
  trend_.set_halign(Gtk::ALIGN_CENTER);
  trend_.set_margin_top(2);
  box_.pack_start(trend_, false, false);
  stale_.get_style_context()->add_class("slice-stale");
  ui::setColorClass(stale_, "stale");
  stale_.set_no_show_all(true);
  box_.pack_start(stale_, false, false);
  icon_.set_valign(Gtk::ALIGN_END);
  box_.set_homogeneous(false);
  overlay_.add(box_);
  badge_.set_halign(Gtk::ALIGN_END);
  badge_.set_valign(Gtk::ALIGN_START);
  badge_.set_no_show_all(true);
  overlay_.add_overlay(badge_);
  // Pointer events go through the badge to the button below it.
  overlay_.set_overlay_pass_through(badge_, true);
  add(overlay_);
  overlay_.show();
  box_.show_all();
  trend_.signalSpokenChanged().connect([this] { describeTrend(); });
}

void SliceLabel::update(const std::string& stateClass, const std::optional<std::string>& count,
                        const std::string& staleMark, const std::string& stateWord,
                        const std::string& spoken) {
  icon_.set(icon_.name(), stateClass);
  ui::setColorClass(caption_, stateClass);
  if (state_.get_text() != stateWord) state_.set_text(stateWord);
  ui::setColorClass(state_, stateClass);
  state_.set_visible(!stateWord.empty());
  // An empty text leaves the name set last: the caption from the constructor, or an earlier spoken
  // text.
  if (!spoken.empty()) ui::setAccessibleName(*this, spoken);
  int side = 0;
  if (count) {
    badge_.set(stateClass, *count);
    badge_.show();
    // The badge sits at the top-right corner and grows to the left: the box
    // gains room on both sides when it would reach the icon's box.
    int badgeWidth = 0, unused = 0, iconWidth = 0;
    badge_.get_size_request(badgeWidth, unused);
    icon_.get_preferred_width(unused, iconWidth);
    // How far the badge, measured from the box's right edge, would pass the icon's right side plus
    // the gap. With half a box of 56 and an icon 30 wide, a badge of 24 gives 24 + 15 + 4 - 56 =
    // -13, so 0; one of 45 gives 8, added on both sides to keep the icon centred.
    side = std::max(0, badgeWidth + iconWidth / 2 + kBadgeGap - scaled(kLabelWidth) / 2);
  } else {
    badge_.hide();
  }
  // The two margins change together, so comparing one is enough. Without a count side is 0, and
  // the box returns to its usual width.
  if (box_.get_margin_start() != side) {
    box_.set_margin_start(side);
    box_.set_margin_end(side);
  }
  // Stale data keeps its colour but steps back, so that it never looks current.
  const double opacity = staleMark.empty() ? 1.0 : kStaleOpacity;
  // The icon stands for all three, which are set together. The state word and the stale mark keep
  // their full opacity and stay readable.
  if (icon_.get_opacity() != opacity) {
    icon_.set_opacity(opacity);
    caption_.set_opacity(opacity);
    badge_.set_opacity(opacity);
  }
  if (stale_.get_text() != staleMark) stale_.set_text(staleMark);
  stale_.set_visible(!staleMark.empty());
}

void SliceLabel::update(const SliceModel& model) {
  update(model.stateClass, model.count, model.staleMark, model.stateWord, model.spoken);
  showTrend(model.trendShown);
}

void SliceLabel::followTrend(std::shared_ptr<TrendStore> store, trend::Kind kind) {
  trend_.follow(std::move(store), kind);
}

void SliceLabel::showTrend(bool shown) {
  if (trend_.get_visible() == shown) return;
  trend_.set_visible(shown);
  describeTrend();
}

// A hidden trend clears the description, so assistive clients do not read out a line that is not
// on screen. It runs both when the trend's words change and when its visibility does.
void SliceLabel::describeTrend() {
  ui::setAccessibleDescription(*this, trend_.get_visible() ? trend_.spoken() : std::string());
}

// --- the hub ------------------------------------------------------------------------

Hub::Hub(std::vector<SliceLook> slices, HubActions actions, ui::DoubleTapPage& taps)
    : slices_(std::move(slices)),
      actions_(std::move(actions)),
      pie_(std::make_unique<PieArea>(*this)),
      disc_(std::make_unique<Disc>(*this)) {
  for (const SliceLook& look : slices_)
    labels_.push_back(std::make_unique<SliceLabel>(look.icon, look.caption));
  get_style_context()->add_class("hub");
  set_hexpand(true);
  set_vexpand(true);
  // The ring is the overlay's main child and fills the hub, which lets it draw in the hub's
  // coordinates. The disc and then the labels are stacked above it.
  add(*pie_);
  add_overlay(*disc_);
  for (auto& l : labels_) add_overlay(*l);
  // Connected to run before GtkOverlay's own placement, which is skipped whenever placeChild()
  // returns true.
  signal_get_child_position().connect(sigc::mem_fun(*this, &Hub::placeChild), false);
  show_all();

  for (std::size_t i = 0; i < labels_.size(); ++i)
    taps.setAction(*labels_[i], [this, i] { open(i); });
  taps.setAction(*disc_, [this] { run(actions_.versionSummary); });
  // The keyboard's long press: the menu key, or Shift+F10.
  disc_->signal_popup_menu().connect(
      [this] {
        run(actions_.openZemb);
        // True marks the signal as handled.
        return true;
      },
      false);
  listenToFingers(taps);
}

void Hub::run(const std::function<void()>& action) {
  if (action) action();
}

void Hub::open(std::size_t slice) {
  if (actions_.open) actions_.open(slice);
}

// Gives a slice's index or one of the three constants. The first match wins: label boxes, then the
// round disc, then the ring, and last what remains of the disc's square button.
int Hub::targetAt(double x, double y) const {
  auto inside = [this, x, y](const Gtk::Widget& w) {
    if (!w.get_is_drawable()) return false;
    int wx = 0, wy = 0;
    if (!const_cast<Gtk::Widget&>(w).translate_coordinates(const_cast<Hub&>(*this), 0, 0, wx, wy))
      return false;
    // The right and bottom edges are left out: a label at 100 with a width of 112 takes 100 up to
    // but not including 212, so two touching boxes never share a point.
    return x >= wx && y >= wy && x < wx + w.get_allocated_width() &&
           y < wy + w.get_allocated_height();
  };
  // A finger on a label opens its slice, as on the ring: the label's button
  // is there for keys and assistive clients.
  const int n = static_cast<int>(labels_.size());
  for (int i = 0; i < n; ++i)
    if (inside(*labels_[i])) return i;
  const double dx = x - geometry_.centerX, dy = y - geometry_.centerY;
  if (std::hypot(dx, dy) <= geometry_.innerRadius) return kDisc;
  if (auto slice = ringSliceAt(dx, dy, geometry_.diameter, geometry_.innerRadius, n)) return *slice;
  // The disc button's corners reach past the round disc: they are nothing.
  return inside(*disc_) ? kDiscCorner : kNothing;
}

void Hub::listenToFingers(ui::DoubleTapPage& taps) {
  // A lookup by point rather than a list of fixed areas, so touches follow the geometry after a
  // resize.
  taps.setDrawnControls(*this, [this](double x, double y) -> std::optional<ui::DrawnControl> {
    const int target = targetAt(x, y);
    switch (target) {
      case kNothing:
        return std::nullopt;
      case kDiscCorner:
        // Beside the round disc but on its square button: nothing, for nobody.
        return ui::DrawnControl{.id = target, .tap = nullptr, .longPress = nullptr};
      case kDisc:
        return ui::DrawnControl{.id = target,
                                .tap = [this] { run(actions_.versionSummary); },
                                .longPress = [this] { run(actions_.openZemb); }};
      default: {
        const auto slice = static_cast<std::size_t>(target);
        return ui::DrawnControl{
            .id = target, .tap = [this, slice] { open(slice); }, .longPress = nullptr};
      }
    }
  });
}

// Defined here, where PieArea and Disc are complete types: their unique_ptrs could not delete them
// from the header.
Hub::~Hub() = default;

Gtk::Widget& Hub::disc() { return *disc_; }
Gtk::Widget& Hub::pie() { return *pie_; }
int Hub::ringPaints() const { return pie_->paints; }

void Hub::update(const HubModel& model) {
  // Kept because on_size_allocate() needs the colours again to make a painter for a new inner
  // radius.
  model_ = model;
  pie_->setPainter(PieChartPainter(model.sliceColors, geometry_.innerRadius));
  disc_->setColorClass(model.statusClass);
  ui::setAccessibleName(*disc_, model.discSpoken);
  // Stops at the shorter of the two lists; a label without a slice model keeps what it showed.
  for (std::size_t i = 0; i < labels_.size() && i < model.slices.size(); ++i)
    labels_[i]->update(model.slices[i]);
}

void Hub::followTrends(const std::shared_ptr<TrendStore>& store) {
  for (std::size_t i = 0; i < slices_.size(); ++i)
    if (slices_[i].trend) labels_[i]->followTrend(store, *slices_[i].trend);
}

// The function is asked during each size allocation. When its answer would change without one, the
// caller has to queue a resize of the hub.
void Hub::setRoom(std::function<HubRoom(int width, int height)> room) { room_ = std::move(room); }

void Hub::on_size_allocate(Gtk::Allocation& allocation) {
  const int width = allocation.get_width(), height = allocation.get_height();
  HubRoom room = room_ ? room_(width, height) : HubRoom{};
  for (auto& l : labels_) {
    int minW = 0, natW = 0, minH = 0, natH = 0;
    // The same measurements as in placeChild(): natural width, then the height for that width. The
    // largest label sets the room for all, since they share one distance from the centre.
    l->get_preferred_width(minW, natW);
    l->get_preferred_height_for_width(natW, minH, natH);
    room.labelWidth = std::max<double>(room.labelWidth, natW);
    room.labelHeight = std::max<double>(room.labelHeight, natH);
  }
  const auto g = hubGeometry(width, height, room, static_cast<int>(labels_.size()));
  if (g.diameter != geometry_.diameter || g.centerX != geometry_.centerX ||
      g.centerY != geometry_.centerY) {
    geometry_ = g;
    // The painter carries the inner radius, so a new geometry needs a new one; before the first
    // model there are no colours to make it from.
    if (model_.sliceColors) pie_->setPainter(PieChartPainter(model_.sliceColors, g.innerRadius));
    pie_->queue_draw();
    disc_->queue_draw();
  }
  // Last, because the base class calls placeChild() for the disc and the labels, and that reads
  // the geometry set above.
  Gtk::Overlay::on_size_allocate(allocation);
}

bool Hub::placeChild(Gtk::Widget* child, Gdk::Rectangle& allocation) {
  const auto& g = geometry_;
  const double cx = g.centerX, cy = g.centerY;
  if (child == disc_.get()) {
    // A square that holds the glow and 2 pixels to spare on each side: an inner radius of 100
    // gives 2 * (100 + 19.2 + 2) = 242.4, rounded up to 243.
    const int side = static_cast<int>(std::ceil(2 * (g.innerRadius + kGlowBlur * 1.6 + 2)));
    allocation = Gdk::Rectangle(static_cast<int>(std::lround(cx - side / 2.0)),
                                static_cast<int>(std::lround(cy - side / 2.0)), side, side);
    return true;
  }
  const int n = static_cast<int>(labels_.size());
  for (int i = 0; i < n; ++i) {
    if (child != labels_[i].get()) continue;
    int minW = 0, natW = 0, minH = 0, natH = 0;
    child->get_preferred_width(minW, natW);
    child->get_preferred_height_for_width(natW, minH, natH);
    // The point is the label's centre, so half its size is taken off: a label 112 wide whose
    // centre falls at x = 600 starts at 544.
    const auto at = polar(sliceLabelDegrees(i, n), g.labelDistance);
    allocation = Gdk::Rectangle(static_cast<int>(std::lround(cx + at.x - natW / 2.0)),
                                static_cast<int>(std::lround(cy + at.y - natH / 2.0)), natW, natH);
    return true;
  }
  // Not a child known here: GtkOverlay places it by its own rules.
  return false;
}

}  // namespace sentrel::home
