// gizlova-batch driven as a process: outputs, exit status, colliding names, --skip-existing,
// Ctrl+C, the JSON report and bad arguments; plus its progress and argument helpers.

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <csignal>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include "batch/batch_cli.h"
#include "batch/batch_jobs.h"
#include "batch/batch_report.h"
#include "batch/reviewed_faces.h"
#include "cli/inputs.h"
#include "cli/options.h"
#include "cli/output_paths.h"
#include "cli/progress_line.h"
#include "detection/blazeface/blazeface.h"
#include "imaging/image_io.h"
#include "support/app_fixture.h"
#include "support/batch_test_images.h"
#include "support/sanitizers.h"

namespace gizlova {
namespace {

using testing::files_in;
using testing::read_test_photo;
using testing::write_test_photo;
using Names = std::vector<std::string>;

// An absolute path fixed at build time, so the photo is found whatever directory the tests run in.
const QString kFacePhoto = QStringLiteral(GIZLOVA_SOURCE_DIR "/tests/data/astronaut_256.jpg");

class BatchCli : public ::testing::Test {
protected:
    // A skip here prevents the test body from running, but a derived SetUp() still continues after
    // this call and has to ask IsSkipped() itself.
    void SetUp() override {
        program_ = QCoreApplication::applicationDirPath() + "/gizlova-batch";
        if (!QFileInfo(program_).isExecutable()) GTEST_SKIP() << "gizlova-batch is not built";
        ASSERT_TRUE(tmp_.isValid());
    }

    QString path(const QString& name) const { return tmp_.path() + "/" + name; }

    // QFile::copy() neither creates the target's folder nor overwrites a file, so the folder is
    // made first and each name can be used only once per test.
    void copy_face_photo(const QString& name) {
        QDir().mkpath(QFileInfo(path(name)).path());
        ASSERT_TRUE(QFile::copy(kFacePhoto, path(name))) << name.toStdString();
    }

    // Returns as soon as the child is running. The ASSERT leaves only this helper, not the calling
    // test.
    void start(const QStringList& args) {
        process_.setProgram(program_);
        process_.setArguments(args);
        process_.start();
        ASSERT_TRUE(process_.waitForStarted());
    }

