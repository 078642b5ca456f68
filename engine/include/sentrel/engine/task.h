// Coroutines on the GLib main loop: a lazy, move-only Task<T>, spawn() for
// fire-and-forget work, and awaitables for timers.
#pragma once

#include <glib.h>

#include <chrono>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sentrel {

// Writes "Unhandled error: <what>" for an exception that escaped a spawned task.
void reportUnhandledError(std::exception_ptr error);

template <typename T = void>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  bool detached = false;

  struct FinalAwaiter {
    bool await_ready() noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (p.detached) {
        // Nobody awaits a spawned task: report its failure and free the frame.
        if (p.error) reportUnhandledError(p.error);
        h.destroy();
        return std::noop_coroutine();
      }
      if (p.continuation) return p.continuation;
      return std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  std::suspend_always initial_suspend() noexcept { return {}; }
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct Promise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object() noexcept;
  template <typename U>
  void return_value(U&& v) {
    value.emplace(std::forward<U>(v));
  }
  T take() {
    if (error) std::rethrow_exception(error);
    return std::move(*value);
  }
};

template <>
struct Promise<void> : PromiseBase {
  Task<void> get_return_object() noexcept;
  void return_void() noexcept {}
  void take() {
    if (error) std::rethrow_exception(error);
  }
};

}  // namespace detail

template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::Promise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Task() = default;
  explicit Task(Handle h) : handle_(h) {}
  Task(Task&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
  Task& operator=(Task&& other) noexcept {
    if (this != &other) {
      if (handle_) handle_.destroy();
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() {
    if (handle_) handle_.destroy();
  }

  bool valid() const { return static_cast<bool>(handle_); }

  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle h;
      bool await_ready() const noexcept { return !h || h.done(); }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> cont) noexcept {
        h.promise().continuation = cont;
        return h;
      }
      T await_resume() { return h.promise().take(); }
    };
    return Awaiter{handle_};
  }

  // Hands the frame over to spawn(); the task then owns itself.
  Handle release() { return std::exchange(handle_, nullptr); }

 private:
  Handle handle_;
};

namespace detail {
template <typename T>
Task<T> Promise<T>::get_return_object() noexcept {
  return Task<T>(std::coroutine_handle<Promise<T>>::from_promise(*this));
}
inline Task<void> Promise<void>::get_return_object() noexcept {
  return Task<void>(std::coroutine_handle<Promise<void>>::from_promise(*this));
}
}  // namespace detail

// Starts a task without waiting for it. It runs until its first suspension
// right away; an exception escaping it is logged as an unhandled error.
template <typename T>
void spawn(Task<T>&& task) {
  auto h = task.release();
  if (!h) return;
  h.promise().detached = true;
  h.resume();
}

// Suspends the coroutine for the given time on the main loop.
struct Delay {
  std::chrono::milliseconds duration;
  bool await_ready() const noexcept { return duration.count() < 0; }
  void await_suspend(std::coroutine_handle<> h) {
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(duration.count()),
        [](gpointer data) -> gboolean {
          std::coroutine_handle<>::from_address(data).resume();
          return G_SOURCE_REMOVE;
        },
        h.address(), nullptr);
  }
  void await_resume() const noexcept {}
};
inline Delay delay(std::chrono::milliseconds d) { return Delay{d}; }

// Resumes the coroutine from the main loop's next idle turn.
struct Yield {
  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          std::coroutine_handle<>::from_address(data).resume();
          return G_SOURCE_REMOVE;
        },
        h.address(), nullptr);
  }
  void await_resume() const noexcept {}
};
inline Yield yieldToLoop() { return {}; }

// A one-shot completion that a callback-based API fulfils and a coroutine awaits.
// The awaiting coroutine must stay alive until the completion fires.
template <typename T>
class Completion {
 public:
  struct State {
    std::optional<T> value;
    std::exception_ptr error;
    std::coroutine_handle<> waiter;
    bool done = false;
  };

  Completion() : state_(std::make_shared<State>()) {}

  void resolve(T v) const {
    if (state_->done) return;
    state_->value.emplace(std::move(v));
    finish();
  }
  void fail(std::exception_ptr e) const {
    if (state_->done) return;
    state_->error = std::move(e);
    finish();
  }
  bool done() const { return state_->done; }

  auto operator co_await() const noexcept {
    struct Awaiter {
      std::shared_ptr<State> s;
      bool await_ready() const noexcept { return s->done; }
      void await_suspend(std::coroutine_handle<> h) noexcept { s->waiter = h; }
      T await_resume() {
        if (s->error) std::rethrow_exception(s->error);
        return std::move(*s->value);
      }
    };
    return Awaiter{state_};
  }

 private:
  void finish() const {
    state_->done = true;
    if (auto w = std::exchange(state_->waiter, nullptr)) w.resume();
  }
  std::shared_ptr<State> state_;
};

// Runs every task at the same time and waits until all have ended. Results
// keep the tasks' order; a task that failed gives an empty optional.
template <typename T>
Task<std::vector<std::optional<T>>> whenAllSettled(std::vector<Task<T>> tasks) {
  struct Shared {
    std::vector<std::optional<T>> results;
    size_t remaining = 0;
    Completion<bool> all;
  };
  auto shared = std::make_shared<Shared>();
  shared->results.resize(tasks.size());
  shared->remaining = tasks.size();
  if (tasks.empty()) co_return std::vector<std::optional<T>>{};
  auto runOne = [](std::shared_ptr<Shared> s, Task<T> t, size_t i) -> Task<void> {
    try {
      s->results[i].emplace(co_await std::move(t));
    } catch (...) {
    }
    if (--s->remaining == 0) s->all.resolve(true);
  };
  for (size_t i = 0; i < tasks.size(); ++i) spawn(runOne(shared, std::move(tasks[i]), i));
  co_await shared->all;
  co_return std::move(shared->results);
}

// Runs a main loop until the task ends; for tests and tools only.
template <typename T>
T runUntilComplete(Task<T> task) {
  struct Box {
    std::optional<T> value;
    std::exception_ptr error;
    bool done = false;
  };
  auto box = std::make_shared<Box>();
  auto wrap = [](std::shared_ptr<Box> b, Task<T> t) -> Task<void> {
    try {
      b->value.emplace(co_await std::move(t));
    } catch (...) {
      b->error = std::current_exception();
    }
    b->done = true;
  };
  spawn(wrap(box, std::move(task)));
  while (!box->done) g_main_context_iteration(nullptr, TRUE);
  if (box->error) std::rethrow_exception(box->error);
  return std::move(*box->value);
}

inline void runUntilComplete(Task<void> task) {
  auto wrap = [](Task<void> t) -> Task<bool> {
    co_await std::move(t);
    co_return true;
  };
  runUntilComplete<bool>(wrap(std::move(task)));
}

}  // namespace sentrel
