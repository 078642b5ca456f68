// Where the image assets are (data/assets beside the executable, as the
// engine reports it).
#pragma once

#include <string>

namespace sentrel::ui {

void setAssetsPath(const std::string& path);
// The full path of an asset ("logo.png").
std::string assetPath(const std::string& name);

}  // namespace sentrel::ui
