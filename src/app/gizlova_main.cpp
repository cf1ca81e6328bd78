#include <QApplication>

#include "app/face_blur_app.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    gizlova::MEDIAPIPE_AVAILABLE = GIZLOVA_WITH_MEDIAPIPE;
    gizlova::user_settings = gizlova::load_settings();
    gizlova::FaceBlurApp window;
    window.show();
    return app.exec();
}
