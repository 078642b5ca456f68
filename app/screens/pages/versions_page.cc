/*
 * Turns the deploy service's versions into a page of tiles, each with a coloured left edge and a
 * chip per dependency. The callback from makeVersionsPage reads the service and passes its list to
 * VersionsView::update; keyed lists then bring the tiles, and within each tile the chips, in line
 * with the data. Colours, labels and icons come from name matching that ignores case.
 */
#include "screens/pages/versions_page.h"

#include <glib.h>

#include "ui/paint.h"
#include "ui/text_color.h"

namespace sentrel::home {
namespace {

std::string lower(const std::string& text) {
  gchar* folded = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = folded ? folded : "";
  g_free(folded);
  return out;
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

}  // namespace

std::string versionTileClass(const std::string& key) {
  const std::string k = lower(key);
  if (has(k, "quadrel") || has(k, "halvern")) return "api-service";
  if (has(k, "orvocore")) return "core-service";
  return "white";
}

std::string healthLabel(const std::string& name) {
  // The two postgres names are compared whole, so one can't be taken for the other; the fragments
  // further down match anywhere, so "MyRedisOvh" gives "Redis". An unmatched name comes back in
  // its original case.
  const std::string k = lower(name);
  if (k == "postgres") return "PG";
  if (k == "postgresreadonly") return "PG-RO";
  if (has(k, "redisovh") || k == "redis") return "Redis";
  if (has(k, "rediskokabel")) return "Redis-K";
  if (has(k, "s3ovh")) return "S3";
  if (has(k, "s3minio")) return "Minio";
  return name;
}

std::string healthIcon(const std::string& name) {
  const std::string k = lower(name);
  // A fragment is enough here, so both postgres names share one icon; "circuit" and "wal" must
  // match whole, and "wal2" gets the default.
  if (has(k, "postgres")) return "storage";
  if (has(k, "redis")) return "memory";
  if (has(k, "s3") || has(k, "minio")) return "cloud";
  if (has(k, "couch")) return "description";
  if (k == "circuit") return "electrical_services";
  if (k == "wal") return "queue";
  return "check_circle_outline";
}

DependencyChip::DependencyChip()
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 0), icon_("check_circle_outline", 11, "ok") {
  icon_.set_margin_end(3);
  pack_start(icon_, false, false);
  ui::styleLabel(label_, "dependency-label", "ok");
  ui::limitLines(label_, 1);
  label_.set_max_width_chars(30);
  label_.set_margin_end(12);
  pack_start(label_, false, false);
  show_all();
}

void DependencyChip::update(const HealthStatus& status) {
  const char* state = status.ok ? "ok" : "failing";
  icon_.set(healthIcon(status.name), state);
  ui::setText(label_, healthLabel(status.name));
  ui::setColorClass(label_, state);
}

VersionTile::VersionTile()
    : ui::TintedBox(
          {.fillOpacity = 8, .borderOpacity = 0, .radius = 8, .borderWidth = 0, .padding = 12},
          "white"),
      chips_(
          deps_, [](const HealthStatus& s) { return s.name; },
          [] { return std::make_unique<DependencyChip>(); }) {
  get_style_context()->add_class("version-tile");
  set_margin_bottom(6);
  ui::styleLabel(key_, "version-key", "white");
  ui::limitLines(key_, 1);
  key_.set_hexpand(true);
  line_.pack_start(key_, true, true);
  ui::styleLabel(version_, "version-value", "white");
  version_.set_xalign(1);
  ui::limitLines(version_, 1);
  version_.set_max_width_chars(24);
  line_.pack_start(version_, false, false);
  column_.pack_start(line_, false, false);
  // Visibility is left to update, so a show_all on a parent can't reveal the row for an entry
  // without health.
  deps_.set_no_show_all(true);
  column_.pack_start(deps_, false, false);
  add(column_);
  line_.show_all();
  column_.show();
}

void VersionTile::update(const DeployedVersion& entry) {
  const std::string cls = versionTileClass(entry.key);
  setTint(cls);
  ui::setText(key_, entry.key);
  ui::setColorClass(key_, cls);
  ui::setText(version_, entry.version);
  deps_.set_visible(entry.health.has_value());
  // Without health the chips get an empty list, so a reused tile drops the ones it had. Health
  // that is present but empty still shows the row, with nothing in it.
  chips_.update(entry.health.value_or(std::vector<HealthStatus>{}));
  // Key "api", version "1.4" and a failing "postgres" give "api 1.4, PG failing", so the state is
  // not carried by colour alone.
  std::string spoken = entry.key + " " + entry.version;
  if (entry.health)
    for (const auto& status : *entry.health)
      spoken += ", " + healthLabel(status.name) + (status.ok ? " ok" : " failing");
  ui::setAccessibleName(*this, spoken);
}

// An edge on the tile's left side, in its colour.
bool VersionTile::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
  ui::TintedBox::on_draw(cr);
  cairo_t* c = cr->cobj();
  const double w = get_allocated_width(), h = get_allocated_height();
  cairo_save(c);
  // The clip bends the 2 px strip along the corners: with radius 8 it starts at y = 8 on the left
  // edge and near y = 2.7 at x = 2. Save and restore keep the clip out of later drawing.
  ui::roundedRect(c, 0, 0, w, h, 8);
  cairo_clip(c);
  cairo_rectangle(c, 0, 0, 2, h);
  ui::setSource(c, ui::withOpacity(color(), 50));
  cairo_fill(c);
  cairo_restore(c);
  return true;
}

VersionsView::VersionsView()
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      tiles_(
          list_, [](const DeployedVersion& v) { return v.key; },
          [] { return std::make_unique<VersionTile>(); }) {
  // Its children are the page's items, as a list's rows are.
  get_style_context()->add_class("rows");
  // With the class on both boxes, shownItems walks through view and list down to the single tiles.
  list_.get_style_context()->add_class("rows");
  info_.set_no_show_all(true);
  pack_start(info_, false, false);
  pack_start(list_, false, false);
  list_.show();
}

void VersionsView::update(const std::vector<DeployedVersion>& versions, bool loaded) {
  info_.set_visible(versions.empty());
  info_.update(loaded ? "No version data" : "Loading...");
  tiles_.update(versions);
}

std::unique_ptr<DetailPage> makeVersionsPage(DeployVersionService& service, PageTiming timing) {
  auto view = std::make_unique<VersionsView>();
  // Taken before the move empties view. The callback uses this pointer and the service reference,
  // so both must stay valid while it can run.
  VersionsView* shown = view.get();
  return std::make_unique<DetailPage>(
      "VERSIONS", service, std::move(view),
      [shown, &service] { shown->update(service.versions(), service.loaded()); }, timing);
}

}  // namespace sentrel::home
