/*
 * Joins asset names to one process-wide directory, which is relative until setAssetsPath replaces
 * it.
 */
#include "ui/assets.h"

namespace sentrel::ui {
namespace {
std::string& assetsDir() {
  static std::string dir = "assets";
  return dir;
}
}  // namespace

void setAssetsPath(const std::string& path) { assetsDir() = path; }

// By default "logo.png" gives "assets/logo.png".
std::string assetPath(const std::string& name) { return assetsDir() + "/" + name; }

}  // namespace sentrel::ui
