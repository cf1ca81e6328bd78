/*
 * Builds photo files in memory or in a temporary folder, reads them with the imaging library and
 * compares pixels, sizes and error texts, then does the same for written files. Some inputs come
 * from OpenCV or Qt; the rest are assembled or altered byte by byte, so that a test can set a
 * canvas size, drop a marker or cut a stream at a known place. The usual path is encode, damage or
 * patch, write to the fixture's folder, then read_photo_rgb. Pixels handed to the OpenCV encoders
 * are in BGR order and those read back are RGB. Two tests change process or system state, a file
 * size limit and a mount, and undo it before checking results.
 */
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "imaging/image_io.h"
#include "support/exif_fixture.h"

namespace gizlova {
namespace {

using Bytes = std::vector<unsigned char>;

// Takes x before y, whereas cv::Mat::at takes the row first. The matrix must be CV_8UC3, which is
// why tests of uncertain input assert the type before calling this.
cv::Vec3b at(const cv::Mat& rgb, int x, int y) { return rgb.at<cv::Vec3b>(y, x); }

// The extension picks OpenCV's encoder, whatever name the bytes are stored under later. Colour
// input is BGR, so Scalar(0, 0, 255) is red and is expected back as (255, 0, 0). A failed encode
// is recorded as a test failure and the function still returns.
Bytes encode(const std::string& ext, const cv::Mat& bgr_or_grey, std::vector<int> params = {}) {
    Bytes out;
    EXPECT_TRUE(cv::imencode(ext, bgr_or_grey, out, params));
    return out;
}

// A GIF whose frames are width x height palette indices; the first frame marks transparent_index.
Bytes make_gif(int width, int height, const std::vector<cv::Vec3b>& palette4, int transparent_index,
               const std::vector<std::vector<int>>& frames) {
    // The palette must have exactly four entries, each pixel index must be 0 to 3, and a negative
    // transparent_index marks no colour as transparent.
    Bytes b = {'G', 'I', 'F', '8', '9', 'a'};
    auto u16 = [&](int v) {
        b.push_back(v & 0xFF);
        b.push_back((v >> 8) & 0xFF);
    };
    u16(width);
    u16(height);
    // 0xF1 announces a global colour table and, in its low three bits, the table's size: 1 means
    // 2^(1+1) = 4 entries. The 12 bytes of palette written next have to match that.
    b.insert(b.end(), {0xF1, 0, 0});
    for (const auto& c : palette4) b.insert(b.end(), {c[0], c[1], c[2]});
    for (size_t f = 0; f < frames.size(); ++f) {
        const bool transparent = f == 0 && transparent_index >= 0;
        // The graphic control block: four bytes of content holding the transparency flag, a delay
        // of 10 hundredths of a second in two bytes and the transparent index, then a zero that
        // closes it.
        b.insert(b.end(), {0x21, 0xF9, 4, static_cast<unsigned char>(transparent ? 1 : 0), 10, 0,
                           static_cast<unsigned char>(transparent ? transparent_index : 0), 0});
        b.push_back(0x2C);
        u16(0);
        u16(0);
        u16(width);
        u16(height);
        b.push_back(0);
        b.push_back(2);  // minimum code size: 4 colours
        // A clear code before every pixel keeps the codes 3 bits wide.
        std::vector<int> codes;
        // With a minimum code size of 2, code 4 clears the table and 5 ends the data, so both stay
        // clear of the pixel indices 0 to 3.
        for (int index : frames[f]) codes.insert(codes.end(), {4, index});
        codes.push_back(5);
        Bytes data;
        unsigned acc = 0;
        int bits = 0;
        for (int code : codes) {
            // Codes are packed from the lowest bit up. The frame {0, 1} gives the codes 4, 0, 4,
            // 1, 5, which are 15 bits with the value 0x5304: the loop emits 0x04, and the seven
            // bits left over are flushed after it as 0x53.
            acc |= unsigned(code) << bits;
            bits += 3;
            while (bits >= 8) {
                data.push_back(acc & 0xFF);
                acc >>= 8;
                bits -= 8;
            }
        }
        if (bits > 0) data.push_back(acc & 0xFF);
        // All the data goes into one sub-block, whose length is a single byte, so a frame may hold
        // at most 339 pixels. The largest used here, 16 x 16, makes 513 codes of 3 bits, or 193
        // bytes.
        b.push_back(static_cast<unsigned char>(data.size()));
        b.insert(b.end(), data.begin(), data.end());
        // An empty sub-block ends the frame's data. The 0x3B written after the last frame ends the
        // file.
        b.push_back(0);
    }
    b.push_back(0x3B);
    return b;
}

// The same JPEG with an Exif block saying "rotate 90 degrees" right after the start marker.
Bytes with_rotation_exif(const Bytes& jpeg) { return testing::with_orientation_exif(jpeg, 6); }

// GoogleTest makes a new fixture object for each test, so each has a folder of its own and may
// reuse file names. The folder and what is in it go when the object is destroyed.
class ImageFiles : public ::testing::Test {
protected:
    // Only joins the names and creates nothing, so it also serves for files meant to be missing.
    // An empty name stands for the folder itself.
    std::string path(const std::string& name) const {
        return QDir(dir_.path()).filePath(QString::fromStdString(name)).toStdString();
    }
    // Returns the full path, so a call can be nested straight into a read. An existing file is
    // replaced, which lets loops use one name for all their cases, and the file is closed before
    // the caller gets the path.
    std::string write(const std::string& name, const Bytes& bytes) const {
        QFile f(QString::fromStdString(path(name)));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
        return path(name);
    }
    // A file that cannot be opened gives an empty result instead of a failure, so callers notice a
    // missing file through their own size or content check.
    static Bytes read(const std::string& p) {
        QFile f(QString::fromStdString(p));
        if (!f.open(QIODevice::ReadOnly)) return {};
        const QByteArray d = f.readAll();
        return Bytes(d.begin(), d.end());
    }
    QTemporaryDir dir_;
};

// The rgba flag, not the channel count alone, decides whether alpha is used: the same pixel (10,
// 20, 30, 0) turns white with the flag and keeps its colour without it.
TEST(Normalize, FollowsTheModeTable) {
    struct Case {
        const char* what;
        cv::Mat pixels;
        bool rgba;
        cv::Vec3b expected;
    };
    // Half red at alpha 128 keeps red at 255, while green and blue become 255 * 127 / 255 = 127
    // from the white behind. The 16-bit values are multiples of 257, so they have exact 8-bit
    // counterparts: 32896 = 128 * 257 gives 128.
    const Case cases[] = {
        {"rgba half red over white", cv::Mat(1, 1, CV_8UC4, cv::Scalar(255, 0, 0, 128)), true, {255, 127, 127}},
        {"rgba transparent", cv::Mat(1, 1, CV_8UC4, cv::Scalar(10, 20, 30, 0)), true, {255, 255, 255}},
        {"rgba opaque", cv::Mat(1, 1, CV_8UC4, cv::Scalar(10, 20, 30, 255)), true, {10, 20, 30}},
        {"palette transparency dropped", cv::Mat(1, 1, CV_8UC4, cv::Scalar(10, 20, 30, 0)), false, {10, 20, 30}},
        {"grey", cv::Mat(1, 1, CV_8UC1, cv::Scalar(77)), false, {77, 77, 77}},
        {"grey with alpha dropped", cv::Mat(1, 1, CV_8UC2, cv::Scalar(77, 0)), false, {77, 77, 77}},
        {"rgb", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), false, {1, 2, 3}},
        {"16-bit rgb", cv::Mat(1, 1, CV_16UC3, cv::Scalar(65535, 32896, 0)), false, {255, 128, 0}},
        {"16-bit grey", cv::Mat(1, 1, CV_16UC1, cv::Scalar(257 * 200)), false, {200, 200, 200}},
    };
    for (const Case& c : cases) {
        const cv::Mat rgb = _normalize_to_rgb({c.pixels, c.rgba});
        // Asserted rather than expected, because at() would read a matrix of another type wrongly.
        ASSERT_EQ(rgb.type(), CV_8UC3) << c.what;
        EXPECT_EQ(at(rgb, 0, 0), c.expected) << c.what;
    }
}

TEST_F(ImageFiles, DecodesByContentWhateverTheExtension) {
    // RGBA PNG named .jpg: composited over white.
    cv::Mat bgra(2, 2, CV_8UC4, cv::Scalar(0, 0, 255, 128));
    // Row 0, column 1 is fully transparent green. Composited over white nothing of the green
    // remains, so at x = 1 the result must be pure white.
    bgra.at<cv::Vec4b>(0, 1) = {0, 255, 0, 0};
    cv::Mat rgb = read_photo_rgb(write("rgba.jpg", encode(".png", bgra)));
    EXPECT_EQ(at(rgb, 0, 0), cv::Vec3b(255, 127, 127));
    EXPECT_EQ(at(rgb, 1, 0), cv::Vec3b(255, 255, 255));

    // Greyscale JPEG: three equal channels.
    rgb = read_photo_rgb(write("grey.png", encode(".jpg", cv::Mat(8, 8, CV_8UC1, cv::Scalar(90)))));
    ASSERT_EQ(rgb.type(), CV_8UC3);
    // The channels are compared with each other and not with 90, since JPEG is lossy and only
    // their equality is the point here.
    EXPECT_EQ(at(rgb, 3, 3)[0], at(rgb, 3, 3)[1]);
    EXPECT_EQ(at(rgb, 3, 3)[1], at(rgb, 3, 3)[2]);

    // 16-bit PNG.
    rgb = read_photo_rgb(write("deep.png", encode(".png", cv::Mat(2, 2, CV_16UC3, cv::Scalar(0, 0, 65535)))));
    EXPECT_EQ(at(rgb, 0, 0), cv::Vec3b(255, 0, 0));

    // BMP.
    rgb = read_photo_rgb(write("photo.bmp", encode(".bmp", cv::Mat(3, 5, CV_8UC3, cv::Scalar(1, 2, 3)))));
    // Three rows by five columns is Size(5, 3), width first. The pixel checked is the last one of
    // the last row, so a mistake in row order or padding would be more likely to show.
    EXPECT_EQ(rgb.size(), cv::Size(5, 3));
    EXPECT_EQ(at(rgb, 4, 2), cv::Vec3b(3, 2, 1));
}

TEST_F(ImageFiles, PaletteTransparencyKeepsTheEntryColour) {
    // An indexed image whose colour table has alpha is saved as a palette PNG. Unlike the RGBA
    // case, its transparent entry must not be blended with white: (0, 128, 255) has to come back
    // although its alpha is 0.
    QImage indexed(2, 1, QImage::Format_Indexed8);
    indexed.setColorTable({qRgba(0, 128, 255, 0), qRgba(200, 10, 10, 255)});
    indexed.setPixel(0, 0, 0);
    indexed.setPixel(1, 0, 1);
    ASSERT_TRUE(indexed.save(QString::fromStdString(path("palette.png")), "PNG"));
    cv::Mat rgb = read_photo_rgb(path("palette.png"));
    EXPECT_EQ(at(rgb, 0, 0), cv::Vec3b(0, 128, 255));
    EXPECT_EQ(at(rgb, 1, 0), cv::Vec3b(200, 10, 10));

    // Animated GIF with a transparent colour: first frame, palette colours.
    const std::vector<cv::Vec3b> palette = {{0, 128, 255}, {200, 10, 10}, {0, 255, 0}, {9, 9, 9}};
    // The second frame is all green, so a reader that returned the last frame instead of the first
    // would fail both pixel checks.
    rgb = read_photo_rgb(write("anim.gif", make_gif(2, 1, palette, 0, {{0, 1}, {2, 2}})));
    ASSERT_EQ(rgb.size(), cv::Size(2, 1));
    EXPECT_EQ(at(rgb, 0, 0), cv::Vec3b(0, 128, 255));
    EXPECT_EQ(at(rgb, 1, 0), cv::Vec3b(200, 10, 10));
}

// An animated WEBP built from single lossless frames (their VP8L chunks inside ANMF chunks).
Bytes make_animated_webp(const std::vector<cv::Mat>& bgr_frames) {
    // Appends the low n bytes of v, lowest first. The widening to 64 bits matters for n above 4:
    // the six-byte zero below shifts by up to 40, which a 32-bit value does not allow.
    auto le = [](Bytes& b, unsigned v, int n) {
        for (int i = 0; i < n; ++i) b.push_back(static_cast<unsigned char>((std::uint64_t(v) >> (8 * i)) & 0xFF));
    };
    // A RIFF chunk is a four-letter tag, the payload's length and the payload. Odd payloads get
    // one byte of padding that the length leaves out, and without it the next chunk would start
    // one byte early for the reader.
    auto chunk = [&](const char* tag, const Bytes& payload) {
        Bytes c(tag, tag + 4);
        le(c, unsigned(payload.size()), 4);
        c.insert(c.end(), payload.begin(), payload.end());
        if (payload.size() % 2) c.push_back(0);
        return c;
    };
    // The first frame sets the canvas and is also the size written for each later frame, so the
    // list must not be empty and its frames must be of one size.
    const int w = bgr_frames[0].cols, h = bgr_frames[0].rows;
    // Flag 0x02 says the file is animated. The ANIM payload is an opaque white background colour
    // followed by a loop count of 0, which means endless.
    Bytes vp8x = {0x02, 0, 0, 0}, anim = {255, 255, 255, 255, 0, 0};
    le(vp8x, unsigned(w - 1), 3);
    le(vp8x, unsigned(h - 1), 3);
    Bytes body = {'W', 'E', 'B', 'P'};
    for (const Bytes& c : {chunk("VP8X", vp8x), chunk("ANIM", anim)}) body.insert(body.end(), c.begin(), c.end());
    for (const cv::Mat& frame : bgr_frames) {
        // A quality above 100 selects lossless WebP in OpenCV, so tests can compare colours
        // exactly.
        const Bytes single = encode(".webp", frame, {cv::IMWRITE_WEBP_QUALITY, 101});
        Bytes anmf;
        // Six zero bytes are the frame's x and y offsets, three each. The sizes follow, stored
        // minus one, then a duration of 100 ms and a byte of flags.
        le(anmf, 0, 6);
        le(anmf, unsigned(w - 1), 3);
        le(anmf, unsigned(h - 1), 3);
        le(anmf, 100, 3);
        anmf.push_back(0);
        // The first 12 bytes of the single file are RIFF, its size and WEBP. What follows is
        // already a complete picture chunk and goes into the frame as it is.
        anmf.insert(anmf.end(), single.begin() + 12, single.end());
        const Bytes c = chunk("ANMF", anmf);
        body.insert(body.end(), c.begin(), c.end());
    }
    Bytes riff = {'R', 'I', 'F', 'F'};
    // The RIFF size counts from the WEBP tag onward, so it is body's size without these eight
    // header bytes.
    le(riff, unsigned(body.size()), 4);
    riff.insert(riff.end(), body.begin(), body.end());
    return riff;
}

TEST_F(ImageFiles, WebpStillAndAnimated) {
    if (!cv::haveImageWriter(".webp")) GTEST_SKIP() << "OpenCV was built without WebP";
    const cv::Mat red(4, 4, CV_8UC3, cv::Scalar(0, 0, 255)), blue(4, 4, CV_8UC3, cv::Scalar(255, 0, 0));
    cv::Mat rgb = read_photo_rgb(write("photo.webp", encode(".webp", red, {cv::IMWRITE_WEBP_QUALITY, 101})));
    EXPECT_EQ(at(rgb, 1, 1), cv::Vec3b(255, 0, 0));
    rgb = read_photo_rgb(write("anim.webp", make_animated_webp({red, blue})));
    ASSERT_EQ(rgb.size(), cv::Size(4, 4));
    EXPECT_EQ(at(rgb, 1, 1), cv::Vec3b(255, 0, 0)) << "not the first frame";
}

TEST_F(ImageFiles, GifAndAnimatedWebpLoadUpToThePixelLimit) {
    // 6000 x 5600 (33.6 MP, 134.4 MB as 32-bit pixels) canvases holding one small frame: just above
    // Qt's own default allocation limit of 128 MiB, well within the 250 MP photos are held to.
    const std::vector<cv::Vec3b> palette = {{0, 0, 0}, {200, 10, 10}, {0, 255, 0}, {9, 9, 9}};
    Bytes gif = make_gif(2, 2, palette, -1, {{1, 2, 3, 1}});
    // Bytes 6 to 9 are the canvas width and height, low byte first: 6000 is 0x1770, stored as 70
    // 17, and 5600 is 0x15E0, stored as E0 15. The frame keeps its own 2 x 2 size.
    gif[6] = 6000 & 0xFF, gif[7] = 6000 >> 8, gif[8] = 5600 & 0xFF, gif[9] = 5600 >> 8;
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"canvas.gif", gif},
        {"canvas.webp",
         [] {
             // Without a WebP writer the case is left empty and the loop passes over it, so the
             // GIF is still tested.
             if (!cv::haveImageWriter(".webp")) return Bytes{};
             const cv::Mat red(4, 4, CV_8UC3, cv::Scalar(0, 0, 255));
             Bytes webp = make_animated_webp({red});
             const unsigned w = 6000 - 1, h = 5600 - 1;  // VP8X canvas size minus one, 24 bits each
             // The canvas starts at byte 24: 12 bytes of RIFF header, 8 of chunk tag and length
             // and 4 of flags come before it. The width 5999 is 0x176F and is stored as 6F 17 00.
             webp[24] = w & 0xFF, webp[25] = (w >> 8) & 0xFF, webp[26] = w >> 16;
             webp[27] = h & 0xFF, webp[28] = (h >> 8) & 0xFF, webp[29] = h >> 16;
             return webp;
         }()},
    };
    for (const auto& c : cases) {
        if (c.bytes.empty()) continue;
        cv::Mat rgb;
        try {
            rgb = read_photo_rgb(write(c.name, c.bytes));
        } catch (const Error& e) {
            ADD_FAILURE() << c.name << ": " << e.what();
        }
        EXPECT_EQ(rgb.size(), cv::Size(6000, 5600)) << c.name;
    }
}

