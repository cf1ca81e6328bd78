// The batch loop without a window: files written, counts, report, progress, cancel.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>

#include <opencv2/imgcodecs.hpp>

#include "batch/batch_runner.h"
#include "detection/blazeface.h"
#include "support/batch_test_images.h"

namespace gizlova::testing {
namespace {

using Names = std::vector<std::string>;

const cv::Vec3b kSkin{200, 150, 100};

// Everything a run reported, in order.
struct Recorder {
    std::vector<std::string> log;  // "start NAME", "progress P", "finished", "cancelled", "aborted TEXT"
    std::vector<double> fractions;
    BatchReport report;

    BatchEvents events() {
        BatchEvents e;
        e.photo_started = [this](const std::string& name) { log.push_back("start " + name); };
        e.progress = [this](double fraction, int percent) {
            fractions.push_back(fraction);
            log.push_back("progress " + std::to_string(percent));
        };
        e.finished = [this](const BatchReport& r) {
            report = r;
            log.push_back("finished");
        };
        e.cancelled = [this] { log.push_back("cancelled"); };
        e.aborted = [this](const std::string& error) { log.push_back("aborted " + error); };
        return e;
    }
};

class BatchRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        QDir(tmp_.path()).mkdir("in");
        QDir(tmp_.path()).mkdir("out");
    }
    QString in(const QString& name) const { return tmp_.path() + "/in/" + name; }
    QString out(const QString& name = {}) const { return tmp_.path() + "/out" + (name.isEmpty() ? "" : "/" + name); }

    // Runs with a fake detector that knows faces by the photo's width; console output captured.
    BatchOutcome run(const QStringList& paths, const QString& output_dir, const std::atomic<bool>& cancel = no_cancel_) {
        std::vector<std::string> list;
        for (const QString& p : paths) list.push_back(p.toStdString());
        const BatchDetectFn detect = [this](const cv::Mat& rgb) {
            ++detections;
            if (on_detect) on_detect(detections);
            const auto found = faces_by_width.find(rgb.cols);
            return found == faces_by_width.end() ? FaceList{} : found->second;
        };
        ::testing::internal::CaptureStdout();
        const BatchOutcome outcome = run_batch(list, output_dir.toStdString(), settings, detect, cancel, rec.events());
        console = ::testing::internal::GetCapturedStdout();
        return outcome;
    }

    QTemporaryDir tmp_;
    inline static const std::atomic<bool> no_cancel_{false};
    BatchSettings settings{"black", 3, 0.15, "#000000"};
    std::map<int, FaceList> faces_by_width;
    std::function<void(int)> on_detect;
    int detections = 0;
    Recorder rec;
    std::string console;
};

