#include "app/dialogs.h"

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

void QtDialogs::show_info(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

void QtDialogs::show_warning(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::warning(parent, title, text);
}

void QtDialogs::show_error(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::critical(parent, title, text);
}

bool QtDialogs::ask_yes_no(QWidget* parent, const QString& title, const QString& text) {
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

std::optional<QString> QtDialogs::open_file(QWidget* parent, const QString& title, const QStringList& filters) {
    const QString path = QFileDialog::getOpenFileName(parent, title, QString(), filters.join(";;"));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

QStringList QtDialogs::open_files(QWidget* parent, const QString& title, const QStringList& filters) {
    return QFileDialog::getOpenFileNames(parent, title, QString(), filters.join(";;"));
}

std::optional<QString> QtDialogs::save_file(QWidget* parent, const QString& title, const QString& default_extension,
                                            const QStringList& filters) {
    QString selected_filter;
    const QString path = QFileDialog::getSaveFileName(parent, title, QString(), filters.join(";;"), &selected_filter);
    if (path.isEmpty()) return std::nullopt;
    return with_filter_extension(path, selected_filter, default_extension);
}

std::optional<QString> QtDialogs::choose_folder(QWidget* parent, const QString& title) {
    const QString dir = QFileDialog::getExistingDirectory(parent, title);
    if (dir.isEmpty()) return std::nullopt;
    return dir;
}

}  // namespace gizlova
