// The batch loop without a window: files written, counts, report, progress, cancel.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>

#include <unistd.h>

#include <opencv2/imgcodecs.hpp>

#include "batch/batch_runner.h"
#include "detection/blazeface/blazeface.h"
#include "imaging/image_io.h"
#include "support/batch_test_images.h"
#include "support/exif_fixture.h"

namespace gizlova::testing {
namespace {

using Names = std::vector<std::string>;

// Every channel is at least 100, so this fill is far from the black that covers a face, and a
// lossy JPEG cannot blur the two together.
const cv::Vec3b kSkin{200, 150, 100};

// Everything a run reported, in order.
struct Recorder {
    // Each callback appends exactly one line, which lets tests check the order of events by
    // position, such as the last line or the one before it.
    std::vector<std::string> log;  // "start NAME", "progress P", "finished", "cancelled", "aborted TEXT"
    // Filled together with the log, so entry i is the unrounded value behind the i-th "progress"
    // line.
    std::vector<double> fractions;
    BatchReport report;

    // The callbacks keep a pointer to this Recorder, so it must stay at its address while a run
    // uses them. Assigning a fresh Recorder to the same variable between runs keeps them valid, as
    // only the contents change. The result is a plain value: a test may swap one callback and
    // leave the others recording here.
    BatchEvents events() {
        BatchEvents e;
        e.photo_started = [this](const std::string& name) { log.push_back("start " + name); };
        e.progress = [this](const Progress& p) {
            fractions.push_back(p.fraction());
            // The log holds the whole percent worked out from the counts, while the fraction is
            // kept as it came: 1 of 3 photos gives "progress 33" here and 1/3 above.
            log.push_back("progress " + std::to_string(batch_percent(int(p.done), int(p.total))));
        };
        e.finished = [this](const BatchReport& r) {
            // The only place the report is filled. After a cancelled or aborted run it still holds
            // what it held before.
            report = r;
            log.push_back("finished");
        };
        e.cancelled = [this] { log.push_back("cancelled"); };
        e.aborted = [this](const std::string& error) { log.push_back("aborted " + error); };
        return e;
    }
};

// Gives each test its own temporary folder with "in" for the photos and "out" for the results, and
// a run() that puts a fake detector and a Recorder around run_batch. GoogleTest builds a new
// fixture object per test, so counters and recordings start empty there, but run() itself resets
// none of them.
class BatchRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp_.isValid());
        // Photos and results are kept in separate folders so that a listing of "out" shows just
        // what a run wrote.
        QDir(tmp_.path()).mkdir("in");
        QDir(tmp_.path()).mkdir("out");
    }
    QString in(const QString& name) const { return tmp_.path() + "/in/" + name; }
    // Without a name this is the folder itself, with no slash at its end, which is the form run()
    // hands on as the output folder.
    QString out(const QString& name = {}) const { return tmp_.path() + "/out" + (name.isEmpty() ? "" : "/" + name); }

    // Runs with a fake detector that knows faces by the photo's width; console output captured.
    BatchOutcome run(const QStringList& paths, const QString& output_dir, const CancelToken& cancel = no_cancel_) {
        std::vector<std::string> list;
        for (const QString& p : paths) list.push_back(p.toStdString());
        // The call is counted before the hook runs, so on_detect sees 1 for the first photo
        // examined and may throw or cancel in place of a detector. A width with no entry gives an
        // empty list, which makes a photo without faces. Photos of equal width share the same
        // faces.
        const BatchDetectFn detect = [this](const cv::Mat& rgb) {
            ++detections;
            if (on_detect) on_detect(detections);
            const auto found = faces_by_width.find(rgb.cols);
            return found == faces_by_width.end() ? FaceList{} : found->second;
        };
        ::testing::internal::CaptureStdout();
        const BatchOutcome outcome =
            run_batch(list, output_dir.toStdString(), settings, detect, cancel, rec.events(), options);
        // GoogleTest allows one stdout capture at a time, so it has to end here before another run
        // can start one.
        console = ::testing::internal::GetCapturedStdout();
        return outcome;
    }

    QTemporaryDir tmp_;
    // Static because it is the default argument of run(), and a default argument cannot name a
    // non-static member.
    inline static const CancelToken no_cancel_;
    // Black makes a covered face provable from a single pixel.
    BatchSettings settings{Style::Black, 3, 0.15, "#000000"};
    // Handed to every run() of the test as it stands at that moment, so a change stays in force
    // until the test sets it back.
    BatchRunOptions options;
    // The key is the number of columns of the picture the detector receives. Tests give their
    // photos different widths to tell them apart, both here and when they read the results back.
    std::map<int, FaceList> faces_by_width;
    // Called with the number of the detection, counted from 1, before the faces are looked up.
    // Empty means no hook.
    std::function<void(int)> on_detect;
    // Adds up over all runs of a test, since run() never sets it back to zero.
    int detections = 0;
    // Not cleared by run(), so a test that runs more than once and checks the recording assigns a
    // fresh one first.
    Recorder rec;
    std::string console;
};