TEST_F(BatchRunnerTest, FacesNoFaceAndNotAnImageGiveTheirFilesCountsReportAndOneConsoleLine) {
    write_test_photo(in("a.jpg"), 64, 48, kSkin);
    write_test_photo(in("b.png"), 40, 30, {10, 20, 30});
    QFile text(in("c.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("bu bir fotoğraf değil");
    text.close();
    faces_by_width[64] = {{5, 5, 20, 20}, {30, 10, 50, 30}};

    ASSERT_EQ(run({in("a.jpg"), in("b.png"), in("c.txt")}, out()), BatchOutcome::Finished);

    EXPECT_EQ(files_in(out()), (Names{"noface_b.png", "processed_a.jpg"}));
    const BatchReport& r = rec.report;
    EXPECT_EQ(r.total_files, 3);
    EXPECT_EQ(r.processed_count, 3);
    EXPECT_EQ(r.success_count, 1);
    EXPECT_EQ(r.total_faces, 2);
    ASSERT_EQ(r.failed_files.size(), 2u);
    EXPECT_EQ(r.failed_files[0], (BatchFailure{"b.png", "Yüz bulunamadı"}));
    EXPECT_EQ(r.failed_files[1].file_name, "c.txt");
    const std::string reason = r.failed_files[1].reason;
    EXPECT_FALSE(reason.empty());
    EXPECT_EQ(console, "Hata (c.txt): " + reason + "\n");

    EXPECT_EQ(batch_report_text(r.total_files, r.success_count, int(r.failed_files.size()), r.total_faces,
                                r.failed_files, out().toStdString()),
              "📊 TOPLU İŞLEM RAPORU\n\n✅ İşlenen Dosya: 3\n🎭 Bulunan Yüz: 2\n✔️ Başarılı: 1\n❌ Başarısız: 2\n\n"
              "Başarısız Dosyalar:\n• b.png: Yüz bulunamadı\n• c.txt: " +
                  reason + "\n\n📁 Çıktı Klasörü:\n" + out().toStdString());

    // The faces are covered, the rest of the photo is not touched; JPEG at quality 95.
    const cv::Mat processed = read_test_photo(out("processed_a.jpg"));
    ASSERT_FALSE(processed.empty());
    EXPECT_LT(cv::norm(processed.at<cv::Vec3b>(20, 40)), 30.0);  // centre of the second face
    EXPECT_LT(cv::norm(processed.at<cv::Vec3b>(45, 60), kSkin, cv::NORM_INF), 8.0);
    EXPECT_EQ(jpeg_quant_tables(out("processed_a.jpg")), reference_quant_tables(95));
    // The photo without faces is copied unchanged.
    EXPECT_EQ(cv::norm(read_test_photo(out("noface_b.png")), read_test_photo(in("b.png")), cv::NORM_INF), 0.0);
}

TEST_F(BatchRunnerTest, ReportListsTenFailuresThenTheRestAsACount) {
    std::vector<BatchFailure> failures;
    for (int i = 1; i <= 12; ++i) {
        failures.push_back({std::string("f").append(std::to_string(i)).append(".png"), "Yüz bulunamadı"});
    }
    const std::string text = batch_report_text(12, 0, 12, 0, failures, "/cikti");
    EXPECT_NE(text.find("• f10.png: Yüz bulunamadı\n... ve 2 dosya daha\n\n📁 Çıktı Klasörü:\n/cikti"),
              std::string::npos);
    EXPECT_EQ(text.find("f11.png"), std::string::npos);

    EXPECT_EQ(batch_report_text(2, 2, 0, 5, {}, "C:/Foto/Cikti"),
              "📊 TOPLU İŞLEM RAPORU\n\n✅ İşlenen Dosya: 2\n🎭 Bulunan Yüz: 5\n✔️ Başarılı: 2\n❌ Başarısız: 0\n\n"
              "\n📁 Çıktı Klasörü:\nC:/Foto/Cikti");
}

TEST_F(BatchRunnerTest, ProgressAfterEachPhotoInWholePercent) {
    const struct {
        int photos;
        std::vector<std::string> percents;
    } cases[] = {{3, {"progress 33", "progress 66", "progress 100"}},
                 {7, {"progress 14", "progress 28", "progress 42", "progress 57", "progress 71", "progress 85",
                      "progress 100"}}};
    for (const auto& c : cases) {
        rec = Recorder{};
        QStringList paths;
        for (int i = 0; i < c.photos; ++i) {
            paths << in(QStringLiteral("p%1.png").arg(i));
            write_test_photo(paths.back(), 8, 8, kSkin);
        }
        ASSERT_EQ(run(paths, out()), BatchOutcome::Finished);
        std::vector<std::string> percents;
        for (const auto& line : rec.log)
            if (line.starts_with("progress")) percents.push_back(line);
        EXPECT_EQ(percents, c.percents) << c.photos << " photos";
        EXPECT_DOUBLE_EQ(rec.fractions.front(), 1.0 / c.photos);
        EXPECT_EQ(rec.log.back(), "finished");
        // Each photo is announced before its progress.
        for (int i = 0; i < c.photos; ++i) {
            const auto start = std::find(rec.log.begin(), rec.log.end(), "start p" + std::to_string(i) + ".png");
            const auto done = std::find(rec.log.begin(), rec.log.end(), c.percents[i]);
            EXPECT_LT(start, done);
        }
    }
    EXPECT_EQ(batch_percent(29, 100), 29);  // no rounding down below the exact value
}

TEST_F(BatchRunnerTest, CancelDuringThePhotoInHandFinishesItAndTouchesNoOther) {
    QStringList paths;
    for (int i = 1; i <= 5; ++i) {
        paths << in(QStringLiteral("p%1.png").arg(i));
        write_test_photo(paths.back(), 30, 30, kSkin);
    }
    faces_by_width[30] = {{5, 5, 15, 15}};
    std::atomic<bool> cancel{false};
    on_detect = [&](int call) {
        if (call == 2) cancel = true;  // the user presses "İptal" while photo 2 is examined
    };

    ASSERT_EQ(run(paths, out(), cancel), BatchOutcome::Cancelled);

    EXPECT_EQ(detections, 2);
    EXPECT_EQ(files_in(out()), (Names{"processed_p1.png", "processed_p2.png"}));
    EXPECT_DOUBLE_EQ(rec.fractions.back(), 0.4);
    ASSERT_GE(rec.log.size(), 2u);
    EXPECT_EQ(rec.log[rec.log.size() - 2], "progress 40");
    EXPECT_EQ(rec.log.back(), "cancelled");
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "finished"), 0);
}

