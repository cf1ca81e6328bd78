#pragma once

// One way to ask running work to stop: a token shared by whoever may cancel (a window's button, a
// signal handler, a closing window) and the work, which looks at it between steps. Copies share
// one flag, so a token can be handed to a worker by value and cancelled from the UI thread.

#include <atomic>
#include <memory>

namespace gizlova {

class CancelToken {
public:
    CancelToken() : flag_(std::make_shared<std::atomic<bool>>(false)) {}

    void cancel() const { flag_->store(true, std::memory_order_relaxed); }
    bool cancelled() const { return flag_->load(std::memory_order_relaxed); }
    // For a signal handler, which may only store to a lock-free atomic it already knows.
    std::atomic<bool>& flag() const { return *flag_; }

private:
    std::shared_ptr<std::atomic<bool>> flag_;
};

}  // namespace gizlova
