#pragma once

#include <QString>
#include <QStringList>
#include <deque>
#include <optional>
#include <vector>

#include "app/dialogs.h"

namespace gizlova {

// Answers dialogs from queued answers and records what each dialog said.
class RecordingDialogs : public Dialogs {
public:
    struct Shown {
        QString kind;  // "info", "warning", "error", "question", "open_file", "open_files", "save_file", "folder"
        QString title;
        QString text;
        QStringList filters;
        QString default_extension;
        QString start;  // open_file, open_files: the start folder; save_file: the proposed path
        bool no_by_default = false;  // questions: Enter answers no
    };

    std::vector<Shown> shown;
    std::deque<bool> yes_no_answers;  // default: no
    std::deque<QString> file_answers;  // open_file, save_file; "" or none queued: cancel
    std::deque<QStringList> files_answers;  // open_files; default: cancel
    std::deque<QString> folder_answers;  // "" or none queued: cancel

    const Shown* last() const { return shown.empty() ? nullptr : &shown.back(); }
    int count(const QString& kind) const;

    void show_info(QWidget*, const QString& title, const QString& text) override;
    void show_warning(QWidget*, const QString& title, const QString& text) override;
    void show_error(QWidget*, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget*, const QString& title, const QString& text, bool no_by_default = false) override;
    std::optional<QString> open_file(QWidget*, const QString& title, const QStringList& filters,
                                     const QString& start_folder) override;
    QStringList open_files(QWidget*, const QString& title, const QStringList& filters,
                           const QString& start_folder = {}) override;
    std::optional<QString> save_file(QWidget*, const QString& title, const QString& default_extension,
                                     const QStringList& filters, const QString& proposed_path) override;
    std::optional<QString> choose_folder(QWidget*, const QString& title) override;
};

}  // namespace gizlova
