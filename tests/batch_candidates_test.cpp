// Places to check in batches: the faces file keeps them as unticked "candidate" faces, the review
// flags their photos and a click accepts one, and gizlova-batch's report names their photos.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QProcess>
#include <QTest>
#include <QThreadPool>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "app/batch/ui_review_window.h"
#include "batch/faces_file.h"
#include "batch/review_model.h"
#include "support/app_fixture.h"
#include "support/batch_test_images.h"
#include "support/test_portrait.h"

namespace gizlova::testing {
namespace {

// Shorthand for one face entry; an empty score stands for a face that has none, such as one added
// by hand.
ReviewFace face(FaceBox box, FaceSource source, std::optional<double> score, bool treat) {
    return {box, source, score, treat};
}

// One photo with the four combinations the tests need: a detected face, an open candidate, an
// accepted candidate and a manual face without a score. Acceptance changes only the tick, and the
// source stays Candidate.
FacesFile file_with_candidates() {
    FacesFile file;
    file.photos = {{"kalabalik.jpg",
                    400,
                    300,
                    false,
                    {face({10, 10, 60, 60}, FaceSource::Thorough, 0.91, true),
                     face({100, 20, 140, 62}, FaceSource::Candidate, 0.612, false),  // still to check
                     face({200, 30, 236, 70}, FaceSource::Candidate, 0.55, true),  // accepted
                     face({300, 40, 330, 75}, FaceSource::Manual, std::nullopt, true)}}};
    return file;
}

// Writing, reading and writing again must give the same faces and the same text, so neither the
// source, the score nor the tick may be lost on the way.
TEST(FacesFileCandidates, CandidatesRoundTripUntickedAndAreTreatedOnlyOnceAccepted) {
    const FacesFile file = file_with_candidates();
    const std::string json = faces_file_json(file);
    EXPECT_NE(json.find("\"source\": \"candidate\""), std::string::npos) << json;
    const FacesFile back = parse_faces_file(json, "yuzler.json");
    ASSERT_EQ(back.photos.size(), 1u);
    EXPECT_EQ(back.photos[0], file.photos[0]);
    EXPECT_EQ(faces_file_json(back), json);
    // Three of the four boxes are treated. The one starting at x = 100 is left out because its
    // tick is off, and it is also the one open candidate counted below.
    EXPECT_EQ(treated_faces(back.photos[0]), (FaceList{{10, 10, 60, 60}, {200, 30, 236, 70}, {300, 40, 330, 75}}));
    EXPECT_EQ(open_candidate_count(back.photos[0]), 1);

    // A file written before candidates existed reads as it did.
    const FacesFile old = parse_faces_file(
        R"({"version": 1, "photos": [{"path": "a.jpg", "width": 100, "height": 80, "reviewed": true,
            "faces": [{"x1": 1, "y1": 2, "x2": 30, "y2": 40, "source": "haar", "score": null, "treat": true}]}]})",
        "eski.json");
    ASSERT_EQ(old.photos.size(), 1u);
    // "haar" is not a candidate source, so nothing is left open here, and its null score does not
    // keep the face from being treated.
    EXPECT_EQ(open_candidate_count(old.photos[0]), 0);
    EXPECT_EQ(treated_faces(old.photos[0]), (FaceList{{1, 2, 30, 40}}));

    // The detection's candidates come after its faces, unticked.
    DetectionResult found;
    found.faces = {{{10, 10, 60, 60}, 0.9f}};
    found.candidates = {{{100, 20, 140, 62}, 0.6f}};
    // Turns a detection into review entries. Faces take the detection method as their source and
    // start ticked, candidates keep their own source and start unticked, so nothing uncertain is
    // treated before a person accepts it.
    const std::vector<ReviewFace> faces = review_faces_of(found, DetectionMethod::Thorough, 400, 300);
    ASSERT_EQ(faces.size(), 2u);
    EXPECT_EQ(faces[0].source, FaceSource::Thorough);
    EXPECT_TRUE(faces[0].treat);
    EXPECT_EQ(faces[1].source, FaceSource::Candidate);
    EXPECT_FALSE(faces[1].treat);
}

