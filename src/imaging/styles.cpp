/*
 * Hides a rectangular region of an RGB photo in place, by blur, pixel blocks, a solid ellipse or
 * an emoji face. A Style is an index into the built-in table continued by the registered one;
 * _apply_style finds its StyleInfo there and calls the apply function with a StyleRequest. The
 * effects clip the region to the photo first. Blur and pixelation then build a separate patch and
 * paste it through a soft elliptical mask, while the fills draw straight into the photo. Two font
 * caches share one mutex; registration has its own and publishes new styles through an atomic
 * count.
 */
#include "imaging/styles.h"

#include <QColor>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "common/error.h"
#include "common/int_math.h"
#include "common/workers.h"
#include "imaging/gaussian.h"

namespace gizlova {

namespace {

// Clips the region to the image; false when nothing of it is left.
bool clip_region(const cv::Mat& image, int& x1, int& y1, int& x2, int& y2) {
    // The code after this steps through rows three bytes at a time, so other pixel types are
    // refused here. x2 and y2 are exclusive: on an image 100 wide, 90 to 120 becomes 90 to 100,
    // and a region starting at 100 is empty.
    if (image.type() != CV_8UC3) throw Error(ErrorKind::Internal, {}, "an 8-bit RGB image is required");
    x1 = std::max(0, x1);
    y1 = std::max(0, y1);
    x2 = std::min(image.cols, x2);
    y2 = std::min(image.rows, y2);
    return x1 < x2 && y1 < y2;
}

// Fills the ellipse inscribed in the box (X1, Y1)-(X2, Y2), given in pixel edges, hard-edged:
// a pixel belongs to it when its centre does. With ring > 0 only a band of that width inside
// the outline is filled; lower_half limits it to the pixels below the centre.
template <class Pixel>
void fill_ellipse(cv::Mat& image, double X1, double Y1, double X2, double Y2, const Pixel& value, double ring = 0,
                  bool lower_half = false) {
    const double cx = (X1 + X2) / 2, cy = (Y1 + Y2) / 2;
    const double a = (X2 - X1) / 2, b = (Y2 - Y1) / 2;
    // A box without width or height has nothing to fill and would lead to a division by zero.
    if (a <= 0 || b <= 0) return;
    const double ia = a - ring, ib = b - ring;
    const int ystart = std::max(0, static_cast<int>(std::floor(Y1)));
    const int yend = std::min(image.rows, static_cast<int>(std::ceil(Y2)));
    for (int y = ystart; y < yend; ++y) {
        const double py = y + 0.5;
        if (lower_half && py < cy) continue;
        const double dy = (py - cy) / b;
        // With fractional edges the first or last row's centre can lie outside: for Y1 = 0.8, row
        // 0 has its centre at 0.5. The square root below would then get a negative number.
        if (dy * dy > 1) continue;
        const double half = a * std::sqrt(1 - dy * dy);
        // Pixel x has its centre at x + 0.5, hence ceil on the left and floor on the right. For a
        // box from 0 to 4, row 0 has half = 1.32, so xa = ceil(0.18) = 1 and xb = floor(2.82) = 2.
        const int xa = std::max(0, static_cast<int>(std::ceil(cx - half - 0.5)));
        const int xb = std::min(image.cols - 1, static_cast<int>(std::floor(cx + half - 0.5)));
        Pixel* row = image.ptr<Pixel>(y);
        // A ring at least as thick as a half axis leaves no hole, so the row is filled whole; this
        // also keeps zero out of the divisions below.
        if (ring <= 0 || ia <= 0 || ib <= 0) {
            for (int x = xa; x <= xb; ++x) row[x] = value;
            continue;
        }
        for (int x = xa; x <= xb; ++x) {
            // The hole is an ellipse with both half axes shortened by ring; pixels of the row's
            // span outside it form the band.
            const double ex = (x + 0.5 - cx) / ia, ey = (py - cy) / ib;
            if (ex * ex + ey * ey > 1) row[x] = value;
        }
    }
}

// Calls rows(y0, y1) over [0, count) in parts: on the worker threads when the rows hold at
// least a quarter of a megapixel, where sharing them pays. Each row is written by one call.
template <typename Rows>
void for_rows(int count, int cols, const Rows& rows) {
    // The product is taken in 64 bits so that it cannot overflow an int. 499 rows of 500 stay on
    // the calling thread, 500 rows of 500 go to parallel_for.
    if (static_cast<long long>(count) * cols < 250'000) {
        rows(0, count);
        return;
    }
    parallel_for(count, [&](int y) { rows(y, y + 1); });
}

// Rows [y0, y1) of paste_through.
void paste_rows(cv::Mat& image, int x1, int y1, const cv::Mat& patch, const cv::Mat& mask, int from, int to) {
    // Nothing is bounds-checked here: the patch placed at (x1, y1) must lie inside the image,
    // which the callers ensure by clipping first, and the mask must have the patch's size.
    for (int y = from; y < to; ++y) {
        unsigned char* dst = image.ptr<unsigned char>(y1 + y) + 3 * x1;
        const unsigned char* src = patch.ptr<unsigned char>(y);
        const unsigned char* m = mask.ptr<unsigned char>(y);
        for (int x = 0; x < patch.cols; ++x) {
            const unsigned a = m[x];
            if (a == 0) continue;
            if (a == 255) {
                dst[3 * x] = src[3 * x];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x + 2];
                continue;
            }
            const unsigned keep = 255 - a;
            for (int c = 0; c < 3; ++c) {
                // Division by 255 with rounding, done by shifts. Photo 100, patch 200 and a = 128
                // give t = 12700 + 25600 + 128 = 38428, then (150 + 38428) >> 8 = 150, the rounded
                // value of 150.2.
                const unsigned t = dst[3 * x + c] * keep + src[3 * x + c] * a + 128;
                dst[3 * x + c] = static_cast<unsigned char>(((t >> 8) + t) >> 8);
            }
        }
    }
}

// Pastes patch into image at (x1, y1) through mask (255: patch, 0: unchanged).
void paste_through(cv::Mat& image, int x1, int y1, const cv::Mat& patch, const cv::Mat& mask) {
    for_rows(patch.rows, patch.cols, [&](int from, int to) { paste_rows(image, x1, y1, patch, mask, from, to); });
}

// Takes what QColor understands, such as "red" or "#ff0000", and returns it in the photo's red,
// green, blue order. An alpha part is dropped; an unknown colour throws BadInput.
cv::Vec3b parse_color(const std::string& text) {
    const QColor colour(QString::fromStdString(text));
    if (!colour.isValid()) throw Error(ErrorKind::BadInput, {}, "bilinmeyen renk: \"" + text + "\"");
    return {static_cast<unsigned char>(colour.red()), static_cast<unsigned char>(colour.green()),
            static_cast<unsigned char>(colour.blue())};
}

// The order counts: find_font_file takes the first match, so a font in an earlier directory hides
// one of the same name in a later one.
QStringList system_font_dirs() {
    QStringList dirs;
#if defined(Q_OS_WIN)
    const QString windir = qEnvironmentVariable("WINDIR", QStringLiteral("C:/Windows"));
    dirs << windir + QStringLiteral("/Fonts");
    const QString local = qEnvironmentVariable("LOCALAPPDATA");
    if (!local.isEmpty()) dirs << local + QStringLiteral("/Microsoft/Windows/Fonts");
#elif defined(Q_OS_MACOS)
    dirs << QStringLiteral("/Library/Fonts") << QStringLiteral("/System/Library/Fonts")
         << QStringLiteral("/System/Library/Fonts/Supplemental") << QDir::homePath() + QStringLiteral("/Library/Fonts");
#else
    QString data_home = qEnvironmentVariable("XDG_DATA_HOME");
    // The XDG base directory rules treat an empty variable like an unset one, so both get the
    // default.
    if (data_home.isEmpty()) data_home = QDir::homePath() + QStringLiteral("/.local/share");
    dirs << data_home + QStringLiteral("/fonts") << QDir::homePath() + QStringLiteral("/.fonts");
    QString data_dirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (data_dirs.isEmpty()) data_dirs = QStringLiteral("/usr/local/share:/usr/share");
    // Without SkipEmptyParts, a stray colon in the variable would add the directory "/fonts".
    for (const QString& d : data_dirs.split(':', Qt::SkipEmptyParts)) dirs << d + QStringLiteral("/fonts");
#endif
    return dirs;
}

// Font families registered so far, by file path (a font file is registered once per process).
std::mutex font_mutex;
// An empty family name records a file that Qt could not load, so that it is not tried again.
std::map<QString, QString> registered_families;
// Results of the directory search by file name. A miss is kept as nullopt, which saves repeating
// the recursive walk but also means that a font installed later is not noticed by this process.
std::map<std::string, std::optional<std::string>> system_font_paths;

std::optional<QFont> open_font(const std::string& file_name, int pixel_size) {
    // Qt's font classes need a QGuiApplication, and a pixel size must be positive. Without either,
    // the caller gets nullopt and can fall back.
    if (pixel_size <= 0 || !QGuiApplication::instance()) return std::nullopt;
    // Must stay outside the locked block below: find_font_file locks font_mutex itself, and a
    // std::mutex locked twice by one thread deadlocks.
    const std::optional<std::string> path = find_font_file(file_name);
    if (!path) return std::nullopt;
    const QString qpath = QString::fromStdString(*path);
    QString family;
    {
        // Held over both the lookup and the registration, so two threads cannot register the same
        // file twice.
        std::lock_guard lock(font_mutex);
        auto it = registered_families.find(qpath);
        if (it == registered_families.end()) {
            const int id = QFontDatabase::addApplicationFont(qpath);
            const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
            it = registered_families.emplace(qpath, families.isEmpty() ? QString() : families.first()).first;
        }
        family = it->second;
    }
    if (family.isEmpty()) return std::nullopt;
    QFont font(family);
    font.setPixelSize(pixel_size);
    // Only the opened file draws: no other font steps in for missing glyphs.
    font.setStyleStrategy(QFont::NoFontMerging);
    return font;
}

void draw_smiley(cv::Mat& image, int x1, int y1, int x2, int y2) {
    const SmileyGeometry g = smiley_geometry(x1, y1, x2, y2);
    const cv::Vec3b yellow(255, 255, 0), black(0, 0, 0);
    // Boxes include their far edge, so the shapes span x2 - x1 + 1 pixels.
    auto edges = [](const FaceBox& b) {
        return std::array<double, 4>{double(b.x1), double(b.y1), b.x2 + 1.0, b.y2 + 1.0};
    };
    const auto face = edges(g.face);
    // The disc comes first, as it would cover the outline, eyes and mouth if drawn after them.
    fill_ellipse(image, face[0], face[1], face[2], face[3], yellow);
    fill_ellipse(image, face[0], face[1], face[2], face[3], black, 2.0);
    for (const FaceBox& eye : {g.left_eye, g.right_eye}) {
        const auto e = edges(eye);
        fill_ellipse(image, e[0], e[1], e[2], e[3], black);
    }
    const auto mouth = edges(g.mouth);
    // The lower half of a ring two pixels thick makes the smile.
    fill_ellipse(image, mouth[0], mouth[1], mouth[2], mouth[3], black, 2.0, true);
}

// Draws "😊" in black with its left ascender point at (text_x, text_y).
void draw_emoji_text(cv::Mat& image, const QFont& font, int x1, int y1, int w, int h) {
    const QString text = QStringLiteral("😊");
    const QFontMetricsF metrics(font);
    // The ink box's top is usually negative, since Qt's y axis points down and the glyph stands
    // above the baseline. That is why the layer's top is found below by adding ink.top() to the
    // baseline.
    const QRectF ink = metrics.boundingRect(text);  // relative to the baseline origin
    const int text_w = static_cast<int>(std::lround(ink.width()));
    const int text_h = static_cast<int>(std::lround(ink.height()));
    const int text_x = x1 + floor_div(w - text_w, 2);
    const int text_y = y1 + floor_div(h - text_h, 2);
    const double baseline = text_y + metrics.ascent();
    // Draw into a small transparent layer over the ink box, then darken the photo through it.
    const int left = static_cast<int>(std::floor(text_x + ink.left())) - 2;
    const int top = static_cast<int>(std::floor(baseline + ink.top())) - 2;
    // The 4 extra pixels are the 2 by which left and top were moved outwards and 2 more on the far
    // side, leaving room for rounding and soft glyph edges.
    const int lw = static_cast<int>(std::ceil(ink.width())) + 4, lh = static_cast<int>(std::ceil(ink.height())) + 4;
    if (lw <= 0 || lh <= 0) return;
    QImage layer(lw, lh, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and stray alpha values would darken the photo.
    layer.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the layer's pixels are read.
        QPainter painter(&layer);
        painter.setFont(font);
        painter.setPen(Qt::black);
        painter.drawText(QPointF(text_x - left, baseline - top), text);
    }
    for (int y = std::max(0, top); y < std::min(image.rows, top + lh); ++y) {
        const QRgb* src = reinterpret_cast<const QRgb*>(layer.constScanLine(y - top));
        unsigned char* dst = image.ptr<unsigned char>(y);
        for (int x = std::max(0, left); x < std::min(image.cols, left + lw); ++x) {
            // The text is black, so its alpha alone matters: the blend of paste_rows loses its
            // source term, and a = 255 gives t = 128, which comes out as 0.
            const unsigned a = qAlpha(src[x - left]);
            if (a == 0) continue;
            for (int c = 0; c < 3; ++c) {
                const unsigned t = dst[3 * x + c] * (255 - a) + 128;
                dst[3 * x + c] = static_cast<unsigned char>(((t >> 8) + t) >> 8);
            }
        }
    }
}

}  // namespace

