#include <QApplication>
#include <cstdlib>
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

// Every test program gets a QApplication on the offscreen platform, so window tests run headless.
int main(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
#if defined(__SANITIZE_THREAD__)
    // OpenCV's thread pool is not instrumented; its loops run inline so that every report
    // ThreadSanitizer gives is about the project's own threads.
    cv::setNumThreads(0);
#endif
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