TEST_F(BatchRunnerTest, JpegNamesInAnyCaseAreWrittenAtQuality95) {
    for (const QString& name : {QStringLiteral("IMG.JPG"), QStringLiteral("tatil.Jpeg")}) {
        write_test_photo(in(name), 32, 24, kSkin);
        faces_by_width[32] = {{4, 4, 12, 12}};
        ASSERT_EQ(run({in(name)}, out()), BatchOutcome::Finished);
        EXPECT_EQ(jpeg_quant_tables(out("processed_" + name)), reference_quant_tables(95)) << name.toStdString();
    }
}

TEST_F(BatchRunnerTest, TransparentPngWithoutFacesIsCopiedOverWhite) {
    cv::Mat rgba(2, 2, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    rgba.at<cv::Vec4b>(0, 1) = {0, 0, 255, 128};  // BGRA: red, half transparent
    rgba.at<cv::Vec4b>(1, 0) = {0, 255, 0, 255};  // opaque green
    cv::imwrite(in("logo.png").toStdString(), rgba);

    ASSERT_EQ(run({in("logo.png")}, out()), BatchOutcome::Finished);

    const cv::Mat copy = read_test_photo(out("noface_logo.png"), true);
    ASSERT_EQ(copy.channels(), 3);
    EXPECT_EQ(copy.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
    EXPECT_LE(cv::norm(copy.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 127, 127), cv::NORM_INF), 1.0);
    EXPECT_EQ(copy.at<cv::Vec3b>(1, 0), cv::Vec3b(0, 255, 0));
}

TEST_F(BatchRunnerTest, PhotosOwnFolderAsOutputTwiceReplacesTheResults) {
    write_test_photo(in("a.jpg"), 64, 48, kSkin);
    write_test_photo(in("b.png"), 40, 30, {10, 20, 30});
    faces_by_width[64] = {{5, 5, 20, 20}};
    const QString folder = tmp_.path() + "/in";

    for (int pass = 0; pass < 2; ++pass) {
        rec = Recorder{};
        ASSERT_EQ(run({in("a.jpg"), in("b.png")}, folder), BatchOutcome::Finished);
        EXPECT_EQ(rec.report.success_count, 1) << "pass " << pass;
        EXPECT_EQ(rec.report.total_faces, 1);
        EXPECT_EQ(rec.report.failed_files.size(), 1u);
    }
    EXPECT_EQ(files_in(folder), (Names{"a.jpg", "b.png", "noface_b.png", "processed_a.jpg"}));
    EXPECT_EQ(cv::norm(read_test_photo(in("noface_b.png")), read_test_photo(in("b.png")), cv::NORM_INF), 0.0);
}

TEST_F(BatchRunnerTest, AChosenPhotoIsReadBeforeAnOutputOfTheSameNameReplacesIt) {
    // a.png has a face; processed_a.png (a chosen photo in its own right) is dark blue; b.png
    // has no face and noface_b.png is yellow. Each output would replace a photo still to come.
    write_test_photo(in("a.png"), 20, 20, kSkin);
    write_test_photo(in("b.png"), 21, 21, {10, 20, 30});
    write_test_photo(in("processed_a.png"), 22, 22, {0, 0, 128});
    write_test_photo(in("noface_b.png"), 23, 23, {255, 255, 0});
    const cv::Mat original_processed_a = read_test_photo(in("processed_a.png"));
    const cv::Mat original_noface_b = read_test_photo(in("noface_b.png"));
    faces_by_width[20] = {{5, 5, 15, 15}};
    const QString folder = tmp_.path() + "/in";

    ASSERT_EQ(run({in("a.png"), in("b.png"), in("processed_a.png"), in("noface_b.png")}, folder),
              BatchOutcome::Finished);

    EXPECT_EQ(rec.report.success_count, 1);
    EXPECT_EQ(rec.report.failed_files.size(), 3u);
    EXPECT_EQ(console, "");
    EXPECT_EQ(cv::norm(read_test_photo(in("noface_processed_a.png")), original_processed_a, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(read_test_photo(in("noface_noface_b.png")), original_noface_b, cv::NORM_INF), 0.0);
    EXPECT_EQ(read_test_photo(in("processed_a.png")).cols, 20);  // now a.png's result
}

TEST_F(BatchRunnerTest, AFailedWriteLeavesNoFileAndReportsTheWriteError) {
    // PNG content under a name whose extension no encoder knows: it reads, but cannot be written.
    cv::imwrite(in("face.png").toStdString(), cv::Mat(30, 30, CV_8UC3, cv::Scalar(1, 2, 3)));
    cv::imwrite(in("plain.png").toStdString(), cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3)));
    QFile::rename(in("face.png"), in("face.xyz"));
    QFile::rename(in("plain.png"), in("plain.xyz"));
    faces_by_width[30] = {{5, 5, 15, 15}, {16, 16, 25, 25}};

    ASSERT_EQ(run({in("face.xyz"), in("plain.xyz")}, out()), BatchOutcome::Finished);

    EXPECT_TRUE(files_in(out()).empty());
    EXPECT_EQ(rec.report.total_faces, 2);  // found, although the result could not be written
    EXPECT_EQ(rec.report.success_count, 0);
    ASSERT_EQ(rec.report.failed_files.size(), 2u);
    for (const BatchFailure& f : rec.report.failed_files) {
        EXPECT_NE(f.reason, "Yüz bulunamadı") << f.file_name;
        EXPECT_FALSE(f.reason.empty());
    }
    EXPECT_EQ(console, "Hata (face.xyz): " + rec.report.failed_files[0].reason + "\nHata (plain.xyz): " +
                           rec.report.failed_files[1].reason + "\n");
}