// Three inputs with three fates: a photo with two faces, one with none, and a text file that
// cannot be decoded. The checks then follow them through the files, the counts, the report text
// and the console.
TEST_F(BatchRunnerTest, FacesNoFaceAndNotAnImageGiveTheirFilesCountsReportAndOneConsoleLine) {
    write_test_photo(in("a.jpg"), 64, 48, kSkin);
    write_test_photo(in("b.png"), 40, 30, {10, 20, 30});
    QFile text(in("c.txt"));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("bu bir fotoğraf değil");
    text.close();
    // 64 is the width of a.jpg. b.png is 40 wide and has no entry, so it counts as a photo without
    // faces.
    faces_by_width[64] = {{5, 5, 20, 20}, {30, 10, 50, 30}};

    ASSERT_EQ(run({in("a.jpg"), in("b.png"), in("c.txt")}, out()), BatchOutcome::Finished);

    // The text file leaves nothing behind; a photo without faces still gets a copy under its own
    // prefix.
    EXPECT_EQ(files_in(out()), (Names{"noface_b.png", "processed_a.jpg"}));
    const BatchReport& r = rec.report;
    EXPECT_EQ(r.total_files, 3);
    // Counts the photos gone through, whatever came of them: 1 success and 2 failures make 3.
    EXPECT_EQ(r.processed_count, 3);
    EXPECT_EQ(r.success_count, 1);
    EXPECT_EQ(r.total_faces, 2);
    ASSERT_EQ(r.failed_files.size(), 2u);
    // A photo without faces is listed among the failures although its copy was written.
    EXPECT_EQ(r.failed_files[0], (BatchFailure{"b.png", "Yüz bulunamadı"}));
    EXPECT_EQ(r.failed_files[1].file_name, "c.txt");
    // The wording comes from the reading step, so the test just asks that there is some and reuses
    // it in the texts expected below.
    const std::string reason = r.failed_files[1].reason;
    EXPECT_FALSE(reason.empty());
    // Only the unreadable file prints a line. Finding no face is reported but is not a console
    // error.
    EXPECT_EQ(console, "Hata (c.txt): " + reason + "\n");

    EXPECT_EQ(
        batch_report_text(r.total_files, r.success_count, int(r.failed_files.size()), r.total_faces, r.failed_files,
                          out().toStdString()),
        "📊 TOPLU İŞLEM RAPORU\n\n✅ İşlenen Dosya: 3\n🎭 Bulunan Yüz: 2\n✔️ Başarılı: 1\n❌ Başarısız: 2\n\n"
        "Başarısız Dosyalar:\n• b.png: Yüz bulunamadı\n• c.txt: " +
            reason + "\n\n📁 Çıktı Klasörü:\n" + out().toStdString());

    // The faces are covered, the rest of the photo is not touched; JPEG from JPEG keeps the
    // photo's own tables (its untouched blocks are the photo's).
    const cv::Mat processed = read_test_photo(out("processed_a.jpg"));
    ASSERT_FALSE(processed.empty());
    // at() takes the row first, so this is y 20, x 40, in the middle of the box from 30,10 to
    // 50,30. The output is a lossy JPEG, so black is tested with a margin instead of exactly.
    EXPECT_LT(cv::norm(processed.at<cv::Vec3b>(20, 40)), 30.0);  // centre of the second face
    // Row 45 lies below both boxes, which end at 20 and 30, so the fill colour must still be
    // there, give or take the loss of JPEG.
    EXPECT_LT(cv::norm(processed.at<cv::Vec3b>(45, 60), kSkin, cv::NORM_INF), 8.0);
    // Quantisation tables follow from the quality a JPEG was encoded with, so equal tables show
    // that the result was not written at some other quality.
    EXPECT_EQ(jpeg_quant_tables(out("processed_a.jpg")), jpeg_quant_tables(in("a.jpg")));
    // The photo without faces is copied unchanged.
    EXPECT_EQ(cv::norm(read_test_photo(out("noface_b.png")), read_test_photo(in("b.png")), cv::NORM_INF), 0.0);
}

// With 12 failures the list stops after f10 and the closing line counts the other 12 - 10 = 2.
TEST_F(BatchRunnerTest, ReportListsTenFailuresThenTheRestAsACount) {
    std::vector<BatchFailure> failures;
    for (int i = 1; i <= 12; ++i) {
        failures.push_back({std::string("f").append(std::to_string(i)).append(".png"), "Yüz bulunamadı"});
    }
    const std::string text = batch_report_text(12, 0, 12, 0, failures, "/cikti");
    EXPECT_NE(text.find("• f10.png: Yüz bulunamadı\n... ve 2 dosya daha\n\n📁 Çıktı Klasörü:\n/cikti"),
              std::string::npos);
    // The names left out must not turn up elsewhere in the text either.
    EXPECT_EQ(text.find("f11.png"), std::string::npos);

    // Without failures the heading and the list both go, but the line break in front of the folder
    // line stays, which leaves two blank lines there.
    EXPECT_EQ(
        batch_report_text(2, 2, 0, 5, {}, "C:/Foto/Cikti"),
        "📊 TOPLU İŞLEM RAPORU\n\n✅ İşlenen Dosya: 2\n🎭 Bulunan Yüz: 5\n✔️ Başarılı: 2\n❌ Başarısız: 0\n\n"
        "\n📁 Çıktı Klasörü:\nC:/Foto/Cikti");
}