PixelateParams pixelate_params(int w, int h, int strength, bool privacy_floor) {
    // Keeps the divisor below between 10 and 109.
    strength = std::clamp(strength, 1, 100);
    PixelateParams p;
    // Stronger means fewer and larger blocks: a region 300 wide gets 300 / 60 = 5 pixels at
    // strength 50 and 300 / 10 = 30 at strength 100.
    p.block = std::clamp(static_cast<int>(static_cast<double>(w) / (100 - strength + 10)), 4, 50);
    // Rounded up, so that w / block cannot exceed kFloorMaxBlocksAcross. This is applied after the
    // clamp and may therefore pass 50.
    if (privacy_floor) p.block = std::max(p.block, (w + kFloorMaxBlocksAcross - 1) / kFloorMaxBlocksAcross);
    // A region 3 wide with blocks of 4 would give 0 columns, a size cv::resize refuses. Remainders
    // are spread out: 103 / 10 gives 10 columns, later stretched over all 103 pixels.
    p.small_width = std::max(1, w / p.block);
    p.small_height = std::max(1, h / p.block);
    return p;
}

// Strength is the sigma in pixels. The floor grows with the region's width instead, so a wide
// region is blurred in proportion even at low strength.
double gaussian_sigma(int region_width, int strength, bool privacy_floor) {
    const double sigma = strength;
    return privacy_floor ? std::max(sigma, region_width / kFloorSigmaDivisor) : sigma;
}