    // Appends to out_ and err_ instead of replacing them, because a test that watched the child
    // has already taken part of its output. A child that crashed or was killed by a signal gives
    // -1, which no ordinary exit status can equal.
    int finish() {
        EXPECT_TRUE(process_.waitForFinished(300000));
        out_ += QString::fromUtf8(process_.readAllStandardOutput());
        err_ += QString::fromUtf8(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    int run(const QStringList& args, const QByteArray& input = {}) {
        out_.clear();
        err_.clear();
        start(args);
        if (!input.isEmpty()) process_.write(input);
        // Closed even when there is no input: a child that reads its list from standard input ends
        // only when it sees the end of the stream.
        process_.closeWriteChannel();
        return finish();
    }

    // No temporary or half-written file is left in the folder.
    void expect_only_whole_photos(const QString& folder) {
        const QStringList hidden =
            QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QRegularExpression("^\\."));
        EXPECT_TRUE(hidden.isEmpty()) << hidden.join(", ").toStdString();
        for (const std::string& name : files_in(folder))
            EXPECT_FALSE(read_test_photo(folder + "/" + QString::fromStdString(name)).empty()) << name;
    }

    // A file that is missing or is not JSON gives an empty object, whose members read as 0 or an
    // empty string, so a caller's checks on the contents fail rather than crash.
    QJsonObject read_report(const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return QJsonDocument::fromJson(f.readAll()).object();
    }

    QTemporaryDir tmp_;
    QString program_, out_, err_;
    // Declared after tmp_ and so destroyed before it: a child still running is killed before its
    // folder is removed. The one object serves all runs of a test in turn.
    QProcess process_;
};

TEST_F(BatchCli, WritesTheWindowsOutputsRenamesCollisionsAndReportsAsJson) {
    copy_face_photo("a/astronaut.jpg");
    copy_face_photo("b/astronaut.jpg");
    write_test_photo(path("plain.png"), 40, 30, {90, 90, 90});

    const int status = run({"--method", "mediapipe", "--report", path("rapor.json"), "-o", path("out"),
                            path("a/astronaut.jpg"), path("b/astronaut.jpg"), path("plain.png"), path("yok.jpg")});

    EXPECT_EQ(status, 1) << err_.toStdString();
    EXPECT_EQ(files_in(path("out")),
              (Names{"noface_plain.png", "processed_astronaut (2).jpg", "processed_astronaut.jpg"}));
    expect_only_whole_photos(path("out"));
    // The summary: the window's counts (the photo without faces is written, so a success), one
    // line per failure, the rename.
    for (const char* line : {"✅ İşlenen Dosya: 4\n", "✔️ Başarılı: 3\n", "❌ Başarısız: 1\n",
                             "\nyok.jpg: ", "b/astronaut.jpg → processed_astronaut (2).jpg\n"})
        EXPECT_TRUE(out_.contains(QString::fromUtf8(line))) << line << "\n" << out_.toStdString();
    EXPECT_FALSE(out_.contains("plain.png:")) << out_.toStdString();
    EXPECT_TRUE(err_.contains("Ad çakışması (astronaut.jpg): processed_astronaut (2).jpg")) << err_.toStdString();
    // One plain progress line per photo when standard error is not a terminal.
    EXPECT_TRUE(err_.contains("[4/4] " + path("yok.jpg") + ": Hata: ")) << err_.toStdString();

    const QJsonObject report = read_report(path("rapor.json"));
    const QJsonArray photos = report["photos"].toArray();
    ASSERT_EQ(photos.size(), 4);
    EXPECT_EQ(photos[1].toObject()["input"].toString(), path("b/astronaut.jpg"));
    EXPECT_EQ(photos[1].toObject()["output"].toString(), path("out/processed_astronaut (2).jpg"));
    EXPECT_GE(photos[1].toObject()["faces"].toInt(), 1);
    EXPECT_TRUE(photos[1].toObject()["error"].isNull());
    EXPECT_EQ(photos[2].toObject()["status"].toString(), "noface");
    EXPECT_TRUE(photos[3].toObject()["output"].isNull());
    EXPECT_FALSE(photos[3].toObject()["error"].toString().isEmpty());
    EXPECT_EQ(report["successes"].toInt(), 3);
    EXPECT_EQ(report["failures"].toInt(), 1);
    EXPECT_EQ(report["settings"].toObject()["margin"].toInt(), 15);
    EXPECT_EQ(report["settings"].toObject()["style"].toString(), "gaussian");  // the style by its identifier
    EXPECT_TRUE(report["settings"].toObject()["privacy_floor"].toBool());

    // Two jobs at once: the same outputs and names, the report in the list's order.
    EXPECT_EQ(run({"--jobs", "2", "--method", "mediapipe", "--report", path("rapor2.json"), "-o", path("out-j2"),
                   path("a/astronaut.jpg"), path("b/astronaut.jpg"), path("plain.png"), path("yok.jpg")}),
              1);
    EXPECT_EQ(files_in(path("out-j2")),
              (Names{"noface_plain.png", "processed_astronaut (2).jpg", "processed_astronaut.jpg"}));
    expect_only_whole_photos(path("out-j2"));
    const QJsonArray photos2 = read_report(path("rapor2.json"))["photos"].toArray();
    ASSERT_EQ(photos2.size(), 4);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(photos2[i].toObject()["input"], photos[i].toObject()["input"]) << i;
    EXPECT_EQ(photos2[1].toObject()["output"].toString(), path("out-j2/processed_astronaut (2).jpg"));

    // All written: status 0 (a photo without faces is written, not failed). Quiet means only
    // errors: no detector lines, and no image library's warning either (the shared PNG carries
    // an sRGB profile libpng warns about).
    QStringList quiet{"-q", "--method", "mediapipe", "-o", path("out2"), path("a/astronaut.jpg"), path("plain.png")};
    if (!testing::shared_path("").empty())
        quiet << QString::fromStdString(testing::shared_path("faces/nasa_astronaut.png"));
    EXPECT_EQ(run(quiet), 0);
    EXPECT_TRUE(err_.isEmpty()) << err_.toStdString();
    // An error still shows (the report cannot replace a folder).
    QDir().mkpath(path("r-folder.json"));
    write_test_photo(path("r-folder.json/x.png"), 4, 4, {1, 1, 1});
    EXPECT_EQ(run({"-q", "--report", path("r-folder.json"), "-o", path("out3"), path("plain.png")}), 2);
    EXPECT_TRUE(err_.contains("rapor dosyası bir klasör")) << err_.toStdString();
}

// A photo's result depends only on the photo and the settings: --jobs 2 (OpenCV on one thread
// per job) writes byte for byte what --jobs 1 (OpenCV's parallel loops) writes. Two group photos
// whose faces the hybrid merge sees from several detectors, with overlapping boxes.
TEST_F(BatchCli, JobsDoNotChangeAByteOfTheOutputs) {
    GIZLOVA_REQUIRE_SHARED();
    QStringList photos;
    for (const char* name :
         {"wider_val_12_Group_Group_12_Group_Group_12_10.jpg", "wider_val_0_Parade_Parade_0_873.jpg"})
        photos << QString::fromStdString(testing::shared_path(std::string("faces/") + name));
    for (const char* jobs : {"1", "2"})
        ASSERT_EQ(run(QStringList{"-q", "--method", "hybrid", "--jobs", jobs, "-o", path(QString("out-j") + jobs)} +
                      photos),
                  0)
            << err_.toStdString();
    const Names written = files_in(path("out-j1"));
    ASSERT_EQ(written.size(), 2u);
    ASSERT_EQ(files_in(path("out-j2")), written);
    for (const std::string& name : written) {
        QFile one(path("out-j1/" + QString::fromStdString(name))), two(path("out-j2/" + QString::fromStdString(name)));
        ASSERT_TRUE(one.open(QIODevice::ReadOnly) && two.open(QIODevice::ReadOnly)) << name;
        EXPECT_TRUE(one.readAll() == two.readAll()) << name;
    }
}

TEST_F(BatchCli, FoldersGiveTheirPhotosSortedAndListsComeFromStandardInput) {
    QDir().mkpath(path("in/alt/.gizli"));
    for (const char* name :
         {"in/b.png", "in/A.JPG", "in/c.WebP", "in/.gizli.jpg", "in/alt/d.bmp", "in/alt/.gizli/e.png"})
        write_test_photo(path(name), 12, 10, {90, 90, 90});
    QFile(path("in/notlar.txt")).open(QIODevice::WriteOnly);

    EXPECT_EQ(run({"-o", path("out"), path("in")}), 0) << err_.toStdString();
    EXPECT_EQ(files_in(path("out")), (Names{"noface_A.JPG", "noface_b.png", "noface_c.WebP"}));
    EXPECT_LT(err_.indexOf("in/A.JPG"), err_.indexOf("in/b.png"));
    EXPECT_LT(err_.indexOf("in/b.png"), err_.indexOf("in/c.WebP"));

    EXPECT_EQ(run({"--recursive", "-o", path("out-r"), path("in")}), 0) << err_.toStdString();
    EXPECT_EQ(files_in(path("out-r")), (Names{"noface_A.JPG", "noface_b.png", "noface_c.WebP", "noface_d.bmp"}));

    // Standard input as the list: blank lines and CR line ends are fine, folders expand.
    const QByteArray list = (path("in/b.png") + "\r\n\n" + path("in/alt") + "\n").toUtf8();
    EXPECT_EQ(run({"--files-from", "-", "-o", path("out-l")}, list), 0) << err_.toStdString();
    EXPECT_EQ(files_in(path("out-l")), (Names{"noface_b.png", "noface_d.bmp"}));

    // The output folder inside the photos' folder: earlier results are not taken as photos.
    EXPECT_EQ(run({"-o", path("in"), path("in")}), 0);
    EXPECT_EQ(run({"-o", path("in"), path("in")}), 0);
    EXPECT_TRUE(out_.contains("✅ İşlenen Dosya: 3\n")) << out_.toStdString();
}

TEST_F(BatchCli, SkipExistingResumesWithoutTouchingWhatIsThere) {
    copy_face_photo("in/a.jpg");
    write_test_photo(path("in/b.png"), 20, 20, {90, 90, 90});
    write_test_photo(path("in/c.png"), 21, 21, {90, 90, 90});
    // An earlier run stopped after a.jpg and b.png.
    QDir().mkpath(path("out"));
    write_test_photo(path("out/processed_a.jpg"), 5, 5, {0, 0, 0});
    write_test_photo(path("out/noface_b.png"), 6, 6, {0, 0, 0});

    EXPECT_EQ(run({"--skip-existing", "--report", path("r.json"), "-o", path("out"), path("in")}), 0)
        << err_.toStdString();

    EXPECT_EQ(files_in(path("out")), (Names{"noface_b.png", "noface_c.png", "processed_a.jpg"}));
    EXPECT_EQ(read_test_photo(path("out/processed_a.jpg")).cols, 5);
    EXPECT_EQ(read_test_photo(path("out/noface_b.png")).cols, 6);
    EXPECT_TRUE(out_.contains("⏭️ Atlanan: 2\n")) << out_.toStdString();
    const QJsonArray photos = read_report(path("r.json"))["photos"].toArray();
    ASSERT_EQ(photos.size(), 3);
    EXPECT_EQ(photos[0].toObject()["status"].toString(), "skipped");
    EXPECT_EQ(photos[0].toObject()["output"].toString(), path("out/processed_a.jpg"));
    EXPECT_TRUE(photos[0].toObject()["faces"].isNull());  // never looked at
    EXPECT_EQ(photos[2].toObject()["status"].toString(), "noface");

    // Without the option the outputs are made again.
    EXPECT_EQ(run({"-o", path("out"), path("in")}), 0);
    EXPECT_EQ(read_test_photo(path("out/noface_b.png")).cols, 20);
}

// Stops a long run by signal, once with one job and once with two. The photos in hand must be
// finished, the rest left alone, and the summary and the report still written.
TEST_F(BatchCli, CtrlCOrSigtermStopsAfterThePhotoInHandWithTheSummary) {
    // Enough photos that the run is still going when the test has read the first one's line: a
    // small photo takes a few milliseconds.
    constexpr int kPhotos = 200;
    QStringList photos;
    for (int i = 0; i < kPhotos; ++i) {
        // Pads the number with zeros to three digits, so 7 becomes in/p007.jpg and the names sort
        // in numeric order.
        const QString name = QStringLiteral("in/p%1.jpg").arg(i, 3, 10, QChar('0'));
        copy_face_photo(name);
        photos << path(name);
    }
    // The statuses follow the shell's convention of 128 plus the signal's number: SIGINT is 2 and
    // gives 130, SIGTERM is 15 and gives 143.
    const struct {
        int signal;
        int status;
        const char* jobs;
    } cases[] = {{SIGINT, 130, "1"}, {SIGTERM, 143, "2"}};
    for (const auto& c : cases) {
        const QString out = path(QStringLiteral("out-%1").arg(c.signal));
        out_.clear();
        err_.clear();
        // Not run(), because the signal has to be sent before the child has ended.
        start(QStringList{"--jobs", c.jobs, "--report", out + ".json", "-o", out} + photos);
        // Wait for the first photo to be done, then stop the run.
        while (!err_.contains("[1/") && process_.state() == QProcess::Running) {
            // A bounded wait, so the loop looks at the child's state again at least about once a
            // second and cannot hang if the run ends early.
            process_.waitForReadyRead(1000);
            err_ += QString::fromUtf8(process_.readAllStandardError());
        }
        // Must be an ASSERT: without a running child processId() is 0, and kill(0, ...) would send
        // the signal to the test's own process group.
        ASSERT_EQ(process_.state(), QProcess::Running) << "the run ended before it could be stopped";
        ::kill(pid_t(process_.processId()), c.signal);
        // Collects the rest; the first lines of standard error were already taken by the loop
        // above.
        const int status = finish();

        EXPECT_EQ(status, c.status) << err_.toStdString();
        const Names written = files_in(out);
        EXPECT_GE(written.size(), 1u) << c.signal;
        // Fewer outputs than photos proves that the signal cut the run short.
        EXPECT_LT(written.size(), std::size_t(kPhotos)) << c.signal;
        expect_only_whole_photos(out);
        EXPECT_TRUE(out_.contains("📊 TOPLU İŞLEM RAPORU")) << out_.toStdString();
        EXPECT_TRUE(out_.contains("⛔ Durduruldu: ")) << out_.toStdString();
        const QJsonObject report = read_report(out + ".json");
        EXPECT_TRUE(report["cancelled"].toBool());
        // One entry per file written: photos that were never begun do not appear in the report.
        EXPECT_EQ(report["photos"].toArray().size(), qsizetype(written.size())) << c.signal;
    }
}

TEST_F(BatchCli, BadArgumentsGiveOneLineAndTheUsageWithStatus2) {
    write_test_photo(path("a.png"), 10, 10, {1, 2, 3});
    const QString photo = path("a.png"), out = path("out");
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--style", "blur", "-o", out, photo}, "bilinmeyen stil: 'blur'"},
        {{"--method", "dlib", "-o", out, photo}, "bilinmeyen algılama yöntemi: 'dlib'"},
        {{"--strength", "0", "-o", out, photo}, "--strength 1 ile 100 arasında olmalı"},
        {{"--strength", "3x", "-o", out, photo}, "--strength bir tam sayı olmalı"},
        {{"--margin=101", "-o", out, photo}, "--margin 0 ile 100 arasında olmalı"},
        {{"--jobs", "0", "-o", out, photo}, "--jobs 1 ile 64 arasında olmalı"},
        {{"--color", "red", "-o", out, photo}, "--color #RRGGBB"},
        {{"--frobnicate", "-o", out, photo}, "bilinmeyen seçenek: --frobnicate"},
        {{"-o", out}, "fotoğraf verilmedi"},
        {{photo}, "çıktı klasörü verilmedi"},
        {{"-o", out, "--style"}, "--style bir değer bekliyor"},
        {{"-o", out, path("bos-klasor")}, "işlenecek fotoğraf yok"},
        {{"--files-from", path("yok.txt"), "-o", out}, "liste okunamadı"},
        {{"--files-from", "/dev/zero", "-o", out}, "listenin 1. satırında NUL baytı var"},
        {{"--files-from", path("uzun.txt"), "-o", out}, "listenin 1. satırı çok uzun"},
        {{"--faces-out", path("f.json"), "-o", out, photo}, "--faces-out fotoğraf yazmaz: -o verilmemeli"},
        {{"--faces-out", path("f.json"), "--faces-in", path("f.json"), photo}, "--faces-out ile --faces-in birlikte"},
        {{"--faces-in", path("f.json")}, "çıktı klasörü verilmedi"},
        {{"--faces-out", photo, photo}, "yüz dosyası fotoğraflardan biri: "},
    };
    {
        QFile long_list(path("uzun.txt"));
        ASSERT_TRUE(long_list.open(QIODevice::WriteOnly));
        long_list.write(QByteArray(1 << 20, 'x'));
    }
    QDir().mkpath(path("bos-klasor"));
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 2) << c.says;
        EXPECT_TRUE(err_.startsWith("gizlova-batch: " + QString::fromUtf8(c.says))) << err_.toStdString();
        EXPECT_TRUE(err_.contains("Kullanım: gizlova-batch")) << c.says;
        EXPECT_TRUE(out_.isEmpty()) << c.says;
        EXPECT_LT(err_.size(), 2000) << c.says;  // a line is never echoed
    }
    // An output folder that cannot be made is refused before any photo is read.
    EXPECT_EQ(run({"-o", path("a.png/out"), photo}), 2);
    EXPECT_TRUE(err_.startsWith("gizlova-batch: çıktı klasörü oluşturulamadı: ")) << err_.toStdString();
    EXPECT_FALSE(err_.contains("[1/1]"));
    // The report's folder likewise, before the first photo; the texts are plain Turkish.
    const struct {
        QStringList args;
        QString says;
    } folders[] = {
        {{"--report", path("yok/r.json"), "-o", out, photo},
         "gizlova-batch: rapor klasörü bir klasör değil: " + path("yok")},
        {{"--report", path("a.png/r.json"), "-o", out, photo},
         "gizlova-batch: rapor klasörü bir klasör değil: " + path("a.png")},
        {{"-o", photo, photo}, "gizlova-batch: çıktı klasörü bir klasör değil: " + photo},
    };
    for (const auto& f : folders) {
        EXPECT_EQ(run(f.args), 2) << f.says.toStdString();
        EXPECT_EQ(err_, f.says + "\n");
        EXPECT_TRUE(out_.isEmpty()) << out_.toStdString();
    }

    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_TRUE(out_.contains("Örnekler:")) << out_.toStdString();
    EXPECT_TRUE(err_.isEmpty()) << err_.toStdString();
    EXPECT_TRUE(out_.contains("--files-from"));
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_EQ(out_, "Gizlova v1.0.0\n");
}

