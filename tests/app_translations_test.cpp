// Qt's own texts (the standard dialogs' buttons) in Turkish, and English when the catalogue
// is missing.

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/translations.h"

namespace gizlova {
namespace {

// Builds a new box for each call, so the text reflects the translators installed at that moment.
// The ampersand marking the keyboard shortcut is removed, since it is no part of the word.
QString button_text(QDialogButtonBox::StandardButton which) {
    QDialogButtonBox box(which);
    return box.button(which)->text().remove(QLatin1Char('&'));
}

// Covers a folder without a catalogue and a folder that does not exist. The last check holds only
// while no Turkish catalogue is installed in the process, so this test has to come before the next
// one.
TEST(QtTranslations, MissingCatalogueLeavesEnglishSilently) {
    QTemporaryDir empty;
    EXPECT_FALSE(install_qt_translations(*QCoreApplication::instance(), empty.path()));
    EXPECT_FALSE(install_qt_translations(*QCoreApplication::instance(), empty.filePath("absent")));
    EXPECT_EQ(button_text(QDialogButtonBox::Cancel), "Cancel");
}

TEST(QtTranslations, StandardButtonsReadInTurkish) {
    const QString catalogue = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + "/qtbase_tr.qm";
    // The catalogue is an optional system package, so its absence skips the test instead of
    // failing it.
    if (!QFileInfo::exists(catalogue))
        GTEST_SKIP() << catalogue.toStdString() << " is not installed (qt6-translations-l10n)";
    ASSERT_TRUE(install_qt_translations(*QCoreApplication::instance()));
    const struct {
        QDialogButtonBox::StandardButton button;
        const char* english;
    } cases[] = {{QDialogButtonBox::Ok, "OK"},
                 {QDialogButtonBox::Cancel, "Cancel"},
                 {QDialogButtonBox::Yes, "Yes"},
                 {QDialogButtonBox::No, "No"},
                 {QDialogButtonBox::Save, "Save"}};
    for (const auto& c : cases) {
        const QString text = button_text(c.button);
        EXPECT_FALSE(text.isEmpty());
        // Only a difference from English is asked for, which leaves the wording to the catalogue;
        // Cancel alone is compared exactly below.
        EXPECT_NE(text, QString::fromLatin1(c.english)) << c.english << " stayed English";
    }
    EXPECT_EQ(button_text(QDialogButtonBox::Cancel), QString::fromUtf8("İptal"));
}

}  // namespace
}  // namespace gizlova
