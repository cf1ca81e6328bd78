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
#include <type_traits>
#include <utility>

namespace gizlova {

namespace detail {
template <class Result, class Done>
QFutureWatcher<Result>* watch_until_done(QObject* receiver, Done done) {
    auto* watcher = new QFutureWatcher<Result>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, done = std::move(done)]() mutable {
        watcher->setProperty("gz_handed_back", true);
        watcher->deleteLater();
        done(watcher->result());
    });
    return watcher;
}
}  // namespace detail

// Runs work() on pool; done(result) then runs on receiver's thread, unless receiver is gone.
// Returns the watcher (a child of receiver, deleted once done has run).
template <class Work, class Done>
QFutureWatcher<std::invoke_result_t<Work>>* run_in_background(QThreadPool* pool, QObject* receiver, Work work,
                                                              Done done) {
    using Result = std::invoke_result_t<Work>;
    auto* watcher = detail::watch_until_done<Result>(receiver, std::move(done));
    watcher->setFuture(QtConcurrent::run(pool, std::move(work)));
    return watcher;
}

// The percent figures work reports on its way; callable from any of its threads.
using ReportPercent = std::function<void(int percent)>;

// As run_in_background, for work(report) that reports percents (0 to 100) as it goes:
// progress(percent) runs on receiver's thread for the figures that reach it. A figure lower
// than one already reported is dropped, and figures that come faster than the window can show
// them are merged; every one arrives before done.
template <class Work, class Progress, class Done>
QFutureWatcher<std::invoke_result_t<Work, const ReportPercent&>>* run_in_background_with_progress(
    QThreadPool* pool, QObject* receiver, Work work, Progress progress, Done done) {
    using Result = std::invoke_result_t<Work, const ReportPercent&>;
    auto* watcher = detail::watch_until_done<Result>(receiver, std::move(done));
    // A future starts at progress 0 and tells its watcher so; figures go up by one so that a
    // reported 0 is told from that start.
    QObject::connect(watcher, &QFutureWatcherBase::progressValueChanged, receiver,
                     [progress = std::move(progress)](int value) {
                         if (value > 0) progress(value - 1);
                     });
    watcher->setFuture(QtConcurrent::run(pool, [work = std::move(work)](QPromise<Result>& promise) mutable {
        promise.setProgressRange(0, 101);
        const ReportPercent report = [&promise](int percent) { promise.setProgressValue(percent + 1); };
        promise.addResult(work(report));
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
