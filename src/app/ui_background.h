#pragma once

// The one way the window works off the UI thread: the work runs on a thread pool
// (QtConcurrent::run) and its result comes back through a QFutureWatcher as a call on the UI
// thread. Work reports its failures in its result (it never throws). Work that reports on its
// way hands its figures to the same watcher (run_in_background_with_progress: a QPromise's
// progress, shown through the watcher's progressValueChanged); the batch, whose reports are
// texts, emits queued signals of an object living on the UI thread.
//
// Closing: whoever owns the pool first raises the cancel flags of its work, then waits for the
// pool (QThreadPool::waitForDone), then calls silence_background_work so results still queued
// never reach a closing window.

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QPromise>
#include <QtConcurrent/QtConcurrentRun>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace gizlova {

namespace detail {
// The result travels in a box of the project's own, not in the future's result store: the
// store is freed by whichever side lets go of the future last, and the pool's side of that
// hand-off happens inside Qt's own locks, which thread checkers cannot see. A plain mutex
// makes the hand-off visible, and a result nobody collects is freed with the box.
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

template <class Result, class Done>
QFutureWatcher<void>* watch_until_done(QObject* receiver, std::shared_ptr<HandedResult<Result>> box, Done done) {
    auto* watcher = new QFutureWatcher<void>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver,
                     [watcher, box = std::move(box), done = std::move(done)]() mutable {
                         watcher->setProperty("gz_handed_back", true);
                         watcher->deleteLater();
                         if (std::optional<Result> result = box->take()) done(std::move(*result));
                     });
    return watcher;
}
}  // namespace detail

// Runs work() on pool; done(result) then runs on receiver's thread, unless receiver is gone.
// Returns the watcher (a child of receiver, deleted once done has run).
template <class Work, class Done>
QFutureWatcher<void>* run_in_background(QThreadPool* pool, QObject* receiver, Work work, Done done) {
    using Result = std::invoke_result_t<Work>;
    auto box = std::make_shared<detail::HandedResult<Result>>();
    auto* watcher = detail::watch_until_done<Result>(receiver, box, std::move(done));
    watcher->setFuture(QtConcurrent::run(pool, [box, work = std::move(work)]() mutable { box->put(work()); }));
    return watcher;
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
    auto box = std::make_shared<detail::HandedResult<Result>>();
    auto* watcher = detail::watch_until_done<Result>(receiver, box, std::move(done));
    // A future starts at progress 0 and tells its watcher so; figures go up by one so that a
    // reported 0 is told from that start.
    QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, receiver,
                     [progress = std::move(progress)](int value) {
                         if (value > 0) progress(value - 1);
                     });
    watcher->setFuture(
        QtConcurrent::run(pool, [box, work = std::move(work)](QPromise<void>& promise) mutable {
            promise.setProgressRange(0, 101);
            const ReportPercent report = [&promise](int percent) { promise.setProgressValue(percent + 1); };
            box->put(work(report));
        }));
    return watcher;
}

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
