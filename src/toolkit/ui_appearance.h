#pragma once

// The window look: appearance mode (light/dark/system), accent colour theme and interface
// scale, process-wide. Widgets styled through these functions keep
// their unscaled sizes and colours with them, so a mode or scale change restyles every
// open window at once. UI thread only.

#include <QColor>
#include <QString>

class QFrame;
class QLabel;
class QLayout;
class QPushButton;
class QWidget;

namespace gizlova::appearance {

// "System", "Dark", "Light" in any letter case; anything else selects the default (dark).
// Restyles every open window.
void set_appearance_mode(const QString& name);
bool is_dark();

// "blue", "green", "dark-blue"; anything else selects "blue". Affects widgets styled later.
void set_default_color_theme(const QString& name);
QString color_theme();

// Widget and window scaling factor (1.0 = 100%). Restyles every open window.
void set_scaling(double factor);
double scaling();
int scaled(double size);

// Hexadecimal "#RRGGBB" or an X11 colour name ("gray30", "gray"); invalid colour otherwise.
QColor named_color(const QString& name);

// Point size of the default font before scaling.
constexpr double kDefaultFontSize = 12.0;

struct Font {
    double size = 0;  // points before scaling; 0 = default size
    bool bold = false;
    bool italic = false;
    QString family;  // empty = default family
};
// The default family at size points (0 = the default size), upright or bold.
inline Font plain(double size) { return Font{size, false, false, {}}; }
inline Font bold(double size) { return Font{size, true, false, {}}; }

// Labels: text colour "" = the appearance mode's; wrap > 0 wraps lines at that width.
void style_label(QLabel* label, const Font& font, const QString& text_color = {}, int wrap = 0);
// Buttons: fill/hover "" = the colour theme's; width/height 0 = natural.
void style_button(QPushButton* button, const Font& font, const QString& fill = {}, const QString& hover = {},
                  int width = 0, int height = 0);
// Changes a styled button's fill and hover colours (e.g. a mode toggle).
void set_button_colors(QPushButton* button, const QString& fill, const QString& hover);
// Frames: fill "" = the appearance mode's frame colour, "transparent" = none; width/height 0 = natural.
void style_frame(QFrame* frame, const QString& fill, int corner_radius = 0, int width = 0, int height = 0);
// Any other widget whose font should follow the scale (radio buttons, menus, check boxes).
void style_font(QWidget* widget, const Font& font);
// Layout gaps (unscaled) kept in step with the scale.
void style_layout(QLayout* layout, int left, int top, int right, int bottom, int spacing = 0);

// Re-applies the current mode, theme colours and scale to one styled widget / everything.
void restyle(QWidget* widget);
void restyle_all();

}  // namespace gizlova::appearance
