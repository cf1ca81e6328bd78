/*
 * Builds small sidebar widgets, each named and then styled through the appearance helpers. The
 * widgets come back without a parent, so the caller must place them in a layout or parent that
 * takes ownership. The packing helpers only fill in PackLayout's options.
 */
#pragma once

// The small makers the sidebar's sections are built with: named, styled labels, buttons and
// frames, and the packing options the sections use.

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QString>

#include "toolkit/ui_appearance.h"
#include "toolkit/ui_pack_layout.h"

namespace gizlova::sidebar_parts {

using Pack = PackLayout::Options;
using Anchor = PackLayout::Anchor;
using appearance::Font;

inline Font italic(double size) {
    Font f = appearance::plain(size);
    f.italic = true;
    return f;
}

inline Pack fill(int padx, int top, int bottom) { return {padx, top, bottom, true, Anchor::Center}; }
inline Pack west(int padx, int top = 0, int bottom = 0) { return {padx, top, bottom, false, Anchor::West}; }
// Takes padx last, unlike fill and west: centre(4, 2) means 4 above and 2 below.
inline Pack centre(int top = 0, int bottom = 0, int padx = 0) { return {padx, top, bottom, false, Anchor::Center}; }

template <class W>
W* named(W* widget, const char* name) {
    // The name is read as Latin-1, so non-ASCII bytes would turn into other characters.
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

inline QLabel* make_label(const char* name, const QString& text, const Font& font, const QString& color = {},
                          int wrap = 0, bool left_justified = false) {
    auto* label = named(new QLabel(text), name);
    label->setAlignment(left_justified ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
    // Without this QLabel guesses the format, and a text that looks like HTML would be rendered as
    // markup.
    label->setTextFormat(Qt::PlainText);
    appearance::style_label(label, font, color, wrap);
    return label;
}

inline QPushButton* make_button(const char* name, const QString& text, const Font& font, const QString& fill,
                                const QString& hover, int width, int height) {
    auto* button = named(new QPushButton(text), name);
    appearance::style_button(button, font, fill, hover, width, height);
    return button;
}

inline QFrame* make_frame(const char* name, const QString& fill, int radius = 0, int height = 0) {
    auto* frame = named(new QFrame, name);
    appearance::style_frame(frame, fill, radius, 0, height);
    return frame;
}

}  // namespace gizlova::sidebar_parts
