#pragma once

// User texts that more than one place shows, defined once.

#include <QString>
#include <QStringList>

namespace gizlova::texts {

inline const QString kWarningTitle = QStringLiteral("Uyarı");
inline const QString kErrorTitle = QStringLiteral("Hata");
inline const QString kLoadPhotoFirst = QStringLiteral("Önce bir fotoğraf yükleyin!");
inline const QString kBatchStillRunning = QStringLiteral("Bir toplu işlem hâlâ sürüyor. Lütfen bitmesini bekleyin.");

// The file types offered when photos are opened (one photo or a batch).
inline QStringList photo_open_filters() {
    return {QStringLiteral("Görüntü Dosyaları (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"),
            QStringLiteral("Tüm Dosyalar (*.*)")};
}

}  // namespace gizlova::texts
