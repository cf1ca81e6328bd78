// The README's Slurm recipe, read from the README and run as printed on a single-node Slurm
// (munged, slurmctld and slurmd of Debian's slurm-wlm and munge, started here and stopped
// after), over an archive whose folders name their photos alike: every photo has one output,
// the bytes and the merged report are one run's, and a resubmitted job loses nothing.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include <unistd.h>

#include "imaging/image_io.h"
#include "support/app_fixture.h"
#include "support/batch_test_images.h"
#include "support/readme_blocks.h"
#include "support/sanitizers.h"

namespace gizlova {
namespace {

using testing::files_in;
using testing::readme_block;
using testing::write_test_photo;

const QString kFacePhoto = QStringLiteral(GIZLOVA_SOURCE_DIR "/tests/data/astronaut_256.jpg");

QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file below folder, by its path relative to it, with its bytes.
std::map<QString, QByteArray> tree(const QString& folder) {
    std::map<QString, QByteArray> files;
    QDir dir(folder);
    for (const QFileInfo& info : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (info.isDir()) {
            for (auto& [name, bytes] : tree(info.filePath())) files[info.fileName() + "/" + name] = bytes;
        } else {
            files[info.fileName()] = file_bytes(info.filePath());
        }
    }
    return files;
}

class SlurmRecipe : public ::testing::Test {
protected:
    void SetUp() override {
        GIZLOVA_PLAIN_SUITE_ONLY("a whole cluster and several full batch runs");
        bin_ = QCoreApplication::applicationDirPath();
        ASSERT_TRUE(QFileInfo(bin_ + "/gizlova-batch").isExecutable()) << "gizlova-batch is not built";
        // The test fails, never skips, where Slurm cannot run: the recipe must have been tried.
        for (const char* tool : {"munged", "slurmctld", "slurmd", "sbatch", "sinfo", "squeue", "scancel"})
            ASSERT_FALSE(QStandardPaths::findExecutable(tool, {"/usr/sbin", "/usr/bin", "/sbin", "/bin"}).isEmpty())
                << tool << " is missing: scripts/setup.sh installs slurm-wlm and munge";
        ASSERT_EQ(::geteuid(), 0u) << "slurmd runs jobs as their user and must be started as root";
        ASSERT_TRUE(tmp_.isValid());
        start_cluster();
    }

    void TearDown() override {
        if (cluster_up_) run_tool("scancel", {"--full", "--quiet", "-u", "root"});
        for (QProcess* daemon : {slurmd_.get(), slurmctld_.get(), munged_.get()}) {
            if (!daemon || daemon->state() == QProcess::NotRunning) continue;
            daemon->terminate();
            if (!daemon->waitForFinished(10000)) daemon->kill();
            daemon->waitForFinished(5000);
        }
    }

    QString path(const QString& name) const { return tmp_.path() + "/" + name; }

    QProcessEnvironment environment() const {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("SLURM_CONF", path("slurm/slurm.conf"));
        env.insert("PATH", bin_ + ":" + env.value("PATH"));
        return env;
    }

    std::unique_ptr<QProcess> start_daemon(const QString& program, const QStringList& args, const QString& log) {
        auto daemon = std::make_unique<QProcess>();
        daemon->setProcessEnvironment(environment());
        daemon->setProcessChannelMode(QProcess::MergedChannels);
        daemon->setStandardOutputFile(path("slurm/" + log));
        daemon->start(program, args);
        EXPECT_TRUE(daemon->waitForStarted()) << program.toStdString();
        return daemon;
    }

    // Runs a tool to its end; its standard output, and the status in status.
    QString run_tool(const QString& program, const QStringList& args, int* status = nullptr, const QString& cwd = {}) {
        QProcess p;
        p.setProcessEnvironment(environment());
        if (!cwd.isEmpty()) p.setWorkingDirectory(cwd);
        p.start(program, args);
        p.waitForFinished(600000);
        if (status) *status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        last_err_ = QString::fromUtf8(p.readAllStandardError());
        return QString::fromUtf8(p.readAllStandardOutput());
    }

