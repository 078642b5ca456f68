// The versions page: the running version of each back-end service, with the
// state of its dependencies, and the published version of each platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "screens/home_screen/detail_page.h"
#include "services/deploy_version_service.h"

namespace sentrel::home {

// Tile colour by the entry's key: the API services, the core back end, white.
std::uint32_t _versionTileColor(const std::string& key);
// The colour class of the tile's key, from the same rule: "api-service",
// "core-service", "white".
std::string _versionTileClass(const std::string& key);
// Short label of a dependency ("PG", "PG-RO", "Redis", "Redis-K", "S3", "Minio").
std::string _healthLabel(const std::string& name);
// Icon (ligature name) of a dependency, also used by the health cards.
std::string _healthIcon(const std::string& name);

Items versionItems(const std::vector<DeployedVersion>& versions, bool loaded);
std::unique_ptr<Gtk::Widget> _buildVersionTile(const DeployedVersion& entry);

std::unique_ptr<DetailPage> makeVersionsPage(DeployVersionService& service, PageTiming timing = {});

}  // namespace sentrel::home