TEST_F(ImageFiles, OrientationTagIsApplied) {
    const Bytes jpeg = with_rotation_exif(encode(".jpg", cv::Mat(10, 30, CV_8UC3, cv::Scalar(50, 60, 70))));
    // OpenCV applies the orientation tag by itself, so this checks the test's own Exif block
    // first. If it fails, the fault is in the input and not in read_photo_rgb.
    ASSERT_EQ(cv::imdecode(jpeg, cv::IMREAD_COLOR).size(), cv::Size(10, 30)) << "the Exif block is not understood";
    const cv::Mat rgb = read_photo_rgb(write("rotated.jpg", jpeg));
    EXPECT_EQ(rgb.size(), cv::Size(10, 30));
}

TEST_F(ImageFiles, ReducedReadsDecodeAJpegSmallButNeverBelowTheSideAsked) {
    // Smooth, so a reduced decode and a reduced full decode look alike.
    cv::Mat small(12, 16, CV_8UC3), bgr;
    // A fixed seed gives the same picture on each run. Enlarging 16 x 12 random colours a
    // hundredfold leaves only soft gradients.
    cv::RNG(7).fill(small, cv::RNG::UNIFORM, 0, 256);
    cv::resize(small, bgr, cv::Size(1600, 1200), 0, 0, cv::INTER_CUBIC);
    const Bytes jpeg = encode(".jpg", bgr, {cv::IMWRITE_JPEG_QUALITY, 95});
    cv::Mat png_bgr;
    cv::resize(bgr, png_bgr, cv::Size(400, 300), 0, 0, cv::INTER_AREA);
    const struct {
        const char* name;
        Bytes bytes;
        // Compared with the longer side of the result: an eighth of 1600 x 1200 is 200 x 150,
        // which is enough for 200 though its height is below that. For 201 the next step, a
        // quarter, has to be taken.
        int min_side;
        cv::Size read, full;
    } cases[] = {
        {"an eighth", jpeg, 200, {200, 150}, {1600, 1200}},
        {"a quarter: an eighth would be below the side", jpeg, 201, {400, 300}, {1600, 1200}},
        {"a half", jpeg, 800, {800, 600}, {1600, 1200}},
        {"whole: larger than the photo's half", jpeg, 801, {1600, 1200}, {1600, 1200}},
        {"upright by its tag", with_rotation_exif(jpeg), 200, {150, 200}, {1200, 1600}},
        {"not a JPEG: whole", encode(".png", png_bgr), 50, {400, 300}, {400, 300}},
    };
    const cv::Mat whole = read_photo_rgb(write("whole.jpg", jpeg));
    for (const auto& c : cases) {
        const ReducedPhoto photo = read_photo_rgb_reduced(write("reduced.jpg", c.bytes), c.min_side);
        EXPECT_EQ(photo.rgb.size(), c.read) << c.name;
        // The full size is the upright one, so the rotated case reports 1200 x 1600. The PNG
        // reports 400 x 300 and is read whole, though an eighth of it would still reach the 50
        // asked for.
        EXPECT_EQ(photo.full_size, c.full) << c.name;
        ASSERT_EQ(photo.rgb.type(), CV_8UC3) << c.name;
        // The rotated photo and the PNG do not match the upright 1600 x 1200 reference, so only
        // their sizes and type are checked.
        if (photo.full_size != cv::Size(1600, 1200)) continue;
        cv::Mat expected;
        cv::resize(whole, expected, photo.rgb.size(), 0, 0, cv::INTER_AREA);
        // The sum of absolute differences divided by the number of channel values, 90000 for a 200
        // x 150 result, gives the mean error per value. A few levels are allowed because the two
        // ways of shrinking round differently.
        EXPECT_LT(cv::norm(photo.rgb, expected, cv::NORM_L1) / double(expected.total() * 3), 3.0)
            << c.name << ": not the same picture in the same channel order";
    }
    // The checks of a whole read stay: a cut scan is refused, naming the file.
    const std::string cut = write("cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)));
    try {
        read_photo_rgb_reduced(cut, 200);
        ADD_FAILURE() << "a cut JPEG was read";
    } catch (const Error& e) {
        EXPECT_NE(std::string(e.what()).find(cut), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << e.what();
    }
}

TEST_F(ImageFiles, BadInputIsAClearError) {
    Bytes jpeg = encode(".jpg", cv::Mat(64, 64, CV_8UC3, cv::Scalar(10, 200, 30)));
    // The truncated case below drops the last 20 bytes. The closing IEND chunk takes only 12 of
    // them, so the cut reaches into the chunk before it.
    Bytes png = encode(".png", cv::Mat(64, 64, CV_8UC3, cv::Scalar(10, 200, 30)));
    // Just the signature and the start of the IHDR chunk, with no picture data at all. 20000 x
    // 20000 is 400 megapixels, so the size in the header is reason enough to refuse it.
    Bytes huge_png = {0x89, 'P', 'N', 'G',  '\r', '\n', 0x1A, '\n', 0,    0, 0, 13, 'I', 'H', 'D',
                      'R',  0,   0,   0x4E, 0x20, 0,    0,    0x4E, 0x20, 8, 6, 0,  0,   0};  // 20000 x 20000
    Bytes widest_png = huge_png;  // 0xFFFFFFFF x 0xFFFFFFFF: the pixel count overflows 64 bits
    // Bytes 16 to 23 of a PNG hold the width and then the height, four bytes each.
    std::fill(widest_png.begin() + 16, widest_png.begin() + 24, 0xFF);
    QDir(QString::fromStdString(path(""))).mkdir("folder.png");
    // Nothing ever opens the pipe for writing, so an ordinary blocking open for reading would hang
    // the test instead of failing it.
    ASSERT_EQ(::mkfifo(path("pipe.jpg").c_str(), 0600), 0);
    {
        // The inner block closes the file before it is read. It starts with a JPEG's first bytes,
        // so its content does not give it away as another kind of file, and the cast to qint64 is
        // needed because 3 << 30 does not fit an int.
        QFile sparse(QString::fromStdString(path("huge.jpg")));  // 3 GiB, nothing stored
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly) && sparse.write("\xFF\xD8\xFF", 3) == 3 &&
                    sparse.resize(qint64(3) << 30));
    }
    // Every message names the file once, in Turkish, the reason in plain words before the
    // library's or the system's own.
    const struct {
        const char* what;
        std::string file;
        const char* message_part;
        const char* plain;
    } cases[] = {
        {"empty file", write("empty.png", {}), "empty", "dosya boş"},
        {"text named .jpg", write("notes.jpg", Bytes{'h', 'e', 'l', 'l', 'o', '\n'}), "cannot identify",
         "dosya bir resim değil"},
        {"truncated jpeg", write("cut.jpg", Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size()) / 2)), "truncated",
         "dosya bozuk ya da eksik"},
        {"truncated png", write("cut.png", Bytes(png.begin(), png.begin() + long(png.size()) - 20)), "truncated",
         "dosya bozuk ya da eksik"},
        {"missing file", path("gone.png"), "No such file", "dosya yok"},
        {"directory", path("folder.png"), "directory", "bu bir klasör"},
        {"decompression bomb", write("bomb.png", huge_png), "250 megapixels", "fotoğraf çok büyük"},
        {"widest header", write("widest.png", widest_png), "250 megapixels", "fotoğraf çok büyük"},
        // Neither may block or read forever.
        {"fifo", path("pipe.jpg"), "not a regular file", "sıradan bir dosya değil"},
        {"device", "/dev/zero", "not a regular file", "sıradan bir dosya değil"},
        {"over 2 GiB", path("huge.jpg"), "too large", "dosya çok büyük"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            read_photo_rgb(c.file);
            ADD_FAILURE() << c.what << " was accepted";
        } catch (const Error& e) {
            const std::string message = e.what();
            EXPECT_NE(message.find(c.message_part), std::string::npos) << message;
            // The whole shape is fixed: the Turkish sentence with the path, then in brackets the
            // plain reason, a colon and the technical detail that message_part looks for.
            EXPECT_TRUE(message.starts_with("Fotoğraf okunamadı: " + c.file + " (" + c.plain + ": ")) << message;
            EXPECT_TRUE(message.ends_with(")")) << message;
            // The first and the last occurrence coincide only when the path appears once. That it
            // appears at all is settled by the check of the beginning.
            EXPECT_EQ(message.find(c.file), message.rfind(c.file)) << "the file named twice: " << message;
        }
    }
}

