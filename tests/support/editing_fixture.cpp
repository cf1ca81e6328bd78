/*
 * Drives the ready window the way a user would, with photos and faces put straight into the
 * session and mouse and key events sent to its widgets. Photos bypass the window's loading job, so
 * tests need not wait for one. Faces go into the session first and the rows are then rebuilt from
 * it.
 */
#include "support/editing_fixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>

namespace gizlova::testing {

void EditingTest::SetUp() {
    AppTest::SetUp();
    ASSERT_NE(app->widgets().canvas, nullptr);
    ASSERT_NE(app->face_list()->rows_frame(), nullptr);
    QCoreApplication::processEvents();
}

// OpenCV takes rows before columns, so the height is passed first.
void EditingTest::put_photo(int w, int h) { app->session().load(cv::Mat(h, w, CV_8UC3, cv::Scalar(128, 128, 128))); }

void EditingTest::add_faces(const FaceList& faces, bool with_snapshot) {
    // The snapshot must come before set_faces, or it would already hold the new faces.
    if (with_snapshot) app->session()._save_state();
    FaceList all = app->session().face_locations();
    all.insert(all.end(), faces.begin(), faces.end());
    app->session().set_faces(all, app->session().selected_faces());
    app->update_face_checkboxes();
}

void EditingTest::set_layout(double scale, int offset_x, int offset_y) {
    app->view().display_scale = scale;
    app->view().display_offset_x = offset_x;
    app->view().display_offset_y = offset_y;
}

// A Qt scroll area gets its mouse events on the viewport, so events are sent there and positions
// are in its coordinates.
QWidget* EditingTest::canvas_surface() const { return app->widgets().canvas->viewport(); }

void EditingTest::press(Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers modifiers) {
    QTest::mousePress(canvas_surface(), button, modifiers, at);
}

void EditingTest::move(QPoint to, Qt::MouseButtons held, Qt::KeyboardModifiers modifiers) {
    // QTest::mouseMove carries no modifiers, so the event is made here.
    QMouseEvent event(QEvent::MouseMove, QPointF(to), canvas_surface()->mapToGlobal(QPointF(to)), Qt::NoButton, held,
                      modifiers);
    // sendEvent delivers at once and takes no ownership, so an event on the stack is enough.
    QCoreApplication::sendEvent(canvas_surface(), &event);
}

void EditingTest::release(Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers modifiers) {
    QTest::mouseRelease(canvas_surface(), button, modifiers, at);
}

void EditingTest::drag(QPoint from, QPoint to) {
    press(Qt::LeftButton, from);
    move(to);
    release(Qt::LeftButton, to);
}

void EditingTest::key(Qt::Key k, Qt::KeyboardModifiers modifiers) { QTest::keyClick(app.get(), k, modifiers); }

int EditingTest::row_checkbox_count() const {
    // Rows given to deleteLater stay children of the frame until the deferred deletion runs, and
    // would be counted too.
    flush_deletions();
    return static_cast<int>(app->face_list()->rows_frame()->findChildren<QCheckBox*>().size());
}

QString EditingTest::status() const { return app->widgets().status_label->text(); }
QString EditingTest::face_count() const { return app->widgets().face_count_label->text(); }

}  // namespace gizlova::testing