    QString log(const char* name) const { return QString::fromUtf8(file_bytes(path(QString("slurm/") + name))); }

    void start_cluster() {
        const QString d = path("slurm");
        ASSERT_TRUE(QDir().mkpath(d + "/state") && QDir().mkpath(d + "/spool"));
        {
            QFile key(d + "/munge.key");
            ASSERT_TRUE(key.open(QIODevice::WriteOnly));
            QFile random("/dev/urandom");
            ASSERT_TRUE(random.open(QIODevice::ReadOnly));
            key.write(random.read(1024));
            key.setPermissions(QFileDevice::ReadOwner);
        }
        QFile(d + "/plugstack.conf").open(QIODevice::WriteOnly);
        // Ports of this process's own, so that two builds' suites may run at once.
        const int port = 20000 + (::getpid() % 10000) * 2;
        const QString host = QString::fromUtf8(run_tool("hostname", {"-s"}).trimmed().toUtf8());
        QFile conf(d + "/slurm.conf");
        ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
        conf.write(
            QString("ClusterName=gizlova\nSlurmctldHost=%1\nSlurmUser=root\nSlurmdUser=root\n"
                    "AuthType=auth/munge\nAuthInfo=socket=%2/munge.sock\nCredType=cred/munge\n"
                    "SlurmctldPort=%3\nSlurmdPort=%4\nStateSaveLocation=%2/state\nSlurmdSpoolDir=%2/spool\n"
                    "SlurmctldPidFile=%2/slurmctld.pid\nSlurmdPidFile=%2/slurmd.pid\n"
                    "SlurmctldLogFile=%2/slurmctld.log\nSlurmdLogFile=%2/slurmd.log\n"
                    "PlugStackConfig=%2/plugstack.conf\nProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
                    "JobAcctGatherType=jobacct_gather/none\nSelectType=select/cons_tres\n"
                    "SelectTypeParameters=CR_Core_Memory\nReturnToService=2\nMpiDefault=none\n"
                    "SwitchType=switch/none\nNodeName=%1 CPUs=4 RealMemory=4000 State=UNKNOWN\n"
                    "PartitionName=test Nodes=%1 Default=YES MaxTime=INFINITE State=UP\n")
                .arg(host, d)
                .arg(port)
                .arg(port + 1)
                .toUtf8());
        conf.close();
        munged_ = start_daemon("munged",
                               {"-F", "--force", "--key-file=" + d + "/munge.key", "--socket=" + d + "/munge.sock",
                                "--pid-file=" + d + "/munged.pid", "--seed-file=" + d + "/munged.seed",
                                "--log-file=" + d + "/munged.log"},
                               "munged.out");
        for (int i = 0; i < 100 && !QFileInfo::exists(d + "/munge.sock"); ++i) QThread::msleep(100);
        ASSERT_TRUE(QFileInfo::exists(d + "/munge.sock")) << "munged did not start:\n"
                                                          << log("munged.out").toStdString();
        slurmctld_ = start_daemon("slurmctld", {"-D", "-i"}, "slurmctld.out");
        slurmd_ = start_daemon("slurmd", {"-D"}, "slurmd.out");
        QString state;
        for (int i = 0; i < 300; ++i) {
            state = run_tool("sinfo", {"-h", "-o", "%t"}).trimmed();
            if (state == "idle") break;
            QThread::msleep(100);
        }
        ASSERT_EQ(state, "idle") << "Slurm did not start:\n"
                                 << log("slurmctld.out").toStdString() << log("slurmd.out").toStdString();
        cluster_up_ = true;
    }