// A style without a floor has a null function here and answers false.
bool privacy_floor_raises(Style style, int w, int h, int strength) {
    const StyleFloor floor = style.info().floor_raises;
    return floor && floor(w, h, strength);
}

namespace {

// Rows [from, to) of soft_mask.
void soft_mask_rows(cv::Mat& mask, const FaceBox& face, int from, int to) {
    // The face is in the mask's coordinates and must not be empty, as its half axes are divisors.
    // The mask must arrive zeroed, because pixels beyond the outer ellipse are skipped, not
    // written.
    const int w = mask.cols, h = mask.rows;
    // Inner ellipse: the face's box; outer: the region's. A pixel belongs where its centre does.
    const double icx = (face.x1 + face.x2) / 2.0, icy = (face.y1 + face.y2) / 2.0;
    const double ia = face.width() / 2.0, ib = face.height() / 2.0;
    const double ocx = w / 2.0, ocy = h / 2.0, oa = w / 2.0, ob = h / 2.0;
    for (int y = from; y < to; ++y) {
        unsigned char* row = mask.ptr<unsigned char>(y);
        const double py = y + 0.5;
        for (int x = 0; x < w; ++x) {
            const double px = x + 0.5;
            const double ix = (px - icx) / ia, iy = (py - icy) / ib;
            const double ri2 = ix * ix + iy * iy;
            // Tested before the outer ellipse, so an off-centre face stays fully covered even
            // where its ellipse reaches beyond the region's.
            if (ri2 <= 1) {
                row[x] = 255;
                continue;
            }
            const double ox = (px - ocx) / oa, oy = (py - ocy) / ob;
            const double ro2 = ox * ox + oy * oy;
            if (ro2 >= 1) continue;
            // Pixel distances (along the ray from each centre) to the inner and outer outlines.
            // sqrt of the sum rather than std::hypot, which is slower: no distance here is near
            // overflow.
            const double ax = px - icx, ay = py - icy, bx = px - ocx, by = py - ocy;
            // Dividing a pixel's distance by its normalised radius gives the outline's distance on
            // the same ray. For a pixel 30 from the centre with ri2 = 2.25, the outline lies at 30
            // / 1.5 = 20, so to_inner is 10.
            const double to_inner = std::sqrt(ax * ax + ay * ay) * (1 - 1 / std::sqrt(ri2));
            const double to_outer = ro2 > 0 ? std::sqrt(bx * bx + by * by) * (1 / std::sqrt(ro2) - 1) : 1e9;
            // t runs from 1 at the face to 0 at the region's outline, and the cubic flattens both
            // ends so that no edge shows. Distances of 10 and 30 give t = 0.75, smooth = 0.84 and
            // a mask value of 214.
            const double t = to_outer / (to_inner + to_outer);
            const double smooth = t * t * (3 - 2 * t);
            row[x] = static_cast<unsigned char>(std::lround(254 * smooth));
        }
    }
}

}  // namespace