// Percents are cut, not rounded: 2 of 3 is 66.67 and shows as 66, 6 of 7 is 85.7 and shows as 85.
// The last photo has to reach exactly 100.
TEST_F(BatchRunnerTest, ProgressAfterEachPhotoInWholePercent) {
    const struct {
        int photos;
        std::vector<std::string> percents;
    } cases[] = {{3, {"progress 33", "progress 66", "progress 100"}},
                 {7,
                  {"progress 14", "progress 28", "progress 42", "progress 57", "progress 71", "progress 85",
                   "progress 100"}}};
    for (const auto& c : cases) {
        // Runs append to the recording, so without this the second case would also see the lines
        // of the first.
        rec = Recorder{};
        QStringList paths;
        for (int i = 0; i < c.photos; ++i) {
            paths << in(QStringLiteral("p%1.png").arg(i));
            // No faces are set for a width of 8, so every photo here ends as one without faces;
            // progress moves on all the same.
            write_test_photo(paths.back(), 8, 8, kSkin);
        }
        ASSERT_EQ(run(paths, out()), BatchOutcome::Finished);
        std::vector<std::string> percents;
        for (const auto& line : rec.log)
            if (line.starts_with("progress")) percents.push_back(line);
        EXPECT_EQ(percents, c.percents) << c.photos << " photos";
        // The fraction after the first photo is exact, not the cut percent divided by 100.
        EXPECT_DOUBLE_EQ(rec.fractions.front(), 1.0 / c.photos);
        EXPECT_EQ(rec.log.back(), "finished");
        // Each photo is announced before its progress.
        for (int i = 0; i < c.photos; ++i) {
            // A missing "start" line gives end(), which is not before anything, so the comparison
            // below fails as it should. The progress line is known to exist from the check of the
            // percents above.
            const auto start = std::find(rec.log.begin(), rec.log.end(), "start p" + std::to_string(i) + ".png");
            const auto done = std::find(rec.log.begin(), rec.log.end(), c.percents[i]);
            EXPECT_LT(start, done);
        }
    }
    // In floating point 0.29 * 100 is 28.999999999999996, which would be cut to 28.
    EXPECT_EQ(batch_percent(29, 100), 29);  // no rounding down below the exact value
}

// Five photos with a face each, cancelled from inside the second detection, so the request arrives
// when a photo is half done.
TEST_F(BatchRunnerTest, CancelDuringThePhotoInHandFinishesItAndTouchesNoOther) {
    QStringList paths;
    for (int i = 1; i <= 5; ++i) {
        paths << in(QStringLiteral("p%1.png").arg(i));
        write_test_photo(paths.back(), 30, 30, kSkin);
    }
    faces_by_width[30] = {{5, 5, 15, 15}};
    CancelToken cancel;
    // Cancelling from the detector fixes the moment exactly, with no second thread and no waiting.
    on_detect = [&](int call) {
        if (call == 2) cancel.cancel();  // the user presses "İptal" while photo 2 is examined
    };

    ASSERT_EQ(run(paths, out(), cancel), BatchOutcome::Cancelled);

    // The third photo must not even reach the detector.
    EXPECT_EQ(detections, 2);
    EXPECT_EQ(files_in(out()), (Names{"processed_p1.png", "processed_p2.png"}));
    // 2 of 5 photos done.
    EXPECT_DOUBLE_EQ(rec.fractions.back(), 0.4);
    ASSERT_GE(rec.log.size(), 2u);
    // The photo in hand still reports its progress, and only then is the cancel announced.
    EXPECT_EQ(rec.log[rec.log.size() - 2], "progress 40");
    EXPECT_EQ(rec.log.back(), "cancelled");
    // A run reports either "finished" or "cancelled", never both, so no report arrives here.
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "finished"), 0);
}

TEST_F(BatchRunnerTest, JpegNamesInAnyCaseAreWrittenAtQuality95) {
    // With the photo's blocks not kept (a PNG photo, or the switch off).
    options.keep_jpeg_blocks = false;
    // One name in capitals and one in mixed case: the extension has to be recognised as JPEG in
    // either spelling.
    for (const QString& name : {QStringLiteral("IMG.JPG"), QStringLiteral("tatil.Jpeg")}) {
        write_test_photo(in(name), 32, 24, kSkin);
        // With a face the photo is changed and has to be encoded, which is the path whose quality
        // is checked.
        faces_by_width[32] = {{4, 4, 12, 12}};
        ASSERT_EQ(run({in(name)}, out()), BatchOutcome::Finished);
        // The quality is not read from the file; its tables are compared with those of a JPEG
        // encoded at 95.
        EXPECT_EQ(jpeg_quant_tables(out("processed_" + name)), reference_quant_tables(95)) << name.toStdString();
    }
    // By default a JPEG photo keeps its own (quality 100) tables.
    options.keep_jpeg_blocks = true;
    // Same name as in the loop, so this run replaces the earlier output, and the tables read next
    // are the new ones.
    ASSERT_EQ(run({in("IMG.JPG")}, out()), BatchOutcome::Finished);
    EXPECT_EQ(jpeg_quant_tables(out("processed_IMG.JPG")), reference_quant_tables(100));
}

TEST_F(BatchRunnerTest, TransparentPngWithoutFacesIsCopiedOverWhite) {
    // Every pixel starts as black with alpha 0. Simply dropping the alpha channel would turn it
    // black, laying it over white makes it white.
    cv::Mat rgba(2, 2, CV_8UC4, cv::Scalar(0, 0, 0, 0));
    rgba.at<cv::Vec4b>(0, 1) = {0, 0, 255, 128};  // BGRA: red, half transparent
    rgba.at<cv::Vec4b>(1, 0) = {0, 255, 0, 255};  // opaque green
    cv::imwrite(in("logo.png").toStdString(), rgba);

    ASSERT_EQ(run({in("logo.png")}, out()), BatchOutcome::Finished);

    const cv::Mat copy = read_test_photo(out("noface_logo.png"), true);
    // The alpha channel is gone from the copy.
    ASSERT_EQ(copy.channels(), 3);
    EXPECT_EQ(copy.at<cv::Vec3b>(0, 0), cv::Vec3b(255, 255, 255));
    // Red at alpha 128 over white: red stays 255, green and blue become 255 * (1 - 128/255) = 127.
    // One step of difference is allowed for rounding.
    EXPECT_LE(cv::norm(copy.at<cv::Vec3b>(0, 1), cv::Vec3b(255, 127, 127), cv::NORM_INF), 1.0);
    EXPECT_EQ(copy.at<cv::Vec3b>(1, 0), cv::Vec3b(0, 255, 0));
}