TEST_F(ImageFiles, WritesTheFormatOfTheExtension) {
    cv::Mat rgb(6, 8, CV_8UC3, cv::Scalar(200, 100, 50));
    const struct {
        const char* name;
        Bytes magic;
    } cases[] = {
        {"a.png", {0x89, 'P', 'N', 'G'}}, {"b.PNG", {0x89, 'P', 'N', 'G'}}, {"c.bmp", {'B', 'M'}},
        {"d.jpg", {0xFF, 0xD8, 0xFF}},    {"e.JPG", {0xFF, 0xD8, 0xFF}},    {"f.jpeg", {0xFF, 0xD8, 0xFF}},
    };
    for (const auto& c : cases) {
        write_photo_rgb(rgb, path(c.name));
        const Bytes out = read(path(c.name));
        ASSERT_GE(out.size(), c.magic.size()) << c.name;
        EXPECT_TRUE(std::equal(c.magic.begin(), c.magic.end(), out.begin())) << c.name;
        // Of the signatures listed only JPEG's begins with 0xFF. Its pixels may differ by up to 3
        // levels in a channel, while PNG and BMP must return the exact colours.
        const bool lossy = out[0] == 0xFF;
        EXPECT_LE(cv::norm(read_photo_rgb(path(c.name)), rgb, cv::NORM_INF), lossy ? 3 : 0) << c.name;
    }
    // Six cases with six different names, so a leftover next to the photos would raise the count.
    EXPECT_EQ(QDir(QString::fromStdString(path(""))).entryList(QDir::Files).size(), 6) << "temporary files left";
}