cv::Mat soft_mask(int w, int h, const FaceBox& face) {
    cv::Mat mask(h, w, CV_8UC1, cv::Scalar(0));
    // An empty face yields an all-zero mask, through which paste_through changes nothing.
    if (face.width() <= 0 || face.height() <= 0) return mask;
    for_rows(h, w, [&](int from, int to) { soft_mask_rows(mask, face, from, to); });
    return mask;
}

// Everything derives from the centre and a radius of a third of the shorter side. For the box 0, 0
// to 120, 120: centre 60, r = 40, eye radius 6, eyes centred at (40, 47) and (80, 47), and a mouth
// box from (40, 57) to (80, 83), of which draw_smiley uses the lower half.
SmileyGeometry smiley_geometry(int x1, int y1, int x2, int y2) {
    SmileyGeometry g;
    g.cx = floor_div(x1 + x2, 2);
    g.cy = floor_div(y1 + y2, 2);
    g.r = floor_div(std::min(x2 - x1, y2 - y1), 3);
    g.eye_radius = floor_div(g.r, 6);
    const int e = g.eye_radius;
    g.face = {g.cx - g.r, g.cy - g.r, g.cx + g.r, g.cy + g.r};
    const int ey = g.cy - floor_div(g.r, 3);
    const int lx = g.cx - floor_div(g.r, 2), rx = g.cx + floor_div(g.r, 2);
    g.left_eye = {lx - e, ey - e, lx + e, ey + e};
    g.right_eye = {rx - e, ey - e, rx + e, ey + e};
    const int sy = g.cy + floor_div(g.r, 4);
    g.mouth = {g.cx - floor_div(g.r, 2), sy - floor_div(g.r, 3), g.cx + floor_div(g.r, 2), sy + floor_div(g.r, 3)};
    return g;
}

