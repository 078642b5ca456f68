/*
 * Turns deployed versions into tiles for a detail page. Keys and dependency names are lowercased
 * and matched against known fragments to choose colours, labels and icons, with a neutral answer
 * for unknown ones. The page calls versionItems through a lambda that reads the service afresh
 * each time.
 */
#include "screens/home_screen/versions_page.h"

#include <glib.h>

#include "ui/icons.h"
#include "ui/paint.h"
#include "ui/palette.h"
#include "ui/reconcile.h"
#include "ui/tiles.h"

namespace sentrel::home {
namespace {

std::string lower(const std::string& text) {
  // Returns newly allocated memory, which is copied into the string and then freed.
  gchar* folded = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = folded ? folded : "";
  g_free(folded);
  return out;
}

bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// A rounded box tinted with the colour, with an edge on its left side.
class EdgeTile : public ui::TintedBox {
 public:
  explicit EdgeTile(std::uint32_t color)
      : ui::TintedBox({.color = color,
                       .fillOpacity = 8,
                       .borderOpacity = 0,
                       .radius = 8,
                       .borderWidth = 0,
                       .padding = 12}) {}

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override {
    ui::TintedBox::on_draw(cr);
    cairo_t* c = cr->cobj();
    const double w = get_allocated_width(), h = get_allocated_height();
    cairo_save(c);
    // Clipping to the box's own rounded shape makes the 2-pixel strip follow the left corners
    // instead of sticking out of them. The save and restore keep the clip and colour from
    // affecting later drawing.
    ui::roundedRect(c, 0, 0, w, h, 8);
    cairo_clip(c);
    cairo_rectangle(c, 0, 0, 2, h);
    palette::setSource(c, palette::withOpacity(color(), 50));
    cairo_fill(c);
    cairo_restore(c);
    return true;
  }
};

}  // namespace

// Must keep the same tests in the same order as _versionTileClass: this one tints the tile, the
// other colours its key text. A key that matches both groups takes the first.
std::uint32_t _versionTileColor(const std::string& key) {
  const std::string k = lower(key);
  if (has(k, "quadrel") || has(k, "halvern")) return palette::apiService;
  if (has(k, "orvocore")) return palette::coreService;
  return palette::white;
}

std::string _versionTileClass(const std::string& key) {
  const std::string k = lower(key);
  if (has(k, "quadrel") || has(k, "halvern")) return "api-service";
  if (has(k, "orvocore")) return "core-service";
  return "white";
}

std::string _healthLabel(const std::string& name) {
  const std::string k = lower(name);
  // Whole-name tests keep "postgres" and "postgresreadonly" apart. A name that matches nothing is
  // returned in its original case, not lowercased.
  if (k == "postgres") return "PG";
  if (k == "postgresreadonly") return "PG-RO";
  if (has(k, "redisovh") || k == "redis") return "Redis";
  if (has(k, "rediskokabel")) return "Redis-K";
  if (has(k, "s3ovh")) return "S3";
  if (has(k, "s3minio")) return "Minio";
  return name;
}

std::string _healthIcon(const std::string& name) {
  const std::string k = lower(name);
  // Wider than the label rule: any name containing "postgres" gets this icon, even when
  // _healthLabel leaves the name as it is.
  if (has(k, "postgres")) return "storage";
  if (has(k, "redis")) return "memory";
  if (has(k, "s3") || has(k, "minio")) return "cloud";
  if (has(k, "couch")) return "description";
  if (k == "circuit") return "electrical_services";
  // Compared whole, because such a short word would also be found inside others, such as "wallet".
  if (k == "wal") return "queue";
  return "check_circle_outline";
}

Items versionItems(const std::vector<DeployedVersion>& versions, bool loaded) {
  Items items;
  // Known versions are shown whatever the loaded flag says; it only chooses the message for an
  // empty list.
  if (!versions.empty()) {
    for (const auto& entry : versions) items.push_back(_buildVersionTile(entry));
  } else if (loaded) {
    items.push_back(_buildInfoTile("No version data"));
  } else {
    items.push_back(_buildInfoTile("Loading..."));
  }
  return items;
}

std::unique_ptr<Gtk::Widget> _buildVersionTile(const DeployedVersion& entry) {
  const std::uint32_t color = _versionTileColor(entry.key);
  auto tile = std::make_unique<EdgeTile>(color);
  tile->get_style_context()->add_class("version-tile");
  // The key ties the tile to its entry, so it can be recognised in a rebuild even if the order
  // changes.
  ui::setKey(*tile, "version:" + entry.key);
  tile->set_margin_bottom(6);
  auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);

  auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
  auto* key =
      Gtk::manage(makeLabel(entry.key, "version-key", _versionTileClass(entry.key)).release());
  // A long key is cut with an ellipsis, which leaves room for the version at the right.
  limitLines(*key, 1);
  key->set_hexpand(true);
  line->pack_start(*key, true, true);
  auto* version = Gtk::manage(makeLabel(entry.version, "version-value", "white").release());
  version->set_xalign(1);
  line->pack_start(*version, false, false);
  column->pack_start(*line, false, false);

  if (entry.health) {
    auto* deps = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 0);
    for (const auto& status : *entry.health) {
      const char* state = status.ok ? "ok" : "failing";
      auto* icon = Gtk::make_managed<ui::Icon>(_healthIcon(status.name), 11, state);
      icon->set_margin_end(3);
      deps->pack_start(*icon, false, false);
      auto* label =
          Gtk::manage(makeLabel(_healthLabel(status.name), "dependency-label", state).release());
      label->set_margin_end(12);
      deps->pack_start(*label, false, false);
    }
    column->pack_start(*deps, false, false);
  }
  std::string spoken = entry.key + " " + entry.version;
  // On screen only colour tells a dependency's state, so the accessible name spells it out: "api
  // 1.4.2, PG ok, Redis failing".
  if (entry.health)
    for (const auto& status : *entry.health)
      spoken += ", " + _healthLabel(status.name) + (status.ok ? " ok" : " failing");
  ui::setAccessibleName(*tile, spoken);
  tile->add(*column);
  column->show_all();
  return tile;
}

std::unique_ptr<DetailPage> makeVersionsPage(DeployVersionService& service, PageTiming timing) {
  // The lambda holds the service by reference, so the service must outlive the page.
  return std::make_unique<DetailPage>(
      "VERSIONS", service,
      [&service] { return versionItems(service.versions(), service.loaded()); }, timing);
}

}  // namespace sentrel::home
