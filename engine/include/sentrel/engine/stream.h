// Broadcast streams: one source, any number of subscribers, events delivered
// synchronously in order on the main loop.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace sentrel {

// Sender and subscribers share one StreamCore: Broadcast sends through it, and Stream copies add
// listeners to it. listen() returns a Subscription that removes its listener by id when cancelled
// or destroyed. The core runs onFirstListen when the list goes from empty to one listener and
// onLastCancel when a cancellation empties it, so a source can start and stop on demand. There is
// no locking; the code relies on running on one thread.
template <typename T>
class Broadcast;

// Owns one listener's cancel action. Dropping the result of listen() therefore ends the
// subscription at once.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  Subscription(Subscription&& o) noexcept : cancel_(std::move(o.cancel_)) { o.cancel_ = nullptr; }
  Subscription& operator=(Subscription&& o) noexcept {
    if (this != &o) {
      cancel();
      cancel_ = std::move(o.cancel_);
      o.cancel_ = nullptr;
    }
    return *this;
  }
  ~Subscription() { cancel(); }
  void cancel() {
    // The member is emptied before the action runs, so a nested or repeated cancel() does nothing.
    if (auto c = std::exchange(cancel_, nullptr)) c();
  }
  bool active() const { return static_cast<bool>(cancel_); }

 private:
  std::function<void()> cancel_;
};

template <typename T>
struct StreamCore {
  struct Listener {
    std::uint64_t id;
    std::function<void(const T&)> onData;
    std::function<void(std::exception_ptr)> onError;
    std::function<void()> onDone;
  };
  std::vector<std::shared_ptr<Listener>> listeners;
  std::uint64_t nextId = 1;
  bool closed = false;
  std::function<void()> onFirstListen;
  std::function<void()> onLastCancel;

  template <typename F>
  void each(F&& f) {
    // The copied pointers keep a listener alive while its own handler cancels it. With A, B and C
    // subscribed, if A cancels B and adds D, this event reaches A and C only; D starts with the
    // next one.
    auto snapshot = listeners;  // a handler may subscribe or cancel
    for (auto& l : snapshot) {
      bool still = false;
      for (auto& cur : listeners)
        if (cur == l) still = true;
      if (still) f(*l);
    }
  }
};

// A view of a broadcast source; cheap to copy, every copy sees the same source.
template <typename T>
class Stream {
 public:
  Stream() = default;
  explicit Stream(std::shared_ptr<StreamCore<T>> core) : core_(std::move(core)) {}

  Subscription listen(std::function<void(const T&)> onData,
                      std::function<void(std::exception_ptr)> onError = nullptr,
                      std::function<void()> onDone = nullptr) const {
    // A default-constructed or closed stream calls onDone before returning and gives an inactive
    // subscription.
    if (!core_ || core_->closed) {
      if (onDone) onDone();
      return Subscription();
    }
    auto l = std::make_shared<typename StreamCore<T>::Listener>();
    l->id = core_->nextId++;
    l->onData = std::move(onData);
    l->onError = std::move(onError);
    l->onDone = std::move(onDone);
    core_->listeners.push_back(l);
    // The listener is already in the list here, so events sent from inside onFirstListen reach it.
    if (core_->listeners.size() == 1 && core_->onFirstListen) core_->onFirstListen();
    // A weak reference lets a subscription outlive the source; cancelling it then does nothing.
    std::weak_ptr<StreamCore<T>> weak = core_;
    auto id = l->id;
    return Subscription([weak, id] {
      auto core = weak.lock();
      if (!core) return;
      auto& ls = core->listeners;
      auto before = ls.size();
      std::erase_if(ls, [id](const auto& x) { return x->id == id; });
      // The size check makes sure that only a real removal can trigger onLastCancel.
      if (before != ls.size() && ls.empty() && !core->closed && core->onLastCancel)
        core->onLastCancel();
    });
  }

  bool sameSourceAs(const Stream& o) const { return core_ == o.core_; }

 private:
  std::shared_ptr<StreamCore<T>> core_;
};

template <typename T>
class Broadcast {
 public:
  Broadcast() : core_(std::make_shared<StreamCore<T>>()) {}
  Broadcast(std::function<void()> onFirstListen, std::function<void()> onLastCancel) : Broadcast() {
    core_->onFirstListen = std::move(onFirstListen);
    core_->onLastCancel = std::move(onLastCancel);
  }

  Stream<T> stream() const { return Stream<T>(core_); }

  // An event added while nobody listens is dropped.
  void add(const T& value) {
    if (core_->closed) return;
    core_->each([&](auto& l) {
      if (l.onData) l.onData(value);
    });
  }
  void addError(std::exception_ptr e) {
    if (core_->closed) return;
    core_->each([&](auto& l) {
      if (l.onError) l.onError(e);
    });
  }
  void close() {
    if (core_->closed) return;
    // Closed is set before the onDone calls, so a handler that listens again gets an immediate
    // onDone.
    core_->closed = true;
    auto ls = std::move(core_->listeners);
    core_->listeners.clear();
    for (auto& l : ls)
      if (l->onDone) l->onDone();
  }
  bool closed() const { return core_->closed; }
  std::size_t listenerCount() const { return core_->listeners.size(); }

 private:
  std::shared_ptr<StreamCore<T>> core_;
};

}  // namespace sentrel