// Truncated: a region of 100 by 50 gives 32. A side of one pixel gives 0, which open_font turns
// down.
int emoji_font_size(int w, int h) { return static_cast<int>(std::min(w, h) * 0.65); }

std::optional<std::string> find_font_file(const std::string& file_name) {
    const QString name = QString::fromStdString(file_name);
    const QFileInfo local(QDir::current().filePath(name));
    // Checked on each call and before the cache, so a font file in the current directory wins over
    // an installed one.
    if (local.isFile()) return local.absoluteFilePath().toStdString();
    std::lock_guard lock(font_mutex);
    auto it = system_font_paths.find(file_name);
    if (it != system_font_paths.end()) return it->second;
    std::optional<std::string> found;
    for (const QString& dir : system_font_dirs()) {
        // The name acts as a filter that Qt matches without regard to case unless
        // QDir::CaseSensitive is set, so "arial.ttf" also finds "Arial.ttf".
        QDirIterator walk(dir, QStringList{name}, QDir::Files, QDirIterator::Subdirectories);
        if (walk.hasNext()) {
            found = walk.next().toStdString();
            break;
        }
    }
    system_font_paths.emplace(file_name, found);
    return found;
}

namespace {

// The soft styles' mask for the clipped region roi: the face's box in the region's coordinates
// (clipped to it), or the whole region when there is none.
cv::Mat region_mask(const cv::Rect& roi, const FaceBox* face) {
    // Without a face the inner ellipse equals the region's own, so soft_mask has no band to fade
    // over and the edge is hard.
    FaceBox inner{0, 0, roi.width, roi.height};
    if (face) {
        inner = {std::max(0, face->x1 - roi.x), std::max(0, face->y1 - roi.y), std::min(roi.width, face->x2 - roi.x),
                 std::min(roi.height, face->y2 - roi.y)};
        // A face lying outside the clipped region would leave an empty box and thus a mask that
        // hides nothing, so the whole region is taken instead.
        if (inner.x2 <= inner.x1 || inner.y2 <= inner.y1) inner = {0, 0, roi.width, roi.height};
    }
    return soft_mask(roi.width, roi.height, inner);
}

}  // namespace