// Compares single reason bits rather than the whole mask, so a case may carry further reasons
// without failing.
TEST(FacesFileCandidates, PhotosWithPlacesToCheckOrCrowdsNeedALook) {
    struct Case {
        const char* name;
        std::vector<ReviewFace> faces;
        unsigned wanted;  // these reasons set
        // Reasons that must be absent; those named in neither mask are not checked.
        unsigned unwanted;
    };
    // The crowd has exactly kCrowdFaces faces and the other list one fewer, which pins the limit
    // from both sides. Each box is 18 wide on a step of 20, for example 20 to 38 for the second,
    // so no two overlap.
    std::vector<ReviewFace> crowd, almost;
    for (int i = 0; i < kCrowdFaces; ++i)
        crowd.push_back(face({i * 20, 0, i * 20 + 18, 20}, FaceSource::Manual, {}, true));
    almost.assign(crowd.begin(), crowd.end() - 1);
    // A photo whose only entry is an open candidate also counts as having no face. Accepting that
    // candidate clears both reasons at once, as the second case shows.
    const Case cases[] = {
        {"open candidate", {face({0, 0, 30, 30}, FaceSource::Candidate, 0.6, false)}, kLookCandidate | kLookNoFace, 0},
        {"accepted candidate",
         {face({0, 0, 30, 30}, FaceSource::Candidate, 0.6, true)},
         0,
         kLookCandidate | kLookNoFace},
        {"crowd", crowd, kLookCrowd, kLookCandidate},
        {"almost a crowd", almost, 0, kLookCrowd},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The photo is passed as not yet reviewed, and each case changes nothing but its faces.
        const unsigned reasons = look_reasons({"p.jpg", 400, 300, false, c.faces}, DetectionMethod::Thorough);
        EXPECT_EQ(reasons & c.wanted, c.wanted);
        EXPECT_EQ(reasons & c.unwanted, 0u);
    }
}

class ReviewCandidates : public AppTest {};

TEST_F(ReviewCandidates, TheReviewFlagsAPlaceToCheckAndAClickAcceptsIt) {
    // Plain pictures are enough, since the faces come from the model built below and not from a
    // detection.
    write_test_photo(path("kalabalik.png"), 400, 300, {120, 130, 140});
    write_test_photo(path("sade.png"), 400, 300, {120, 130, 140});
    FacesFile file = file_with_candidates();
    // The shared sample names a JPEG; here it must point to the PNG just written, or the review
    // would have no picture to load.
    file.photos[0].path = "kalabalik.png";
    file.photos.push_back({"sade.png", 400, 300, false, {face({10, 10, 60, 60}, FaceSource::Thorough, 0.95, true)}});
    QThreadPool pool;
    auto* review =
        new ReviewWindow(app.get(), *dialogs, pool, ReviewModel(file, path("yuzler.json").toStdString()), path("out"));
    review->show();
    // Pictures are loaded through the pool, so the click has to wait until the current one is
    // ready.
    ASSERT_TRUE(QTest::qWaitFor([&] { return review->photo_ready(review->current_photo()); }, 20000));
    // The photo with a place to check comes first, flagged.
    EXPECT_EQ(review->current_photo(), 0);
    // The number beside the sign is the count of open candidates: the sample has two candidates,
    // one of them already accepted.
    EXPECT_TRUE(review->strip->item(0)->text().contains(QStringLiteral("🔎 1")))
        << review->strip->item(0)->text().toStdString();
    EXPECT_TRUE(review->strip->item(0)->toolTip().contains(QStringLiteral("kontrol edilecek yer")));
    EXPECT_FALSE(review->strip->item(1)->toolTip().contains(QStringLiteral("kontrol edilecek yer")));

    // The point (120, 41) is the centre of the open candidate's box, from (100, 20) to (140, 62).
    // It is given in photo coordinates and converted to the screen, so the click lands there at
    // whatever zoom the view has.
    QTest::mouseClick(review->view->viewport(), Qt::LeftButton, {}, review->view->to_screen({120, 41}).toPoint());
    EXPECT_TRUE(review->model().photo(0).faces[1].treat);
    // An accepted candidate keeps its source, so the file can still tell it from a face the
    // detection was sure of.
    EXPECT_EQ(review->model().photo(0).faces[1].source, FaceSource::Candidate);
    EXPECT_EQ(open_candidate_count(review->model().photo(0)), 0);
    // With the last open candidate accepted, the strip must drop the sign at once, without a
    // reload.
    EXPECT_FALSE(review->strip->item(0)->text().contains(QStringLiteral("🔎")));
    // The click changed the model, so closing asks about unsaved work; the answer has to be queued
    // before close().
    dialogs->yes_no_answers.push_back(true);  // leave without saving
    review->close();
    pool.waitForDone();
}