// The output folder is the photos' own. The second pass finds the results of the first there, and
// since they are not among the chosen photos they are replaced and not numbered.
TEST_F(BatchRunnerTest, PhotosOwnFolderAsOutputTwiceReplacesTheResults) {
    write_test_photo(in("a.jpg"), 64, 48, kSkin);
    write_test_photo(in("b.png"), 40, 30, {10, 20, 30});
    faces_by_width[64] = {{5, 5, 20, 20}};
    const QString folder = tmp_.path() + "/in";

    for (int pass = 0; pass < 2; ++pass) {
        // The report would be overwritten anyway, but the log and fractions would pile up.
        rec = Recorder{};
        ASSERT_EQ(run({in("a.jpg"), in("b.png")}, folder), BatchOutcome::Finished);
        EXPECT_EQ(rec.report.success_count, 1) << "pass " << pass;
        EXPECT_EQ(rec.report.total_faces, 1);
        EXPECT_EQ(rec.report.failed_files.size(), 1u);
    }
    // Still four files after two passes, none with a number in its name.
    EXPECT_EQ(files_in(folder), (Names{"a.jpg", "b.png", "noface_b.png", "processed_a.jpg"}));
    EXPECT_EQ(cv::norm(read_test_photo(in("noface_b.png")), read_test_photo(in("b.png")), cv::NORM_INF), 0.0);
}

// The widths 20 to 23 tell which photo a file was made from, and only width 20 has a face. Every
// output that would land on a chosen photo has to move to a free number.
TEST_F(BatchRunnerTest, NoOutputReplacesAChosenPhotoInItsOwnFolder) {
    // a.png has a face; processed_a.png (a chosen photo in its own right) is dark blue; b.png
    // has no face and noface_b.png is yellow. Each plain output name is a chosen photo's file.
    write_test_photo(in("a.png"), 20, 20, kSkin);
    write_test_photo(in("b.png"), 21, 21, {10, 20, 30});
    write_test_photo(in("processed_a.png"), 22, 22, {0, 0, 128});
    write_test_photo(in("noface_b.png"), 23, 23, {255, 255, 0});
    // Read before the run, because afterwards the file on disk could no longer show what it was.
    const cv::Mat original_processed_a = read_test_photo(in("processed_a.png"));
    const cv::Mat original_noface_b = read_test_photo(in("noface_b.png"));
    faces_by_width[20] = {{5, 5, 15, 15}};
    const QString folder = tmp_.path() + "/in";

    ASSERT_EQ(run({in("a.png"), in("b.png"), in("processed_a.png"), in("noface_b.png")}, folder),
              BatchOutcome::Finished);

    EXPECT_EQ(rec.report.success_count, 1);
    // Three of the four have no face, the two photos named like outputs among them.
    EXPECT_EQ(rec.report.failed_files.size(), 3u);
    // a.png would become processed_a.png, a chosen photo, so it takes "(2)"; b.png moves away from
    // noface_b.png in the same way. The two chosen photos get a second prefix, as those names are
    // free.
    EXPECT_EQ(files_in(folder), (Names{"a.png", "b.png", "noface_b (2).png", "noface_b.png", "noface_noface_b.png",
                                       "noface_processed_a.png", "processed_a (2).png", "processed_a.png"}));
    // Every chosen photo is as it was; the renamed outputs are reported as other renames are.
    EXPECT_EQ(cv::norm(read_test_photo(in("processed_a.png")), original_processed_a, cv::NORM_INF), 0.0);
    EXPECT_EQ(cv::norm(read_test_photo(in("noface_b.png")), original_noface_b, cv::NORM_INF), 0.0);
    // Width 20 shows that the numbered file came from a.png.
    EXPECT_EQ(read_test_photo(in("processed_a (2).png")).cols, 20);
    EXPECT_EQ(cv::norm(read_test_photo(in("noface_processed_a.png")), original_processed_a, cv::NORM_INF), 0.0);
    // One line per renamed photo, in the order of the list; the two that kept their names print
    // nothing.
    EXPECT_EQ(console, "Ad çakışması (a.png): processed_a (2).png\nAd çakışması (b.png): noface_b (2).png\n");
    ASSERT_EQ(rec.report.photos.size(), 4u);
    // Results stand in the order of the input list.
    EXPECT_TRUE(rec.report.photos[0].renamed);
    EXPECT_TRUE(rec.report.photos[1].renamed);
    EXPECT_FALSE(rec.report.photos[2].renamed);
}

