// gizlova-detect: boxes on standard output, everything else on standard error, non-zero exit
// status when a photo cannot be read.

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include "imaging/image_io.h"
#include "support/app_fixture.h"

namespace gizlova {
namespace {

const QString kPhoto = QStringLiteral(GIZLOVA_SOURCE_DIR "/tests/data/astronaut_256.jpg");

// Each test drives the real program as a child process through run(), which returns the exit
// status and leaves the two streams in out_ and err_. Every call overwrites both, so a check on
// them speaks only of the latest run.
class DetectCli : public ::testing::Test {
protected:
    void SetUp() override {
        // The program is looked for beside the test executable. Skipping here in SetUp also keeps
        // the test body from running.
        program_ = QCoreApplication::applicationDirPath() + "/gizlova-detect";
        if (!QFileInfo(program_).isExecutable()) GTEST_SKIP() << "gizlova-detect is not built";
    }

    int run(const QStringList& args) {
        QProcess p;
        p.start(program_, args);
        // Waits up to two minutes. It is EXPECT because googletest's ASSERT macros return without
        // a value, which a function returning int cannot do.
        EXPECT_TRUE(p.waitForFinished(120000));
        out_ = QString::fromUtf8(p.readAllStandardOutput());
        err_ = QString::fromUtf8(p.readAllStandardError());
        // A crash becomes -1, so it cannot pass for an expected status of 0, 1 or 2.
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString program_, out_, err_;
};

TEST_F(DetectCli, UsageAndUnreadablePhotos) {
    EXPECT_NE(run({}), 0);
    EXPECT_NE(run({"--method", "dlib", kPhoto}), 0);
    // Covers the "dlib" run only, since it replaced the output of the run without arguments.
    EXPECT_TRUE(out_.isEmpty());

    EXPECT_EQ(run({"/nonexistent/photo.jpg"}), 1);
    EXPECT_TRUE(out_.isEmpty()) << out_.toStdString();
    EXPECT_TRUE(err_.contains("/nonexistent/photo.jpg")) << err_.toStdString();
}

// A bad command line says why before the usage, on standard error, with status 2; help and
// version go to standard output with status 0 and are never taken for a photo.
TEST_F(DetectCli, ArgumentsSayWhatIsWrongAndHelpGoesToStandardOutput) {
    const struct {
        QStringList args;
        int status;
        const char* out;  // the start of standard output
        const char* err;  // the start of standard error
    } cases[] = {
        {{"--method", "foo", kPhoto}, 2, "", "gizlova-detect: bilinmeyen algılama yöntemi: 'foo' (hybrid, "},
        {{kPhoto, "--method"}, 2, "", "gizlova-detect: --method bir değer bekliyor\nKullanım: "},
        {{}, 2, "", "gizlova-detect: fotoğraf verilmedi\nKullanım: gizlova-detect"},
        {{"--help"}, 0, "Kullanım: gizlova-detect [--method ", ""},
        {{"-h", kPhoto}, 0, "Kullanım: gizlova-detect [--method ", ""},
        {{"--version"}, 0, "Gizlova v" GIZLOVA_VERSION "\n", ""},
        // The shared option walk: an unknown option is no photo name.
        {{"--foo", kPhoto}, 2, "", "gizlova-detect: bilinmeyen seçenek: --foo\n"},
        {{"--scores=1", kPhoto}, 2, "", "gizlova-detect: --scores bir değer almaz\n"},
        {{"--method", "", kPhoto}, 2, "", "gizlova-detect: --method boş bir değer aldı\n"},
        {{"--method=mediapipe", "--method", "hybrid", kPhoto},
         2,
         "",
         "gizlova-detect: --method birden çok kez verildi\n"},
        {{"--"}, 2, "", "gizlova-detect: fotoğraf verilmedi\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        EXPECT_EQ(run(c.args), c.status);
        EXPECT_TRUE(out_.toStdString().starts_with(c.out)) << out_.toStdString();
        EXPECT_EQ(out_.isEmpty(), *c.out == '\0') << out_.toStdString();
        EXPECT_TRUE(err_.toStdString().starts_with(c.err)) << err_.toStdString();
        EXPECT_EQ(err_.isEmpty(), *c.err == '\0') << err_.toStdString();
        if (c.status == 2) {
            EXPECT_TRUE(err_.contains("Kullanım: gizlova-detect")) << err_.toStdString();
        }
    }
}

// A name with a comma, a quote or a line break is one quoted CSV field, so every line splits
// into the same fields; "--" ends the options, so a photo may start with '-'.
TEST_F(DetectCli, NamesAreQuotedAsCsvFields) {
    try {
        read_photo_rgb(kPhoto.toStdString());
    } catch (const Error&) {
        GTEST_SKIP() << "photo decoding is not available in this build";
    }
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString names[] = {"a,b.jpg", "say \"hi\".jpg", "two\nlines.jpg", "-dash.jpg"};
    QStringList args = {"--method", "mediapipe", "--"};
    for (const QString& name : names) {
        ASSERT_TRUE(QFile::copy(kPhoto, dir.path() + "/" + name));
        args << dir.path() + "/" + name;
    }
    ASSERT_EQ(run(args), 0) << err_.toStdString();
    const QString folder = dir.path() + "/";
    for (const QString& quoted : {"\"" + folder + "a,b.jpg\",", "\"" + folder + "say \"\"hi\"\".jpg\",",
                                  "\"" + folder + "two\nlines.jpg\",", "\n" + folder + "-dash.jpg,"})
        EXPECT_TRUE(out_.contains(quoted)) << quoted.toStdString() << "\n" << out_.toStdString();
}

TEST_F(DetectCli, PrintsOneLinePerFace) {
    try {
        read_photo_rgb(kPhoto.toStdString());
    } catch (const Error&) {
        GTEST_SKIP() << "photo decoding is not available in this build";
    }
    for (const char* method : {"hybrid", "mediapipe"}) {
        EXPECT_EQ(run({"--method", method, kPhoto, "/nonexistent/photo.jpg"}), 1) << method;
        const QStringList lines = out_.split('\n', Qt::SkipEmptyParts);
        ASSERT_GE(lines.size(), 1) << method;
        for (const QString& line : lines) {
            const QStringList f = line.split(',');
            ASSERT_EQ(f.size(), 5) << line.toStdString();
            EXPECT_EQ(f[0], kPhoto);
            EXPECT_LT(f[1].toInt(), f[3].toInt());
            EXPECT_LT(f[2].toInt(), f[4].toInt());
        }
    }
    EXPECT_EQ(run({"--method", "mediapipe", kPhoto}), 0);
    EXPECT_EQ(out_.count('\n'), 1) << out_.toStdString();
}

// --scores adds a sixth field to the same lines: BlazeFace's score where the method has one (at
// least its threshold, at most 1), empty for the cascades' boxes. Thorough finds the portrait too.
TEST_F(DetectCli, ScoresColumnPerMethod) {
    try {
        read_photo_rgb(kPhoto.toStdString());
    } catch (const Error&) {
        GTEST_SKIP() << "photo decoding is not available in this build";
    }
    struct Case {
        const char* method;
        double min_score;  // < 0: no score expected
    };
    for (const Case c :
         {Case{"mediapipe", 0.4}, Case{"thorough", 0.7}, Case{"opencv_haar", -1.0}, Case{"hybrid", 0.4}}) {
        SCOPED_TRACE(c.method);
        ASSERT_EQ(run({"--method", c.method, kPhoto}), 0) << err_.toStdString();
        const QStringList plain = out_.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(run({"--scores", "--method", c.method, kPhoto}), 0) << err_.toStdString();
        const QStringList scored = out_.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(scored.size(), plain.size());
        if (std::string(c.method) != "opencv_haar") {
            EXPECT_GE(scored.size(), 1);
        }
        int with_score = 0;
        for (int i = 0; i < scored.size(); ++i) {
            const QStringList f = scored[i].split(',');
            ASSERT_EQ(f.size(), 6) << scored[i].toStdString();
            EXPECT_EQ(QStringList(f.mid(0, 5)).join(','), plain[i]);
            if (f[5].isEmpty()) continue;
            ++with_score;
            bool ok = false;
            const double score = f[5].toDouble(&ok);
            EXPECT_TRUE(ok) << scored[i].toStdString();
            EXPECT_GE(score, c.min_score) << scored[i].toStdString();
            EXPECT_LE(score, 1.0) << scored[i].toStdString();
        }
        if (c.min_score < 0) {
            EXPECT_EQ(with_score, 0);
        } else {
            EXPECT_GE(with_score, 1);
        }
    }
}

}  // namespace
}  // namespace gizlova
