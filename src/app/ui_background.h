#pragma once

// The one way the window works off the UI thread: the work runs on a thread pool
// (QtConcurrent::run) and its result comes back through a QFutureWatcher as a call on the UI
// thread. Work reports its failures in its result (it never throws). Work that reports on its
// way (the batch) emits queued signals of an object living on the UI thread.
//
// Closing: whoever owns the pool first raises the cancel flags of its work, then waits for the
// pool (QThreadPool::waitForDone), then calls silence_background_work so results still queued
// never reach a closing window.

#include <QFutureWatcher>
#include <QObject>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <type_traits>
#include <utility>

namespace gizlova {

// Runs work() on pool; done(result) then runs on receiver's thread, unless receiver is gone.
// Returns the watcher (a child of receiver, deleted once done has run).
template <class Work, class Done>
QFutureWatcher<std::invoke_result_t<Work>>* run_in_background(QThreadPool* pool, QObject* receiver, Work work,
                                                              Done done) {
    using Result = std::invoke_result_t<Work>;
    auto* watcher = new QFutureWatcher<Result>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, receiver, [watcher, done = std::move(done)]() mutable {
        watcher->setProperty("gz_handed_back", true);
        watcher->deleteLater();
        done(watcher->result());
    });
    watcher->setFuture(QtConcurrent::run(pool, std::move(work)));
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
