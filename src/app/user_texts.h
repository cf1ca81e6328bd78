#pragma once

// User texts that more than one place shows, defined once.

#include <QString>
#include <QStringList>
#include <cstddef>

namespace gizlova::texts {

inline const QString kWarningTitle = QStringLiteral("Uyarı");
inline const QString kErrorTitle = QStringLiteral("Hata");
inline const QString kLoadPhotoFirst = QStringLiteral("Önce bir fotoğraf yükleyin!");
inline const QString kBatchStillRunning = QStringLiteral("Bir toplu işlem hâlâ sürüyor. Lütfen bitmesini bekleyin.");

// The face-count line under the status line.
inline QString face_count_text(std::size_t n) { return QStringLiteral("🎭 %1 yüz").arg(n); }

// The file types offered when photos are opened (one photo or a batch).
inline QStringList photo_open_filters() {
    return {QStringLiteral("Görüntü Dosyaları (*.png *.jpg *.jpeg *.bmp *.gif *.webp)"),
            QStringLiteral("Tüm Dosyalar (*.*)")};
}

}  // namespace gizlova::texts
