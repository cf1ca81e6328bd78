#pragma once

// A ready main window with a photo in place, for the face list, canvas, history, suggestion
// and shortcut tests. Photos are plain grey pictures made here.

#include <QCoreApplication>
#include <QTest>
#include <opencv2/core.hpp>

#include "support/app_fixture.h"

namespace gizlova::testing {

class EditingTest : public AppTest {
protected:
    void SetUp() override;

    // Puts a w × h grey photo in place as loading does (result = a copy, detector array = a copy).
    void put_photo(int w, int h);
    // Appends faces, each ticked, with their rows (as a detection run does, after its snapshot).
    void add_faces(const FaceList& faces, bool with_snapshot = false);
    // Fixes the canvas layout as if the photo had been shown at this scale and position.
    void set_layout(double scale, int offset_x, int offset_y);

    QWidget* canvas_surface() const;
    void press(Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void move(QPoint to, Qt::MouseButtons held = Qt::LeftButton, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void release(Qt::MouseButton button, QPoint at, Qt::KeyboardModifiers modifiers = Qt::NoModifier);
    void drag(QPoint from, QPoint to);
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier);

    // Frees rows handed to deleteLater, so only the live rows remain.
    static void flush_deletions() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // Row widgets still inside the face list frame.
    int row_checkbox_count() const;

    QString status() const;
    QString face_count() const;
};

}  // namespace gizlova::testing
