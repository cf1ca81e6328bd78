/*
 * Replaces the window's dialogs in tests: every call is logged in shown and answered at once from
 * queues the test fills beforehand, so nothing waits for a user. Opening and saving a single file
 * share one queue, so their answers must be queued in the order the dialogs will appear. With no
 * answer left, a dialog behaves as if cancelled or answered no.
 */
#include "support/recording_dialogs.h"

namespace gizlova {

namespace {
// Pops the next queued answer, or returns the fallback (cancel / no) when none is queued.
template <class T>
T take(std::deque<T>& queue, T fallback) {
    if (queue.empty()) return fallback;
    // Moved out first, because pop_front destroys the element.
    T answer = std::move(queue.front());
    queue.pop_front();
    return answer;
}
}  // namespace

int RecordingDialogs::count(const QString& kind) const {
    int n = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const auto& s : shown) n += s.kind == kind;
    return n;
}

void RecordingDialogs::show_info(QWidget*, const QString& title, const QString& text) {
    shown.push_back({"info", title, text, {}, {}, {}});
}
void RecordingDialogs::show_warning(QWidget*, const QString& title, const QString& text) {
    shown.push_back({"warning", title, text, {}, {}, {}});
}
void RecordingDialogs::show_error(QWidget*, const QString& title, const QString& text) {
    shown.push_back({"error", title, text, {}, {}, {}});
}
bool RecordingDialogs::ask_yes_no(QWidget*, const QString& title, const QString& text, bool no_by_default) {
    // no_by_default is only recorded. Without a queued answer the result is no, even when yes is
    // the preselected button.
    shown.push_back({"question", title, text, {}, {}, {}, no_by_default});
    return take(yes_no_answers, false);
}
std::optional<QString> RecordingDialogs::open_file(QWidget*, const QString& title, const QStringList& filters,
                                                   const QString& start_folder) {
    shown.push_back({"open_file", title, {}, filters, {}, start_folder});
    const QString answer = take(file_answers, QString());
    // An empty string counts as cancel, so a test can queue one to cancel the first dialog and a
    // path to accept the second.
    if (answer.isEmpty()) return std::nullopt;
    return answer;
}
QStringList RecordingDialogs::open_files(QWidget*, const QString& title, const QStringList& filters,
                                         const QString& start_folder) {
    shown.push_back({"open_files", title, {}, filters, {}, start_folder});
    // Cancelling is an empty list here, not nullopt.
    return take(files_answers, QStringList());
}
std::optional<QString> RecordingDialogs::save_file(QWidget*, const QString& title, const QString& default_extension,
                                                   const QStringList& filters, const QString& proposed_path) {
    // The extension is logged but not added to the answer, so a queued path comes back exactly as
    // given.
    shown.push_back({"save_file", title, {}, filters, default_extension, proposed_path});
    const QString answer = take(file_answers, QString());
    if (answer.isEmpty()) return std::nullopt;
    return answer;
}
std::optional<QString> RecordingDialogs::choose_folder(QWidget*, const QString& title) {
    shown.push_back({"folder", title, {}, {}, {}, {}});
    const QString answer = take(folder_answers, QString());
    if (answer.isEmpty()) return std::nullopt;
    return answer;
}

}  // namespace gizlova
