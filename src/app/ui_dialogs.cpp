#include "app/dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace gizlova {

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
    return QMessageBox::question(parent, title, text, QMessageBox::Yes | QMessageBox::No,
                                 no_by_default ? QMessageBox::No : QMessageBox::Yes) == QMessageBox::Yes;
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
    QString path = QFileDialog::getSaveFileName(parent, title, QString(), filters.join(";;"));
    if (path.isEmpty()) return std::nullopt;
    if (QFileInfo(path).suffix().isEmpty()) path += default_extension;
    return path;
}

std::optional<QString> QtDialogs::choose_folder(QWidget* parent, const QString& title) {
    const QString dir = QFileDialog::getExistingDirectory(parent, title);
    if (dir.isEmpty()) return std::nullopt;
    return dir;
}

}  // namespace gizlova
