// Where settings.json lives: the current folder's file when there is one (kept for existing
// users), otherwise the user's configuration folder.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <optional>

#include "app/settings.h"

namespace gizlova::testing {
namespace {

// Sets an environment variable for one scope and puts the old value back.
class ScopedEnv {
public:
    // A value of std::nullopt asks for the variable to be absent, while an empty QByteArray would
    // still set it. The old value is read before the change, since afterwards it could no longer
    // be recovered.
    ScopedEnv(const char* name, std::optional<QByteArray> value) : name_(name) {
        if (qEnvironmentVariableIsSet(name)) old_ = qgetenv(name);
        if (value) {
            qputenv(name, *value);
        } else {
            qunsetenv(name);
        }
    }
    // A variable that was absent on entry is removed again instead of being left behind as an
    // empty one.
    ~ScopedEnv() {
        if (old_) {
            qputenv(name_, *old_);
        } else {
            qunsetenv(name_);
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // The pointer is kept and the text is not copied, so the name must outlive the guard. The
    // tests pass string literals, which do.
    const char* name_;
    std::optional<QByteArray> old_;
};

// The "(none)" marker makes a missing or unreadable file differ from an empty one, so comparing
// the contents before and after a save also notices a file that appears or vanishes.
QByteArray contents(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(none)");
}

// Serves both as the input file of a case and as the exact bytes expected from save_settings, so
// key order and spacing matter here. Just the colour theme varies; the other two values must equal
// the defaults for the comparison after the save to hold.
QByteArray file_with_theme(const char* theme) {
    return QByteArray(R"({"appearance_mode": "dark", "color_theme": ")") + theme + R"(", "ui_scaling": "100%"})";
}

enum class Config { Absent, EmptyFolder, File, Unwritable };
enum class Env { XdgAbsolute, XdgUnset, XdgRelative, NoHome };

TEST(SettingsLocation, ReadFromAndWrittenToTheFileInUse) {
    struct Case {
        const char* what;
        bool here;  // a settings.json in the start folder
        Config config;  // the configuration folder's state
        Env env;
        const char* read_theme;  // the colour theme load_settings gives
        const char* written;  // "here", "config", "home" (~/.config/gizlova) or "nowhere"
    };
    const Case cases[] = {
        {"first start", false, Config::Absent, Env::XdgAbsolute, "blue", "config"},
        {"configuration folder present, no file", false, Config::EmptyFolder, Env::XdgAbsolute, "blue", "config"},
        {"configuration file", false, Config::File, Env::XdgAbsolute, "config", "config"},
        {"current-folder file only", true, Config::Absent, Env::XdgAbsolute, "here", "here"},
        {"both: the current folder's wins", true, Config::File, Env::XdgAbsolute, "here", "here"},
        {"configuration folder unwritable", false, Config::Unwritable, Env::XdgAbsolute, "blue", "nowhere"},
        {"current-folder file, configuration unwritable", true, Config::Unwritable, Env::XdgAbsolute, "here", "here"},
        {"XDG_CONFIG_HOME unset", false, Config::Absent, Env::XdgUnset, "blue", "home"},
        {"XDG_CONFIG_HOME relative is ignored", false, Config::Absent, Env::XdgRelative, "blue", "home"},
        {"no home at all: the current folder", false, Config::Absent, Env::NoHome, "blue", "here"},
    };
    // Each case builds its own folder tree, so nothing written by one row can be found by the
    // next. A failed ASSERT leaves the whole test, and the rows after it do not run.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir root;
        ASSERT_TRUE(root.isValid());
        const QDir dir(root.path());
        for (const char* sub : {"start", "config", "home"}) ASSERT_TRUE(dir.mkdir(sub));
        const QString here = dir.filePath("start/settings.json");
        const QString config_folder = dir.filePath("config/gizlova");
        const QString config = config_folder + "/settings.json";
        const QString home = dir.filePath("home/.config/gizlova/settings.json");

        // The block closes the file when f goes out of scope, which flushes its bytes to disk
        // before load_settings reads them.
        if (c.here) {
            QFile f(here);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(file_with_theme("here"));
        }
        if (c.config == Config::EmptyFolder || c.config == Config::File) {
            ASSERT_TRUE(dir.mkdir("config/gizlova"));
        }
        if (c.config == Config::File) {
            QFile f(config);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(file_with_theme("config"));
        }
        if (c.config == Config::Unwritable) {
            // A file where the folder should be (root writes into read-only folders), and a
            // read-only configuration home for everyone else.
            QFile f(config_folder);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            if (geteuid() != 0) {
                ASSERT_TRUE(
                    QFile::setPermissions(dir.filePath("config"), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
            }
        }

        // Both variables start out pointing into the temporary tree, so the real user's
        // configuration is not touched. The cases below then change or remove them.
        std::optional<QByteArray> xdg = QFile::encodeName(dir.filePath("config"));
        std::optional<QByteArray> home_env = QFile::encodeName(dir.filePath("home"));
        if (c.env == Env::XdgUnset) xdg.reset();
        // The start folder is the current one by the time settings are loaded, so this value would
        // mean start/config if it were honoured. The row expects home/.config/gizlova instead.
        if (c.env == Env::XdgRelative) xdg = QByteArray("config");
        if (c.env == Env::NoHome) xdg.reset(), home_env.reset();
        const ScopedEnv xdg_env("XDG_CONFIG_HOME", xdg);
        const ScopedEnv home_scope("HOME", home_env);
        // The current folder belongs to the whole process, so it is remembered here and put back
        // before the tree is deleted.
        const QString old_cwd = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(dir.filePath("start")));

        // Taken before both the load and the save, so the comparisons below catch a change made by
        // either of them.
        const QByteArray before_here = contents(here), before_config = contents(config);
        EXPECT_EQ(load_settings().text("color_theme"), c.read_theme);
        // Built from the defaults and not from the loaded settings, so the expected bytes are the
        // same in every row, whatever theme was read.
        Settings changed = default_settings();
        changed.set("color_theme", "written");
        ::testing::internal::CaptureStdout();
        save_settings(changed);
        // Holds for the "nowhere" row as well: a save that cannot write its file prints nothing on
        // standard output.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        QDir::setCurrent(old_cwd);
        // Write permission has to return before root goes out of scope, because QTemporaryDir
        // cannot delete entries from a read-only folder. Rows that did not change the permissions
        // are unaffected.
        QFile::setPermissions(dir.filePath("config"),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        // Wrapping the literal in std::string compares the text; two const char pointers would
        // compare addresses. "nowhere" yields a null QString, which equals none of the three
        // paths, so each place is then checked for being unchanged.
        const QString target = c.written == std::string("here")     ? here
                               : c.written == std::string("config") ? config
                               : c.written == std::string("home")   ? home
                                                                    : QString();
        for (const QString& place : {here, config, home}) {
            SCOPED_TRACE(place.toStdString());
            if (place == target) {
                EXPECT_EQ(contents(place), file_with_theme("written"));
            } else if (place == here) {
                EXPECT_EQ(contents(place), before_here);  // another place's file is left alone
            } else if (place == config) {
                EXPECT_EQ(contents(place), before_config);
            } else {
                // The setup creates no file under home, so for this place unchanged means absent.
                EXPECT_FALSE(QFileInfo::exists(place));
            }
        }
        if (c.config == Config::Unwritable) {
            // The blocking file must still be a file: a save may not replace it with a folder to
            // get its way.
            EXPECT_TRUE(QFileInfo(config_folder).isFile());
        }
    }
}

TEST(SettingsLocation, ConfigurationFolderFollowsTheEnvironment) {
    {
        // The trailing slash checks the joining: "/x/cfg/" must give one slash before gizlova, not
        // two.
        const ScopedEnv xdg("XDG_CONFIG_HOME", QByteArray("/x/cfg/"));
        const ScopedEnv home("HOME", QByteArray("/h"));
        EXPECT_EQ(configuration_folder(), "/x/cfg/gizlova");
    }
    {
        const ScopedEnv xdg("XDG_CONFIG_HOME", QByteArray(""));
        const ScopedEnv home("HOME", QByteArray("/h"));
        EXPECT_EQ(configuration_folder(), "/h/.config/gizlova");
    }
    {
        // With XDG_CONFIG_HOME unset, HOME is the remaining candidate, and a relative one is not
        // accepted as a base for .config.
        const ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
        const ScopedEnv home("HOME", QByteArray("relative"));
        EXPECT_EQ(configuration_folder(), "");
    }
}

}  // namespace
}  // namespace gizlova::testing