TEST_F(BatchRunnerTest, DetectionAndUnexpectedFailures) {
    write_test_photo(in("a.png"), 12, 12, kSkin);
    write_test_photo(in("b.png"), 13, 13, kSkin);
    on_detect = [](int call) {
        if (call == 1) throw std::runtime_error("dedektör hatası");
    };
    ASSERT_EQ(run({in("a.png"), in("b.png")}, out()), BatchOutcome::Finished);
    EXPECT_EQ(rec.report.failed_files[0], (BatchFailure{"a.png", "dedektör hatası"}));
    EXPECT_EQ(rec.report.failed_files[1], (BatchFailure{"b.png", "Yüz bulunamadı"}));
    EXPECT_EQ(console, "Hata (a.png): dedektör hatası\n");

    // A failure outside the steps of a photo ends the run without a report.
    rec = Recorder{};
    on_detect = nullptr;
    std::atomic<bool> cancel{false};
    std::vector<std::string> log;
    BatchEvents events = rec.events();
    events.progress = [](double, int) { throw std::runtime_error("beklenmedik"); };
    const BatchOutcome outcome = run_batch({in("a.png").toStdString(), in("b.png").toStdString()},
                                           out().toStdString(), settings, [](const cv::Mat&) { return FaceList{}; },
                                           cancel, events);
    EXPECT_EQ(outcome, BatchOutcome::Aborted);
    EXPECT_EQ(rec.log.back(), "aborted beklenmedik");
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "finished"), 0);
}

// The pipeline's detection in a run, with the thorough method the window may choose.
TEST_F(BatchRunnerTest, ThoroughPipelineDetectionAnonymisesThePortrait) {
    const std::string source = GIZLOVA_SOURCE_DIR;
    DetectorSet detectors;
    detectors.face_detector = std::make_shared<BlazeFaceDetector>(source + "/resources/blaze_face_short_range.tflite");
    const cv::Mat photo = cv::imread(source + "/tests/data/astronaut_256.jpg");
    ASSERT_TRUE(cv::imwrite(in("portrait.png").toStdString(), photo));
    std::vector<std::string> list{in("portrait.png").toStdString()};
    ::testing::internal::CaptureStdout();
    const BatchOutcome outcome = run_batch(list, out().toStdString(), settings,
                                           pipeline_batch_detect(detectors, "thorough"), no_cancel_, rec.events());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome, BatchOutcome::Finished);
    EXPECT_GE(rec.report.total_faces, 1);
    const cv::Mat written = cv::imread(out("processed_portrait.png").toStdString());
    ASSERT_FALSE(written.empty());
    // The face (about 88,41 to 136,89) is covered in black.
    EXPECT_EQ(written.at<cv::Vec3b>(65, 112), cv::Vec3b(0, 0, 0));
}

TEST(BatchFileManagerTest, ProgramAndItsOnlyArgumentPerSystem) {
    const struct {
        const char* system;
        const char* folder;
        const char* program;
        const char* argument;
    } cases[] = {
        {"Windows", "C:/Foto/Cikti", "explorer", "C:\\Foto\\Cikti"},
        {"Windows", "C:/Foto//./eski/../Cikti/", "explorer", "C:\\Foto\\Cikti"},
        {"Windows", "//sunucu/paylasim/Cikti", "explorer", "\\\\sunucu\\paylasim\\Cikti"},
        {"Darwin", "/Users/ali/Cikti", "open", "/Users/ali/Cikti"},
        {"Linux", "/home/ali/Çıktı klasörü", "xdg-open", "/home/ali/Çıktı klasörü"},
    };
    for (const auto& c : cases) {
        const FileManagerCommand command = file_manager_command(c.system, c.folder);
        EXPECT_EQ(command.program, c.program) << c.folder;
        EXPECT_EQ(command.argument, c.argument) << c.folder;
    }
}

}  // namespace
}  // namespace gizlova::testing