TEST_F(BatchCli, TheReportNeverWritesThroughWhatLiesBesideIt) {
    const QString photo = path("a.png");
    write_test_photo(photo, 12, 10, {90, 90, 90});
    // Whatever sits at the old fixed temporary name (a planted symlink, a folder, a file) stays
    // as it was, and so does a symlink's target.
    const struct { const char* kind; } cases[] = {{"symlink"}, {"folder"}, {"file"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const QString dir = path(c.kind), report = dir + "/r.json", planted = report + ".tmp";
        const QString victim = dir + "/victim.txt";
        QDir().mkpath(dir);
        {
            QFile v(victim);
            ASSERT_TRUE(v.open(QIODevice::WriteOnly));
            v.write("do not touch");
        }
        const std::string kind = c.kind;
        const bool made = kind == "symlink"  ? QFile::link(victim, planted)
                          : kind == "folder" ? QDir().mkpath(planted)
                                             : QFile::copy(victim, planted);
        ASSERT_TRUE(made);
        EXPECT_EQ(run({"--report", report, "-o", dir + "/out", photo}), 0) << err_.toStdString();
        QFile v(victim);
        ASSERT_TRUE(v.open(QIODevice::ReadOnly));
        EXPECT_EQ(v.readAll(), QByteArray("do not touch"));
        EXPECT_FALSE(QFileInfo(report).isSymLink());
        EXPECT_EQ(read_report(report)["photos"].toArray().size(), 1);
        EXPECT_EQ(QFileInfo(planted).isSymLink(), kind == "symlink");
        EXPECT_EQ(QFileInfo(planted).isDir(), kind == "folder");
    }
}

// An empty value (a script's unset variable) is no value, and an option that takes one value is
// given once: "--faces-in ''" must not turn a review into a fresh detection.
TEST_F(BatchCli, AnEmptyOrRepeatedValueIsAnErrorNamingTheOption) {
    write_test_photo(path("a.png"), 10, 10, {1, 2, 3});
    const QString photo = path("a.png"), out = path("out");
    const struct {
        QStringList args;
        const char* says;
    } cases[] = {
        {{"--faces-in", "", "-o", out, photo}, "--faces-in boş bir değer aldı"},
        {{"--report=", "-o", out, photo}, "--report boş bir değer aldı"},
        {{"-o", "", photo}, "-o boş bir değer aldı"},
        {{"--files-from", "", "-o", out}, "--files-from boş bir değer aldı"},
        {{"--faces-out", "", photo}, "--faces-out boş bir değer aldı"},
        {{"-o", out, "--output", path("out2"), photo}, "--output birden çok kez verildi"},
        {{"--report", path("r1.json"), "--report", path("r2.json"), "-o", out, photo},
         "--report birden çok kez verildi"},
        {{"--style", "black", "--style", "gaussian", "-o", out, photo}, "--style birden çok kez verildi"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.args), 2) << c.says;
        EXPECT_TRUE(err_.startsWith("gizlova-batch: " + QString::fromUtf8(c.says))) << err_.toStdString();
        EXPECT_FALSE(QFileInfo::exists(out)) << c.says;
        EXPECT_FALSE(QFileInfo::exists(path("out2"))) << c.says;
    }
}

// A report or faces file named by a device node, or a link to one, is written through: the node
// stays what it was (as root, "/dev/null" once became a plain file for the whole system). A link
// to the file standard output is open on writes there. Device nodes need root to be made.
TEST_F(BatchCli, AReportOnADeviceIsWrittenThroughAndTheDeviceStays) {
    if (::geteuid() != 0) GTEST_SKIP() << "making a device node (mknod) needs root";
    write_test_photo(path("a.png"), 12, 10, {90, 90, 90});
    const QString null = path("null");
    ASSERT_EQ(::mknod(null.toLocal8Bit().constData(), S_IFCHR | 0666, makedev(1, 3)), 0);
    ASSERT_TRUE(QFile::link(null, path("link-to-null")));
    const auto is_device = [](const QString& file) {
        struct stat st {};
        return ::stat(file.toLocal8Bit().constData(), &st) == 0 && S_ISCHR(st.st_mode);
    };
    const QStringList runs[] = {
        {"--report", null, "-o", path("out"), path("a.png")},
        {"--report", path("link-to-null"), "-o", path("out"), path("a.png")},
        {"--method", "mediapipe", "--faces-out", null, path("a.png")},
        {"--method", "mediapipe", "--faces-out", path("link-to-null"), path("a.png")},
    };
    for (const QStringList& args : runs) {
        SCOPED_TRACE(args.join(' ').toStdString());
        EXPECT_EQ(run(args), 0) << err_.toStdString();
        EXPECT_TRUE(is_device(null));
        EXPECT_TRUE(QFileInfo(path("link-to-null")).isSymLink());
        EXPECT_TRUE(is_device(path("link-to-null")));
    }
    // Standard output redirected to a file, the report given as a link to it (as /dev/stdout is).
    ASSERT_TRUE(QFile::link("/proc/self/fd/1", path("stdout")));
    process_.setStandardOutputFile(path("captured.txt"));
    EXPECT_EQ(run({"--quiet", "--report", path("stdout"), "-o", path("out"), path("a.png")}), 0) << err_.toStdString();
    EXPECT_TRUE(QFileInfo(path("stdout")).isSymLink());
    QFile captured(path("captured.txt"));
    ASSERT_TRUE(captured.open(QIODevice::ReadOnly));
    const QByteArray text = captured.readAll();
    EXPECT_TRUE(text.startsWith("📊 TOPLU İŞLEM RAPORU")) << text.toStdString();
    EXPECT_TRUE(text.contains("\"photos\": [")) << text.toStdString();
}

// Gives the child a pseudo-terminal as standard error, because QProcess would connect a pipe and
// the program would then write plain lines. The child is therefore spawned by hand and its output
// read from the master side.
TEST_F(BatchCli, OnATerminalOneProgressLineIsRedrawnInPlace) {
    QStringList photos;
    QDir().mkpath(path("in"));
    for (int i = 0; i < 3; ++i) {
        photos << path(QStringLiteral("in/t%1.png").arg(i));
        write_test_photo(photos.back(), 12, 10, {90, 90, 90});
    }
    // Standard error on a pseudo-terminal, standard output to /dev/null.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    // The O_NOCTTY in the call keeps the new terminal from becoming the test's controlling
    // terminal.
    ASSERT_GE(master, 0);
    // grantpt() and unlockpt() both have to succeed before the other side of the pair can be
    // opened.
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // ptsname() returns a static buffer, so the name is copied.
    const std::string terminal = ptsname(master);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // These actions run in the child before the program starts. The parent never opens the
    // terminal side itself, so that side closes completely when the child ends.
    posix_spawn_file_actions_addopen(&files, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&files, 2, terminal.c_str(), O_RDWR, 0);
    // Owns the strings that argv points into. It must not grow or change once argv has been
    // filled, or the pointers would dangle.
    std::vector<std::string> args{program_.toStdString(), "-o", path("out").toStdString()};
    for (const QString& p : photos) args.push_back(p.toStdString());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    // The argument array has to end with a null pointer.
    argv.push_back(nullptr);
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    std::string seen;
    char buffer[4096];
    // Reads until the child has closed the terminal; Linux then reports an error instead of the
    // end of the file, and both end the loop. It comes before waitpid(), because a child that
    // fills the terminal's buffer would wait for a reader forever.
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) seen.append(buffer, std::size_t(n));
    close(master);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << seen;

    // The line starts with a carriage return and the sequence that erases to the end of the line,
    // so each line replaces the one before. With t0.png done, 1 of 3 is 33 per cent and the name
    // shown is the photo now in hand, t1.png.
    EXPECT_NE(seen.find("\r\x1b[K[1/3] %33 t1.png | "), std::string::npos) << seen;
    // After the last photo there is no next one, so the name stays t2.png.
    EXPECT_NE(seen.find("\r\x1b[K[3/3] %100 t2.png | "), std::string::npos) << seen;
    // Plain lines carry the full path after the counter, the redrawn line only the file's name.
    EXPECT_EQ(seen.find("[1/3] " + photos[0].toStdString()), std::string::npos) << "no plain lines: " << seen;
    // The line is cleared before the program ends.
    EXPECT_TRUE(seen.ends_with("\r\x1b[K")) << seen;
}

// The faces file between two runs: --faces-out finds and records the faces, --faces-in treats
// those the file ticks. PNG photos, so that every pixel of an output can be compared.
class BatchCliFaces : public BatchCli {
protected:
    // The photo is decoded from JPEG and stored as PNG, which loses nothing from there on, so an
    // output that was left alone equals its input exactly.
    void SetUp() override {
        BatchCli::SetUp();
        // The base class may have skipped the test, and its return does not end this method.
        if (IsSkipped()) return;
        write_photo_rgb(read_photo_rgb(kFacePhoto.toStdString()), path("a.png").toStdString());
        write_test_photo(path("plain.png"), 40, 30, {90, 90, 90});
    }

    QJsonObject read_json(const QString& file) { return read_report(file); }
    // Replaces the file's contents; the destructor closes it before the next run reads it.
    void write_json(const QString& file, const QJsonObject& object) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(object).toJson());
    }
    QByteArray bytes(const QString& file) {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        return f.readAll();
    }
};

TEST_F(BatchCliFaces, RecordedFacesGiveThePlainRunsOutputsByteForByte) {
    ASSERT_EQ(run({"--method", "mediapipe", "--faces-out", path("faces.json"), path("a.png"), path("plain.png")}), 0)
        << err_.toStdString();
    // Nothing but the faces file is written.
    EXPECT_EQ(files_in(tmp_.path()), (Names{"a.png", "faces.json", "plain.png"}));
    EXPECT_TRUE(out_.contains(path("faces.json"))) << out_.toStdString();
    const QJsonObject file = read_json(path("faces.json"));
    EXPECT_EQ(file["version"].toInt(), 1);
    const QJsonArray photos = file["photos"].toArray();
    ASSERT_EQ(photos.size(), 2);
    EXPECT_EQ(photos[0].toObject()["path"].toString(), path("a.png"));  // absolute, as given
    EXPECT_EQ(photos[0].toObject()["width"].toInt(), 256);
    ASSERT_GE(photos[0].toObject()["faces"].toArray().size(), 1);
    const QJsonObject face = photos[0].toObject()["faces"].toArray()[0].toObject();
    EXPECT_EQ(face["source"].toString(), "mediapipe");
    EXPECT_GT(face["score"].toDouble(), 0.4);
    EXPECT_TRUE(photos[1].toObject()["faces"].toArray().isEmpty());

    ASSERT_EQ(run({"--method", "mediapipe", "-o", path("plain-run"), path("a.png"), path("plain.png")}), 0);
    // Without photos on the command line the file's own are treated.
    ASSERT_EQ(run({"--faces-in", path("faces.json"), "-o", path("reviewed")}), 0) << err_.toStdString();
    EXPECT_EQ(files_in(path("reviewed")), (Names{"noface_plain.png", "processed_a.png"}));
    // Two jobs take each photo's own faces too.
    ASSERT_EQ(run({"--jobs", "2", "--faces-in", path("faces.json"), "-o", path("reviewed-j2")}), 0)
        << err_.toStdString();
    for (const QString& folder : {path("reviewed"), path("reviewed-j2")}) {
        EXPECT_EQ(files_in(folder), files_in(path("plain-run")));
        for (const std::string& name : files_in(path("plain-run"))) {
            const QString n = "/" + QString::fromStdString(name);
            EXPECT_EQ(bytes(folder + n), bytes(path("plain-run") + n)) << name;
        }
    }
}