bool _apply_gaussian_blur(cv::Mat& image, int x1, int y1, int x2, int y2, int strength, const FaceBox* face,
                          bool privacy_floor) {
    if (!clip_region(image, x1, y1, x2, y2)) return false;
    const cv::Rect roi(x1, y1, x2 - x1, y2 - y1);
    cv::Mat blurred;
    // Sigma follows the clipped width, not the requested one. The result goes to its own matrix,
    // as paste_through still needs the original pixels for the soft edge.
    gaussian_blur(image(roi), blurred, gaussian_sigma(roi.width, strength, privacy_floor));
    paste_through(image, x1, y1, blurred, region_mask(roi, face));
    // True when the floor made the blur stronger than the strength alone would. A region clipped
    // to nothing has already returned false.
    return privacy_floor && privacy_floor_raises(Style::Gaussian, roi.width, roi.height, strength);
}

bool _apply_pixelate(cv::Mat& image, int x1, int y1, int x2, int y2, int strength, const FaceBox* face,
                     bool privacy_floor) {
    if (!clip_region(image, x1, y1, x2, y2)) return false;
    const cv::Rect roi(x1, y1, x2 - x1, y2 - y1);
    const PixelateParams p = pixelate_params(roi.width, roi.height, strength, privacy_floor);
    cv::Mat small, blocks;
    // Nearest-neighbour shrinking keeps one pixel's colour for each block, not an average;
    // enlarging the same way turns each kept pixel into a flat block.
    cv::resize(image(roi), small, cv::Size(p.small_width, p.small_height), 0, 0, cv::INTER_NEAREST_EXACT);
    cv::resize(small, blocks, roi.size(), 0, 0, cv::INTER_NEAREST_EXACT);
    paste_through(image, x1, y1, blocks, region_mask(roi, face));
    return privacy_floor && privacy_floor_raises(Style::Pixelate, roi.width, roi.height, strength);
}

