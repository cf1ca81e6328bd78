// gizlova-video driven as a process: exit status, messages, the JSON report, a clean stop.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <fstream>

#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

#include "support/readme_blocks.h"
#include "support/video_clips.h"
#include "video/video_cli.h"

namespace gizlova {
namespace {

using testing::ClipSpec;

// Each test gets a new folder and a new process. The program is looked for beside the test binary,
// and the tests are skipped when it is not there. run starts it and waits; a test that must act
// while the program is running starts process_ itself and calls finish afterwards.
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
    // Waits up to five minutes. A crash or a death by signal gives -1, which no normal exit status
    // equals. out_ and err_ receive just the output not read before.
    int finish() {
        EXPECT_TRUE(process_.waitForFinished(300000));
        out_ = QString::fromUtf8(process_.readAllStandardOutput());
        err_ = QString::fromUtf8(process_.readAllStandardError());
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }
    // Hidden files are listed too, so a leftover temporary file would show up. The names come
    // sorted, and the expected lists are written in that order.
    QStringList files() const { return QDir(tmp_.path()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot); }

    QTemporaryDir tmp_;
    QString program_, out_, err_;
    QProcess process_;
};

TEST_F(VideoCli, WritesTheVideoAndItsReport) {
    testing::write_test_clip(spath("in.mp4"), ClipSpec{64, 48, 10, 6, {}, true, true, 0, {}});
    ASSERT_EQ(run({path("in.mp4"), "-o", path("out.mkv"), "--style", "black", "--hold", "1", "--crf", "30", "--report",
                   path("r.json"), "--quiet"}),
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
        {{path("in.mp4"), "-o", path("o.mp4"), "--crf", "99"},
         2,
         "gizlova-video: --crf 0 ile 51 arasında olmalı",
         true},
        {{path("in.mp4"), "-o", path("o.mp4"), "--hold", "soon"}, 2, "gizlova-video: --hold saniye olarak", true},
        {{path("in.mp4"), "-o", path("o.mp4"), "--style", "fog"}, 2, "gizlova-video: bilinmeyen stil: 'fog'", true},
        {{path("gone.mp4"), "-o", path("o.mp4")}, 2, "gizlova-video: video bulunamadı", false},
        {{path("in.mp4"), "-o", path("in.mp4")}, 2, "gizlova-video: çıktı girdiyle aynı dosya", false},
        {{path("in.mp4"), "-o", path("no/o.mp4")}, 2, "gizlova-video: çıktı klasörü yok", false},
        {{path("notes.mp4"), "-o", path("o.mp4")}, 1, "video olarak okunamadı", false},
        // A one-value option given twice (a script's default and its override) is refused, not
        // silently taken as the last.
        {{path("in.mp4"), "-o", path("o.mp4"), "--output", path("p.mp4")},
         2,
         "gizlova-video: --output birden çok kez verildi",
         true},
        {{path("in.mp4"), "-o", path("o.mp4"), "--report", path("a.json"), "--report=" + path("b.json")},
         2,
         "gizlova-video: --report birden çok kez verildi",
         true},
        {{path("in.mp4"), "-o", path("o.mp4"), "--crf", "20", "--crf", "30"},
         2,
         "gizlova-video: --crf birden çok kez verildi",
         true},
        {{path("in.mp4"), "-o", path("o.mp4"), "--style", "black", "--style", "pixelate"},
         2,
         "gizlova-video: --style birden çok kez verildi",
         true},
        {{path("in.mp4"), "-o", path("o.mp4"), "--hold", "1", "--hold", "2"},
         2,
         "gizlova-video: --hold birden çok kez verildi",
         true},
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
    // 3, not 1: the video is good, the output's disk is not, and a retry elsewhere may pass.
    EXPECT_EQ(finish(), 3) << err_.toStdString();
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

QByteArray bytes_of(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// A requeued job: --skip-existing leaves an existing output (and the report of the run that
// wrote it) alone, says so and succeeds; without it the output is replaced.
TEST_F(VideoCli, SkipExistingLeavesAnExistingOutputAlone) {
    testing::write_test_clip(spath("in.mp4"), ClipSpec{64, 48, 10, 4, {}, false, false, 0, {}});
    std::ofstream(spath("out.mp4")) << "an earlier run's output\n";
    const QStringList skip{path("in.mp4"),    "-o",       path("out.mp4"), "--method", "opencv_haar",
                           "--skip-existing", "--report", path("r.json")};
    ASSERT_EQ(run(skip), 0) << err_.toStdString();
    EXPECT_TRUE(out_.contains("Atlandı, çıktı zaten var: " + path("out.mp4"))) << out_.toStdString();
    EXPECT_EQ(bytes_of(path("out.mp4")), "an earlier run's output\n");
    const QJsonObject r = QJsonDocument::fromJson(bytes_of(path("r.json"))).object();
    EXPECT_EQ(r["status"].toString(), "skipped");
    EXPECT_EQ(r["output"].toString(), path("out.mp4"));

    std::ofstream(spath("r.json")) << "{\"status\": \"finished\"}\n";
    ASSERT_EQ(run(skip), 0) << err_.toStdString();
    EXPECT_EQ(bytes_of(path("r.json")), "{\"status\": \"finished\"}\n");

    ASSERT_EQ(run({path("in.mp4"), "-o", path("out.mp4"), "--method", "opencv_haar", "-q"}), 0) << err_.toStdString();
    EXPECT_EQ(testing::decode_frames(spath("out.mp4")).size(), 4u);
    EXPECT_EQ(files(), (QStringList{"in.mp4", "out.mp4", "r.json"}));
}

// A run killed while writing (SIGKILL, a lost node) leaves its hidden temporary file: the next
// run into the folder removes it once its process is gone and it is a minute old.
TEST_F(VideoCli, AKilledRunsTemporaryFileIsRemovedByTheNext) {
    testing::write_test_clip(spath("in.mp4"), ClipSpec{64, 48, 10, 4, {}, false, false, 0, {}});
    const pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);  // a process that is gone
    const QString stale = path(".out.mp4.tmp-") + QString::number(child) + "-0-1";
    std::ofstream(stale.toStdString()) << "half a video";
    const utimbuf times{::time(nullptr) - 300, ::time(nullptr) - 300};
    ASSERT_EQ(::utime(stale.toLocal8Bit().constData(), &times), 0);
    ASSERT_EQ(run({path("in.mp4"), "-o", path("out.mp4"), "--method", "opencv_haar", "-q"}), 0) << err_.toStdString();
    EXPECT_EQ(files(), (QStringList{"in.mp4", "out.mp4"}));
}

// Standard error that is not a terminal (a job's log) gets plain lines, one at each tenth of
// the video; --quiet none.
TEST_F(VideoCli, PlainProgressLinesInAJobLog) {
    testing::write_test_clip(spath("in.mp4"), ClipSpec{64, 48, 15, 30, {}, false, false, 0, {}});
    ASSERT_EQ(run({path("in.mp4"), "-o", path("out.mp4"), "--method", "opencv_haar"}), 0) << err_.toStdString();
    EXPECT_FALSE(err_.contains('\r') || err_.contains('\x1b')) << err_.toStdString();
    QStringList lines;
    for (const QString& line : err_.split('\n'))
        if (line.startsWith('[')) lines << line.section(" | ", 0, 0);
    EXPECT_EQ(lines, (QStringList{"[3/30] %10", "[6/30] %20", "[9/30] %30", "[12/30] %40", "[15/30] %50", "[18/30] %60",
                                  "[21/30] %70", "[24/30] %80", "[27/30] %90", "[30/30] %100"}))
        << err_.toStdString();
    ASSERT_EQ(run({path("in.mp4"), "-o", path("out.mp4"), "--method", "opencv_haar", "-q"}), 0);
    EXPECT_FALSE(err_.contains("kare/sn")) << err_.toStdString();
}

// Between tenths, and for a file that does not announce its frames, a line at least every
// half minute of the run.
TEST(VideoPlainProgress, ALineEachTenthAndEachHalfMinute) {
    const auto lines_at = [](std::int64_t total, const std::vector<std::pair<std::int64_t, double>>& steps) {
        VideoPlainProgress log;
        std::vector<std::int64_t> printed;
        for (const auto& [done, seconds] : steps) {
            const Progress p{done, std::max(total, done + 1)};
            VideoPace pace;
            pace.elapsed_seconds = seconds;
            pace.frames_per_second = done / std::max(seconds, 1.0);
            pace.seconds_left = total > 0 ? 1.0 : -1.0;
            if (!log.line(p, pace).empty()) printed.push_back(done);
        }
        return printed;
    };
    EXPECT_EQ(lines_at(1000, {{50, 10}, {99, 20}, {100, 25}, {150, 40}, {160, 56}, {199, 70}}),
              (std::vector<std::int64_t>{100, 160}));
    EXPECT_EQ(lines_at(0, {{50, 10}, {100, 29}, {150, 31}, {400, 50}, {401, 61}, {402, 62}}),
              (std::vector<std::int64_t>{150, 401}));
}

// An output that cannot be written is output trouble (3), whichever output it is: here the
// report, on a full device; the video itself is written.
TEST_F(VideoCli, AReportThatCannotBeWrittenIsOutputTrouble) {
    testing::write_test_clip(spath("in.mp4"), ClipSpec{64, 48, 10, 4, {}, false, false, 0, {}});
    EXPECT_EQ(run({path("in.mp4"), "-o", path("out.mp4"), "--method", "opencv_haar", "-q", "--report", "/dev/full"}),
              3);
    EXPECT_TRUE(err_.contains("gizlova-video: rapor yazılamadı: /dev/full")) << err_.toStdString();
    EXPECT_EQ(files(), (QStringList{"in.mp4", "out.mp4"}));
}

// The README's recipe for an archive of videos, read from the README and run as printed over
// folders that name their clips alike and names no shell may take as code or split: every clip
// gets its own output and report, nothing is run, and a second run leaves everything as it is.
TEST_F(VideoCli, TheReadmesRecipeGivesEveryVideoItsOwnOutput) {
    const QString recipe = testing::readme_block("gizlova-video --quiet --skip-existing");
    ASSERT_TRUE(recipe.contains("gizlova-video")) << "no video recipe in the README";
    const QString archive = path("paylasim");
    const QStringList clips{"arsiv/2019/klip.mp4",
                            "arsiv/2020/klip.mp4",
                            "arsiv/2020/tören $(touch INJECTED).mp4",
                            "arsiv/it's here/it's `touch INJECTED`.MOV",
                            "arsiv/2020/iki\nsatır.mkv",
                            "arsiv/-o.mp4"};
    for (const QString& clip : clips) {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(archive + "/" + clip).path()));
        testing::write_test_clip((archive + "/" + clip).toStdString(),
                                 ClipSpec{64, 48, 10, 3, {}, false, false, 0, {}});
    }
    const auto run_recipe = [&] {
        QProcess shell;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PATH", QCoreApplication::applicationDirPath() + ":" + env.value("PATH"));
        shell.setProcessEnvironment(env);
        shell.setWorkingDirectory(archive);
        shell.start("sh", {"-e", "-c", recipe});
        EXPECT_TRUE(shell.waitForFinished(300000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString();
    };
    run_recipe();
    std::map<QString, QByteArray> first;
    for (const QString& clip : clips) {
        SCOPED_TRACE(clip.toStdString());
        const QString out = archive + "/anonim/" + clip;
        EXPECT_TRUE(QFileInfo::exists(out));
        if (!QFileInfo::exists(out)) continue;
        EXPECT_EQ(testing::decode_frames(out.toStdString()).size(), 3u);
        const QJsonObject r = QJsonDocument::fromJson(bytes_of(out + ".json")).object();
        EXPECT_EQ(r["status"].toString(), "finished");
        EXPECT_EQ(r["input"].toString(), clip);
        first[out] = bytes_of(out);
        first[out + ".json"] = bytes_of(out + ".json");
    }
    const auto nothing_run = [&] {
        for (QDirIterator it(tmp_.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                             QDirIterator::Subdirectories);
             it.hasNext();)
            EXPECT_NE(QFileInfo(it.next()).fileName(), "INJECTED") << it.filePath().toStdString();
        int outputs = 0;
        for (QDirIterator it(archive + "/anonim", QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
             it.hasNext(); it.next())
            ++outputs;
        EXPECT_EQ(outputs, 2 * clips.size());
    };
    nothing_run();
    run_recipe();
    for (const auto& [file, bytes] : first) EXPECT_EQ(bytes_of(file), bytes) << file.toStdString();
    nothing_run();
}

}  // namespace
}  // namespace gizlova
