// Tells a coroutine whether the object it started from is still there after a wait.
#pragma once

#include <memory>

namespace sentrel::ui {

class AliveGuard {
 public:
  AliveGuard() = default;
  AliveGuard(const AliveGuard&) = delete;
  AliveGuard& operator=(const AliveGuard&) = delete;

  // Expires when the guard (and so its owner) is destroyed.
  std::weak_ptr<void> token() const { return token_; }

 private:
  std::shared_ptr<void> token_ = std::make_shared<int>(0);
};

}  // namespace sentrel::ui