TEST_F(ImageFiles, JpegIsQuality95WithoutMetadata) {
    const Bytes original = with_rotation_exif(encode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3))));
    const cv::Mat rgb = read_photo_rgb(write("in.jpg", original));
    write_photo_rgb(rgb, path("out.jpeg"));
    const Bytes out = read(path("out.jpeg"));
    const std::string text(out.begin(), out.end());
    EXPECT_EQ(text.find("Exif"), std::string::npos);
    // The first luminance quantiser of libjpeg's table at quality 95 is 2 (8 at the default 75).
    const size_t dqt = text.find("\xFF\xDB");
    ASSERT_NE(dqt, std::string::npos);
    // After the two marker bytes come two of length and one that names the table, so the first
    // quantiser is at offset 5. The base value 16 at quality 95 is scaled to (16 * 10 + 50) / 100
    // = 2.
    EXPECT_EQ(out[dqt + 5], 2);
}

TEST_F(ImageFiles, FailedWritesLeaveTheExistingFile) {
    const std::string target = write("keep.png", Bytes{'o', 'l', 'd'});
    // Random pixels hardly compress, so the PNG of these 270000 bytes is far larger than the
    // 4096-byte limit set below, and the write is bound to fail part of the way.
    cv::Mat noise(300, 300, CV_8UC3);
    cv::randu(noise, 0, 256);
    // Neither refused name may leave a file behind: the listing at the end of the test accepts
    // keep.png alone.
    EXPECT_THROW(write_photo_rgb(noise, path("keep.xyz")), Error);
    EXPECT_THROW(write_photo_rgb(noise, path("no_extension")), Error);
    try {
        write_photo_rgb(noise, path("missing/dir/out.png"));
        ADD_FAILURE() << "written into a missing folder";
    } catch (const Error& e) {
        EXPECT_TRUE(std::string(e.what()).starts_with("Fotoğraf kaydedilemedi: " + path("missing/dir/out.png") +
                                                      " (dosya yok: "))
            << e.what();
    }

    // A write that fails half-way (file size limit) must not touch the target.
    std::signal(SIGXFSZ, SIG_IGN);
    // Passing the size limit raises SIGXFSZ, which ends the process by default. With the signal
    // ignored, the write fails with EFBIG instead and the error can be examined.
    rlimit old{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    rlimit small = old;
    // Only the soft limit is lowered. A process without privileges may raise that again up to the
    // hard limit, but could not undo a lowered hard limit.
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        write_photo_rgb(noise, target);
    } catch (const Error& e) {
        message = e.what();
    }
    // The limit holds for the whole process, so it is lifted before the checks and before any
    // later test writes a file. If nothing was thrown, message is still empty and the next check
    // fails.
    setrlimit(RLIMIT_FSIZE, &old);
    // The system's own reason, not "Unknown error".
    EXPECT_NE(message.find(std::strerror(EFBIG)), std::string::npos) << message;
    EXPECT_EQ(read(target), (Bytes{'o', 'l', 'd'}));
    EXPECT_EQ(QDir(QString::fromStdString(path(""))).entryList(QDir::Files), QStringList{"keep.png"});
}