TEST_F(BatchRunnerTest, OutputNamesPassOverEveryNameWhoseOutputIsAChosenPhoto) {
    // Each row: the output folder, files made first (a name with "->" is a symlink, "=>" a hard
    // link to the file after the arrow), the list, its names.
    const struct {
        std::string output;
        Names files;
        Names list;
        // Names before the prefix is added. A name is passed over when it is a chosen photo's file
        // with either prefix, as the two first rows show. In the third row a.jpg is blocked by
        // processed_a.jpg, "a (2).jpg" by processed_a (2).jpg and "a (3).jpg" by the output name
        // of the photo in x, so "a (4).jpg" is the first one free.
        Names names;
    } cases[] = {
        {"in",
         {"in/a.jpg", "in/processed_a.jpg"},
         {"in/a.jpg", "in/processed_a.jpg"},
         {"a (2).jpg", "processed_a.jpg"}},
        {"in", {"in/a.jpg", "in/noface_a.jpg"}, {"in/noface_a.jpg", "in/a.jpg"}, {"noface_a.jpg", "a (2).jpg"}},
        // The numbers after it taken too, by a photo and by an output name.
        {"in",
         {"in/a.jpg", "in/processed_a.jpg", "in/processed_a (2).jpg", "x/a (3).jpg"},
         {"x/a (3).jpg", "in/a.jpg", "in/processed_a.jpg", "in/processed_a (2).jpg"},
         {"a (3).jpg", "a (4).jpg", "processed_a.jpg", "processed_a (2).jpg"}},
        // The output folder's file is a chosen photo under another name: a hard link, a symlink.
        {"out",
         {"in/b.jpg", "out/processed_a.jpg=>in/b.jpg", "in/a.jpg"},
         {"in/a.jpg", "in/b.jpg"},
         {"a (2).jpg", "b.jpg"}},
        {"out",
         {"in/b.jpg", "out/noface_a.jpg->in/b.jpg", "in/a.jpg"},
         {"in/a.jpg", "in/b.jpg"},
         {"a (2).jpg", "b.jpg"}},
        // A chosen photo that is not there still counts by its path.
        {"out", {"in/a.jpg"}, {"in/a.jpg", "out/processed_a.jpg"}, {"a (2).jpg", "processed_a.jpg"}},
        // Same names elsewhere are not the run's photos: an earlier result is replaced as before.
        {"out",
         {"in/a.jpg", "x/processed_a.jpg", "out/processed_a.jpg"},
         {"in/a.jpg", "x/processed_a.jpg"},
         {"a.jpg", "processed_a.jpg"}},
    };
    for (const auto& c : cases) {
        // A new folder per row, so files and links of one row cannot block names in the next.
        QTemporaryDir dir;
        for (const char* sub : {"in", "out", "x"}) QDir(dir.path()).mkdir(sub);
        for (const std::string& file : c.files) {
            // No arrow leaves npos, and substr(0, npos) below then yields the whole entry as the
            // name.
            const auto arrow = file.find("->") != std::string::npos ? file.find("->") : file.find("=>");
            const QString name = dir.path() + "/" + QString::fromStdString(file.substr(0, arrow));
            if (arrow == std::string::npos) {
                QFile f(name);
                // An empty file is enough: the naming is settled without looking at the picture.
                ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            } else {
                // Both arrows are two characters long. A hard link needs its target to exist
                // already, so each row lists the target before the link.
                const std::string target = dir.path().toStdString() + "/" + file.substr(arrow + 2);
                // The first character of the arrow decides: '-' makes a symlink, '=' a hard link.
                const int made = file[arrow] == '-' ? ::symlink(target.c_str(), name.toLocal8Bit().constData())
                                                    : ::link(target.c_str(), name.toLocal8Bit().constData());
                ASSERT_EQ(made, 0) << file;
            }
        }
        std::vector<std::string> list;
        for (const std::string& p : c.list) list.push_back(dir.path().toStdString() + "/" + p);
        EXPECT_EQ(batch_output_names(list, dir.path().toStdString() + "/" + c.output), c.names) << c.list.back();
        // Other spellings of the same folder and path name the same files.
        if (c.list.size() == 2 && c.list[1] == "out/processed_a.jpg") {
            // "x/../out/./" leads back to "out", and the folder is given with a slash at its end.
            // A plain comparison of the strings would miss the clash and hand out a.jpg.
            const std::vector<std::string> spelled{list[0], dir.path().toStdString() + "/x/../out/./processed_a.jpg"};
            EXPECT_EQ(batch_output_names(spelled, dir.path().toStdString() + "/out/"), c.names);
        }
    }
}

TEST_F(BatchRunnerTest, AFailedWriteLeavesNoFileAndReportsTheWriteError) {
    // PNG content under a name whose extension no encoder knows: it reads, but cannot be written.
    cv::imwrite(in("face.png").toStdString(), cv::Mat(30, 30, CV_8UC3, cv::Scalar(1, 2, 3)));
    cv::imwrite(in("plain.png").toStdString(), cv::Mat(10, 10, CV_8UC3, cv::Scalar(1, 2, 3)));
    // Renamed only after writing, because imwrite picks its encoder by the extension and would
    // refuse .xyz. Reading goes by the content and still works.
    QFile::rename(in("face.png"), in("face.xyz"));
    QFile::rename(in("plain.png"), in("plain.xyz"));
    // face.xyz fails as a processed photo and plain.xyz, 10 wide and without an entry, as a copy,
    // so both ways of writing are covered.
    faces_by_width[30] = {{5, 5, 15, 15}, {16, 16, 25, 25}};

    ASSERT_EQ(run({in("face.xyz"), in("plain.xyz")}, out()), BatchOutcome::Finished);

    EXPECT_TRUE(files_in(out()).empty());
    EXPECT_EQ(rec.report.total_faces, 2);  // found, although the result could not be written
    EXPECT_EQ(rec.report.success_count, 0);
    ASSERT_EQ(rec.report.failed_files.size(), 2u);
    for (const BatchFailure& f : rec.report.failed_files) {
        // plain.xyz has no face either, but its failed write is what must be reported.
        EXPECT_NE(f.reason, "Yüz bulunamadı") << f.file_name;
        EXPECT_FALSE(f.reason.empty());
    }
    EXPECT_EQ(console, "Hata (face.xyz): " + rec.report.failed_files[0].reason +
                           "\nHata (plain.xyz): " + rec.report.failed_files[1].reason + "\n");
}