// gizlova-batch finds the places to check, keeps them in the faces file and names their photos.
class BatchCandidatesCli : public ::testing::Test {
protected:
    // Prepares two versions of the same portrait, one blurred and one sharp, so that only the
    // first yields a candidate. Skipping here also keeps the test body from running.
    void SetUp() override {
        program_ = QCoreApplication::applicationDirPath() + "/gizlova-batch";
        if (!QFileInfo(program_).isExecutable()) GTEST_SKIP() << "gizlova-batch is not built";
        ASSERT_TRUE(tmp_.isValid());
        QDir(tmp_.path()).mkdir("photos");
        // The blur is applied to the RGB picture, and the result is then converted because imwrite
        // expects the channels in BGR order.
        cv::Mat blurred, bgr;
        // Blurred until the face scores just under the thorough threshold.
        cv::GaussianBlur(astronaut_rgb(), blurred, cv::Size(0, 0), 3.4);
        cv::cvtColor(blurred, bgr, cv::COLOR_RGB2BGR);
        ASSERT_TRUE(cv::imwrite(path("photos/bulanik.png").toStdString(), bgr));
        cv::cvtColor(astronaut_rgb(), bgr, cv::COLOR_RGB2BGR);
        ASSERT_TRUE(cv::imwrite(path("photos/net.png").toStdString(), bgr));
    }

    QString path(const QString& name) const { return tmp_.path() + "/" + name; }

    // Runs the program to its end and returns its exit code. A crash gives -1, so it cannot be
    // mistaken for success, and the long limit leaves time for the detection on slow machines.
    int run(const QStringList& args) {
        QProcess process;
        process.start(program_, args);
        EXPECT_TRUE(process.waitForFinished(300000));
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }

    // A file that is not valid JSON gives an empty object, so the caller's checks on its fields
    // fail rather than this helper.
    QJsonObject report(const QString& file) const {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly));
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    QTemporaryDir tmp_;
    QString program_;
};