// A full disk: a tiny tmpfs stands in for it (needs the right to mount; skipped elsewhere).
TEST_F(ImageFiles, AFullDiskIsReportedWithTheSystemsMessage) {
    const std::string small = path("small");
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(small)));
    // The file system holds 16 KiB, far less than the PNG of the noise needs, so the write runs
    // out of space. Mounting usually needs root rights, hence the skip.
    if (::mount("gizlova-test", small.c_str(), "tmpfs", 0, "size=16k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << std::strerror(errno);
    cv::Mat noise(300, 300, CV_8UC3);
    cv::randu(noise, 0, 256);
    std::string message;
    try {
        write_photo_rgb(noise, small + "/out.png");
    } catch (const Error& e) {
        message = e.what();
    }
    // Listed before the unmount, since afterwards the folder shows only what lay beneath the
    // mount. Hidden files are included so that a temporary file with a leading dot is found too.
    // The unmount comes before the checks and lets the fixture remove its folder.
    const QStringList left = QDir(QString::fromStdString(small)).entryList(QDir::Files | QDir::Hidden);
    ::umount(small.c_str());
    EXPECT_NE(message.find(std::strerror(ENOSPC)), std::string::npos) << message;
    EXPECT_TRUE(left.isEmpty()) << left.join(", ").toStdString();
}

TEST_F(ImageFiles, JpegMissingOnlyItsEndMarkerLoads) {
    cv::Mat noise(64, 96, CV_8UC3);
    cv::randu(noise, 0, 256);
    const Bytes jpeg = encode(".jpg", noise);
    // The loops below count bytes from the end, so the file has to end in exactly FF D9: cutting 2
    // removes the marker, and cutting 1 leaves a lone FF.
    ASSERT_EQ(jpeg[jpeg.size() - 2], 0xFF);
    ASSERT_EQ(jpeg[jpeg.size() - 1], 0xD9);
    const cv::Mat whole = read_photo_rgb(write("whole.jpg", jpeg));
    // Scan complete, end marker missing (or only half of it): the same picture.
    for (const std::size_t cut : {std::size_t{2}, std::size_t{1}}) {
        const cv::Mat rgb = read_photo_rgb(write("no_eoi.jpg", Bytes(jpeg.begin(), jpeg.end() - long(cut))));
        EXPECT_EQ(cv::norm(rgb, whole, cv::NORM_INF), 0) << cut;
    }
    // Data that stops inside the scan stays an error, wherever it stops.
    for (const std::size_t cut : {std::size_t{12}, std::size_t{200}, jpeg.size() / 2}) {
        // Even the shortest cut, 12 bytes, takes the end marker and the last ten bytes before it,
        // so picture data is really lost.
        try {
            read_photo_rgb(write("cut.jpg", Bytes(jpeg.begin(), jpeg.end() - long(cut))));
            ADD_FAILURE() << "cut by " << cut << " was accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << e.what();
        }
    }
}

// Where the scan data of a JPEG starts: just after the first start-of-scan segment.
std::size_t scan_start(const Bytes& jpeg) {
    // Walks the segments after the two-byte start marker. Each is a marker of two bytes and a
    // big-endian length that counts itself but not the marker: a start-of-scan at 600 with length
    // 12 puts the data at 600 + 2 + 12 = 614. The walk relies on segments following each other
    // without fill bytes.
    for (std::size_t i = 2; i + 3 < jpeg.size();) {
        const std::size_t length = (std::size_t(jpeg[i + 2]) << 8) | jpeg[i + 3];
        if (jpeg[i + 1] == 0xDA) return i + 2 + length;
        i += 2 + length;
    }
    // No valid scan can start at 0, so this stands for a stream without one.
    return 0;
}

TEST_F(ImageFiles, DamagedJpegsThatStillEndInTheirMarkerAreRefused) {
    // A fixed picture: one stream in a hundred or so decodes past a hole without any complaint.
    cv::Mat noise(256, 256, CV_8UC3);
    cv::RNG(2026).fill(noise, cv::RNG::UNIFORM, 0, 256);
    const Bytes plain = encode(".jpg", noise, {cv::IMWRITE_JPEG_QUALITY, 95});
    // A restart marker after every four blocks of the scan gives the cases below plenty of markers
    // to remove.
    const Bytes restarts = encode(".jpg", noise, {cv::IMWRITE_JPEG_QUALITY, 95, cv::IMWRITE_JPEG_RST_INTERVAL, 4});
    const Bytes progressive = encode(".jpg", noise, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
    // The hole starts halfway through the scan and is 4096 bytes long. This minimum keeps it
    // inside the file, with scan data left on both sides.
    ASSERT_GT(plain.size(), 3 * 4096u);
    // The added end marker hides the cut, so looking at the last two bytes is not enough to notice
    // the loss.
    const auto cut_with_end = [](const Bytes& jpeg) {
        Bytes b(jpeg.begin(), jpeg.begin() + long(jpeg.size() * 2 / 3));
        b.insert(b.end(), {0xFF, 0xD9});
        return b;
    };
    const auto hole = [](const Bytes& jpeg, bool zeroed) {
        Bytes b = jpeg;
        // Halfway between the start of the scan and the end of the file, so the headers stay whole
        // and only picture data is hit.
        const long middle = long(scan_start(jpeg) + jpeg.size()) / 2;
        if (zeroed) std::fill(b.begin() + middle, b.begin() + middle + 4096, 0);
        else b.erase(b.begin() + middle, b.begin() + middle + 4096);
        return b;
    };
    // Every restart marker (FF D0..D7) taken out of the scan, or only the one in the middle.
    const auto without_restarts = [](const Bytes& jpeg, bool only_one) {
        // Headers are copied untouched and only the scan is filtered. There a real FF byte is
        // followed by a zero, so FF with D0 to D7 after it can only be a restart marker.
        Bytes b(jpeg.begin(), jpeg.begin() + long(scan_start(jpeg)));
        std::size_t found = 0;
        for (std::size_t i = b.size(); i < jpeg.size(); ++i) {
            const bool rst = jpeg[i] == 0xFF && i + 1 < jpeg.size() && jpeg[i + 1] >= 0xD0 && jpeg[i + 1] <= 0xD7;
            // found is counted only when a single marker is to go: the first nine are copied and
            // the tenth is dropped. The extra step of i skips the marker's second byte as well.
            if (rst && (!only_one || ++found == 10)) {
                ++i;
                continue;
            }
            b.push_back(jpeg[i]);
        }
        // Guards the input itself: if no marker was found, the stream would be unchanged and the
        // damage cases would prove nothing.
        EXPECT_LT(b.size(), jpeg.size());
        return b;
    };
    const struct {
        const char* name;
        Bytes bytes;
    } damaged[] = {
        {"cut at two thirds, end marker added", cut_with_end(plain)},
        {"progressive, cut at two thirds, end marker added", cut_with_end(progressive)},
        {"4 KiB cut out of the scan", hole(plain, false)},
        {"4 KiB of the scan zeroed", hole(plain, true)},
        {"restart markers missing", without_restarts(restarts, false)},
        {"one restart marker missing", without_restarts(restarts, true)},
    };
    for (const auto& c : damaged) {
        try {
            read_photo_rgb(write("damaged.jpg", c.bytes));
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const Error& e) {
            // libjpeg reports this kind of damage as a warning and goes on to fill in pixels, so
            // the reader has to turn the warning into an error. The text in brackets is the start
            // of libjpeg's own message.
            EXPECT_NE(std::string(e.what()).find("damaged JPEG file (Corrupt JPEG data"), std::string::npos)
                << c.name << ": " << e.what();
        }
    }

    // Whole JPEGs of every kind still load, padding before the end marker included.
    Bytes padded(plain.begin(), plain.end() - 2);
    // Ten zero bytes between the scan and its end marker lose no picture data, so they must not be
    // taken for damage.
    padded.insert(padded.end(), 10, 0x00);
    padded.insert(padded.end(), {0xFF, 0xD9});
    cv::Mat grey(40, 60, CV_8UC1);
    cv::randu(grey, 0, 256);
    const Bytes good[] = {plain,
                          restarts,
                          progressive,
                          padded,
                          encode(".jpg", grey),
                          read(GIZLOVA_SOURCE_DIR "/tests/data/astronaut_256.jpg")};
    const cv::Mat expected = read_photo_rgb(write("plain.jpg", plain));
    for (std::size_t i = 0; i < std::size(good); ++i) {
        cv::Mat rgb;
        EXPECT_NO_THROW(rgb = read_photo_rgb(write("good.jpg", good[i]))) << "good JPEG " << i;
        // Index 3 is padded, whose pixels must equal those of the unpadded file. The number has to
        // follow if the list's order changes.
        if (i == 3) {
            EXPECT_EQ(cv::norm(rgb, expected, cv::NORM_INF), 0);
        }
    }
}

TEST_F(ImageFiles, AHeaderTheLimitsRefuseIsRefusedBeforeTheBodyIsRead) {
    // Small headers announcing a size, in sparse files of the given length (nothing is
    // allocated for them unless the body is read).
    const auto jpeg_of = [](std::uint32_t width, std::uint32_t height, std::size_t padding) {
        // Starts from a real 16 x 16 JPEG and changes only the size it announces, so a refusal
        // must come from the header and not from the scan.
        Bytes jpeg = encode(".jpg", cv::Mat(16, 16, CV_8UC3, cv::Scalar(1, 2, 3)));
        if (padding > 0) {
            // APP2 segments of 60 KiB each between the start marker and the frame header.
            Bytes app;
            for (std::size_t done = 0; done < padding; done += 60000) {
                // The length 0xEA62 is 60002: the 60000 bytes of filler and the two of the length
                // itself. A padding of 300000 makes five such segments.
                app.insert(app.end(), {0xFF, 0xE2, 0xEA, 0x62});
                app.insert(app.end(), 60000, 0x20);
            }
            jpeg.insert(jpeg.begin() + 2, app.begin(), app.end());
        }
        for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
            // Finds the baseline frame header. Past the marker come two bytes of length and one of
            // precision, so the height is at offset 5 and the width at 7, high byte first. The
            // filler of 0x20 cannot be mistaken for this marker.
            if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xC0) {
                jpeg[i + 5] = height >> 8, jpeg[i + 6] = height & 0xFF;
                jpeg[i + 7] = width >> 8, jpeg[i + 8] = width & 0xFF;
                break;
            }
        }
        return jpeg;
    };
    Bytes png = encode(".png", cv::Mat(4, 4, CV_8UC3, cv::Scalar(0, 0, 0)));
    png[16] = 0, png[17] = 0, png[18] = 0x4E, png[19] = 0x20;  // 20000 wide
    png[20] = 0, png[21] = 0, png[22] = 0x4E, png[23] = 0x20;  // 20000 high
    Bytes bmp = encode(".bmp", cv::Mat(100, 100, CV_8UC3, cv::Scalar(0, 0, 0)));
    constexpr off_t MiB = 1 << 20;
    const struct {
        const char* name;
        Bytes header;
        // The length the file is stretched to. The first case isolates the rule on file size:
        // 15000 x 15000 is 225 megapixels, under the limit of 250, and 1.95 GB is under 2 GiB, so
        // only the two taken together are refused.
        off_t size;
        const char* says;
    } cases[] = {
        {"15000x15000 JPEG of 1.95 GB", jpeg_of(15000, 15000, 0), 1950 * 1000 * 1000,
         "file too large for a photo of 15000x15000 (1950000000 bytes)"},
        {"100x100 JPEG of 80 MiB", jpeg_of(100, 100, 0), 80 * MiB, "file too large for a photo of 100x100"},
        {"100x100 BMP of 80 MiB", bmp, 80 * MiB, "file too large for a photo of 100x100"},
        {"20000x20000 JPEG", jpeg_of(20000, 20000, 0), 1024 * MiB, "image size (20000x20000) exceeds the limit"},
        {"20000x20000 JPEG, frame header after 300 KB", jpeg_of(20000, 20000, 300000), 1024 * MiB,
         "image size (20000x20000) exceeds the limit"},
        {"20000x20000 PNG", png, 1024 * MiB, "image size (20000x20000) exceeds the limit"},
    };
    for (const auto& c : cases) {
        const std::string file = write("sparse", c.header);
        // Lengthening a file this way adds a hole that reads as zeros and takes no disk space.
        ASSERT_EQ(::truncate(file.c_str(), c.size), 0) << c.name;
        try {
            read_photo_rgb(file);
            ADD_FAILURE() << c.name << " was accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << c.name << ": " << e.what();
        }
    }
    // A photo whose file is no larger than its pixels could need still loads.
    const Bytes small = jpeg_of(16, 16, 300000);
    // 16 x 16 pixels are just 768 bytes, yet this file of over 300000 must load: the size rule has
    // to leave room for metadata in small photos.
    EXPECT_EQ(read_photo_rgb(write("small.jpg", small)).size(), cv::Size(16, 16));
}

