#pragma once

#include <QCoreApplication>
#include <QGraphicsPixmapItem>
#include <QLabel>

#include <opencv2/core.hpp>

#include "imaging/image_io.h"
#include "support/app_fixture.h"

namespace gizlova::testing {

// A ready window plus helpers to put photos on disk.
class PhotoAppTest : public AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        ASSERT_NE(app->widgets().canvas, nullptr);
        ASSERT_NE(app->widgets().status_label, nullptr);
        ASSERT_NE(app->widgets().face_count_label, nullptr);
        QCoreApplication::processEvents();
    }

    // A photo of random pixels, written as name (format by extension).
    QString write_photo(const QString& name, int width = 600, int height = 400) {
        cv::Mat rgb(height, width, CV_8UC3);
        cv::RNG(11).fill(rgb, cv::RNG::UNIFORM, 0, 256);
        write_photo_rgb(rgb, path(name).toStdString());
        return path(name);
    }

    QString status() const { return app->widgets().status_label->text(); }

    const QGraphicsPixmapItem* picture_item() const {
        return dynamic_cast<const QGraphicsPixmapItem*>(app->widgets().canvas->item(app->widgets().canvas_image_id));
    }
};

}  // namespace gizlova::testing