TEST_F(BatchCliFaces, AnEditedFileTreatsExactlyTheFacesItTicks) {
    ASSERT_EQ(run({"--method", "mediapipe", "--faces-out", path("faces.json"), path("a.png")}), 0)
        << err_.toStdString();
    const QStringList style = {"--style", "color", "--color", "#FF00FF", "--margin", "0"};
    ASSERT_EQ(run(style + QStringList{"--method", "mediapipe", "-o", path("plain-run"), path("a.png")}), 0);

    // The detected face unticked, a face drawn in the corner.
    QJsonObject file = read_json(path("faces.json"));
    QJsonArray photos = file["photos"].toArray();
    QJsonObject photo = photos[0].toObject();
    QJsonArray faces = photo["faces"].toArray();
    ASSERT_EQ(faces.size(), 1);
    QJsonObject detected = faces[0].toObject();
    const cv::Rect face(detected["x1"].toInt(), detected["y1"].toInt(), detected["x2"].toInt() - detected["x1"].toInt(),
                        detected["y2"].toInt() - detected["y1"].toInt());
    detected["treat"] = false;
    faces[0] = detected;
    faces.append(QJsonObject{{"x1", 200},
                             {"y1", 200},
                             {"x2", 240},
                             {"y2", 250},
                             {"source", "manual"},
                             {"score", QJsonValue()},
                             {"treat", true}});
    photo["faces"] = faces;
    photos[0] = photo;
    file["photos"] = photos;
    write_json(path("faces.json"), file);

    ASSERT_EQ(run(style + QStringList{"--faces-in", path("faces.json"), "-o", path("edited"), path("a.png")}), 0)
        << err_.toStdString();
    const cv::Mat input = read_test_photo(path("a.png"));
    const cv::Mat plain = read_test_photo(path("plain-run/processed_a.png"));
    const cv::Mat edited = read_test_photo(path("edited/processed_a.png"));
    const cv::Rect drawn(200, 200, 40, 50);
    // The unticked face is left as it was; the plain run treated it.
    EXPECT_EQ(cv::norm(edited(face), input(face), cv::NORM_INF), 0);
    EXPECT_GT(cv::norm(plain(face), input(face), cv::NORM_INF), 0);
    // The drawn face is treated (its centre filled with the colour), and nothing else changed.
    EXPECT_EQ(edited.at<cv::Vec3b>(225, 220), (cv::Vec3b{255, 0, 255}));
    cv::Mat changed;
    cv::compare(edited.reshape(1), input.reshape(1), changed, cv::CMP_NE);
    changed = changed.reshape(3);
    cv::Mat outside = cv::Mat::ones(input.size(), CV_8U);
    outside(drawn).setTo(0);
    cv::Mat channels[3];
    cv::split(changed, channels);
    EXPECT_EQ(cv::countNonZero((channels[0] | channels[1] | channels[2]) & outside), 0);
}

// The report is an audit record: from it alone a third party finds the very bytes that went in
// and came out, every region with its source and whether a person reviewed it, the settings,
// the privacy floor's raises, the program and the face model.
TEST_F(BatchCliFaces, TheReportRecordsTheBytesInAndOutAndEveryRegionTreated) {
    ASSERT_EQ(run({"--method", "mediapipe", "--faces-out", path("faces.json"), path("a.png"), path("plain.png")}), 0)
        << err_.toStdString();
    QJsonObject file = read_json(path("faces.json"));
    EXPECT_EQ(file["program"].toString(), "Gizlova v" GIZLOVA_VERSION);
    EXPECT_EQ(file["model_sha256"].toString(), BlazeFaceDetector::kShippedModelSha256);
    // A reviewer keeps the detected face, draws a missed one and leaves a drawn one unticked.
    QJsonArray photos = file["photos"].toArray();
    QJsonObject photo = photos[0].toObject();
    QJsonArray faces = photo["faces"].toArray();
    ASSERT_EQ(faces.size(), 1);
    faces.append(QJsonObject{{"x1", 200},
                             {"y1", 200},
                             {"x2", 240},
                             {"y2", 250},
                             {"source", "manual"},
                             {"score", QJsonValue()},
                             {"treat", true}});
    faces.append(QJsonObject{
        {"x1", 10}, {"y1", 200}, {"x2", 50}, {"y2", 250}, {"source", "candidate"}, {"score", 0.3}, {"treat", false}});
    photo["faces"] = faces;
    photo["reviewed"] = true;
    photos[0] = photo;
    file["photos"] = photos;
    write_json(path("faces.json"), file);

    const auto sha = [&](const QString& name) {
        return QCryptographicHash::hash(bytes(name), QCryptographicHash::Sha256).toHex().toStdString();
    };
    struct Case {
        QStringList style;
        bool floor_raises;  // the treated faces' blur is raised to the privacy floor
    };
    for (const Case& c : {Case{{"--style", "color", "--color", "#FF00FF", "--margin", "0"}, false},
                          Case{{"--style", "gaussian", "--strength", "3"}, true}}) {
        SCOPED_TRACE(c.style.join(" ").toStdString());
        QDir(path("out")).removeRecursively();
        ASSERT_EQ(run(c.style +
                      QStringList{"--faces-in", path("faces.json"), "--report", path("r.json"), "-o", path("out")}),
                  0)
            << err_.toStdString();
        const QJsonArray reported = read_report(path("r.json"))["photos"].toArray();
        ASSERT_EQ(reported.size(), 2);
        const QJsonObject a = reported[0].toObject(), plain = reported[1].toObject();
        // The hashes are those of the files themselves.
        EXPECT_EQ(a["input_sha256"].toString().toStdString(), sha(path("a.png")));
        EXPECT_EQ(a["output_sha256"].toString().toStdString(), sha(path("out/processed_a.png")));
        EXPECT_EQ(plain["input_sha256"].toString().toStdString(), sha(path("plain.png")));
        EXPECT_EQ(plain["output_sha256"].toString().toStdString(), sha(path("out/noface_plain.png")));
        EXPECT_EQ(a["program"].toString(), "Gizlova v" GIZLOVA_VERSION);
        EXPECT_EQ(a["model_sha256"].toString(), BlazeFaceDetector::kShippedModelSha256);
        EXPECT_TRUE(a["reviewed"].toBool());
        EXPECT_EQ(a["settings"].toObject()["style"].toString(), c.style[1]);
        // Every region of the review, as the file gives it, with the floor's word.
        const QJsonArray regions = a["regions"].toArray();
        ASSERT_EQ(regions.size(), faces.size());
        int raised = 0;
        for (int k = 0; k < regions.size(); ++k) {
            QJsonObject region = regions[k].toObject();
            const bool treat = region["treat"].toBool();
            EXPECT_EQ(region.take("floor_raised").toBool(), treat && c.floor_raises) << k;
            raised += treat && c.floor_raises;
            QJsonObject face = faces[k].toObject();
            if (face["score"].isDouble()) face["score"] = std::round(face["score"].toDouble() * 1000) / 1000;
            EXPECT_EQ(region, face) << k;
        }
        EXPECT_EQ(a["raised_by_floor"].toInt(), raised);
        EXPECT_TRUE(plain["regions"].toArray().isEmpty());

        // What changed in the output is what the ticked regions cover, and each of them changed.
        const cv::Mat input = read_test_photo(path("a.png"));
        const cv::Mat output = read_test_photo(path("out/processed_a.png"));
        cv::Mat changed;
        cv::absdiff(input, output, changed);
        cv::cvtColor(changed, changed, cv::COLOR_RGB2GRAY);
        cv::Mat covered = cv::Mat::zeros(input.size(), CV_8U);
        for (const QJsonValue& value : regions) {
            const QJsonObject r = value.toObject();
            const cv::Rect box(r["x1"].toInt(), r["y1"].toInt(), r["x2"].toInt() - r["x1"].toInt(),
                               r["y2"].toInt() - r["y1"].toInt());
            EXPECT_EQ(cv::countNonZero(changed(box)) > 0, r["treat"].toBool()) << r["source"].toString().toStdString();
            if (!r["treat"].toBool()) continue;
            // A soft style reaches past the box into the margin ring.
            const int grow = c.floor_raises ? int(std::ceil(0.15 * std::max(box.width, box.height))) + 1 : 0;
            covered((box + cv::Size(2 * grow, 2 * grow) - cv::Point(grow, grow)) & cv::Rect({}, input.size()))
                .setTo(255);
        }
        EXPECT_EQ(cv::countNonZero(changed & ~covered), 0);
    }

    // An output changed afterwards no longer matches its record.
    const QJsonObject a = read_report(path("r.json"))["photos"].toArray()[0].toObject();
    QByteArray written = bytes(path("out/processed_a.png"));
    written[written.size() / 2] = char(written[written.size() / 2] ^ 1);
    QFile changed(path("out/processed_a.png"));
    ASSERT_TRUE(changed.open(QIODevice::WriteOnly | QIODevice::Truncate));
    changed.write(written);
    changed.close();
    EXPECT_NE(a["output_sha256"].toString().toStdString(), sha(path("out/processed_a.png")));
}

TEST_F(BatchCliFaces, PhotosMissingFromTheFileChangedOrGoneFailAndTheOthersAreWritten) {
    write_test_photo(path("b.png"), 40, 30, {10, 10, 10});
    write_test_photo(path("c.png"), 40, 30, {20, 20, 20});
    write_test_photo(path("d.png"), 40, 30, {30, 30, 30});
    ASSERT_EQ(run({"--method", "mediapipe", "--faces-out", path("faces.json"), path("a.png"), path("b.png"),
                   path("c.png")}),
              0);
    write_test_photo(path("b.png"), 41, 30, {10, 10, 10});  // changed since the review
    ASSERT_TRUE(QFile::remove(path("c.png")));  // gone since the review

    EXPECT_EQ(run({"--faces-in", path("faces.json"), "-o", path("out"), path("a.png"), path("b.png"), path("c.png"),
                   path("d.png")}),
              1);
    EXPECT_EQ(files_in(path("out")), (Names{"processed_a.png"}));
    for (const QString& line :
         {QString("b.png: incelemeden sonra değişmiş: şimdi 41×30, yüz dosyasında 40×30"),
          QString("c.png: Fotoğraf okunamadı"), "d.png: yüz dosyasında yok: " + path("faces.json")})
        EXPECT_TRUE(out_.contains(line)) << line.toStdString() << "\n" << out_.toStdString();
}

