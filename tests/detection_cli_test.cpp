// gizlova-detect: boxes on standard output, everything else on standard error, non-zero exit
// status when a photo cannot be read.

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include "imaging/image_io.h"
#include "support/app_fixture.h"

namespace gizlova {
namespace {

const QString kPhoto = QStringLiteral(GIZLOVA_SOURCE_DIR "/tests/data/astronaut_256.jpg");

class DetectCli : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = QCoreApplication::applicationDirPath() + "/gizlova-detect";
        if (!QFileInfo(program_).isExecutable()) GTEST_SKIP() << "gizlova-detect is not built";
    }

    int run(const QStringList& args) {
        QProcess p;
        p.start(program_, args);
        EXPECT_TRUE(p.waitForFinished(120000));
        out_ = QString::fromUtf8(p.readAllStandardOutput());
        err_ = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    QString program_, out_, err_;
};

TEST_F(DetectCli, UsageAndUnreadablePhotos) {
    EXPECT_NE(run({}), 0);
    EXPECT_NE(run({"--method", "dlib", kPhoto}), 0);
    EXPECT_TRUE(out_.isEmpty());

    EXPECT_EQ(run({"/nonexistent/photo.jpg"}), 1);
    EXPECT_TRUE(out_.isEmpty()) << out_.toStdString();
    EXPECT_TRUE(err_.contains("/nonexistent/photo.jpg")) << err_.toStdString();
}

TEST_F(DetectCli, PrintsOneLinePerFace) {
    try {
        read_photo_rgb(kPhoto.toStdString());
    } catch (const ImageError&) {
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

}  // namespace
}  // namespace gizlova
