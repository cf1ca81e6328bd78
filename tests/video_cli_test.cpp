// gizlova-video driven as a process: exit status, messages, the JSON report, a clean stop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fstream>

#include "support/video_clips.h"

namespace gizlova {
namespace {

using testing::ClipSpec;

class VideoCli : public ::testing::Test {
protected:
    void SetUp() override {
        program_ = QCoreApplication::applicationDirPath() + "/gizlova-video";
        if (!QFileInfo(program_).isExecutable()) GTEST_SKIP() << "gizlova-video is not built";
        ASSERT_TRUE(tmp_.isValid());
    }
    QString path(const QString& name) const { return tmp_.path() + "/" + name; }
    std::string spath(const QString& name) const { return path(name).toStdString(); }
    int run(const QStringList& args) {
        process_.setProgram(program_);
        process_.setArguments(args);
        process_.start();
        EXPECT_TRUE(process_.waitForStarted());
        return finish();
    }
    int finish() {
        EXPECT_TRUE(process_.waitForFinished(300000));
        out_ = QString::fromUtf8(process_.readAllStandardOutput());
        err_ = QString::fromUtf8(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    QStringList files() const { return QDir(tmp_.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir tmp_;
    QString program_, out_, err_;
    QProcess process_;
};

TEST_F(VideoCli, WritesTheVideoAndItsReport) {
    testing::write_test_clip(spath("in.mp4"), ClipSpec{64, 48, 10, 6, {}, true, true, 0, {}});
    ASSERT_EQ(run({path("in.mp4"), "-o", path("out.mkv"), "--style", "black", "--hold", "1", "--crf", "30",
                   "--report", path("r.json"), "--quiet"}),
              0)
        << err_.toStdString();
    EXPECT_TRUE(out_.contains("Yüz bulunamadı")) << out_.toStdString();
    QFile f(path("r.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonObject r = QJsonDocument::fromJson(f.readAll()).object();
    EXPECT_EQ(r["status"].toString(), "finished");
    EXPECT_EQ(r["frames_read"].toInt(), 6);
    EXPECT_EQ(r["frames_written"].toInt(), 6);
    EXPECT_EQ(r["streams_copied"].toArray().size(), 1);
    EXPECT_EQ(r["streams_copied"][0]["codec"].toString(), "aac");
    EXPECT_TRUE(r["tracks"].toArray().isEmpty());
    EXPECT_FALSE(r["faces_found"].toBool());
    EXPECT_EQ(r["damaged_packets_skipped"].toInt(), 0);
    EXPECT_EQ(r["settings"]["style"].toString(), "black");
    EXPECT_EQ(r["settings"]["hold_seconds"].toDouble(), 1.0);
    EXPECT_EQ(r["settings"]["crf"].toInt(), 30);
    EXPECT_EQ(files(), (QStringList{"in.mp4", "out.mkv", "r.json"}));
}

TEST_F(VideoCli, ExitStatusAndMessageForEachKindOfProblem) {
    testing::write_test_clip(spath("in.mp4"), ClipSpec{64, 48, 10, 4, {}, false, false, 0, {}});
    std::ofstream(spath("notes.mp4")) << "no video here\n";
    const struct {
        QStringList args;
        int status;
        const char* says;
        bool usage;
    } cases[] = {
        {{}, 2, "gizlova-video: video verilmedi", true},
        {{path("in.mp4")}, 2, "gizlova-video: çıktı dosyası verilmedi", true},
        {{path("in.mp4"), "-o", path("o.mp4"), "--crf", "99"}, 2, "gizlova-video: --crf 0 ile 51 arasında olmalı", true},
        {{path("in.mp4"), "-o", path("o.mp4"), "--hold", "soon"}, 2, "gizlova-video: --hold saniye olarak", true},
        {{path("in.mp4"), "-o", path("o.mp4"), "--style", "fog"}, 2, "gizlova-video: bilinmeyen stil: 'fog'", true},
        {{path("gone.mp4"), "-o", path("o.mp4")}, 2, "gizlova-video: video bulunamadı", false},
        {{path("in.mp4"), "-o", path("in.mp4")}, 2, "gizlova-video: çıktı girdiyle aynı dosya", false},
        {{path("in.mp4"), "-o", path("no/o.mp4")}, 2, "gizlova-video: çıktı klasörü yok", false},
        {{path("notes.mp4"), "-o", path("o.mp4")}, 1, "video olarak okunamadı", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        EXPECT_EQ(run(c.args), c.status);
        EXPECT_TRUE(err_.contains(QString::fromUtf8(c.says))) << err_.toStdString();
        EXPECT_EQ(err_.contains("Kullanım: gizlova-video"), c.usage);
        EXPECT_EQ(files(), (QStringList{"in.mp4", "notes.mp4"}));
    }
    EXPECT_EQ(run({"--help"}), 0);
    EXPECT_TRUE(out_.contains("--hold SN")) << out_.toStdString();
}

// A disk that fills up (here a file size limit): the message names the output, which is the
// file with the problem, and no hidden temporary file is left.
TEST_F(VideoCli, AFullOutputIsNamedAndLeavesNothing) {
    testing::write_test_clip(spath("in.mp4"), ClipSpec{160, 120, 15, 15, {}, false, false, 0, {}});
    process_.setProgram("/bin/bash");
    process_.setArguments({"-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\"", program_, path("in.mp4"), "-o",
                           path("out.mp4"), "--method", "opencv_haar", "-q"});
    process_.start();
    ASSERT_TRUE(process_.waitForStarted());
    EXPECT_EQ(finish(), 1) << err_.toStdString();
    EXPECT_TRUE(err_.contains("çıktı dosyası yazılamadı: " + path("out.mp4") + " (")) << err_.toStdString();
    EXPECT_EQ(files(), QStringList{"in.mp4"});
}

// Sound MP4 cannot hold (PCM, FLAC from a Matroska file): the message offers .mkv and
// --no-audio, and --no-audio writes the video without it.
TEST_F(VideoCli, DropsSoundTheOutputCannotTakeWhenAsked) {
    for (const char* codec : {"pcm_s16le", "flac"}) {
        SCOPED_TRACE(codec);
        ClipSpec spec{64, 48, 10, 4, {}, true, false, 0, {}};
        spec.audio_codec = codec;
        testing::write_test_clip(spath("in.mkv"), spec);
        EXPECT_EQ(run({path("in.mkv"), "-o", path("out.mp4"), "--method", "opencv_haar", "-q"}), 1);
        EXPECT_TRUE(err_.contains("--no-audio")) << err_.toStdString();
        EXPECT_TRUE(err_.contains(".mkv ile verin")) << err_.toStdString();
        EXPECT_FALSE(err_.contains("Experimental")) << err_.toStdString();
        EXPECT_EQ(files(), QStringList{"in.mkv"});
        ASSERT_EQ(run({path("in.mkv"), "-o", path("out.mp4"), "--method", "opencv_haar", "-q", "--no-audio"}), 0)
            << err_.toStdString();
        EXPECT_TRUE(testing::read_stream_packets(spath("out.mp4"), "audio").data.empty());
        EXPECT_EQ(testing::decode_frames(spath("out.mp4")).size(), 4u);
        QFile::remove(path("out.mp4"));
    }
}

TEST_F(VideoCli, StopsCleanlyOnEachStopSignal) {
    testing::write_test_clip(spath("in.mp4"), ClipSpec{320, 240, 30, 900, {}, true, false, 0, {}});
    // A closed terminal (SIGHUP) and SIGQUIT stop the run as SIGTERM does: no hidden file left.
    for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(sig);
        process_.setProgram(program_);
        process_.setArguments({path("in.mp4"), "-o", path("out.mp4"), "--detect-every", "1"});
        process_.start();
        ASSERT_TRUE(process_.waitForStarted());
        // The detectors' ready lines come after the stop handlers are in place.
        QString early;
        while (!early.contains("hazır") && process_.state() == QProcess::Running) {
            process_.waitForReadyRead(100);
            early += QString::fromUtf8(process_.readAllStandardError());
        }
        QThread::msleep(300);
        ASSERT_EQ(process_.state(), QProcess::Running) << "the run ended before it could be stopped";
        ::kill(pid_t(process_.processId()), sig);
        EXPECT_EQ(finish(), 128 + sig) << (early + err_).toStdString();
        EXPECT_TRUE(out_.contains("İptal edildi")) << out_.toStdString();
        EXPECT_EQ(files(), QStringList{"in.mp4"});
    }
}

}  // namespace
}  // namespace gizlova
