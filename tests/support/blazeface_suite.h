#pragma once

// A test suite that loads the shipped BlazeFace model once for all its tests.

#include <gtest/gtest.h>

#include <memory>

#include "detection/blazeface/blazeface.h"
#include "detection/pipeline.h"

namespace gizlova::testing {

class BlazeFaceSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        detectors_.face_detector =
            std::make_shared<BlazeFaceDetector>(GIZLOVA_SOURCE_DIR "/resources/blaze_face_short_range.tflite");
    }
    static void TearDownTestSuite() { detectors_ = {}; }
    static inline DetectorSet detectors_;
};

}  // namespace gizlova::testing
