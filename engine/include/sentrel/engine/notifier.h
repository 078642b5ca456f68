// Change notification: services keep their state and tell listeners after a change.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sentrel {

class ChangeNotifier {
 public:
  using ListenerId = std::uint64_t;

  ChangeNotifier() = default;
  virtual ~ChangeNotifier() = default;
  ChangeNotifier(const ChangeNotifier&) = delete;
  ChangeNotifier& operator=(const ChangeNotifier&) = delete;

  ListenerId addListener(std::function<void()> listener);
  void removeListener(ListenerId id);
  // Calls every listener present when the call starts and still registered
  // when its turn comes. Does nothing once disposed.
  void notifyChanged();
  // Drops every listener; no listener is called afterwards.
  void disposeListeners();
  bool hasListeners() const { return !listeners_.empty(); }

 private:
  struct Entry {
    ListenerId id;
    std::shared_ptr<std::function<void()>> fn;
  };
  std::vector<Entry> listeners_;
  ListenerId nextId_ = 1;
  bool disposed_ = false;
};

// Removes its listener when destroyed; the notifier must outlive it or be
// reset first.
class ListenerHandle {
 public:
  ListenerHandle() = default;
  ListenerHandle(ChangeNotifier& n, std::function<void()> fn)
      : notifier_(&n), id_(n.addListener(std::move(fn))) {}
  ListenerHandle(ListenerHandle&& o) noexcept : notifier_(o.notifier_), id_(o.id_) {
    o.notifier_ = nullptr;
  }
  ListenerHandle& operator=(ListenerHandle&& o) noexcept {
    if (this != &o) {
      reset();
      notifier_ = o.notifier_;
      id_ = o.id_;
      o.notifier_ = nullptr;
    }
    return *this;
  }
  ~ListenerHandle() { reset(); }
  void reset() {
    if (notifier_) notifier_->removeListener(id_);
    notifier_ = nullptr;
  }

 private:
  ChangeNotifier* notifier_ = nullptr;
  ChangeNotifier::ListenerId id_ = 0;
};

}  // namespace sentrel
