#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>

#include "common/opencv_threads.h"

// Every test program gets a QApplication on the offscreen platform, so window tests run headless.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    gizlova::run_opencv_loops_inline_under_tsan();
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