// Unlike a single photo that does not fit, a faces file that cannot be used as a whole ends the
// run with status 2.
TEST_F(BatchCliFaces, AFileThatCannotBeUsedStopsWithStatus2BeforeAnythingIsWritten) {
    const struct {
        QByteArray text;
        // Part of the message, which for a wrong box also says where it is. In the third row x2 is
        // 260 in a photo 256 wide; in the fourth x runs from 9 to 3, a width of -6.
        const char* says;
    } cases[] = {
        {"{\"version\": 1, ", "JSON değil"},
        {R"({"version": 7, "photos": []})", "kök: \"version\" 1 olmalı"},
        {R"({"version": 1, "photos": [{"path": "a.png", "width": 256, "height": 256, "reviewed": false, "faces": [)"
         R"({"x1": 250, "y1": 0, "x2": 260, "y2": 9, "source": "manual", "score": null, "treat": true}]}]})",
         "photos[0] (a.png) faces[0]: kutu fotoğrafın dışına taşıyor"},
        {R"({"version": 1, "photos": [{"path": "a.png", "width": 256, "height": 256, "reviewed": false, "faces": [)"
         R"({"x1": 9, "y1": 0, "x2": 3, "y2": 9, "source": "manual", "score": null, "treat": true}]}]})",
         "photos[0] (a.png) faces[0]: kutunun boyu sıfır ya da eksi"},
    };
    for (const auto& c : cases) {
        QFile f(path("faces.json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(c.text);
        // Closed by hand because the child reads the file while f is still in scope.
        f.close();
        EXPECT_EQ(run({"--faces-in", path("faces.json"), "-o", path("out")}), 2) << c.says;
        EXPECT_TRUE(err_.contains(path("faces.json"))) << err_.toStdString();
        EXPECT_TRUE(err_.contains(QString::fromUtf8(c.says))) << err_.toStdString();
        // The output folder must not have been created either.
        EXPECT_FALSE(QFileInfo::exists(path("out"))) << c.says;
    }
}

// With no photos given, the file's paths are the list: only photos in the faces file's folder
// (links followed) are taken, and one without a ticked face is copied out untreated only when
// the file names its bytes. Given on the command line, the same photos are treated.
TEST_F(BatchCliFaces, AFileAloneReachesOnlyPhotosBesideIt) {
    QDir().mkpath(path("review"));
    ASSERT_TRUE(QFile::link(path("plain.png"), path("review/link.png")));
    const auto faces_file = [&](const QString& photo_path, const QJsonArray& faces = {}) {
        write_json(path("review/faces.json"), QJsonObject{{"version", 1},
                                                          {"photos", QJsonArray{QJsonObject{{"path", photo_path},
                                                                                            {"width", 40},
                                                                                            {"height", 30},
                                                                                            {"reviewed", true},
                                                                                            {"faces", faces}}}}});
    };
    for (const QString& outside : {QString("../plain.png"), path("plain.png"), QString("link.png")}) {
        SCOPED_TRACE(outside.toStdString());
        faces_file(outside);
        EXPECT_EQ(run({"--faces-in", path("review/faces.json"), "-o", path("out")}), 2);
        EXPECT_TRUE(err_.contains("photos[0] (" + outside + "): yüz dosyasının klasörünün dışında"))
            << err_.toStdString();
        EXPECT_FALSE(QFileInfo::exists(path("out")));
        // Given on the command line, the photo is the user's choice.
        EXPECT_EQ(run({"--faces-in", path("review/faces.json"), "-o", path("given"), path("plain.png")}), 0)
            << err_.toStdString();
        EXPECT_EQ(files_in(path("given")), (Names{"noface_plain.png"}));
        QDir(path("given")).removeRecursively();
    }
    // Beside the file but with no hash: not copied out untreated on the file's word.
    ASSERT_TRUE(QFile::copy(path("plain.png"), path("review/plain.png")));
    faces_file("plain.png");
    EXPECT_EQ(run({"--faces-in", path("review/faces.json"), "-o", path("out")}), 1);
    EXPECT_TRUE(out_.contains("plain.png: yüz dosyasında işaretli yüzü yok ve fotoğrafın SHA-256'sı yok"))
        << out_.toStdString();
    EXPECT_TRUE(files_in(path("out")).empty());
    // A ticked face is treated, hash or not.
    faces_file("plain.png", QJsonArray{QJsonObject{{"x1", 0},
                                                   {"y1", 0},
                                                   {"x2", 10},
                                                   {"y2", 10},
                                                   {"source", "manual"},
                                                   {"score", QJsonValue()},
                                                   {"treat", true}}});
    EXPECT_EQ(run({"--faces-in", path("review/faces.json"), "-o", path("out")}), 0) << err_.toStdString();
    EXPECT_EQ(files_in(path("out")), (Names{"processed_plain.png"}));
}

// The file binds each photo to its bytes: a photo replaced by another of the same size after the
// review fails, named, with nothing written for it; two entries for one file stop the command.
TEST_F(BatchCliFaces, APhotoReplacedAfterTheReviewIsRefusedAndOneFileListedTwiceStops) {
    write_test_photo(path("b.png"), 40, 30, {10, 10, 10});
    ASSERT_EQ(run({"--method", "mediapipe", "--faces-out", path("faces.json"), path("a.png"), path("b.png"),
                   path("plain.png")}),
              0)
        << err_.toStdString();
    write_test_photo(path("b.png"), 40, 30, {11, 10, 10});  // same size, other content
    EXPECT_EQ(run({"--faces-in", path("faces.json"), "-o", path("out")}), 1);
    EXPECT_EQ(files_in(path("out")), (Names{"noface_plain.png", "processed_a.png"}));
    EXPECT_TRUE(out_.contains("b.png: incelemeden sonra değişmiş: içeriği yüz dosyasındakinden başka"))
        << out_.toStdString();
    EXPECT_TRUE(out_.contains("❌ Başarısız: 1\n")) << out_.toStdString();

    ASSERT_TRUE(QFile::link(path("a.png"), path("link.png")));
    QJsonObject file = read_json(path("faces.json"));
    QJsonArray photos = file["photos"].toArray();
    QJsonObject twin = photos[0].toObject();
    twin["path"] = path("link.png");
    twin["faces"] = QJsonArray{};
    photos.append(twin);
    file["photos"] = photos;
    write_json(path("faces.json"), file);
    EXPECT_EQ(run({"--faces-in", path("faces.json"), "-o", path("out2"), path("a.png")}), 2);
    EXPECT_TRUE(
        err_.contains("photos[0] (" + path("a.png") + ") ve photos[3] (" + path("link.png") + ") aynı fotoğraf"))
        << err_.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path("out2")));
}

// A faces file moved away from its photos (to a reviewer's desktop) takes its relative paths
// from --faces-base: no path in it is rewritten, and the photos are still bound to their bytes.
TEST_F(BatchCliFaces, AMovedFacesFileFindsItsPhotosFromTheBaseFolder) {
    QDir().mkpath(path("paylasim/arsiv"));
    QDir().mkpath(path("masaustu"));
    ASSERT_TRUE(QFile::copy(path("a.png"), path("paylasim/arsiv/a.png")));
    process_.setWorkingDirectory(path("paylasim"));
    ASSERT_EQ(run({"--method", "mediapipe", "--faces-out", "yuzler.json", "arsiv/a.png"}), 0) << err_.toStdString();
    EXPECT_EQ(read_json(path("paylasim/yuzler.json"))["photos"].toArray()[0].toObject()["path"].toString(),
              "arsiv/a.png");
    ASSERT_TRUE(QFile::rename(path("paylasim/yuzler.json"), path("masaustu/yuzler.json")));

    EXPECT_EQ(run({"--faces-in", path("masaustu/yuzler.json"), "-o", path("out")}), 1);
    EXPECT_TRUE(files_in(path("out")).empty());
    EXPECT_EQ(run({"--faces-in", path("masaustu/yuzler.json"), "--faces-base", path("paylasim"), "-o", path("out")}), 0)
        << err_.toStdString() << out_.toStdString();
    EXPECT_EQ(files_in(path("out")), (Names{"processed_a.png"}));
    EXPECT_EQ(run({"--faces-base", path("paylasim"), "-o", path("out"), path("a.png")}), 2);
    EXPECT_TRUE(err_.startsWith("gizlova-batch: --faces-base yalnız --faces-in ile kullanılır")) << err_.toStdString();
}

// --faces-out into a file an earlier run (a killed task) wrote resumes it: a photo whose bytes
// are still those recorded keeps its entry, a reviewer's edits included, and is not examined
// again; a changed photo is examined afresh; new photos are added.
TEST_F(BatchCliFaces, FacesOutResumesFromTheFileAnEarlierRunWrote) {
    write_test_photo(path("b.png"), 40, 30, {10, 10, 10});
    ASSERT_EQ(run({"--method", "mediapipe", "--faces-out", path("faces.json"), path("a.png"), path("b.png")}), 0)
        << err_.toStdString();
    QJsonObject file = read_json(path("faces.json"));
    QJsonArray photos = file["photos"].toArray();
    QJsonObject a = photos[0].toObject();
    ASSERT_EQ(a["faces"].toArray().size(), 1);
    QJsonArray faces = a["faces"].toArray();
    QJsonObject face = faces[0].toObject();
    face["treat"] = false;
    faces[0] = face;
    a["faces"] = faces;
    a["reviewed"] = true;
    photos[0] = a;
    QJsonObject b = photos[1].toObject();
    b["faces"] = QJsonArray{QJsonObject{
        {"x1", 1}, {"y1", 1}, {"x2", 9}, {"y2", 9}, {"source", "manual"}, {"score", QJsonValue()}, {"treat", true}}};
    photos[1] = b;
    file["photos"] = photos;
    write_json(path("faces.json"), file);
    write_test_photo(path("b.png"), 40, 30, {12, 10, 10});  // changed: examined again
    write_test_photo(path("c.png"), 40, 30, {30, 10, 10});  // new

    ASSERT_EQ(run({"--method", "mediapipe", "--faces-out", path("faces.json"), path("a.png"), path("b.png"),
                   path("c.png")}),
              0)
        << err_.toStdString();
    const QJsonArray resumed = read_json(path("faces.json"))["photos"].toArray();
    ASSERT_EQ(resumed.size(), 3);
    EXPECT_EQ(resumed[0].toObject(), a);
    EXPECT_TRUE(resumed[1].toObject()["faces"].toArray().isEmpty());
    EXPECT_FALSE(resumed[1].toObject()["reviewed"].toBool());
    EXPECT_EQ(resumed[2].toObject()["path"].toString(), path("c.png"));
}

