#pragma once

#include <functional>
#include <utility>
#include <vector>

namespace gizlova {

// A value bound to a widget: the widget shows it and writes the user's changes into it,
// code reads and sets it. Watchers run on every set (the bound widget redraws from them);
// handlers of user actions are called by the widget binding, not here.
template <class T>
class Observable {
public:
    using Watcher = std::function<void(const T&)>;

    Observable() = default;
    explicit Observable(T value) : value_(std::move(value)) {}

    const T& get() const { return value_; }

    void set(T value) {
        value_ = std::move(value);
        for (auto& watcher : watchers_) watcher(value_);
    }

    void watch(Watcher watcher) { watchers_.push_back(std::move(watcher)); }

private:
    T value_{};
    std::vector<Watcher> watchers_;
};

}  // namespace gizlova