TEST_F(ImageFiles, TruncatedGifIsAnError) {
    const std::vector<cv::Vec3b> palette = {{0, 0, 0}, {200, 10, 10}, {0, 255, 0}, {9, 9, 9}};
    std::vector<int> frame(16 * 16);
    // The indices run through 1, 2, 3 and never use the black entry 0, so black in a result could
    // not have come from the picture.
    for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = int(i % 3) + 1;
    const Bytes gif = make_gif(16, 16, palette, -1, {frame});
    // Without the trailer the one frame is whole.
    EXPECT_EQ(read_photo_rgb(write("no_trailer.gif", Bytes(gif.begin(), gif.end() - 1))).size(), cv::Size(16, 16));
    // Cut inside the frame's data: Qt's reader would hand back a frame with a black lower part.
    for (const std::size_t keep : {gif.size() / 2, gif.size() - 3, std::size_t{20}, std::size_t{12}}) {
        // The file is 240 bytes long and its pixel data starts at 45. Half of it stops inside that
        // data, size - 3 loses the trailer, the closing zero and one data byte, 20 stops in the
        // colour table and 12 in the screen header.
        try {
            read_photo_rgb(write("cut.gif", Bytes(gif.begin(), gif.begin() + long(keep))));
            ADD_FAILURE() << keep << " bytes were accepted";
        } catch (const Error& e) {
            EXPECT_NE(std::string(e.what()).find("truncated"), std::string::npos) << e.what();
        }
    }
}