TEST_F(BatchRunnerTest, DetectionAndUnexpectedFailures) {
    write_test_photo(in("a.png"), 12, 12, kSkin);
    write_test_photo(in("b.png"), 13, 13, kSkin);
    on_detect = [](int call) {
        // Only the first call throws. The error costs that one photo, its text becomes the reason,
        // and the run goes on with the next.
        if (call == 1) throw std::runtime_error("dedektör hatası");
    };
    ASSERT_EQ(run({in("a.png"), in("b.png")}, out()), BatchOutcome::Finished);
    EXPECT_EQ(rec.report.failed_files[0], (BatchFailure{"a.png", "dedektör hatası"}));
    EXPECT_EQ(rec.report.failed_files[1], (BatchFailure{"b.png", "Yüz bulunamadı"}));
    EXPECT_EQ(console, "Hata (a.png): dedektör hatası\n");

    // A failure outside the steps of a photo ends the run without a report.
    rec = Recorder{};
    on_detect = nullptr;
    CancelToken cancel;
    std::vector<std::string> log;
    // A copy of the callbacks: replacing progress below leaves the others writing to rec.
    BatchEvents events = rec.events();
    events.progress = [](const Progress&) { throw std::runtime_error("beklenmedik"); };
    // Called directly, since run() passes the recorder's callbacks unchanged. The exception comes
    // from progress after a photo, outside the steps whose errors are charged to that photo.
    const BatchOutcome outcome = run_batch(
        {in("a.png").toStdString(), in("b.png").toStdString()}, out().toStdString(), settings,
        [](const cv::Mat&) { return FaceList{}; }, cancel, events);
    EXPECT_EQ(outcome, BatchOutcome::Aborted);
    // The text of the exception reaches the aborted callback, and it is the last thing reported.
    EXPECT_EQ(rec.log.back(), "aborted beklenmedik");
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "finished"), 0);
}

// The pipeline's detection in a run, with the thorough method the window may choose.
TEST_F(BatchRunnerTest, ThoroughPipelineDetectionAnonymisesThePortrait) {
    const std::string source = GIZLOVA_SOURCE_DIR;
    DetectorSet detectors;
    // The face detector is the one member set here; the others keep their defaults.
    detectors.face_detector = std::make_shared<BlazeFaceDetector>(source + "/resources/blaze_face_short_range.tflite");
    const cv::Mat photo = cv::imread(source + "/tests/data/astronaut_256.jpg");
    // Stored again as PNG, which loses nothing, so the covered face can be compared with pure
    // black exactly.
    ASSERT_TRUE(cv::imwrite(in("portrait.png").toStdString(), photo));
    std::vector<std::string> list{in("portrait.png").toStdString()};
    ::testing::internal::CaptureStdout();
    // The real detection takes the place of the fake one, so faces_by_width and the detections
    // counter play no part.
    const BatchOutcome outcome =
        run_batch(list, out().toStdString(), settings, pipeline_batch_detect(detectors, DetectionMethod::Thorough),
                  no_cancel_, rec.events());
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(outcome, BatchOutcome::Finished);
    // How many faces a model finds may vary; the portrait has to give at least one.
    EXPECT_GE(rec.report.total_faces, 1);
    const cv::Mat written = cv::imread(out("processed_portrait.png").toStdString());
    ASSERT_FALSE(written.empty());
    // The face (about 88,41 to 136,89) is covered in black.
    EXPECT_EQ(written.at<cv::Vec3b>(65, 112), cv::Vec3b(0, 0, 0));
}

