// The versions page: the running version of each back-end service, with the
// state of its dependencies, and the published version of each platform.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "screens/pages/detail_page.h"
#include "services/deploy_version_service.h"
#include "ui/keyed_list.h"

namespace sentrel::home {

// The colour class of a tile by the entry's key: "api-service",
// "core-service", "white".
std::string versionTileClass(const std::string& key);
// Short label of a dependency ("PG", "PG-RO", "Redis", "Redis-K", "S3", "Minio").
std::string healthLabel(const std::string& name);
// Icon (ligature name) of a dependency, also used by the health cards.
std::string healthIcon(const std::string& name);

// One dependency under a version: its icon and short label in its state.
class DependencyChip : public Gtk::Box {
 public:
  DependencyChip();
  void update(const HealthStatus& status);

 private:
  ui::Icon icon_;
  Gtk::Label label_;
};

// One entry: its key and version, and its dependencies where it has any.
class VersionTile : public ui::TintedBox {
 public:
  VersionTile();
  void update(const DeployedVersion& entry);

 protected:
  bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

 private:
  Gtk::Box column_{Gtk::ORIENTATION_VERTICAL, 6};
  Gtk::Box line_{Gtk::ORIENTATION_HORIZONTAL, 12};
  Gtk::Label key_;
  Gtk::Label version_;
  Gtk::Box deps_{Gtk::ORIENTATION_HORIZONTAL, 0};
  ui::KeyedList<DependencyChip, HealthStatus> chips_;
};

// The versions, or what stands in their place.
class VersionsView : public Gtk::Box {
 public:
  VersionsView();
  void update(const std::vector<DeployedVersion>& versions, bool loaded);

 private:
  ui::InfoLine info_;
  Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
  ui::KeyedList<VersionTile, DeployedVersion> tiles_;
};

std::unique_ptr<DetailPage> makeVersionsPage(DeployVersionService& service, PageTiming timing = {});

}  // namespace sentrel::home