TEST_F(ImageFiles, GifIsWrittenAsOneQuantisedFrame) {
    // Few colours come back exactly; a photo within a dithering tolerance.
    cv::Mat flat(20, 30, CV_8UC3, cv::Scalar(200, 100, 50));
    // Two colours fit into a GIF palette, so nothing needs rounding or dithering and the allowed
    // error is 0.
    flat(cv::Rect(0, 0, 10, 20)).setTo(cv::Scalar(10, 220, 30));
    cv::Mat photo;
    cv::cvtColor(cv::imread(std::string(GIZLOVA_SOURCE_DIR "/tests/data/astronaut_256.jpg")), photo, cv::COLOR_BGR2RGB);
    const struct {
        const char* name;
        cv::Mat rgb;
        // The largest mean absolute difference allowed, measured on the first channel, red. The
        // photo has more colours than the 256 a GIF frame can hold, so it cannot come back
        // exactly.
        double mean_error;
    } cases[] = {{"flat.gif", flat, 0.0}, {"photo.GIF", photo, 8.0}};
    for (const auto& c : cases) {
        write_photo_rgb(c.rgb, path(c.name));
        const Bytes out = read(path(c.name));
        ASSERT_GE(out.size(), 6u) << c.name;
        EXPECT_EQ(std::string(out.begin(), out.begin() + 3), "GIF") << c.name;
        const cv::Mat back = read_photo_rgb(path(c.name));
        ASSERT_EQ(back.size(), c.rgb.size()) << c.name;
        cv::Mat diff;
        cv::absdiff(back, c.rgb, diff);
        EXPECT_LE(cv::mean(diff)[0], c.mean_error) << c.name;
    }
    // Encoding to memory and writing to a file must agree in length for the same picture.
    EXPECT_EQ(encode_photo_rgb(flat, ".gif").size(), read(path("flat.gif")).size());
    try {
        encode_photo_rgb(flat, ".xyz");
        ADD_FAILURE() << ".xyz was written";
    } catch (const Error& e) {
        EXPECT_STREQ(e.what(), "unknown file extension: .xyz");  // bytes only: no file to name
    }
}

}  // namespace
}  // namespace gizlova