    QTemporaryDir tmp_;
    QString bin_, last_err_;
    std::unique_ptr<QProcess> munged_, slurmctld_, slurmd_;
    bool cluster_up_ = false;
};

TEST_F(SlurmRecipe, TheReadmesRecipeWritesOneRunsResultOnASingleNodeCluster) {
    const QString recipe = readme_block("sbatch --wait");
    ASSERT_FALSE(recipe.isEmpty()) << "no Slurm recipe in the README";

    // Three folders naming their photos alike, a face in one of them, and names no shell may
    // take as code or split.
    const QString archive = path("paylasim");
    int shade = 0;
    for (const char* folder : {"arsiv/2019", "arsiv/2020", "arsiv/2021"}) {
        ASSERT_TRUE(QDir().mkpath(archive + "/" + folder));
        for (const char* name : {"IMG_0001.jpg", "IMG_0002.png", "tören $(touch INJECTED) it's.png"})
            write_test_photo(archive + "/" + folder + "/" + name, 24, 16, {uchar(shade += 25), 80, 80});
    }
    ASSERT_TRUE(QFile::copy(kFacePhoto, archive + "/arsiv/2020/IMG_0003.jpg"));
    ASSERT_TRUE(QFile::copy(kFacePhoto, archive + "/arsiv/2021/iki\nsatır.jpg"));
    const int photos = 11;

    // One run, the reference: the same options as the recipe's tasks.
    int status = -1;
    QDir().mkpath(path("one"));
    run_tool("bash", {"-c", "find arsiv -type f -print0 | sort -z > " + path("one/liste")}, &status, archive);
    ASSERT_EQ(status, 0);
    run_tool(bin_ + "/gizlova-batch",
             {"--quiet", "--null", "--files-from", path("one/liste"), "--keep-folders", "--max-megapixels", "50",
              "--report", path("one/rapor.json"), "-o", path("one/anonim")},
             &status, archive);
    ASSERT_EQ(status, 0) << last_err_.toStdString();
    const auto reference = tree(path("one/anonim"));
    ASSERT_EQ(reference.size(), std::size_t(photos));

    const auto run_recipe = [&] {
        QProcess shell;
        QProcessEnvironment env = environment();
        env.insert("PER_TASK", "3");  // four tasks of at most three photos
        shell.setProcessEnvironment(env);
        shell.setWorkingDirectory(archive);
        shell.start("bash", {"-e", "-c", recipe});
        EXPECT_TRUE(shell.waitForFinished(600000));
        EXPECT_EQ(shell.exitCode(), 0) << shell.readAllStandardError().toStdString()
                                       << log("slurmctld.log").toStdString();
    };
    const auto expect_one_run = [&] {
        EXPECT_EQ(tree(archive + "/anonim"), reference);
        QJsonObject merged = QJsonDocument::fromJson(file_bytes(archive + "/rapor.json")).object();
        QJsonObject one = QJsonDocument::fromJson(file_bytes(path("one/rapor.json"))).object();
        // The journals carry no settings and no output folder; the photos and counts are one run's.
        for (const char* key : {"settings", "output_dir"}) {
            merged.remove(key);
            one.remove(key);
        }
        QJsonArray one_photos = one["photos"].toArray();
        for (int k = 0; k < one_photos.size(); ++k) {
            QJsonObject p = one_photos[k].toObject();
            p["output"] = p["output"].toString().replace(path("one/anonim"), "anonim");
            one_photos[k] = p;
        }
        one["photos"] = one_photos;
        EXPECT_EQ(merged, one) << QJsonDocument(merged).toJson().toStdString();
    };

    run_recipe();
    expect_one_run();
    EXPECT_FALSE(QFileInfo::exists(archive + "/INJECTED"));
    EXPECT_EQ(QDir(archive).entryList({"slurm-*.out"}).size(), 4);

    // A task's work lost (its outputs gone, as after a kill before they reached the disk) and the
    // job resubmitted as printed: everything is there again, and the report is still one run's.
    for (const char* lost : {"anonim/arsiv/2020/processed_IMG_0003.jpg", "anonim/arsiv/2020/noface_IMG_0002.png"})
        ASSERT_TRUE(QFile::remove(archive + "/" + lost)) << lost;
    run_recipe();
    expect_one_run();
}

}  // namespace
}  // namespace gizlova
