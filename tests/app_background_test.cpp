// The window's one way of working off the UI thread, at its hand-overs. Under ThreadSanitizer
// these are the cases a checker cannot see through Qt's own locks: a pool thread that is already
// busy picks up the next task, and its result comes back to the UI thread.

#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>
#include <string>

#include "app/ui_background.h"

namespace gizlova {
namespace {

TEST(Background, ABusyPoolThreadPicksUpTheNextTaskWithAllTheUiThreadBuilt) {
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QObject receiver;
    // Qt's semaphores: a hand-over ThreadSanitizer does not see, like the pool's own queue.
    QSemaphore first_running, go_on;
    int first = 0;
    run_in_background(
        &pool, &receiver,
        [&first_running, &go_on] {
            first_running.release();
            go_on.acquire();
            return 1;
        },
        [&first](int value) { first = value; });
    first_running.acquire();
    // Built on the UI thread while the pool's one thread is busy: it takes this task from the
    // queue without waiting for it.
    const std::string text(100, 'x');
    std::string seen;
    Qt::HANDLE worked_on = nullptr;
    run_in_background(
        &pool, &receiver,
        [text] {
            std::string copy = text;
            copy += '!';
            return std::make_pair(copy, QThread::currentThreadId());
        },
        [&](const std::pair<std::string, Qt::HANDLE>& result) {
            seen = result.first;
            worked_on = result.second;
        });
    go_on.release();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !seen.empty(); }, 20000));
    EXPECT_EQ(first, 1) << "results come back in the order the work was started";
    EXPECT_EQ(seen, text + '!');
    EXPECT_NE(worked_on, QThread::currentThreadId());
    EXPECT_FALSE(background_work_pending(&receiver));
    pool.waitForDone();
}

}  // namespace
}  // namespace gizlova