// Without an output folder just the names in the list compete. The number goes before the last
// extension, so arsiv.tar.gz becomes "arsiv.tar (2).gz". Order matters: when "x (2).jpg" comes
// last, the second x.jpg has already taken that name, and the photo becomes "x (2) (2).jpg".
TEST(BatchOutputNamesTest, LaterPhotosWithATakenNameGetTheFirstFreeNumber) {
    const struct {
        std::vector<std::string> paths;
        std::vector<std::string> names;
    } cases[] = {
        {{"/a/x.jpg", "/b/y.jpg"}, {"x.jpg", "y.jpg"}},
        {{"/a/x.jpg", "/b/x.jpg", "/c/x.jpg"}, {"x.jpg", "x (2).jpg", "x (3).jpg"}},
        // Letter case ignored: one output would replace the other on a case-blind file system.
        {{"/a/IMG.JPG", "/b/img.jpg"}, {"IMG.JPG", "img (2).jpg"}},
        // A chosen photo already named like a renamed output keeps the number free for itself.
        {{"/a/x (2).jpg", "/a/x.jpg", "/b/x.jpg"}, {"x (2).jpg", "x.jpg", "x (3).jpg"}},
        {{"/a/x.jpg", "/b/x.jpg", "/a/x (2).jpg"}, {"x.jpg", "x (2).jpg", "x (2) (2).jpg"}},
        {{"/a/README", "/b/README", "/a/arsiv.tar.gz", "/b/arsiv.tar.gz"},
         {"README", "README (2)", "arsiv.tar.gz", "arsiv.tar (2).gz"}},
        {{}, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(batch_output_names(c.paths), c.names) << c.paths.size() << " photos";
}

// Three photos whose names differ at most in letter case, told apart by the widths 20, 21 and 22;
// the last has no face.
TEST_F(BatchRunnerTest, PhotosWithTheSameNameFromDifferentFoldersGetDistinctOutputs) {
    QDir(tmp_.path()).mkpath("in/b");
    write_test_photo(in("x.png"), 20, 20, kSkin);
    write_test_photo(in("b/x.png"), 21, 21, kSkin);
    write_test_photo(in("b/X.PNG"), 22, 22, {1, 2, 3});
    faces_by_width[20] = {{2, 2, 10, 10}};
    faces_by_width[21] = {{2, 2, 10, 10}};

    ASSERT_EQ(run({in("x.png"), in("b/x.png"), in("b/X.PNG")}, out()), BatchOutcome::Finished);

    // The number is settled before the prefix: X.PNG gets "(3)" although no other output starts
    // with noface_. Its own letter case is kept.
    EXPECT_EQ(files_in(out()), (Names{"noface_X (3).PNG", "processed_x (2).png", "processed_x.png"}));
    EXPECT_EQ(read_test_photo(out("processed_x.png")).cols, 20);
    EXPECT_EQ(read_test_photo(out("processed_x (2).png")).cols, 21);
    EXPECT_EQ(rec.report.success_count, 2);
    // The line names the photo by its file name alone and then the output with its prefix.
    EXPECT_EQ(console, "Ad çakışması (x.png): processed_x (2).png\nAd çakışması (X.PNG): noface_X (3).PNG\n");
    ASSERT_EQ(rec.report.photos.size(), 3u);
    const BatchPhotoResult& second = rec.report.photos[1];
    EXPECT_EQ(second.input_path, in("b/x.png").toStdString());
    // Both paths are full ones, which is what tells the two x.png photos apart in the report.
    EXPECT_EQ(second.output_path, out("processed_x (2).png").toStdString());
    EXPECT_EQ(second.status, BatchPhotoStatus::Processed);
    EXPECT_EQ(second.faces, 1);
    EXPECT_TRUE(second.renamed);
    EXPECT_FALSE(rec.report.photos[0].renamed);
    EXPECT_EQ(rec.report.photos[2].status, BatchPhotoStatus::NoFace);
}

TEST_F(BatchRunnerTest, AnOutputNamedSymlinkIsReplacedNeverWrittenThrough) {
    // processed_a.png and noface_b.png in the output folder are links to photos elsewhere (one
    // of them a chosen photo, one dangling); the results replace the links, the photos stay.
    write_test_photo(in("a.png"), 20, 20, kSkin);
    write_test_photo(in("b.png"), 21, 21, {1, 2, 3});
    // 30 wide, so writing through the link would show up as a width of 20.
    write_test_photo(tmp_.path() + "/victim.png", 30, 30, {9, 9, 9});
    ASSERT_TRUE(QFile::link(tmp_.path() + "/victim.png", out("processed_a.png")));
    ASSERT_TRUE(QFile::link(tmp_.path() + "/nowhere.png", out("noface_b.png")));
    ASSERT_TRUE(QFile::link(in("a.png"), out("noface_c.png")));
    faces_by_width[20] = {{2, 2, 10, 10}};

    ASSERT_EQ(run({in("a.png"), in("b.png")}, out()), BatchOutcome::Finished);
    EXPECT_EQ(rec.report.success_count, 1);

    for (const char* name : {"processed_a.png", "noface_b.png"}) {
        const QFileInfo result(out(name));
        // isSymLink looks at the entry itself, while the check for a file below would follow a
        // link and could pass on its own.
        EXPECT_FALSE(result.isSymLink()) << name;
        EXPECT_TRUE(result.isFile()) << name;
    }
    EXPECT_EQ(read_test_photo(out("processed_a.png")).cols, 20);
    EXPECT_EQ(read_test_photo(tmp_.path() + "/victim.png").cols, 30);
    // Writing through the dangling link would have created this file.
    EXPECT_FALSE(QFileInfo::exists(tmp_.path() + "/nowhere.png"));

    // The same when a photo is written straight over a link to a chosen photo; a real folder
    // named like the output still refuses.
    write_photo_rgb(cv::Mat(5, 6, CV_8UC3, cv::Scalar(0, 0, 0)), out("noface_c.png").toStdString());
    // The link pointed at a.png, which is 20 wide; writing through it would have left a picture 6
    // wide there.
    EXPECT_EQ(read_test_photo(in("a.png")).cols, 20);
    EXPECT_EQ(read_test_photo(out("noface_c.png")).cols, 6);
    ASSERT_TRUE(QDir(out()).mkdir("klasor.png"));
    EXPECT_THROW(write_photo_rgb(cv::Mat(5, 6, CV_8UC3, cv::Scalar(0, 0, 0)), out("klasor.png").toStdString()), Error);
}

// Four threads write the same output 25 times each. With a shared temporary name one writer could
// move or overwrite the file another is still filling.
TEST_F(BatchRunnerTest, WritersIntoOneFolderNeverShareATemporaryFile) {
    // Several writers (threads here, processes in a spread-out run) replace the same output at
    // once: every write succeeds, the result is one whole photo and no temporary file is left.
    const cv::Mat small(40, 50, CV_8UC3, cv::Scalar(10, 200, 30));
    const std::string target = out("processed_x.png").toStdString();
    // Atomic because all the writers may count a failure at the same time.
    std::atomic<int> failures{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                try {
                    // Just Error is counted; any other exception would leave the thread and end
                    // the whole test program.
                    write_photo_rgb(small, target);
                } catch (const Error&) {
                    ++failures;
                }
            }
        });
    }
    // All writers have to be done before the count and the folder are looked at, or a temporary
    // file still in use would be taken for a leftover.
    for (std::thread& w : writers) w.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(files_in(out()), (Names{"processed_x.png"}));
    // Hidden files are listed too, so a leftover whose name starts with a dot is caught.
    EXPECT_EQ(QDir(out()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    EXPECT_EQ(read_test_photo(out("processed_x.png")).cols, 50);
}

// Two of four photos already have an output, one with each prefix. They must be passed over
// without being read, and the other two must get the names a full run would have given them.
TEST_F(BatchRunnerTest, SkipExistingLeavesPhotosWithAnOutputUnreadAndResumesTheNaming) {
    QDir(tmp_.path()).mkpath("in/b");
    write_test_photo(in("a.png"), 20, 20, kSkin);
    write_test_photo(in("b/a.png"), 21, 21, kSkin);
    write_test_photo(in("c.png"), 22, 22, kSkin);
    write_test_photo(in("d.png"), 23, 23, kSkin);
    // Width 23, d.png, has no entry and ends as a photo without faces. c.png does have a face now,
    // yet its old noface_ file still makes the run skip it.
    faces_by_width = {{20, {{2, 2, 10, 10}}}, {21, {{2, 2, 10, 10}}}, {22, {{2, 2, 10, 10}}}};
    // A first run stopped after its first photo; c.png had no face then (noface_ counts too).
    write_test_photo(out("processed_a.png"), 5, 5, {0, 0, 0});
    write_test_photo(out("noface_c.png"), 6, 6, {0, 0, 0});

    CancelToken cancel;
    BatchEvents events = rec.events();
    std::vector<std::string> list;
    for (const QString& p : {in("a.png"), in("b/a.png"), in("c.png"), in("d.png")}) list.push_back(p.toStdString());
    // Hides the fixture member of the same name. This run calls run_batch itself, so the member is
    // not used.
    BatchRunOptions options;
    options.skip_existing = true;
    ::testing::internal::CaptureStdout();
    const BatchOutcome outcome = run_batch(
        list, out().toStdString(), settings,
        [&](const cv::Mat& rgb) {
            ++detections;
            // Checked with count first, because operator[] would add an empty entry for an unknown
            // width.
            return faces_by_width.count(rgb.cols) ? faces_by_width[rgb.cols] : FaceList{};
        },
        cancel, events, options);
    console = ::testing::internal::GetCapturedStdout();

    ASSERT_EQ(outcome, BatchOutcome::Finished);
    // Only b/a.png and d.png are examined.
    EXPECT_EQ(detections, 2);
    // b/a.png becomes "(2)" because names are given over the whole list, skipped photos included.
    // Numbering just the photos left to do would have aimed it at processed_a.png.
    EXPECT_EQ(files_in(out()), (Names{"noface_c.png", "noface_d.png", "processed_a (2).png", "processed_a.png"}));
    EXPECT_EQ(read_test_photo(out("processed_a.png")).cols, 5);  // left as it was
    EXPECT_EQ(read_test_photo(out("noface_c.png")).cols, 6);
    const BatchReport& r = rec.report;
    // Skipped photos count as gone through: 2 skipped, 1 processed and 1 without faces make 4, and
    // only the processed one is a success.
    EXPECT_EQ(r.processed_count, 4);
    EXPECT_EQ(r.skipped_count, 2);
    EXPECT_EQ(r.success_count, 1);
    ASSERT_EQ(r.photos.size(), 4u);
    EXPECT_EQ(r.photos[0].status, BatchPhotoStatus::Skipped);
    EXPECT_EQ(r.photos[0].output_path, out("processed_a.png").toStdString());
    EXPECT_EQ(r.photos[2].status, BatchPhotoStatus::Skipped);
    // A skipped photo's result names the file that was found, whichever prefix it has.
    EXPECT_EQ(r.photos[2].output_path, out("noface_c.png").toStdString());
    EXPECT_EQ(r.photos[1].status, BatchPhotoStatus::Processed);
    EXPECT_EQ(r.photos[3].status, BatchPhotoStatus::NoFace);
    EXPECT_EQ(rec.log.back(), "finished");
}

}  // namespace
}  // namespace gizlova::testing

