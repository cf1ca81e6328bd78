// The method registry: a new network is a Detector class and a row, and the pipeline runs it
// by the row's identifier like the built-in methods; the face sources' table.

#include <memory>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "detection/detector.h"
#include "detection/face_source.h"
#include "detection/method.h"
#include "detection/pipeline.h"
#include "detection/thorough.h"
#include "support/error_kind.h"

namespace gizlova {
namespace {

using testing::error_kind_of;

// A stand-in network: the boxes it is given, in working-copy pixels, mapped to the photo.
class FixedBoxes final : public Detector {
public:
    explicit FixedBoxes(std::vector<ScoredFace> boxes) : boxes_(std::move(boxes)) {}
    DetectorFaces detect(const DetectionInput& in) override {
        seen = in.work.size();
        DetectorFaces found;
        for (ScoredFace f : boxes_) {
            f.box = Box<double>{f.box.x1 / in.scale, f.box.y1 / in.scale, f.box.x2 / in.scale, f.box.y2 / in.scale}
                        .as<int>();
            found.faces.push_back(f);
        }
        return found;
    }
    cv::Size seen;

private:
    std::vector<ScoredFace> boxes_;
};

class Failing final : public Detector {
public:
    DetectorFaces detect(const DetectionInput&) override { throw std::runtime_error("the example fails"); }
};

// Registered once for the whole program, as a start-up would.
const DetectionMethod kExample = register_detection_method(
    {{}, "example", "Örnek", {"example_net"}, Combine::Concatenate, 64, FaceSource::MediaPipe});
const DetectionMethod kExampleMerged = register_detection_method({{},
                                                                  "example_merged",
                                                                  "Örnek birleşik",
                                                                  {"example_net", "example_second"},
                                                                  Combine::Merge,
                                                                  64,
                                                                  FaceSource::Hybrid});

TEST(Registry, ANewNetworkIsAClassAndARow) {
    EXPECT_EQ(static_cast<int>(kExample), static_cast<int>(DetectionMethod::Thorough) + 1) << "the next value";
    EXPECT_EQ(detection_method_from_id("example"), kExample);
    EXPECT_EQ(detection_method_id(kExample), "example");
    EXPECT_EQ(detection_method_display_name(kExample), "Örnek");
    EXPECT_EQ(detection_method_info(kExample)->input_size, 64);
    EXPECT_EQ(face_source_of(kExample), FaceSource::MediaPipe);
    EXPECT_EQ(detection_method_ids("|"), "hybrid|mediapipe|opencv_haar|thorough|example|example_merged");
    EXPECT_THROW(register_detection_method({{}, "example", "", {}, Combine::Concatenate, 0, FaceSource::Manual}),
                 gizlova::Error);

    // A photo larger than the detectors' side: the network sees the working copy, its boxes come
    // back in photo pixels.
    const cv::Mat rgb(1024, 2048, CV_8UC3, cv::Scalar(90, 120, 200));
    auto network = std::make_shared<FixedBoxes>(std::vector<ScoredFace>{{{10, 20, 60, 80}, 0.9f}});
    DetectorSet set;
    set.added["example_net"] = network;
    const std::vector<ScoredFace> faces = detect_faces_scored(set, rgb, *detection_method_from_id("example"));
    EXPECT_EQ(network->seen, cv::Size(1024, 512));
    ASSERT_EQ(faces.size(), 1u);
    EXPECT_EQ(faces[0].box, (FaceBox{20, 40, 120, 160}));
    EXPECT_EQ(faces[0].score, 0.9f);
    EXPECT_EQ(faces[0].kind, RegionKind::Face);

    // Its row's detector missing, or failing: an error, never "no face".
    EXPECT_EQ(error_kind_of([&] { detect_faces_sync({}, rgb, kExample); }), ErrorKind::Unsupported);
    DetectorSet failing;
    failing.added["example_net"] = std::make_shared<Failing>();
    EXPECT_EQ(error_kind_of([&] { detect_faces_sync(failing, rgb, kExample); }), ErrorKind::Internal);
    // A cancelled run looks at nothing.
    const CancelToken cancel;
    cancel.cancel();
    EXPECT_TRUE(detect_faces_sync(set, rgb, kExample, cancel).empty());
}

// A merging row keeps the first detector's faces as they are and adds each later face that
// overlaps none kept (the hybrid's rule), whichever detectors the row names.
TEST(Registry, AMergingRowAddsOnlyFacesNoneKeptOverlaps) {
    const cv::Mat rgb(300, 400, CV_8UC3, cv::Scalar(90, 120, 200));
    const ScoredFace a{{0, 0, 100, 100}, 0.9f}, a_again{{0, 0, 100, 100}, 0.8f};
    const ScoredFace same_as_a{{10, 10, 100, 100}, std::nullopt}, elsewhere{{200, 0, 260, 60}, std::nullopt};
    const ScoredFace near_elsewhere{{205, 0, 260, 60}, std::nullopt}, touching{{100, 0, 150, 50}, std::nullopt};
    DetectorSet set;
    set.added["example_net"] = std::make_shared<FixedBoxes>(std::vector<ScoredFace>{a, a_again});
    set.added["example_second"] =
        std::make_shared<FixedBoxes>(std::vector<ScoredFace>{same_as_a, elsewhere, near_elsewhere, touching});
    EXPECT_EQ(detect_faces_sync(set, rgb, kExampleMerged), (FaceList{a.box, a_again.box, elsewhere.box, touching.box}));
    // Without the first detector the later ones are merged among themselves.
    set.added.erase("example_net");
    EXPECT_EQ(detect_faces_sync(set, rgb, kExampleMerged), (FaceList{same_as_a.box, elsewhere.box, touching.box}));
}

// Every source's identifier reads back, and the thresholds are the detectors' own.
TEST(FaceSources, IdsAndThresholds) {
    for (const FaceSourceInfo& row : face_sources()) {
        EXPECT_EQ(face_source_from_id(row.id), row.source) << row.id;
        EXPECT_EQ(face_source_id(row.source), row.id);
    }
    EXPECT_EQ(face_source_ids(", "), "mediapipe, haar, thorough, manual, candidate, hybrid");
    EXPECT_FALSE(face_source_from_id("MediaPipe"));
    EXPECT_EQ(source_threshold(FaceSource::MediaPipe), 0.4);
    EXPECT_EQ(source_threshold(FaceSource::Thorough), double(kThoroughMinScore));
    for (FaceSource none : {FaceSource::Haar, FaceSource::Manual, FaceSource::Candidate, FaceSource::Hybrid})
        EXPECT_FALSE(source_threshold(none)) << face_source_id(none);
    EXPECT_EQ(face_source_of(DetectionMethod::Hybrid), FaceSource::Hybrid);
    EXPECT_EQ(face_source_of(DetectionMethod::OpenCvHaar), FaceSource::Haar);
    EXPECT_EQ(face_source_of(DetectionMethod::Thorough), FaceSource::Thorough);
}

}  // namespace
}  // namespace gizlova
