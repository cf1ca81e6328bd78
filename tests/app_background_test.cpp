// The window's one way of working off the UI thread, at its hand-overs. Under ThreadSanitizer
// these are the cases a checker cannot see through Qt's own locks: a pool thread that is already
// busy picks up the next task, and its result comes back to the UI thread.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <string>
#include <vector>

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

// Reports posted on the way arrive on the UI thread in the order posted, before the result; a
// mailbox deleted first drops what it still holds.
TEST(Background, ReportsArriveInOrderOnTheUiThreadBeforeTheResult) {
    QThreadPool pool;
    QObject receiver;
    auto* reports = new ReportMailbox(&receiver);
    std::vector<std::string> seen;
    bool on_ui_thread = true;
    std::size_t seen_at_result = 0;
    bool done = false;
    run_in_background(
        &pool, &receiver,
        [reports, &seen, &on_ui_thread] {
            for (int i = 0; i < 50; ++i) {
                reports->post([&seen, &on_ui_thread, text = std::to_string(i) + std::string(40, '.')] {
                    on_ui_thread = on_ui_thread && QThread::currentThread() == qApp->thread();
                    seen.push_back(text);
                });
            }
            return 0;
        },
        [&](int) {
            seen_at_result = seen.size();
            done = true;
        });
    ASSERT_TRUE(QTest::qWaitFor([&] { return done; }, 20000));
    EXPECT_EQ(seen_at_result, 50u);
    ASSERT_EQ(seen.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(seen[std::size_t(i)], std::to_string(i) + std::string(40, '.'));
    EXPECT_TRUE(on_ui_thread);

    bool late = false;
    reports->post([&late] { late = true; });
    delete reports;
    QCoreApplication::processEvents();
    EXPECT_FALSE(late);
    pool.waitForDone();
}

}  // namespace
}  // namespace gizlova
