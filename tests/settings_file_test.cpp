/*
 * Checks how the settings record travels to and from settings.json in a temporary folder, and how
 * a scaling text becomes a factor. Most tests put raw bytes or an odd file object at that path,
 * call load_settings and compare the record, or call save_settings and compare the exact bytes.
 * They rely on the fixture's path() naming the same file that those two functions use. Loading
 * falls back to defaults for whatever it cannot read and carries unknown members along, while
 * saving writes a fixed set of members in a fixed order.
 */
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QJsonArray>
#include <QSet>
#include <functional>

#include "app/settings.h"
#include "support/app_fixture.h"

namespace gizlova::testing {
namespace {

// A file that cannot be opened gives an empty array, so comparing with expected text fails instead
// of stopping the test.
QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void, and on failure it leaves this helper, not the
// calling test. The QFile closes on return, so the bytes are written out before the settings are
// loaded.
void write_file(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

Settings record(const QString& mode, const QString& theme, const QString& scaling) {
    Settings s;
    s.set("appearance_mode", mode);
    s.set("color_theme", theme);
    s.set("ui_scaling", scaling);
    return s;
}

// Names come in stored order with repeats kept, so comparing this list checks order and duplicates
// as well as presence.
QStringList keys(const Settings& s) {
    QStringList out;
    for (const auto& [k, v] : s.members) out << k;
    return out;
}

using SettingsFileTest = TempDirTest;

TEST_F(SettingsFileTest, ReadsFileContentsIntoTheRecord) {
    struct Case {
        const char* what;
        // An engaged but empty array writes an empty file, which is a different case from having
        // no file.
        std::optional<QByteArray> content;  // nullopt: no file
        QString mode, theme, scaling;
    };
    // Defaults are filled in per member when the document is valid, but a broken document is
    // dropped as a whole: the one cut short holds a complete "Light" and still gives "dark".
    const Case cases[] = {
        {"no file", std::nullopt, "dark", "blue", "100%"},
        {"all three", R"({"appearance_mode": "Light", "color_theme": "green", "ui_scaling": "120%"})", "Light", "green",
         "120%"},
        {"only the scale", R"({"ui_scaling": "120%"})", "dark", "blue", "120%"},
        {"other whitespace and order", "{\n  \"color_theme\":\"dark-blue\" ,\"appearance_mode\":\"System\"\n}\n",
         "System", "dark-blue", "100%"},
        {"escapes", R"({"appearance_mode": "A\u00e7\u0131k"})", QStringLiteral("Açık"), "blue", "100%"},
        {"raw UTF-8 text",
         "{\"appearance_mode\": \"ye\xc5\x9f"
         "il\"}",
         QStringLiteral("yeşil"), "blue", "100%"},
        {"not JSON", "appearance_mode = Light", "dark", "blue", "100%"},
        {"array at top", R"(["Light", "green", "80%"])", "dark", "blue", "100%"},
        {"cut short", R"({"appearance_mode": "Light", "color_th)", "dark", "blue", "100%"},
        {"empty file", "", "dark", "blue", "100%"},
        {"not UTF-8", "{\"appearance_mode\": \"\xff\xfe\"}", "dark", "blue", "100%"},
        {"text at top", R"("Light")", "dark", "blue", "100%"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The file of the previous case would otherwise still be there for a case that wants none.
        QFile::remove(path("settings.json"));
        if (c.content) write_file(path("settings.json"), *c.content);
        const Settings s = load_settings();
        EXPECT_EQ(s.text("appearance_mode"), c.mode);
        EXPECT_EQ(s.text("color_theme"), c.theme);
        EXPECT_EQ(s.text("ui_scaling"), c.scaling);
        // The three known members are present in this order whatever the file held, even when it
        // lists them the other way round.
        EXPECT_EQ(keys(s), (QStringList{"appearance_mode", "color_theme", "ui_scaling"}));
    }
}

TEST_F(SettingsFileTest, CarriesUnknownMembersAndValuesAsTheyStand) {
    write_file(path("settings.json"), R"({"window": [1, 2], "ui_scaling": 120, "appearance_mode": "Light"})");
    const Settings s = load_settings();
    // The known members come first, with the default for the one not in the file; "window" follows
    // although the file begins with it.
    EXPECT_EQ(keys(s), (QStringList{"appearance_mode", "color_theme", "ui_scaling", "window"}));
    // A known member of the wrong type keeps its number instead of being replaced by the default,
    // so a caller asking for text must expect an empty string.
    EXPECT_EQ(s.value("ui_scaling"), QJsonValue(120));
    EXPECT_EQ(s.text("ui_scaling"), "");  // not a text
    EXPECT_EQ(s.value("window"), QJsonValue(QJsonArray{1, 2}));
}

TEST_F(SettingsFileTest, AFileOfManyMembersIsCarriedWhole) {
    // 120,000 members of three-character names (just under the 1 MiB cap), the known ones among
    // them: each carried once, the known ones set in place, and in linear time (a lookup among
    // all earlier members per member would take some 24 s of processor time for this file).
    constexpr int kMembers = 120'000;
    QByteArray json = "{";
    QString digits;  // 90 printable characters that need no escape in JSON
    // The printable ASCII characters from space to tilde number 95; without the quote and the
    // backslash 93 remain, enough for the 90 needed.
    for (char c = ' '; digits.size() < 90; ++c)
        if (c != '"' && c != '\\') digits += QChar(c);
    QStringList names;
    for (int i = 0; i < kMembers; ++i) {
        QString name;
        // Writes i in base 90, lowest digit first, so 91 uses digits 1, 1 and 0. Three digits give
        // 729,000 names, so all 120,000 differ.
        for (int n = i, k = 0; k < 3; ++k, n /= 90) name += digits[n % 90];
        names << name;
        // Each member takes 8 bytes: five for the quoted name, then colon, digit and comma. That
        // makes 960,000 bytes, below the 1,048,576 asserted further down.
        json += "\"" + name.toLatin1() + "\":" + QByteArray::number(i % 10) + ",";
    }
    // The known members come last in the file, so the loader has to bring them to the front past
    // all the others. The theme is left out and must come from the defaults.
    json += R"("ui_scaling":"80%","appearance_mode":"Light"})";
    ASSERT_LT(json.size(), 1 << 20);
    write_file(path("settings.json"), json);
    const Settings s = load_settings();
    ASSERT_EQ(s.members.size(), std::size_t(kMembers) + 3);
    const QStringList loaded = keys(s);
    EXPECT_EQ(loaded.mid(0, 3), (QStringList{"appearance_mode", "color_theme", "ui_scaling"}));
    EXPECT_EQ(s.text("appearance_mode"), "Light");
    EXPECT_EQ(s.text("color_theme"), "blue");
    EXPECT_EQ(s.text("ui_scaling"), "80%");
    // A set drops repeats, so a full count proves that no name was carried twice or lost.
    EXPECT_EQ(QSet<QString>(loaded.begin() + 3, loaded.end()).size(), kMembers);
    EXPECT_EQ(s.value(names[kMembers - 1]), QJsonValue((kMembers - 1) % 10));
}

TEST_F(SettingsFileTest, AFolderNamedLikeTheFileGivesDefaults) {
    ASSERT_TRUE(QDir(tmp_.path()).mkdir("settings.json"));
    EXPECT_EQ(load_settings().text("appearance_mode"), "dark");
}

TEST_F(SettingsFileTest, AFifoADeviceOrAHugeFileGivesDefaultsWithoutWaiting) {
    // mkfifo and symlink take the path as bytes in the file system's encoding. The lambdas refer
    // to this array, so it has to outlive them.
    const QByteArray file = QFile::encodeName(path("settings.json"));
    const std::function<bool()> makers[] = {
        // No writer ever opens the FIFO: a plain open would wait for one forever.
        [&] { return ::mkfifo(file.constData(), 0600) == 0; },
        // Endless data.
        [&] { return ::symlink("/dev/zero", file.constData()) == 0; },
        // A sparse file of 3 GiB: nothing to read into memory.
        [&] {
            QFile f(path("settings.json"));
            // Growing the file by resize writes no data. The shift is done in qint64 because 3 <<
            // 30 does not fit in a 32-bit int.
            return f.open(QIODevice::WriteOnly) && f.resize(qint64(3) << 30);
        },
    };
    for (const auto& make : makers) {
        // Removing the symbolic link deletes the link itself, not the device it points to, and
        // clears the path for the next maker.
        QFile::remove(path("settings.json"));
        ASSERT_TRUE(make());
        const Settings s = load_settings();
        EXPECT_EQ(s.text("appearance_mode"), "dark");
        EXPECT_EQ(s.text("ui_scaling"), "100%");
    }
}

TEST_F(SettingsFileTest, WritesTheExactOneLineAsciiForm) {
    save_settings(record("Dark", "blue", "100%"));
    const QByteArray bytes = read_file(path("settings.json"));
    EXPECT_EQ(bytes, R"({"appearance_mode": "Dark", "color_theme": "blue", "ui_scaling": "100%"})");
    // The size pins the form down further: one space after each colon and comma, and no newline at
    // the end.
    EXPECT_EQ(bytes.size(), 72);

    struct Case {
        QString value;
        QByteArray written;
    };
    const Case cases[] = {
        {QStringLiteral("Açık"), R"("A\u00e7\u0131k")"}, {QStringLiteral("🎭"), R"("\ud83c\udfad")"},
        {QStringLiteral("a\"b\\c"), R"("a\"b\\c")"},     {QStringLiteral("x\ny\tz\x01"), R"("x\ny\tz\u0001")"},
        {QStringLiteral("\x7f"), R"("\u007f")"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        save_settings(record(c.value, "blue", "100%"));
        const QByteArray written = read_file(path("settings.json"));
        EXPECT_EQ(written, "{\"appearance_mode\": " + c.written + R"(, "color_theme": "blue", "ui_scaling": "100%"})");
        for (const char ch : written) EXPECT_LT(static_cast<unsigned char>(ch), 0x80);
        EXPECT_EQ(load_settings().text("appearance_mode"), c.value);  // reads back the same text
    }
}

TEST_F(SettingsFileTest, WritesOnlyTheThreeMembersInTheirOrder) {
    Settings s;
    // Set in reverse order and with an unknown member, to show that the file's order does not
    // follow the record's and that unknown members are not written.
    s.set("extra", "kept in memory only");
    s.set("ui_scaling", "80%");
    s.set("color_theme", "green");
    s.set("appearance_mode", "Light");
    save_settings(s);
    EXPECT_EQ(read_file(path("settings.json")),
              R"({"appearance_mode": "Light", "color_theme": "green", "ui_scaling": "80%"})");
    // Nothing but settings.json is left in the folder.
    EXPECT_EQ(QDir(tmp_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
}

// The two safeguards, thorough detection and the privacy floor, are on by default: each is a
// member after the three, written (as false) only while it is off; only a literal false in the
// file turns one off, and a file without it means on.
TEST_F(SettingsFileTest, SafeguardsAreOnByDefaultAndWrittenOnlyWhileOff) {
    // The closing brace is left off so that a further member can be appended before it.
    const QByteArray three = R"({"appearance_mode": "Light", "color_theme": "green", "ui_scaling": "80%")";
    const struct {
        const char* key;
        bool (*get)(const Settings&);
        void (*set)(Settings&, bool);
    } flags[] = {{"thorough_detection", thorough_detection, set_thorough_detection},
                 {"privacy_floor", privacy_floor, set_privacy_floor}};
    for (const auto& f : flags) {
        SCOPED_TRACE(f.key);
        const QByteArray off_member = QByteArray(", \"") + f.key + "\": false";
        Settings s = record("Light", "green", "80%");
        EXPECT_TRUE(f.get(s));
        f.set(s, false);
        EXPECT_FALSE(f.get(s));
        save_settings(s);
        EXPECT_EQ(read_file(path("settings.json")), three + off_member + "}");
        EXPECT_FALSE(f.get(load_settings()));
        EXPECT_EQ(load_settings().text("ui_scaling"), "80%");

        // Turning the flag on again must remove the member, not write it as true, so the file
        // returns to the plain three.
        f.set(s, true);
        save_settings(s);
        EXPECT_EQ(read_file(path("settings.json")), three + "}");
        EXPECT_TRUE(f.get(load_settings()));

        const struct {
            QByteArray member;  // as it stands in a hand-edited file
            bool on;
        } cases[] = {
            {"", true},
            {QByteArray(", \"") + f.key + "\": true", true},
            {off_member, false},
            {QByteArray(", \"") + f.key + "\": \"false\"", true},
            {QByteArray(", \"") + f.key + "\": 0", true},
            {QByteArray(", \"") + f.key + "\": null", true},
            {QByteArray(", \"") + f.key + "\": [false]", true},
            {QByteArray(", \"X") + (f.key + 1) + "\": false", true},
        };
        // The text "false", 0, null and [false] all leave the safeguard on, so a slip in a
        // hand-edited file cannot switch it off. The last case swaps the first letter of the key
        // for X, which makes it an unknown member without effect.
        for (const auto& c : cases) {
            SCOPED_TRACE(c.member.toStdString());
            write_file(path("settings.json"), three + c.member + "}");
            const Settings loaded = load_settings();
            EXPECT_EQ(f.get(loaded), c.on);
            // Written back: the member only when off, and then in its one form.
            save_settings(loaded);
            EXPECT_EQ(read_file(path("settings.json")), three + (c.on ? QByteArray("}") : off_member + "}"));
        }
    }
    // Both off: thorough detection first, then the floor.
    Settings both = record("Light", "green", "80%");
    // The floor is switched off first on purpose: the order in the file must not depend on the
    // order of the calls.
    set_privacy_floor(both, false);
    set_thorough_detection(both, false);
    save_settings(both);
    EXPECT_EQ(read_file(path("settings.json")), three + R"(, "thorough_detection": false, "privacy_floor": false})");
}

TEST_F(SettingsFileTest, AFailedWriteLeavesTheOldFileWholeAndSaysNothing) {
    const QByteArray old = R"({"appearance_mode": "Light", "color_theme": "green", "ui_scaling": "80%"})";
    write_file(path("settings.json"), old);
    if (geteuid() != 0) {
        // A read-only folder (root ignores folder permissions, so only checked as a user).
        QFile::setPermissions(tmp_.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
        ::testing::internal::CaptureStdout();
        save_settings(record("Dark", "blue", "100%"));
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
        // The write permission has to come back before the rest of the test, which removes the
        // file and makes a folder in its place.
        QFile::setPermissions(tmp_.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        EXPECT_EQ(read_file(path("settings.json")), old);
        // A leftover temporary file, hidden ones included, would show up in this list.
        EXPECT_EQ(QDir(tmp_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"settings.json"});
    }
    // A folder where the file should be: the write cannot replace it.
    QFile::remove(path("settings.json"));
    ASSERT_TRUE(QDir(tmp_.path()).mkdir("settings.json"));
    ::testing::internal::CaptureStdout();
    save_settings(record("Dark", "blue", "100%"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(QFileInfo(path("settings.json")).isDir());
    // The listing covers files and not folders, so an empty list means the failed write left
    // nothing beside the folder.
    EXPECT_EQ(QDir(tmp_.path()).entryList(QDir::Files | QDir::Hidden), QStringList{});
}

TEST(ScalingText, WholeNumbersOnly) {
    // The number is a percentage, so "80%" gives 0.8. Percent signs are ignored wherever they
    // stand, or if there are none, and so are outer blanks: "%1%2%0" reads as 120. Both limits, 50
    // and 300, are accepted, and 49 and 301 are refused.
    const struct {
        QString text;
        std::optional<double> factor;
    } cases[] = {
        {"100%", 1.0},
        {"80%", 0.8},
        {"110%", 1.1},
        {"120%", 1.2},
        {"150", 1.5},
        {"%1%2%0", 1.2},
        {" 90% ", 0.9},
        {"1.5%", std::nullopt},
        {"abc", std::nullopt},
        {"", std::nullopt},
        {"%", std::nullopt},
        {"-20%", std::nullopt},
        {"0%", std::nullopt},
        {"99999999999%", std::nullopt},
        // Scales no window can use fall back like an unreadable text.
        {"50%", 0.5},
        {"300%", 3.0},
        {"49%", std::nullopt},
        {"301%", std::nullopt},
        {"5000%", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const auto factor = parse_scaling(c.text);
        // This stops the test on a mismatch, so c.factor holds a value whenever factor does and
        // both can be dereferenced below.
        ASSERT_EQ(factor.has_value(), c.factor.has_value());
        if (factor) {
            EXPECT_DOUBLE_EQ(*factor, *c.factor);
        }
    }
}

}  // namespace
}  // namespace gizlova::testing