namespace gizlova::testing {
namespace {

// A photo's metadata is named in its result and in the report; its output keeps none of it, and
// a JPEG without faces keeps every block of the photo.
TEST_F(BatchRunnerTest, TheMetadataEachOutputDropsIsReportedAndNoneIsKept) {
    cv::Mat bgr(48, 64, CV_8UC3);
    // Noise from a fixed seed: the same picture on every run, and one that a second lossy encoding
    // would visibly change, which gives the pixel comparison at the end its force.
    cv::RNG(5).fill(bgr, cv::RNG::UNIFORM, 0, 256);
    std::vector<unsigned char> jpeg;
    ASSERT_TRUE(cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 80}));
    // Exif text ends with a zero byte, which has to be written out here.
    const ExifEntry latitude_ref{0x0001, 2, {'N', 0}};
    // The metadata is put in as a segment of its own, so the picture data stays as encoded and
    // jpeg can serve as the reference for the output.
    jpeg = with_segment(jpeg, 0xE1, exif_payload(exif_block({}, {exif_text(0xA431, "SN-1")}, {latitude_ref})));
    QFile file(in("gezi.jpg"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(reinterpret_cast<const char*>(jpeg.data()), qint64(jpeg.size()));
    file.close();
    write_test_photo(in("bos.png"), 40, 30, kSkin);

    // yok.jpg is never created, so it fails to be read and stands for a photo with nothing
    // written.
    ASSERT_EQ(run({in("gezi.jpg"), in("bos.png"), in("yok.jpg")}, out()), BatchOutcome::Finished);
    ASSERT_EQ(rec.report.photos.size(), 3u);
    // GPS comes before the serial number, in the list as in the summary text.
    EXPECT_EQ(rec.report.photos[0].removed_metadata,
              (std::vector<MetadataItem>{MetadataItem::Gps, MetadataItem::Serial}));
    EXPECT_EQ(rec.report.photos[1].removed_metadata, std::vector<MetadataItem>{});
    // The numbers in brackets count photos, not entries.
    EXPECT_EQ(removed_metadata_summary(rec.report.photos),
              "🧹 Kaldırılan üst veriler: GPS konumu (1 fotoğraf), seri numarası (1 fotoğraf)");
    const std::vector<unsigned char> written = read_photo_file(out("noface_gezi.jpg").toStdString());
    EXPECT_EQ(photo_metadata(written), std::vector<MetadataItem>{});
    // Not one pixel differs, which a new encoding of the noise would not achieve.
    EXPECT_EQ(cv::norm(decode_photo_rgb(written), decode_photo_rgb(jpeg), cv::NORM_INF), 0.0);
    // An output was written but its photo had no metadata, and the summary says so in words. That
    // is kept apart from the next case, where nothing was written and the text is empty.
    EXPECT_EQ(removed_metadata_summary({rec.report.photos[1]}),
              "🧹 Kaldırılan üst veri yok: fotoğraflarda üst veri bulunmuyordu");
    EXPECT_EQ(removed_metadata_summary({rec.report.photos[2]}), "") << "nothing written";
}

}  // namespace
}  // namespace gizlova::testing
