/*
 * Finds a shell block in the README by a text it contains, reading the file afresh on each call;
 * an unreadable file also gives an empty string.
 */
#include "support/readme_blocks.h"

#include <QFile>
#include <QRegularExpression>

namespace gizlova::testing {

QString readme_block(const QString& marker) {
    QFile f(GIZLOVA_SOURCE_DIR "/README.md");
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QString readme = QString::fromUtf8(f.readAll());
    // The lazy group stops at the nearest closing fence, so neighbouring blocks are not joined.
    const QRegularExpression block("```sh\\n(.*?)```", QRegularExpression::DotMatchesEverythingOption);
    for (auto it = block.globalMatch(readme); it.hasNext();) {
        const QString text = it.next().captured(1);
        if (text.contains(marker)) return text;
    }
    return {};
}

}  // namespace gizlova::testing