TEST_F(BatchCandidatesCli, TheReportNamesThePhotoToCheckAndTheFacesFileKeepsItsCandidate) {
    ASSERT_EQ(run({"-q", "--report", path("rapor.json"), "-o", path("out"), path("photos")}), 0);
    const QJsonObject r = report(path("rapor.json"));
    // Photos are listed under the path they were found at, here the full path below the folder
    // given on the command line.
    EXPECT_EQ(r["to_check"].toArray(), QJsonArray{path("photos/bulanik.png")});
    const QJsonArray photos = r["photos"].toArray();
    ASSERT_EQ(photos.size(), 2);
    // The two entries can be read by position because bulanik.png comes before net.png.
    EXPECT_EQ(photos[0].toObject()["input"].toString(), path("photos/bulanik.png"));
    EXPECT_GE(photos[0].toObject()["candidates"].toInt(), 1);
    EXPECT_TRUE(photos[0].toObject()["to_check"].toBool());
    // The candidate is counted apart from the faces, so this photo has no face and yet asks for a
    // look.
    EXPECT_EQ(photos[0].toObject()["faces"].toInt(), 0);
    EXPECT_EQ(photos[1].toObject()["candidates"].toInt(), 0);
    EXPECT_FALSE(photos[1].toObject()["to_check"].toBool());
    // A candidate is not treated: the blurred photo is written unchanged.
    EXPECT_EQ(files_in(path("out")), (std::vector<std::string>{"noface_bulanik.png", "processed_net.png"}));

    // A second run over the same folder that writes the faces file, to show that the candidate
    // reported above is also kept there.
    ASSERT_EQ(run({"-q", "--faces-out", path("yuzler.json"), path("photos")}), 0);
    const FacesFile file = read_faces_file(path("yuzler.json").toStdString());
    ASSERT_EQ(file.photos.size(), 2u);
    ASSERT_FALSE(file.photos[0].faces.empty());
    bool on_face = false;
    // Everything found in the blurred photo must be an unticked candidate, but only one of them
    // has to lie on the face; others elsewhere are tolerated.
    for (const ReviewFace& f : file.photos[0].faces) {
        EXPECT_EQ(f.source, FaceSource::Candidate);
        EXPECT_FALSE(f.treat);
        // The box is where the portrait's face lies, 51 pixels each way. An overlap of at least
        // half the union accepts small shifts between detections but not a place beside the face.
        on_face = on_face || _box_iou(f.box, {88, 37, 139, 88}) >= 0.5;
    }
    EXPECT_TRUE(on_face);
}

// A reviewed faces file keeps its places to check: --faces-in counts those not accepted in the
// report, so a script still finds the photos a person has to look at.
TEST_F(BatchCandidatesCli, FacesInCountsTheOpenPlacesToCheckInTheReport) {
    // The faces file records each photo's size, so it is taken from the picture itself; both
    // photos share it, as blurring does not change it.
    const int w = astronaut_rgb().cols, h = astronaut_rgb().rows;
    FacesFile file;
    file.method = DetectionMethod::Thorough;
    // Written by hand, so the expected numbers are known. In net.png the detected face and the
    // accepted candidate count as two faces, and the two unticked entries as two candidates. In
    // bulanik.png one manual face leaves nothing open.
    file.photos = {{"photos/net.png",
                    w,
                    h,
                    false,
                    {{{88, 37, 139, 88}, FaceSource::Thorough, 0.9, true},
                     {{10, 10, 40, 40}, FaceSource::Candidate, 0.55, false},
                     {{50, 150, 80, 180}, FaceSource::Candidate, 0.52, false},
                     {{150, 150, 180, 180}, FaceSource::Candidate, 0.6, true}}},  // accepted: a face
                   {"photos/bulanik.png", w, h, false, {{{88, 37, 139, 88}, FaceSource::Manual, {}, true}}}};
    write_faces_file(path("yuzler.json").toStdString(), file);
    // The faces file names its photos by relative path while the command line gives full ones; the
    // counts below come out only if the two are matched.
    ASSERT_EQ(run({"-q", "--faces-in", path("yuzler.json"), "--report", path("rapor.json"), "-o", path("out"),
                   path("photos/net.png"), path("photos/bulanik.png")}),
              0);
    const QJsonObject r = report(path("rapor.json"));
    // The roles are swapped against the previous test: the sharp photo is now the one to check.
    EXPECT_EQ(r["to_check"].toArray(), QJsonArray{path("photos/net.png")});
    const QJsonArray photos = r["photos"].toArray();
    ASSERT_EQ(photos.size(), 2);
    EXPECT_EQ(photos[0].toObject()["faces"].toInt(), 2);
    EXPECT_EQ(photos[0].toObject()["candidates"].toInt(), 2);
    EXPECT_TRUE(photos[0].toObject()["to_check"].toBool());
    // A detection on this blurred photo finds at least one candidate, as the previous test shows,
    // so zero means that the entries of the faces file were used instead.
    EXPECT_EQ(photos[1].toObject()["candidates"].toInt(), 0);
    EXPECT_FALSE(photos[1].toObject()["to_check"].toBool());
}

}  // namespace
}  // namespace gizlova::testing