// Blocks lie on a grid anchored at (grid_x, grid_y) and not at the region's corner, so regions
// given the same grid and block size have their block edges on the same lines.
void apply_pixelate_on_grid(cv::Mat& image, int x1, int y1, int x2, int y2, int block, int grid_x, int grid_y,
                            const FaceBox* face) {
    // A block size of 0 would divide by zero and keep the loops from advancing.
    if (!clip_region(image, x1, y1, x2, y2) || block < 1) return;
    const cv::Rect roi(x1, y1, x2 - x1, y2 - y1);
    const cv::Rect frame(0, 0, image.cols, image.rows);
    cv::Mat blocks(roi.size(), CV_8UC3);
    // The first block corner at or left of (above) the region's.
    const int bx0 = grid_x + floor_div(x1 - grid_x, block) * block;
    // With grid_y = 5 and block = 10, a region starting at 32 begins with the block at 25, and one
    // starting at 2 with the block at -5.
    const int by0 = grid_y + floor_div(y1 - grid_y, block) * block;
    for (int by = by0; by < y2; by += block) {
        for (int bx = bx0; bx < x2; bx += block) {
            const cv::Rect cell(bx, by, block, block);
            // The mean covers the whole cell inside the photo, including pixels beyond the region.
            // The photo is changed only after the loops, so the means are taken from its original
            // pixels.
            const cv::Scalar mean = cv::mean(image(cell & frame));
            const cv::Vec3b value(cv::saturate_cast<unsigned char>(mean[0]), cv::saturate_cast<unsigned char>(mean[1]),
                                  cv::saturate_cast<unsigned char>(mean[2]));
            // Cut to the region and moved to its coordinates, as blocks holds the region alone.
            blocks((cell & roi) - roi.tl()).setTo(cv::Scalar(value[0], value[1], value[2]));
        }
    }
    paste_through(image, x1, y1, blocks, region_mask(roi, face));
}

// Fills the ellipse inscribed in the region, as the colour fill does, so the corners keep their
// pixels.
void _apply_black_box(cv::Mat& image, int x1, int y1, int x2, int y2) {
    _apply_color_fill(image, x1, y1, x2, y2, "#000000");
}

void _apply_color_fill(cv::Mat& image, int x1, int y1, int x2, int y2, const std::string& fill_color) {
    // Parsed before clipping, so an unknown colour throws even when the region lies outside the
    // photo.
    const cv::Vec3b colour = parse_color(fill_color);
    if (!clip_region(image, x1, y1, x2, y2)) return;
    // The ellipse is fitted to the clipped region: at the photo's edge it becomes narrower instead
    // of being cut off.
    fill_ellipse(image, x1, y1, x2, y2, colour);
}

void _apply_emoji(cv::Mat& image, int x1, int y1, int x2, int y2) {
    if (!clip_region(image, x1, y1, x2, y2)) return;
    const int w = x2 - x1, h = y2 - y1;
    // The gold ellipse must come before the glyph, which can only darken what is already there.
    fill_ellipse(image, x1, y1, x2, y2, cv::Vec3b(255, 215, 0));
    const int size = emoji_font_size(w, h);
    std::optional<QFont> font = open_font("seguiemj.ttf", size);
    // The drawn smiley is the last resort, used when neither font file can be opened or no
    // QGuiApplication exists.
    if (!font) font = open_font("arial.ttf", size);
    if (font) draw_emoji_text(image, *font, x1, y1, w, h);
    else draw_smiley(image, x1, y1, x2, y2);
}

