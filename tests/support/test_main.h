#pragma once

#include <gtest/gtest.h>
#include <cstdlib>

#include "common/opencv_threads.h"

namespace gizlova::testing {

// Runs the program's tests inside an application on the offscreen platform, so window tests run
// headless and engine tests have the fonts and image plugins the engine draws and reads with.
template <class Application>
int run_all_tests(int argc, char** argv) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    gizlova::run_opencv_loops_inline_under_tsan();
    Application app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

}  // namespace gizlova::testing
