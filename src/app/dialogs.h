#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace gizlova {

// Every dialog the application shows goes through this interface, so tests can answer
// dialogs and read what they said without a modal loop.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    virtual void show_info(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_warning(QWidget* parent, const QString& title, const QString& text) = 0;
    virtual void show_error(QWidget* parent, const QString& title, const QString& text) = 0;
    // Yes/no question; true for yes. no_by_default: Enter answers no (a question whose yes is
    // the risky answer).
    virtual bool ask_yes_no(QWidget* parent, const QString& title, const QString& text, bool no_by_default = false) = 0;

    // filters: one entry per file type, e.g. "Resim dosyaları (*.png *.jpg)". The dialog starts in
    // start_folder ("" for the system's choice). nullopt when cancelled.
    virtual std::optional<QString> open_file(QWidget* parent, const QString& title, const QStringList& filters,
                                             const QString& start_folder) = 0;
    // Empty list when cancelled. The dialog starts in start_folder ("" for the system's choice).
    virtual QStringList open_files(QWidget* parent, const QString& title, const QStringList& filters,
                                   const QString& start_folder = {}) = 0;
    // default_extension like ".png" is appended when the chosen name has none. The dialog starts
    // with proposed_path (folder and name; "" for the system's choice).
    virtual std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& default_extension,
                                             const QStringList& filters, const QString& proposed_path) = 0;
    virtual std::optional<QString> choose_folder(QWidget* parent, const QString& title) = 0;
};

// The name a save dialog's answer stands for: a name without extension takes the first extension
// the chosen filter names ("JPEG (*.jpg)" gives ".jpg"), or default_extension when it names none
// ("Tüm Dosyalar (*.*)"). A name with an extension is kept as typed.
QString with_filter_extension(const QString& name, const QString& selected_filter, const QString& default_extension);

// The name Save proposes for the result of photo_path: "{name}_anonim.{ext}" beside the photo, ext
// the photo's when it is one the window saves (png, jpg, jpeg, bmp), else png; "" without a photo.
QString proposed_save_path(const QString& photo_path);

// The filter of filters that names path's extension ("grup_anonim.jpg" picks "JPEG (*.jpg)";
// ".jpeg" also counts for a filter naming ".jpg"), so the save dialog's type menu agrees with the
// proposed name; "" when none does.
QString filter_for_path(const QStringList& filters, const QString& path);

// The real dialogs (Qt's standard message boxes and file dialogs).
class QtDialogs : public Dialogs {
public:
    void show_info(QWidget* parent, const QString& title, const QString& text) override;
    void show_warning(QWidget* parent, const QString& title, const QString& text) override;
    void show_error(QWidget* parent, const QString& title, const QString& text) override;
    bool ask_yes_no(QWidget* parent, const QString& title, const QString& text, bool no_by_default = false) override;
    std::optional<QString> open_file(QWidget* parent, const QString& title, const QStringList& filters,
                                     const QString& start_folder) override;
    QStringList open_files(QWidget* parent, const QString& title, const QStringList& filters,
                           const QString& start_folder = {}) override;
    std::optional<QString> save_file(QWidget* parent, const QString& title, const QString& default_extension,
                                     const QStringList& filters, const QString& proposed_path) override;
    std::optional<QString> choose_folder(QWidget* parent, const QString& title) override;
};

}  // namespace gizlova