namespace {

bool gaussian_floor_raises(int w, int, int strength) {
    return gaussian_sigma(w, strength, true) > gaussian_sigma(w, strength, false);
}

bool pixelate_floor_raises(int w, int h, int strength) {
    const PixelateParams weak = pixelate_params(w, h, strength, false);
    const PixelateParams floor = pixelate_params(w, h, strength, true);
    // The reduced sizes are compared, not the blocks, since they alone shape the picture: for a
    // width of 10, blocks of 4 and of 5 both give 2 columns.
    return floor.small_width != weak.small_width || floor.small_height != weak.small_height;
}

bool apply_gaussian(cv::Mat& image, const StyleRequest& r) {
    return _apply_gaussian_blur(image, r.x1, r.y1, r.x2, r.y2, r.strength, r.face, r.privacy_floor);
}

bool apply_pixelate(cv::Mat& image, const StyleRequest& r) {
    return _apply_pixelate(image, r.x1, r.y1, r.x2, r.y2, r.strength, r.face, r.privacy_floor);
}

// The fill and emoji styles take no strength and have no floor to raise, so their adapters return
// false.
bool apply_black(cv::Mat& image, const StyleRequest& r) {
    _apply_black_box(image, r.x1, r.y1, r.x2, r.y2);
    return false;
}

bool apply_color(cv::Mat& image, const StyleRequest& r) {
    _apply_color_fill(image, r.x1, r.y1, r.x2, r.y2, std::string(r.fill_color));
    return false;
}

bool apply_emoji(cv::Mat& image, const StyleRequest& r) {
    _apply_emoji(image, r.x1, r.y1, r.x2, r.y2);
    return false;
}

// The built-in styles, in the order of Style's named handles.
constexpr StyleInfo kBuiltInStyles[] = {
    {"gaussian", "🌫️", "Gaussian Blur", "Blur", true, gaussian_floor_raises, apply_gaussian},
    {"pixelate", "🔲", "Pikselleştirme", "Pikselleştirme", true, pixelate_floor_raises, apply_pixelate},
    {"black", "⬛", "Siyah Kutu", "Siyah Kutu", false, nullptr, apply_black},
    {"color", "🎨", "Renk Dolgusu", "Renk Dolgusu", false, nullptr, apply_color},
    {"emoji", "😊", "Emoji", "Emoji", false, nullptr, apply_emoji},
};
// Also the index of the first registered style: index 5 is slot 0 of registered_styles.
constexpr int kBuiltInCount = int(std::size(kBuiltInStyles));

// Registered styles: each slot is written once, before the count that publishes it.
constexpr int kMaxRegisteredStyles = 16;
// A fixed array does not move its elements, so references handed out by Style::info() stay valid
// as styles are added.
std::array<StyleInfo, kMaxRegisteredStyles> registered_styles;
std::atomic<int> registered_count{0};
std::mutex registering;

// The acquire pairs with the release in register_style: whoever reads a count of n also sees the
// first n slots fully written.
int style_count() { return kBuiltInCount + registered_count.load(std::memory_order_acquire); }

}  // namespace

// The index is not range-checked; it has to belong to a built-in or to an already published style.
const StyleInfo& Style::info() const {
    return index_ < kBuiltInCount ? kBuiltInStyles[index_] : registered_styles[std::size_t(index_ - kBuiltInCount)];
}

Style register_style(const StyleInfo& info) {
    if (!info.apply) throw Error(ErrorKind::Internal, {}, "a style needs an apply function");
    // Taken before the id check, so two threads cannot both find the same id free. style_from_id
    // does not lock this mutex and can be called under it.
    const std::lock_guard lock(registering);
    if (style_from_id(info.id)) throw Error(ErrorKind::Internal, {}, "style id already taken: " + std::string(info.id));
    const int n = registered_count.load(std::memory_order_relaxed);
    if (n >= kMaxRegisteredStyles) throw Error(ErrorKind::Internal, {}, "the style table is full");
    registered_styles[std::size_t(n)] = info;
    // Has to follow the write to the slot, or a reader could reach a style that is still being
    // copied.
    registered_count.store(n + 1, std::memory_order_release);
    return Style(kBuiltInCount + n);
}

std::vector<Style> all_styles() {
    std::vector<Style> styles;
    // Read once: a style registered during the loop is left out of this list.
    const int n = style_count();
    for (int i = 0; i < n; ++i) styles.push_back(Style(i));
    return styles;
}

std::optional<Style> style_from_id(std::string_view id) {
    for (const Style style : all_styles())
        if (style.info().id == id) return style;
    return std::nullopt;
}

std::string_view style_id(Style style) { return style.info().id; }

bool _apply_style(cv::Mat& image, Style style, int x1, int y1, int x2, int y2, int strength,
                  const std::string& fill_color, const FaceBox* face, bool privacy_floor) {
    // The result tells whether the privacy floor changed the outcome; a style without a floor
    // reports false if its apply function follows the built-in ones.
    return style.info().apply(image, StyleRequest{x1, y1, x2, y2, strength, fill_color, face, privacy_floor});
}

}  // namespace gizlova
