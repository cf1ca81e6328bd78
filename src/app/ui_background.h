#pragma once

// The one way the window works off the UI thread: the work runs on a thread pool and its
// result comes back through a QFutureWatcher as a call on the UI thread. Work reports its
// failures in its result (it never throws). Work that reports on its way hands its figures to
// the same watcher (run_in_background_with_progress: the future's progress, shown through the
// watcher's progressValueChanged); work whose reports are more than a percent (a batch's photo
// names, a video's frame counts) posts them to a ReportMailbox living on the UI thread.
//
// The work, its reports and its result cross between the threads in three hand-overs: the
// task, built whole on the UI thread, to the pool thread that runs it; its result, in a box
// under the box's own mutex, back to the UI thread; the reports, in the mailbox under its mutex.
// Qt makes the first inside locks of its own, which ThreadSanitizer cannot see (Qt is not built
// for it), above all when a pool thread that is already running picks up the next task; the
// task tells ThreadSanitizer of it itself (handing_over / taking_over, nothing outside such a
// build).
//
// Closing: whoever owns the pool first raises the cancel flags of its work, then waits for the
// pool (QThreadPool::waitForDone), then calls silence_background_work so results still queued
// never reach a closing window.

#include <QFutureWatcher>
#include <QObject>
#include <QPromise>
#include <QRunnable>
#include <QThreadPool>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace gizlova {

namespace detail {

// Where a task's result waits for the UI thread; a result nobody collects is freed with it.
template <class Result>
struct HandedResult {
    std::mutex mutex;
    std::optional<Result> value;

    void put(Result&& result) {
        const std::lock_guard lock(mutex);
        value.emplace(std::move(result));
    }
    std::optional<Result> take() {
        const std::lock_guard lock(mutex);
        return std::exchange(value, std::nullopt);
    }
};

// What one thread wrote before handing_over(what) is seen by the thread that calls
// taking_over(what) after it; for hand-overs made inside Qt.
inline void handing_over([[maybe_unused]] const void* what) {
#if defined(__SANITIZE_THREAD__)
    __tsan_release(const_cast<void*>(what));
#endif
}
inline void taking_over([[maybe_unused]] const void* what) {
#if defined(__SANITIZE_THREAD__)
    __tsan_acquire(const_cast<void*>(what));
#endif
}

// A pool task built whole on the UI thread: run(promise) fills the box, then the promise
// finishes (a task dropped unrun finishes it as cancelled).
template <class Result, class Run>
class HandedTask : public QRunnable {
public:
    HandedTask(std::shared_ptr<HandedResult<Result>> box, QPromise<void> promise, Run run)
        : box_(std::move(box)), promise_(std::move(promise)), run_(std::move(run)) {}

    void run() override {
        taking_over(this);  // everything the UI thread built is seen from here on
        box_->put(run_(promise_));
        promise_.finish();
    }

private:
    std::shared_ptr<HandedResult<Result>> box_;
    QPromise<void> promise_;
    Run run_;
};

// Starts run(promise) -> Result on pool; done(result) then runs on receiver's thread.
template <class Result, class Run, class Done>
QFutureWatcher<void>* start_handed(QThreadPool* pool, QObject* receiver, QPromise<void> promise, Run run, Done done) {
    auto box = std::make_shared<HandedResult<Result>>();
    auto* watcher = new QFutureWatcher<void>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver,
                     [watcher, box, done = std::move(done)]() mutable {
                         watcher->setProperty("gz_handed_back", true);
                         watcher->deleteLater();
                         if (std::optional<Result> result = box->take()) done(std::move(*result));
                     });
    promise.start();
    watcher->setFuture(promise.future());
    auto* task = new HandedTask<Result, Run>(box, std::move(promise), std::move(run));
    handing_over(task);
    pool->start(task);
    return watcher;
}

}  // namespace detail

// Runs work() on pool; done(result) then runs on receiver's thread, unless receiver is gone.
// Returns the watcher (a child of receiver, deleted once done has run).
template <class Work, class Done>
QFutureWatcher<void>* run_in_background(QThreadPool* pool, QObject* receiver, Work work, Done done) {
    using Result = std::invoke_result_t<Work>;
    return detail::start_handed<Result>(
        pool, receiver, QPromise<void>(), [work = std::move(work)](QPromise<void>&) mutable { return work(); },
        std::move(done));
}

// The percent figures work reports on its way; callable from any of its threads.
using ReportPercent = std::function<void(int percent)>;

// As run_in_background, for work(report) that reports percents (0 to 100) as it goes:
// progress(percent) runs on receiver's thread for the figures that reach it. A figure lower
// than one already reported is dropped, and figures that come faster than the window can show
// them are merged; every one arrives before done.
template <class Work, class Progress, class Done>
QFutureWatcher<void>* run_in_background_with_progress(QThreadPool* pool, QObject* receiver, Work work,
                                                      Progress progress, Done done) {
    using Result = std::invoke_result_t<Work, const ReportPercent&>;
    QPromise<void> promise;
    // A future starts at progress 0 and tells its watcher so; figures go up by one so that a
    // reported 0 is told from that start.
    promise.setProgressRange(0, 101);
    auto* watcher = detail::start_handed<Result>(
        pool, receiver, std::move(promise),
        [work = std::move(work)](QPromise<void>& running) mutable {
            const ReportPercent report = [&running](int percent) { running.setProgressValue(percent + 1); };
            return work(report);
        },
        std::move(done));
    QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, receiver,
                     [progress = std::move(progress)](int value) {
                         if (value > 0) progress(value - 1);
                     });
    return watcher;
}

// Reports of running work, handed from its threads to the thread the mailbox lives on (made on
// the UI thread): each call runs there, in the order posted, unless the mailbox is deleted first.
// The calls cross under the mailbox's mutex; Qt's queue only says that some are waiting. The
// work's last post comes before its result, so a mailbox deleted once the result is in loses
// no report.
class ReportMailbox : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Callable from any thread.
    void post(std::function<void()> call) {
        {
            const std::lock_guard lock(mutex_);
            calls_.push_back(std::move(call));
        }
        QMetaObject::invokeMethod(this, "deliver", Qt::QueuedConnection);
    }

private:
    Q_INVOKABLE void deliver() {
        std::deque<std::function<void()>> calls;
        {
            const std::lock_guard lock(mutex_);
            calls.swap(calls_);
        }
        for (const std::function<void()>& call : calls) call();
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> calls_;
};

// True while background work started for receiver has not yet handed its result back.
inline bool background_work_pending(const QObject* receiver) {
    for (const QFutureWatcherBase* watcher : receiver->findChildren<QFutureWatcherBase*>(Qt::FindDirectChildrenOnly)) {
        if (!watcher->property("gz_handed_back").toBool()) return true;
    }
    return false;
}

// Drops the results of receiver's finished work that are still queued.
inline void silence_background_work(QObject* receiver) {
    for (QFutureWatcherBase* watcher : receiver->findChildren<QFutureWatcherBase*>(Qt::FindDirectChildrenOnly)) {
        watcher->disconnect();
        watcher->deleteLater();
    }
}

}  // namespace gizlova
