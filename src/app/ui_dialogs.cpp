/*
 * Shows Qt's message boxes and file pickers for QtDialogs, with free helpers that work out names
 * and formats for saving. In a save, filter_for_path picks the type entry matching the proposed
 * path, the user may change it, and with_filter_extension then completes the typed name from the
 * entry left selected. Qt reports a cancelled picker as an empty path, which the single-path
 * methods turn into nullopt.
 */
#include "app/dialogs.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>

namespace gizlova {

QString with_filter_extension(const QString& name, const QString& selected_filter, const QString& default_extension) {
    if (name.isEmpty() || !QFileInfo(name).suffix().isEmpty()) return name;
    QString base = name;
    if (base.endsWith(QLatin1Char('.'))) base.chop(1);  // "photo." means "photo" plus the format's extension
    static const QRegularExpression pattern(QStringLiteral("\\*(\\.[A-Za-z0-9]+)"));
    const auto match = pattern.match(selected_filter);
    return base + (match.hasMatch() ? match.captured(1) : default_extension);
}

QString proposed_save_path(const QString& photo_path) {
    if (photo_path.isEmpty()) return {};
    const QFileInfo photo(photo_path);
    const QString suffix = photo.suffix();
    static const QStringList saved = {"png", "jpg", "jpeg", "bmp"};
    // The suffix keeps its case: "a.b.JPG" gives "a.b_anonim.JPG", while "scan.webp" gives
    // "scan_anonim.png".
    const QString ext = saved.contains(suffix.toLower()) ? suffix : QStringLiteral("png");
    return photo.absoluteDir().filePath(photo.completeBaseName() + QStringLiteral("_anonim.") + ext);
}

QString filter_for_path(const QStringList& filters, const QString& path) {
    QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix.isEmpty()) return {};
    if (suffix == QStringLiteral("jpeg")) suffix = QStringLiteral("jpg");
    const QString wanted = QStringLiteral("*.") + suffix;
    for (const QString& filter : filters) {
        const QString lower = filter.toLower();
        // The space or bracket marks the end of the pattern, so "*.tif" does not match a filter
        // that lists only "*.tiff".
        if (lower.contains(wanted + QLatin1Char(' ')) || lower.contains(wanted + QLatin1Char(')'))) return filter;
    }
    return {};
}

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text, bool no_by_default) {
    // Closing the box without an answer counts as No, whichever button is the default.
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 no_by_default ? QMessageBox::No : QMessageBox::Yes) == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::open_file(QWidget* parent, const QString& title, const QStringList& filters,
                                            const QString& start_folder) {
    const QString path = QFileDialog::getOpenFileName(parent, title, start_folder, filters.join(";;"));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

QStringList QtDialogs::open_files(QWidget* parent, const QString& title, const QStringList& filters,
                                  const QString& start_folder) {
    // Cancelling gives an empty list.
    return QFileDialog::getOpenFileNames(parent, title, start_folder, filters.join(";;"));
}

std::optional<QString> QtDialogs::save_file(QWidget* parent, const QString& title, const QString& default_extension,
                                            const QStringList& filters, const QString& proposed_path) {
    // The type menu starts at the proposed name's type, not at the first filter.
    QString selected_filter = filter_for_path(filters, proposed_path);
    // selected_filter goes in as the preselected type and comes back as the user's final choice.
    const QString path =
        QFileDialog::getSaveFileName(parent, title, proposed_path, filters.join(";;"), &selected_filter);
    if (path.isEmpty()) return std::nullopt;
    return with_filter_extension(path, selected_filter, default_extension);
}

std::optional<QString> QtDialogs::choose_folder(QWidget* parent, const QString& title) {
    const QString dir = QFileDialog::getExistingDirectory(parent, title);
    if (dir.isEmpty()) return std::nullopt;
    return dir;
}

}  // namespace gizlova