// A full disk fails every later photo the same way: the run stops at the first, names it, and
// says so with the status a retry may mend. A small tmpfs is the full disk (mounting needs root).
TEST_F(BatchCliFaces, AFullDiskStopsTheRunEarlyWithStatus3) {
    QDir().mkpath(path("small"));
    if (::geteuid() != 0 || ::mount("tmpfs", path("small").toLocal8Bit().constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "mounting a small tmpfs needs root";
    struct Unmount {
        std::string dir;
        ~Unmount() { ::umount(dir.c_str()); }
    } unmount{path("small").toStdString()};
    QStringList photos;
    cv::Mat noise(120, 120, CV_8UC3);
    for (int k = 0; k < 4; ++k) {
        cv::randu(noise, 0, 256);  // about 43 kB as PNG: the second does not fit
        const QString photo = path(QString("noise%1.png").arg(k));
        write_photo_rgb(noise, photo.toStdString());
        photos << photo;
    }
    EXPECT_EQ(run(QStringList{"--method", "mediapipe", "-o", path("small")} + photos), 3);
    EXPECT_TRUE(err_.contains("çıktı klasörünün diskinde yer kalmadı: " + path("small"))) << err_.toStdString();
    EXPECT_TRUE(out_.contains("noise1.png: ")) << out_.toStdString();
    EXPECT_FALSE(err_.contains("başlıyor: " + path("noise3.png"))) << err_.toStdString();
    EXPECT_EQ(files_in(path("small")), (Names{"noface_noise0.png"}));
    expect_only_whole_photos(path("small"));
}

// An archive in which every folder names its photos alike (IMG_0001 in each), as cameras do.
class BatchCliArchive : public BatchCli {
protected:
    void SetUp() override {
        BatchCli::SetUp();
        if (IsSkipped()) return;
        int shade = 10;
        for (const char* folder : {"arsiv/2019", "arsiv/2020", "arsiv/2021"}) {
            QDir().mkpath(path(folder));
            for (const char* name : {"IMG_0001.png", "IMG_0002.png"}) {
                write_test_photo(path(folder) + "/" + name, 20, 16, {uchar(shade), 90, 90});
                shade += 20;
                list_ << QString(folder) + "/" + name;
            }
        }
        copy_face_photo("arsiv/2020/IMG_0003.jpg");
        list_ << "arsiv/2020/IMG_0003.jpg";
        list_.sort();
        QFile list(path("liste.txt"));
        ASSERT_TRUE(list.open(QIODevice::WriteOnly));
        list.write((list_.join('\n') + '\n').toUtf8());
        // Relative paths, as `find arsiv` gives them from the archive's parent folder.
        process_.setWorkingDirectory(tmp_.path());
    }

    void expect_same_files(const QString& a, const QString& b) {
        ASSERT_EQ(files_in(a), files_in(b));
        for (const std::string& name : files_in(a)) {
            QFile one(a + "/" + QString::fromStdString(name)), two(b + "/" + QString::fromStdString(name));
            ASSERT_TRUE(one.open(QIODevice::ReadOnly) && two.open(QIODevice::ReadOnly)) << name;
            EXPECT_TRUE(one.readAll() == two.readAll()) << name;
        }
    }

    // The files below folder, its sub-folders' included.
    static int tree_size(const QString& folder) {
        int count = 0;
        for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++count;
        return count;
    }

    QStringList list_;
};

// N tasks of one list into one folder write exactly what one run writes, names and bytes, and
// their reports add up to one run's report.
TEST_F(BatchCliArchive, SharesOfOneListWriteWhatOneRunWrites) {
    const QStringList common = {"--quiet", "--method", "mediapipe", "--files-from", "liste.txt"};
    ASSERT_EQ(run(common + QStringList{"--report", "one.json", "-o", "one"}), 0) << err_.toStdString();
    ASSERT_EQ(files_in(path("one")).size(), 7u);
    for (int i = 0; i < 3; ++i) {
        const QString shard = QString("%1/3").arg(i);
        ASSERT_EQ(run(common + QStringList{"--shard", shard, "--report", QString("r%1.json").arg(i), "-o", "shares"}),
                  0)
            << err_.toStdString();
    }
    expect_same_files(path("one"), path("shares"));
    expect_only_whole_photos(path("shares"));

    ASSERT_EQ(run({"--merge-reports", "r0.json", "r1.json", "r2.json", "--report", "merged.json"}), 0)
        << err_.toStdString();
    QJsonObject one = read_report(path("one.json")), merged = read_report(path("merged.json"));
    EXPECT_TRUE(out_.contains("✅ İşlenen Dosya: 7\n")) << out_.toStdString();
    QJsonArray photos = one["photos"].toArray();
    for (int k = 0; k < photos.size(); ++k) {
        QJsonObject photo = photos[k].toObject();
        photo["output"] = photo["output"].toString().replace(QRegularExpression("^one/"), "shares/");
        photos[k] = photo;
    }
    one["photos"] = photos;
    one["output_dir"] = "shares";
    EXPECT_EQ(merged, one) << QJsonDocument(merged).toJson().toStdString();

    EXPECT_EQ(run({"--shard", "3/3", "--files-from", "liste.txt", "-o", "x"}), 2);
    EXPECT_TRUE(err_.startsWith("gizlova-batch: --shard I/N biçiminde olmalı")) << err_.toStdString();
}

// --keep-folders mirrors the input folders, so a photo's output depends on its own path only:
// a photo added to the archive later renames nothing.
TEST_F(BatchCliArchive, KeptFoldersMirrorTheArchiveAndAGrowingArchiveRenamesNothing) {
    ASSERT_EQ(run({"--quiet", "--method", "mediapipe", "--keep-folders", "--files-from", "liste.txt", "-o", "anonim"}),
              0)
        << err_.toStdString();
    EXPECT_EQ(files_in(path("anonim/arsiv/2019")), (Names{"noface_IMG_0001.png", "noface_IMG_0002.png"}));
    EXPECT_EQ(files_in(path("anonim/arsiv/2020")),
              (Names{"noface_IMG_0001.png", "noface_IMG_0002.png", "processed_IMG_0003.jpg"}));
    EXPECT_EQ(files_in(path("anonim/arsiv/2021")), (Names{"noface_IMG_0001.png", "noface_IMG_0002.png"}));

    QDir().mkpath(path("arsiv/2018"));
    write_test_photo(path("arsiv/2018/IMG_0001.png"), 20, 16, {200, 0, 0});
    EXPECT_EQ(run({"--method", "mediapipe", "--keep-folders", "--skip-existing", "--report", "r.json", "-o", "anonim",
                   "arsiv/2018/IMG_0001.png", "arsiv/2019/IMG_0001.png"}),
              0)
        << err_.toStdString();
    EXPECT_EQ(files_in(path("anonim/arsiv/2018")), (Names{"noface_IMG_0001.png"}));
    EXPECT_TRUE(out_.contains("⏭️ Atlanan: 1\n")) << out_.toStdString();
    EXPECT_FALSE(out_.contains("Yeniden Adlandırılanlar")) << out_.toStdString();
}

// A task killed outright (SIGKILL: no summary, no report) and run again: its journal keeps the
// killed run's lines, the resumed run adds its own, and their merge is one run's report.
TEST_F(BatchCliArchive, AKilledTaskResumedMergesToOneRunsReport) {
    GIZLOVA_PLAIN_SUITE_ONLY("three runs of 127 photos with the thorough scan");
    QStringList many;
    for (int i = 0; i < 120; ++i) {
        const QString name = QString("arsiv/2022/p%1.png").arg(i, 3, 10, QChar('0'));
        QDir().mkpath(path("arsiv/2022"));
        write_test_photo(path(name), 320, 240, {uchar(i), 40, 40});
        many << name;
    }
    // The thorough scan: slow enough per photo that the kill comes while photos are left.
    const QStringList common = QStringList{"--method", "thorough", "--keep-folders"} + list_ + many;
    ASSERT_EQ(run(QStringList{"--quiet", "--report", "one.json", "-o", "one"} + common), 0) << err_.toStdString();

    out_.clear();
    err_.clear();
    start(QStringList{"--journal", "j.jsonl", "-o", "anonim"} + common);
    while (!err_.contains("[1/") && process_.state() == QProcess::Running) {
        process_.waitForReadyRead(1000);
        err_ += QString::fromUtf8(process_.readAllStandardError());
    }
    ASSERT_EQ(process_.state(), QProcess::Running) << "the run ended before it could be killed";
    ::kill(pid_t(process_.processId()), SIGKILL);
    finish();
    ASSERT_LT(tree_size(path("anonim")), 127);

    ASSERT_EQ(run(QStringList{"--quiet", "--skip-existing", "--journal", "j.jsonl", "-o", "anonim"} + common), 0)
        << err_.toStdString();
    ASSERT_EQ(run({"--merge-reports", "j.jsonl", "--report", "merged.json"}), 0) << err_.toStdString();
    QJsonObject merged = read_report(path("merged.json")), one = read_report(path("one.json"));
    EXPECT_EQ(merged["photos"].toArray().size(), 127);
    for (const char* key : {"total", "processed", "successes", "failures", "skipped", "noface", "faces"})
        EXPECT_EQ(merged[key], one[key]) << key;
}

// A corrected re-run leaves one result per photo, and a temporary file of a process killed
// while writing is removed at the start (one of a live process, or one still being written,
// is not).
TEST_F(BatchCliFaces, ARerunLeavesOneResultPerPhotoAndNoStaleTemporary) {
    ASSERT_EQ(run({"--method", "mediapipe", "--faces-out", path("faces.json"), path("plain.png")}), 0)
        << err_.toStdString();
    ASSERT_EQ(run({"--faces-in", path("faces.json"), "-o", path("out")}), 0) << err_.toStdString();
    EXPECT_EQ(files_in(path("out")), (Names{"noface_plain.png"}));

    // A reviewer marks a face the detector missed.
    QJsonObject file = read_json(path("faces.json"));
    QJsonArray photos = file["photos"].toArray();
    QJsonObject photo = photos[0].toObject();
    photo["faces"] = QJsonArray{QJsonObject{
        {"x1", 2}, {"y1", 2}, {"x2", 20}, {"y2", 20}, {"source", "manual"}, {"score", QJsonValue()}, {"treat", true}}};
    photos[0] = photo;
    file["photos"] = photos;
    write_json(path("faces.json"), file);

    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);  // a process that is gone
    const auto temporary = [&](const char* name, pid_t pid, bool old) {
        const QString file = path("out/.") + name + ".tmp-" + QString::number(pid) + "-0-1";
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("half");
        f.close();
        if (old) {
            const utimbuf times{::time(nullptr) - 300, ::time(nullptr) - 300};
            EXPECT_EQ(::utime(file.toLocal8Bit().constData(), &times), 0);
        }
        return file;
    };
    const QString stale = temporary("processed_x.png", child, true);
    const QString fresh = temporary("processed_y.png", child, false);
    const QString live = temporary("processed_z.png", ::getpid(), true);

    ASSERT_EQ(run({"--faces-in", path("faces.json"), "-o", path("out")}), 0) << err_.toStdString();
    EXPECT_TRUE(QFileInfo::exists(path("out/processed_plain.png")));
    EXPECT_FALSE(QFileInfo::exists(path("out/noface_plain.png")));
    EXPECT_FALSE(QFileInfo::exists(stale));
    EXPECT_TRUE(QFileInfo::exists(fresh));
    EXPECT_TRUE(QFileInfo::exists(live));
}

// What a scheduler reads: a journal line per photo started and finished, kept across resumes;
// exit status 1 for photos that cannot be used, 3 for an output that cannot be written; an
// oversized photo fails alone, named; the photo started is named in the log.
TEST_F(BatchCliFaces, JournalsMergeAcrossResumesAndExitStatusesTellRetryFromGiveUp) {
    write_test_photo(path("big.png"), 1100, 1000, {50, 50, 50});
    EXPECT_EQ(run({"--method", "mediapipe", "--max-megapixels", "1", "--journal", path("j.jsonl"), "-o", path("out"),
                   path("plain.png"), path("big.png")}),
              1);
    EXPECT_EQ(files_in(path("out")), (Names{"noface_plain.png"}));
    EXPECT_TRUE(out_.contains("big.png: fotoğraf çok büyük: 1100×1000 (1.1 MP), sınır --max-megapixels 1"))
        << out_.toStdString();
    EXPECT_TRUE(err_.contains("başlıyor: " + path("big.png") + "\n")) << err_.toStdString();

    // Resumed: the earlier lines stay, the new ones follow.
    EXPECT_EQ(run({"--method", "mediapipe", "--skip-existing", "--journal", path("j.jsonl"), "--report", path("r.json"),
                   "-o", path("out"), path("plain.png"), path("big.png")}),
              0);
    QFile journal(path("j.jsonl"));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    QStringList started, finished;
    for (const QByteArray& line : journal.readAll().trimmed().split('\n')) {
        const QJsonObject record = QJsonDocument::fromJson(line).object();
        if (record["event"] == "started") started << QFileInfo(record["input"].toString()).fileName();
        if (record["event"] == "finished") finished << record["status"].toString();
    }
    EXPECT_EQ(started, (QStringList{"plain.png", "big.png", "plain.png", "big.png"}));
    EXPECT_EQ(finished, (QStringList{"noface", "failed", "skipped", "noface"}));
    // The journal of the first run and the report of the resumed one: the skip keeps the
    // earlier result.
    ASSERT_EQ(run({"--merge-reports", path("j.jsonl"), path("r.json")}), 0) << err_.toStdString();
    EXPECT_TRUE(out_.contains("✔️ Başarılı: 2\n")) << out_.toStdString();
    EXPECT_FALSE(out_.contains("Atlanan")) << out_.toStdString();

    // An output the folder cannot take (a folder in its place): retry may help, status 3.
    QDir().mkpath(path("out2/noface_plain.png"));
    EXPECT_EQ(run({"--method", "mediapipe", "--report", path("r2.json"), "-o", path("out2"), path("plain.png"),
                   path("gone.png")}),
              3);
    const QJsonArray photos = read_report(path("r2.json"))["photos"].toArray();
    ASSERT_EQ(photos.size(), 2);
    EXPECT_TRUE(photos[0].toObject()["output_failed"].toBool());
    EXPECT_FALSE(photos[1].toObject().contains("output_failed"));
}

TEST(BatchCliText, ProgressLineFitsTheTerminalAndEstimatesTheRest) {
    const struct {
        double seconds;
        const char* text;
    } durations[] = {{0, "0:00"}, {59.4, "0:59"}, {61, "1:01"}, {3599, "59:59"}, {3600, "1:00:00"}, {-3, "0:00"}};
    for (const auto& d : durations) EXPECT_EQ(format_batch_duration(d.seconds), d.text) << d.seconds;

    EXPECT_EQ(batch_progress_line(3, 20, "foto_03.jpg", 6.0, 200), "[3/20] %15 foto_03.jpg | 0:06 geçti, ~0:34 kaldı");
    EXPECT_EQ(batch_progress_line(0, 20, "foto_00.jpg", 1.0, 200), "[0/20] %0 foto_00.jpg | 0:01 geçti");
    // A long name is cut at its start, by characters, so the line never wraps.
    const std::string line =
        batch_progress_line(3, 20, "çok_uzun_bir_klasör_adı/ve_çok_uzun_bir_dosya_adı.jpg", 6.0, 60);
    EXPECT_EQ(line, "[3/20] %15 …zun_bir_dosya_adı.jpg | 0:06 geçti, ~0:34 kaldı");
}

// A file is treated once, however many paths lead to it; two files with one name are both
// treated, and a missing path named twice fails once.
// The summary, the JSON report and the exit status tell one story: a photo without faces is
// written ("noface_") and is a success, not a failure; a skipped photo was never looked at, so
// its faces are unknown (null), and it is neither a success nor a failure. In every case the
// photos done are the successes, the failures and the skipped ones, and the status is 1 exactly
// when a failure is listed.
TEST(BatchCliText, SummaryReportAndExitStatusAgree) {
    using S = BatchPhotoStatus;
    const auto photo = [](const char* name, S status, int faces) {
        BatchPhotoResult r;
        r.input_path = std::string("/in/") + name;
        r.status = status;
        r.faces = faces;
        if (status == S::Failed) r.error = "okunamadı";
        else r.output_path = std::string("/out/") + (status == S::NoFace ? "noface_" : "processed_") + name;
        return r;
    };
    const struct {
        const char* name;
        std::vector<BatchPhotoResult> photos;
        int successes, failures, skipped, noface, faces, status;
    } cases[] = {
        {"faces and no faces", {photo("a.jpg", S::Processed, 2), photo("b.png", S::NoFace, 0)}, 2, 0, 0, 1, 2, 0},
        {"no faces at all", {photo("b.png", S::NoFace, 0), photo("c.png", S::NoFace, 0)}, 2, 0, 0, 2, 0, 0},
        {"a rerun that skips all", {photo("a.jpg", S::Skipped, 0), photo("b.png", S::Skipped, 0)}, 0, 0, 2, 0, 0, 0},
        {"one of each",
         {photo("a.jpg", S::Processed, 3), photo("b.png", S::NoFace, 0), photo("c.jpg", S::Failed, 0),
          photo("d.jpg", S::Skipped, 0)},
         2,
         1,
         1,
         1,
         3,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const BatchReport report = batch_report_from_results(c.photos, static_cast<int>(c.photos.size()));
        const std::string summary = batch_summary_text(report, "/out", false);
        const auto line = [&](const std::string& text) {
            EXPECT_NE(summary.find("\n" + text + "\n"), std::string::npos) << text << "\n" << summary;
        };
        line("✅ İşlenen Dosya: " + std::to_string(c.photos.size()));
        line("🎭 Bulunan Yüz: " + std::to_string(c.faces));
        line("✔️ Başarılı: " + std::to_string(c.successes));
        line("❌ Başarısız: " + std::to_string(c.failures));
        EXPECT_EQ(summary.find("Yüz bulunamadı"), std::string::npos) << summary;
        EXPECT_EQ(summary.find("Başarısız Dosyalar:") != std::string::npos, c.failures > 0) << summary;
        if (c.skipped) line("⏭️ Atlanan: " + std::to_string(c.skipped));
        if (c.noface)
            line("   bunların " + std::to_string(c.noface) + " tanesinde yüz yok (\"noface_\" olarak yazıldı)");
        EXPECT_EQ(batch_exit_status(report, 0), c.status);

        BatchCliOptions options;
        options.output_dir = "/out";
        const QJsonObject json =
            QJsonDocument::fromJson(QByteArray::fromStdString(batch_report_json(report, options, false))).object();
        EXPECT_EQ(json["processed"].toInt(), int(c.photos.size()));
        EXPECT_EQ(json["successes"].toInt(), c.successes);
        EXPECT_EQ(json["failures"].toInt(), c.failures);
        EXPECT_EQ(json["skipped"].toInt(), c.skipped);
        EXPECT_EQ(json["noface"].toInt(), c.noface);
        EXPECT_EQ(json["faces"].toInt(), c.faces);
        const QJsonArray photos = json["photos"].toArray();
        ASSERT_EQ(photos.size(), qsizetype(c.photos.size()));
        for (std::size_t i = 0; i < c.photos.size(); ++i) {
            const QJsonValue faces = photos[qsizetype(i)].toObject()["faces"];
            if (c.photos[i].status == S::Skipped) EXPECT_TRUE(faces.isNull()) << i;
            else EXPECT_EQ(faces.toInt(-1), c.photos[i].faces) << i;
        }
    }
}

TEST(BatchCliText, TheReportNamesTheMetadataEachOutputDropped) {
    BatchPhotoResult gezi, bos, bozuk;
    gezi.input_path = "/in/gezi.jpg";
    gezi.output_path = "/out/processed_gezi.jpg";
    gezi.status = BatchPhotoStatus::Processed;
    gezi.removed_metadata = {MetadataItem::Gps, MetadataItem::Thumbnail};
    bos.input_path = "/in/bos.png";
    bos.output_path = "/out/noface_bos.png";
    bos.status = BatchPhotoStatus::NoFace;
    bozuk.input_path = "/in/bozuk.jpg";
    bozuk.error = "okunamadı";
    const BatchReport report = batch_report_from_results({gezi, bos, bozuk}, 3);
    BatchCliOptions options;
    options.keep_jpeg_blocks = false;
    const QJsonObject json =
        QJsonDocument::fromJson(QByteArray::fromStdString(batch_report_json(report, options, false))).object();
    EXPECT_FALSE(json["settings"].toObject()["lossless_jpeg"].toBool(true));
    const QJsonArray photos = json["photos"].toArray();
    ASSERT_EQ(photos.size(), 3);
    EXPECT_EQ(photos[0].toObject()["removed_metadata"].toArray(), (QJsonArray{"gps", "thumbnail"}));
    EXPECT_EQ(photos[0].toObject()["removed_metadata_text"].toString(),
              QStringLiteral("🧹 Kaldırılan üst veriler: GPS konumu, küçük resim"));
    EXPECT_EQ(photos[1].toObject()["removed_metadata"].toArray(), QJsonArray{});
    EXPECT_TRUE(photos[2].toObject()["removed_metadata"].isNull()) << "nothing was written";
    EXPECT_NE(batch_summary_text(report, "/out", false)
                  .find("\n🧹 Kaldırılan üst veriler: GPS konumu (1 fotoğraf), küçük resim (1 fotoğraf)\n"),
              std::string::npos);
}

// Lists the ways in which one file can be named twice, beside two different files that merely
// share a name.
TEST(BatchCliText, APhotoReachedTwiceIsTreatedOnce) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string dir = tmp.path().toStdString();
    QDir().mkpath(tmp.path() + "/in/alt");
    write_test_photo(tmp.path() + "/in/x.jpg", 8, 8, {90, 90, 90});
    write_test_photo(tmp.path() + "/in/alt/x.jpg", 8, 8, {90, 90, 90});
    ASSERT_TRUE(QFile::link(tmp.path() + "/in/x.jpg", tmp.path() + "/link.jpg"));
    // A hard link is a second name for the same file with nothing to resolve, so comparing
    // resolved paths would not recognise it; the files themselves have to be compared.
    ASSERT_EQ(::link((dir + "/in/x.jpg").c_str(), (dir + "/hard.jpg").c_str()), 0);
    const std::string x = dir + "/in/x.jpg", alt = dir + "/in/alt/x.jpg", missing = dir + "/yok.jpg";
    const struct {
        const char* name;
        Names inputs;
        // The first path given is the one kept, even when it is a symbolic link, and the later
        // ones are reported as repeated in the form in which they were given.
        Names photos, repeated;
    } cases[] = {
        {"the same path twice", {x, x}, {x}, {x}},
        {"another spelling", {x, dir + "/in/./x.jpg"}, {x}, {dir + "/in/./x.jpg"}},
        {"a symlink", {dir + "/link.jpg", x}, {dir + "/link.jpg"}, {x}},
        {"a hard link", {x, dir + "/hard.jpg"}, {x}, {dir + "/hard.jpg"}},
        {"the photo and its folder", {x, dir + "/in"}, {x}, {x}},
        {"same name, other file", {x, alt}, {x, alt}, {}},
        {"a missing path twice", {missing, missing}, {missing}, {missing}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for every case, so no entry of an earlier one remains.
        Names repeated;
        // The folder is not searched recursively, so in/alt/x.jpg does not appear in the case that
        // names the folder.
        EXPECT_EQ(expand_batch_inputs(c.inputs, false, dir + "/out", &repeated), c.photos);
        EXPECT_EQ(repeated, c.repeated);
    }
}

TEST(BatchCliText, ArgumentsTakeBothFormsAndTheWindowsDefaults) {
    const BatchCliParse defaults = parse_batch_arguments({"-o", "out", "a.jpg"});
    ASSERT_EQ(defaults.error, "");
    EXPECT_EQ(defaults.options.settings.style, Style::Gaussian);
    EXPECT_EQ(defaults.options.settings.strength, 3);
    EXPECT_DOUBLE_EQ(defaults.options.settings.margin, 0.15);
    EXPECT_EQ(defaults.options.method, DetectionMethod::Thorough);
    EXPECT_TRUE(defaults.options.settings.privacy_floor);
    EXPECT_TRUE(defaults.options.keep_jpeg_blocks);
    EXPECT_FALSE(parse_batch_arguments({"--no-lossless-jpeg", "-o", "o", "a.jpg"}).options.keep_jpeg_blocks);

    const BatchCliParse p =
        parse_batch_arguments({"--style=pixelate", "--strength", "40", "--margin=0", "--method", "opencv_haar", "-j",
                               "2", "--output=o", "--no-privacy-floor", "--", "-tireli.jpg"});
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.settings.style, Style::Pixelate);
    EXPECT_EQ(p.options.settings.strength, 40);
    EXPECT_DOUBLE_EQ(p.options.settings.margin, 0.0);
    EXPECT_EQ(p.options.method, DetectionMethod::OpenCvHaar);
    EXPECT_FALSE(p.options.settings.privacy_floor);
    EXPECT_EQ(parse_batch_arguments({"--no-privacy-floor=yes", "-o", "o", "a.jpg"}).error,
              "--no-privacy-floor bir değer almaz");
    EXPECT_EQ(p.options.jobs, 2);
    EXPECT_EQ(p.options.output_dir, "o");
    EXPECT_EQ(p.options.inputs, (Names{"-tireli.jpg"}));
    // The window's margin slider goes to 100 %, and so does the command.
    const BatchCliParse widest = parse_batch_arguments({"--margin", "100", "-o", "o", "a.jpg"});
    EXPECT_EQ(widest.error, "");
    EXPECT_DOUBLE_EQ(widest.options.settings.margin, 1.0);

    std::istringstream list("a.jpg\r\n\nklasör/b.png\n  boşluklu ad.jpg\n");
    EXPECT_EQ(read_batch_file_list(list), (Names{"a.jpg", "klasör/b.png", "  boşluklu ad.jpg"}));
}

TEST(BatchReportJson, PathsThatAreNotUtf8KeepTheirBytesInBase64) {
    // Each row: a path, and its bytes in base64 when they are not UTF-8 (empty: no such member).
    const struct {
        std::string path;
        const char* base64;
    } cases[] = {
        {"a.jpg", ""},
        {"klasör/çiçek.png", ""},
        {"/x/\xF0\x9F\x98\x80.jpg", ""},  // U+1F600, four bytes
        {"caf\xE9.png", "Y2Fm6S5wbmc="},  // Latin-1 é
        {"\xC0\xAF.jpg", "wK8uanBn"},  // an overlong "/"
        {"\xED\xA0\x80.jpg", "7aCALmpwZw=="},  // a surrogate
        {"\xF4\x90\x80\x80.jpg", "9JCAgC5qcGc="},  // past U+10FFFF
        {"kes\xC3", "a2Vzww=="},  // cut inside a character
    };
    for (const auto& c : cases) {
        BatchReport report;
        BatchPhotoResult photo;
        photo.input_path = c.path;
        photo.output_path = "out/processed_" + c.path;
        photo.status = BatchPhotoStatus::Processed;
        report.photos.push_back(photo);
        BatchCliOptions options;
        options.output_dir = c.path;
        const QJsonObject root =
            QJsonDocument::fromJson(QByteArray::fromStdString(batch_report_json(report, options, false))).object();
        const QJsonObject written = root["photos"].toArray()[0].toObject();
        const auto bytes_of = [](const QJsonObject& o, const char* key) {
            return QByteArray::fromBase64(o[QString(key) + "_base64"].toString().toLatin1()).toStdString();
        };
        if (*c.base64 == 0) {
            EXPECT_EQ(written["input"].toString().toStdString(), c.path);
            for (const char* key : {"input_base64", "output_base64"}) EXPECT_FALSE(written.contains(key)) << c.path;
            EXPECT_FALSE(root.contains("output_dir_base64"));
            continue;
        }
        EXPECT_EQ(written["input_base64"].toString().toStdString(), c.base64);
        EXPECT_EQ(bytes_of(written, "input"), c.path);
        EXPECT_EQ(bytes_of(written, "output"), "out/processed_" + c.path);
        EXPECT_EQ(bytes_of(root, "output_dir"), c.path);
        EXPECT_TRUE(written["input"].isString());  // the text form stays, for reading
    }
}

TEST(BatchFileList, ALongLineOrANulByteStopsTheReadingWithoutEchoingIt) {
    const std::string longest(kMaxListLineBytes, 'a'), longer(kMaxListLineBytes + 1, 'b');
    const struct {
        std::string text;
        Names paths;  // when read
        const char* says;  // the error's start otherwise
    } cases[] = {
        {longest + "\n" + longest + "\r\nc.jpg", {longest, longest, "c.jpg"}, nullptr},
        {"a.jpg\n" + longer + "\n", {}, "listenin 2. satırı çok uzun (4096 bayttan fazla)"},
        {longest + "\r" + "x\n", {}, "listenin 1. satırı çok uzun"},
        {"a.jpg\n" + std::string(1 << 20, 'z'), {}, "listenin 2. satırı çok uzun"},
        {"a.jpg\nb.jpg\nc" + std::string(1, '\0') + "d.jpg\n", {}, "listenin 3. satırında NUL baytı var"},
    };
    for (const auto& c : cases) {
        std::istringstream in(c.text);
        if (!c.says) {
            EXPECT_EQ(read_batch_file_list(in), c.paths);
            continue;
        }
        try {
            read_batch_file_list(in);
            ADD_FAILURE() << c.says << ": read";
        } catch (const Error& e) {
            const std::string what = e.what();
            EXPECT_TRUE(what.starts_with(c.says)) << what;
            EXPECT_LT(what.size(), 200u);
        }
    }
    // Devices that never end: a NUL byte or an overlong line comes within the first few kilobytes.
    for (const char* device : {"/dev/zero", "/dev/urandom"}) {
        std::ifstream in(device, std::ios::binary);
        EXPECT_THROW(read_batch_file_list(in), Error) << device;
    }
}

// A list of find -print0 (--null): a path ends at a NUL byte, so it may hold a line break or a
// carriage return; an empty path is no such list, so a device of NUL bytes stops at once.
TEST(BatchFileList, ANulSeparatedListTakesAnyName) {
    const std::string nul(1, '\0');
    std::istringstream in("a\nb.jpg" + nul + "c\r.jpg" + nul + "d e.jpg" + nul);
    EXPECT_EQ(read_batch_file_list(in, true), (Names{"a\nb.jpg", "c\r.jpg", "d e.jpg"}));
    std::istringstream unended("a.jpg" + nul + "b.jpg");
    EXPECT_EQ(read_batch_file_list(unended, true), (Names{"a.jpg", "b.jpg"}));
    std::istringstream empty("a.jpg" + nul + nul);
    EXPECT_THROW(read_batch_file_list(empty, true), Error);
    std::ifstream zero("/dev/zero", std::ios::binary);
    EXPECT_THROW(read_batch_file_list(zero, true), Error);
}

}  // namespace
}  // namespace gizlova
