/*
 * Draws demo pictures in memory with QPainter and saves them: a skin photo and a report sheet as
 * JPEG, a signature as PNG. Each maker first checks for a QGuiApplication, then takes its
 * variation from a Random built on the caller's seed, so the order of the random draws is part of
 * the result. All three end in save_image, which moves the finished file into place.
 * refresh_media_images draws existing demo media again from database rows, and the text then
 * carries the current organisation name. Font families and the grain table are worked out once per
 * process and shared.
 */
#include "demo_data/pictures.h"

#include "config.h"
#include "db.h"
#include "demo_data/demo_data.h"
#include "demo_data/pools.h"
#include "demo_data/random.h"
#include "settings.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QImageWriter>
#include <QPainter>
#include <QPainterPath>
#include <QTemporaryFile>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace demo_data {

namespace {

// Order matters: pick_family stops at the first file that loads.
const QStringList FONT_CANDIDATES = {u"msyh.ttc"_s, u"msyhbd.ttc"_s, u"simhei.ttf"_s,
                                     u"simsun.ttc"_s};
// The last entry is a plain text face, so a Windows machine without the first two signs in that
// face before SIGN_FAMILIES is looked at.
const QStringList SIGN_FONT_CANDIDATES = {u"simkai.ttf"_s, u"STXINGKA.TTF"_s, u"msyh.ttc"_s};
// Installed families tried when no Windows font file is there, so that Chinese text still
// shows on other systems (the same chain the program's windows use).
const QStringList TEXT_FAMILIES = {u"Microsoft YaHei UI"_s, u"Microsoft YaHei"_s,
                                   u"Noto Sans CJK SC"_s, u"WenQuanYi Micro Hei"_s};
const QStringList SIGN_FAMILIES = {u"KaiTi"_s, u"STKaiti"_s, u"AR PL UKai CN"_s};

// Where WINDIR is unset the default path is used. If that folder does not exist either, every
// candidate file is skipped and pick_family goes on to the installed families.
QString windows_fonts_dir() {
    return QDir(qEnvironmentVariable("WINDIR", u"C:/Windows"_s)).filePath(u"Fonts"_s);
}

// The family of the first candidate file that loads, else the first installed fallback
// family, else empty (the default font).
QString pick_family(const QStringList& files, const QStringList& fallbacks) {
    const QDir dir(windows_fonts_dir());
    for (const QString& file : files) {
        const QString path = dir.filePath(file);
        if (!QFileInfo::exists(path))
            continue;
        // Registers the font with the application and returns -1 when the file cannot be loaded.
        // The family name is read back from Qt because a file name says nothing reliable about it.
        const int id = QFontDatabase::addApplicationFont(path);
        const QStringList families =
            id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
        if (!families.isEmpty())
            return families.first();
    }
    const QStringList installed = QFontDatabase::families();
    for (const QString& family : fallbacks)
        if (installed.contains(family))
            return family;
    return {};
}

// The static is filled on the first call and kept until the program ends, so the font files are
// probed once. That first call needs a running QGuiApplication, which the public functions check
// before they ask for a font.
const QString& text_family() {
    static const QString family = pick_family(FONT_CANDIDATES, TEXT_FAMILIES);
    return family;
}

const QString& sign_family() {
    static const QString family = [] {
        const QString f = pick_family(SIGN_FONT_CANDIDATES, SIGN_FAMILIES);
        // An empty result would mean Qt's default font, so the text family is tried first, as it
        // is more likely to hold Chinese characters.
        return f.isEmpty() ? text_family() : f;
    }();
    return family;
}

QFont font_of(const QString& family, int pixels) {
    QFont f;
    if (!family.isEmpty())
        f.setFamily(family);
    // Pixels, not points: the layouts below use fixed pixel positions, and a point size would
    // change with the screen's resolution setting.
    f.setPixelSize(pixels);
    return f;
}

QFont text_font(int pixels) {
    return font_of(text_family(), pixels);
}

// QColor treats a component outside 0 to 255 as invalid, and tone shifts can go past the end: a
// base red of 226 with a shift of 14 and a flush of 16 comes to 256, which becomes 255 here.
QColor clamped(int r, int g, int b, int a = 255) {
    const auto c = [](int v) { return std::clamp(v, 0, 255); };
    return QColor(c(r), c(g), c(b), c(a));
}

// PIL-style boxes: (left, top, right, bottom).
QRectF box(double l, double t, double r, double b) {
    return QRectF(QPointF(l, t), QPointF(r, b));
}

// The pen is switched off so that no outline widens the shape. Both pen and brush stay changed on
// the painter afterwards, so callers set their own before drawing anything else.
void fill_ellipse(QPainter& p, const QRectF& r, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(r);
}

// Text whose top-left corner sits at (x, y).
void draw_text(QPainter& p, double x, double y, const QString& text, const QFont& font,
               const QColor& colour) {
    p.setFont(font);
    p.setPen(colour);
    // drawText takes the baseline, not the top edge, so the font's ascent is added to y. The
    // font's pen colour also stays set on the painter.
    p.drawText(QPointF(x, y + QFontMetricsF(font).ascent()), text);
}

// The fill is required, because a new QImage holds uninitialised pixels that would show through
// wherever nothing is painted.
QImage transparent_layer(int w, int h) {
    QImage layer(w, h, QImage::Format_ARGB32_Premultiplied);
    layer.fill(Qt::transparent);
    return layer;
}

// Blends by the layer's alpha. The caller must have ended its own painter on both images first,
// which is why the drawing code below keeps each painter in a block of its own.
void lay_over(QImage& picture, const QImage& layer, QPoint at = {}) {
    QPainter p(&picture);
    p.drawImage(at, layer);
}

// One box blur of a plane, first along the rows, then along the columns; edges repeat.
void box_pass(std::vector<int>& plane, std::vector<int>& scratch, int w, int h, int r) {
    if (r <= 0)
        return;
    const int size = 2 * r + 1;
    // Division by the box size as a multiplication in 1/2^24 (exact enough for 8-bit values).
    const qint64 scale = ((qint64(1) << 24) + size / 2) / size;
    // Blurs one line of n values, stride apart, with a sliding window: acc holds the sum of the 2r
    // + 1 values around i, so the cost does not grow with r. Indexes past either end are clamped,
    // which repeats the edge value.
    const auto run = [scale, r](const int* src, int* dst, int n, int stride) {
        const auto at = [src, n, stride](int i) { return src[std::clamp(i, 0, n - 1) * stride]; };
        int acc = 0;
        for (int i = -r; i <= r; ++i)
            acc += at(i);
        for (int i = 0; i < n; ++i) {
            // The product needs 64 bits. With r = 3 the scale is 2396745; seven values of 200 sum
            // to 1400 and the product is about 3.36 billion, beyond an int. Adding half of 2^24
            // before the shift rounds, and the result is 200 again.
            dst[i * stride] = static_cast<int>((acc * scale + (qint64(1) << 23)) >> 24);
            // Moves the window one step: the value entering on the right is added and the one
            // leaving on the left is dropped. This must follow the write, as acc still belongs to
            // position i until then.
            acc += at(i + r + 1) - at(i - r);
        }
    };
    // Rows go from plane to scratch and columns from scratch back to plane, so the result ends up
    // in plane and no pass reads values it has already overwritten.
    for (int y = 0; y < h; ++y)
        run(plane.data() + y * w, scratch.data() + y * w, w, 1);
    for (int x = 0; x < w; ++x)
        run(scratch.data() + x, plane.data() + x, h, w);
}

// Gaussian blur of an opaque picture: three box blurs in a row, whose widths give the
// Gaussian's variance, computed at a reduced size where the blur is wide (the result holds no
// detail finer than that size anyway) and enlarged again bilinearly. All on this thread, in
// integers: the same picture gives the same pixels on every run.
void blur(QImage& picture, double sigma) {
    const int w = picture.width();
    const int h = picture.height();
    // A wider blur allows a coarser grid, up to a quarter of the size. Sigma 14 gives 8, limited
    // to 4, and sigma 7 gives exactly 4, so both calls below work on 160 x 120 instead of 640 x
    // 480.
    const int factor = std::clamp(static_cast<int>(sigma / 1.75), 1, 4);
    const int sw = std::max(1, w / factor);
    const int sh = std::max(1, h / factor);
    // Sigma measured in reduced pixels: 14 becomes 3.5 at factor 4.
    const double s = sigma / factor;

    // Reduce by averaging factor x factor blocks.
    std::vector<int> planes[3];
    for (auto& plane : planes)
        plane.assign(size_t(sw) * size_t(sh), 0);
    for (int y = 0; y < sh; ++y) {
        for (int dy = 0; dy < factor; ++dy) {
            const auto* line = reinterpret_cast<const QRgb*>(
                picture.constScanLine(std::min(y * factor + dy, h - 1)));
            for (int x = 0; x < sw; ++x) {
                const size_t i = size_t(y) * sw + x;
                for (int dx = 0; dx < factor; ++dx) {
                    const QRgb px = line[std::min(x * factor + dx, w - 1)];
                    planes[0][i] += qRed(px);
                    planes[1][i] += qGreen(px);
                    planes[2][i] += qBlue(px);
                }
            }
        }
    }
    // Turns sums into averages; half a block is added so that the division rounds to nearest
    // instead of down.
    const int block = factor * factor;
    for (auto& plane : planes)
        for (int& v : plane)
            v = (v + block / 2) / block;

    constexpr int PASSES = 3;
    // The width three equal boxes would need, from a box of width n having variance (n * n - 1) /
    // 12. It is seldom an odd whole number, and a centred box must be odd, so the odd widths just
    // below and above it are mixed.
    const double ideal = std::sqrt(12.0 * s * s / PASSES + 1.0);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const double m_ideal =
        (12.0 * s * s - PASSES * lower * lower - 4.0 * PASSES * lower - 3.0 * PASSES) /
        (-4.0 * lower - 4.0);
    // The number of passes that use the lower width, chosen so the variances add up closest to s *
    // s. For s = 3.5, ideal is 7.07 and m_ideal 2.9, giving three boxes of width 7. For s = 1.75,
    // ideal is 3.64 and m_ideal 2.2, giving widths 3, 3 and 5.
    const int m = static_cast<int>(std::lround(m_ideal));
    std::vector<int> scratch(size_t(sw) * size_t(sh));
    // The radius is (width - 1) / 2, so widths 3 and 5 become 1 and 2. A width of 1 becomes radius
    // 0, which box_pass skips.
    for (auto& plane : planes)
        for (int pass = 0; pass < PASSES; ++pass)
            box_pass(plane, scratch, sw, sh, ((pass < m ? lower : lower + 2) - 1) / 2);

    // Enlarge bilinearly, weights in 1/256.
    struct Tap {
        int i0, i1, f;
    };
    const auto taps = [factor](int n, int small_n) {
        std::vector<Tap> t(static_cast<size_t>(n));
        for (int i = 0; i < n; ++i) {
            // Pixel centres are matched, hence the two halves; without them the enlarged picture
            // would shift. At factor 4, position 5 maps to 0.875: between 0 and 1 with weight 224.
            // Positions 0 and 1 fall below zero and are clamped to the first value.
            const double src = std::clamp((i + 0.5) / factor - 0.5, 0.0, double(small_n - 1));
            const int i0 = static_cast<int>(src);
            // At the far end i1 is held at the last index, so the second tap does not read past
            // the plane.
            t[size_t(i)] = {i0, std::min(i0 + 1, small_n - 1),
                            static_cast<int>(std::lround((src - i0) * 256))};
        }
        return t;
    };
    const std::vector<Tap> xt = taps(w, sw);
    const std::vector<Tap> yt = taps(h, sh);
    // Along the rows first (values in 1/256), then along the columns.
    std::vector<int> wide[3];
    // Only the sh reduced rows are widened here, and the values keep their factor of 256 so that
    // no precision is lost before the second step.
    for (int k = 0; k < 3; ++k) {
        wide[k].resize(size_t(w) * size_t(sh));
        for (int y = 0; y < sh; ++y) {
            const int* src = planes[k].data() + size_t(y) * sw;
            int* dst = wide[k].data() + size_t(y) * w;
            for (int x = 0; x < w; ++x) {
                const Tap& tx = xt[size_t(x)];
                dst[x] = src[tx.i0] * (256 - tx.f) + src[tx.i1] * tx.f;
            }
        }
    }
    for (int y = 0; y < h; ++y) {
        const Tap& ty = yt[size_t(y)];
        const int* r0 = wide[0].data() + size_t(ty.i0) * w;
        const int* r1 = wide[0].data() + size_t(ty.i1) * w;
        const int* g0 = wide[1].data() + size_t(ty.i0) * w;
        const int* g1 = wide[1].data() + size_t(ty.i1) * w;
        const int* b0 = wide[2].data() + size_t(ty.i0) * w;
        const int* b1 = wide[2].data() + size_t(ty.i1) * w;
        const int f = ty.f;
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < w; ++x) {
            const auto mix = [f](int top, int bottom) {
                // Both steps scale by 256, so the sum carries a factor of 65536, which the shift
                // removes after 32768 is added for rounding. The largest sum, 255 * 65536 + 32768,
                // still fits an int.
                return (top * (256 - f) + bottom * f + 32768) >> 16;
            };
            line[x] = qRgb(mix(r0[x], r1[x]), mix(g0[x], g1[x]), mix(b0[x], b1[x]));
        }
    }
}

// Grain values around mid-grey with a standard deviation of 14, one per 16 bits of the
// stream: the value is read from the normal distribution's quantile at that position. The
// grain is whole grey levels mixed in at 4.5 %, so 65536 steps are far finer than needed,
// and a photo's 307,200 values cost a fraction of a millisecond.
const std::array<uchar, 65536>& grain_table() {
    static const std::array<uchar, 65536> table = [] {
        std::array<uchar, 65536> t{};
        // Acklam's rational approximation of the inverse normal distribution function.
        const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,  -2.759285104469687e+02,
                            1.383577518672690e+02,  -3.066479806614716e+01, 2.506628277459239e+00};
        const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02, -1.556989798598866e+02,
                            6.680131188771972e+01, -1.328068155288572e+01};
        const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01, -2.400758277161838e+00,
                            -2.549732539343734e+00, 4.374664141464968e+00,  2.938163982698783e+00};
        const double d[] = {7.784695709041462e-03, 3.224671290700398e-01, 2.445134137142996e+00,
                            3.754408661907416e+00};
        // Three branches: the two tails use a formula in the square root of a logarithm and mirror
        // each other, and the middle uses one in the distance from 0.5.
        const auto quantile = [&](double p) {
            if (p < 0.02425) {
                const double q = std::sqrt(-2 * std::log(p));
                return (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
                       ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
            }
            if (p > 1 - 0.02425) {
                const double q = std::sqrt(-2 * std::log(1 - p));
                return -(((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
                       ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
            }
            const double q = p - 0.5;
            const double r = q * q;
            return (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) * q /
                   (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
        };
        for (int k = 0; k < 65536; ++k) {
            // The half step keeps p strictly between 0 and 1, where the logarithms stay finite.
            // Entry 0 lies about 4.3 deviations below the mean and comes out near 67, and the
            // middle entries are 128.
            const double v = 128.0 + 14.0 * quantile((k + 0.5) / 65536.0);
            t[size_t(k)] = static_cast<uchar>(std::clamp(std::lround(v), 0L, 255L));
        }
        return t;
    }();
    return table;
}

// On Windows a path built from a narrow string would be read in the system code page and could
// lose Chinese characters, so UTF-16 is passed. Elsewhere encodeName gives the same bytes that
// QFile uses.
std::filesystem::path fs_path(const QString& path) {
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdU16String());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

// Encodes in memory, writes a temporary file beside the target and renames it into place,
// so a reader never finds half a picture and a link at the path is replaced, not followed.
// No sync to disk: a demo picture lost to a power cut is drawn again by the next run, and a
// sync per picture would make a run on a busy disk several times slower.
bool save_image(const QImage& image, const QString& path, const char* format, int quality) {
    QByteArray bytes;
    {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QImageWriter writer(&buffer, format);
        if (quality >= 0)
            writer.setQuality(quality);
        if (!writer.write(image))
            return false;
    }
    QString temp_path;
    bool written = false;
    {
        // The object keeps its file open until it is destroyed, and Windows renames no open
        // file: it goes before the rename.
        QTemporaryFile temp(QFileInfo(path).dir().filePath(u".demo_XXXXXX"_s));
        // Otherwise the destructor at the end of this block would delete the file before it could
        // be renamed.
        temp.setAutoRemove(false);
        if (!temp.open())
            return false;
        // A temporary file is private to its owner; the picture is an ordinary file.
        temp.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                            QFileDevice::ReadGroup | QFileDevice::ReadOther);
        temp_path = temp.fileName();
        written = temp.write(bytes) == bytes.size();
    }
    std::error_code ec;
    if (written)
        std::filesystem::rename(fs_path(temp_path), fs_path(path), ec);
    if (!written || ec) {
        QFile::remove(temp_path);
        return false;
    }
    return true;
}

// The two dot colours for an issue, found by exact text. Any other text, such as the 其他 that
// refresh_media_images puts in for an empty issue, gets the default pair.
QPair<QColor, QColor> lesion_colours(const QString& issue) {
    static const QHash<QString, QPair<QColor, QColor>> colours = {
        {u"色素沉着"_s, {QColor(120, 92, 74), QColor(104, 78, 62)}},
        {u"色斑"_s, {QColor(126, 96, 70), QColor(96, 70, 52)}},
        {u"痤疮/痘印"_s, {QColor(198, 92, 92), QColor(176, 76, 84)}},
        {u"敏感泛红"_s, {QColor(214, 120, 118), QColor(198, 108, 110)}},
        {u"毛孔粗大"_s, {QColor(178, 146, 128), QColor(160, 130, 116)}},
        {u"皱纹/松弛"_s, {QColor(176, 148, 134), QColor(158, 132, 120)}},
        {u"瘢痕"_s, {QColor(186, 150, 132), QColor(150, 118, 104)}},
        {u"脱发/毛发"_s, {QColor(92, 72, 62), QColor(66, 52, 46)}},
        {u"血管性问题"_s, {QColor(200, 106, 108), QColor(176, 88, 92)}},
    };
    return colours.value(issue, {QColor(178, 148, 132), QColor(156, 128, 116)});
}

// Badge colour for a category, slightly translucent through alpha 232. Text outside the four known
// categories gives grey.
QColor category_colour(const QString& category) {
    if (category == u"术前"_s)
        return QColor(241, 129, 29, 232);
    if (category == u"术中"_s)
        return QColor(214, 154, 26, 232);
    if (category == u"术后"_s)
        return QColor(34, 150, 108, 232);
    if (category == u"复诊"_s)
        return QColor(60, 120, 200, 232);
    return QColor(110, 118, 132, 232);
}

} // namespace

// The cast gives null both when no application object exists and when it is a plain
// QCoreApplication. Fonts need the GUI kind, so callers get false or 0 in those cases.
bool has_image_support() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

// Builds the photo in layers: face, wide blur, features, narrower blur, dots, grain, caption. Only
// the steps before a blur are softened by it. Neither issue nor category changes how many random
// draws are made, so for one seed they alter colours and text but not the positions. Returns false
// without GUI support or when saving fails.
bool make_skin_photo(const QString& path, std::uint64_t seed, const QString& patient_name,
                     const QString& category, const QString& issue, const QString& date_text) {
    if (!has_image_support())
        return false;
    Random rng(seed);
    constexpr int W = 640, H = 480;
    QImage picture(W, H, QImage::Format_RGB32);
    picture.fill(QColor(232, 228, 224));

    // One shift for all three channels varies how light the skin is while keeping its hue much the
    // same.
    const int t = static_cast<int>(rng.randint(-14, 14));
    const int sr = 226 + t, sg = 192 + t, sb = 174 + t;
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        fill_ellipse(p, box(70, 30, 570, 470), clamped(sr, sg, sb));
        fill_ellipse(p, box(70, 300, 570, 470), clamped(sr - 26, sg - 26, sb - 26));
        if (category == u"术后"_s)
            fill_ellipse(p, box(120, 90, 520, 410), clamped(sr + 16, sg - 12, sb - 12));
    }
    blur(picture, 14);

    QImage features = transparent_layer(W, H);
    {
        QPainter p(&features);
        p.setRenderHint(QPainter::Antialiasing);
        // One pass per eye, each with its own small offset and size, so the two sides are not
        // exact mirrors. The ellipses are painted from back to front, and their low alpha lets the
        // skin show through.
        for (const int x0 : {225, 415}) {
            const int jx = static_cast<int>(rng.randint(-9, 9));
            const int jy = static_cast<int>(rng.randint(-7, 7));
            const int x = x0 + jx;
            const double scale = rng.uniform(0.86, 1.14);
            const int rx = static_cast<int>(20 * scale);
            const int ry = static_cast<int>(14 * scale);
            fill_ellipse(p, box(x - 58, 154 + jy, x + 58, 172 + jy), QColor(126, 96, 80, 48));
            fill_ellipse(p, box(x - 42, 184 + jy, x + 42, 216 + jy), QColor(158, 122, 106, 42));
            fill_ellipse(p, box(x - rx, 188 + jy, x + rx, 188 + jy + 2 * ry),
                         QColor(84, 66, 58, 158));
            fill_ellipse(p, box(x - rx + 4, 192 + jy, x + rx - 4, 190 + jy + 2 * ry - 4),
                         QColor(255, 255, 255, 40));
        }
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(198, 160, 142, 34));
        const QPointF nose[3] = {{320, 176}, {300, 296}, {340, 296}};
        p.drawPolygon(nose, 3);
        fill_ellipse(p, box(252, 348, 388, 386), QColor(182, 112, 108, 68));
    }
    lay_over(picture, features);
    // Softens the features into the face. The dots are laid on afterwards so that they keep their
    // edges.
    blur(picture, 7);

    const auto [c1, c2] = lesion_colours(issue);
    // Each zone is built from two corner points, and QRect counts both as inside, so right() and
    // bottom() return exactly the numbers written here. The lowest zone reaches y = 448, below the
    // top of the caption band at 434, so some dots are partly darkened by it.
    const QList<QRect> zones = {
        QRect(QPoint(196, 96), QPoint(444, 150)), QRect(QPoint(150, 240), QPoint(288, 392)),
        QRect(QPoint(352, 240), QPoint(490, 392)), QRect(QPoint(198, 396), QPoint(442, 448))};
    QImage lesions = transparent_layer(W, H);
    {
        QPainter p(&lesions);
        p.setRenderHint(QPainter::Antialiasing);
        const qint64 dots = rng.randint(26, 68);
        for (qint64 n = 0; n < dots; ++n) {
            const QRect& zone = rng.choice(zones);
            const int cx = static_cast<int>(rng.randint(zone.left(), zone.right()));
            const int cy = static_cast<int>(rng.randint(zone.top(), zone.bottom()));
            const int r = static_cast<int>(rng.randint(2, 11));
            // A copy, so that each dot can have its own alpha without changing the pair.
            QColor colour = rng.choice(QList<QColor>{c1, c2});
            colour.setAlpha(static_cast<int>(rng.randint(46, 132)));
            fill_ellipse(p, box(cx - r, cy - r, cx + r, cy + r), colour);
        }
    }
    lay_over(picture, lesions);

    // Grain: grey Gaussian noise around mid-grey mixed in at 4.5 %.
    const auto& grain = grain_table();
    std::uint64_t bits = 0;
    int left = 0;
    for (int y = 0; y < H; ++y) {
        auto* line = reinterpret_cast<QRgb*>(picture.scanLine(y));
        for (int x = 0; x < W; ++x) {
            // One 64-bit draw supplies four pixels, 16 bits each, and the remainder carries over
            // from line to line: 640 x 480 pixels use 76,800 draws.
            if (left == 0) {
                bits = rng.next();
                left = 4;
            }
            const int noise = grain[size_t(bits & 0xFFFF)];
            bits >>= 16;
            --left;
            // The weights add up to 1000 and the 500 rounds. A channel value of 200 becomes 196
            // with noise 100, 197 with 128 and 198 with 150. The same noise goes to all three
            // channels, which keeps the grain free of colour.
            const auto mix = [noise](int v) { return (v * 955 + noise * 45 + 500) / 1000; };
            const QRgb px = line[x];
            line[x] = qRgb(mix(qRed(px)), mix(qGreen(px)), mix(qBlue(px)));
        }
    }

    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.fillRect(box(0, 434, 640, 480), QColor(18, 24, 36, 168));
        // Passing both values in one arg call fills the markers in a single pass, so a "%2" inside
        // a name would not be replaced in turn.
        draw_text(p, 16, 444, u"%1 ｜ %2"_s.arg(patient_name, category), text_font(15),
                  QColor(255, 255, 255, 236));
        draw_text(p, 16, 461, u"%1 ｜ %2"_s.arg(settings::org_name(), date_text), text_font(13),
                  QColor(200, 212, 226, 220));
        p.fillRect(box(548, 14, 626, 44), category_colour(category));
        draw_text(p, 562, 21, category, text_font(15), QColor(255, 255, 255, 240));
    }
    return save_image(picture, path, "jpeg", 82);
}

// Lays the sheet out from top to bottom with y as a running position. The random draws follow that
// order: report number, six measurements, then the examiner, so a draw added in between changes
// the ones after it.
bool make_report_image(const QString& path, std::uint64_t seed, const QString& patient_name,
                       const QString& issue, const QString& date_text, const QString& extra) {
    if (!has_image_support())
        return false;
    Random rng(seed);
    QImage sheet(640, 480, QImage::Format_RGB32);
    sheet.fill(Qt::white);
    const QFont title = text_font(22);
    const QFont heading = text_font(15);
    const QFont body = text_font(14);
    {
        QPainter p(&sheet);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.fillRect(box(0, 0, 640, 56), QColor(241, 129, 29));
        draw_text(p, 20, 16, u"皮肤检测报告"_s, title, Qt::white);
        draw_text(p, 450, 22, settings::org_name(), heading, QColor(255, 236, 220));

        QString number = date_text;
        number.remove(u'-');
        // The date without its hyphens, then the drawn number padded to three digits, so that 7 is
        // written as 007.
        const QString report_no =
            u"DR%1%2"_s.arg(number, u"%1"_s.arg(rng.randint(1, 260), 3, 10, QChar(u'0')));
        const QList<std::pair<QString, QString>> lines = {{u"患者姓名"_s, patient_name},
                                                          {u"检测日期"_s, date_text},
                                                          {u"报告编号"_s, report_no},
                                                          {u"主要问题"_s, issue}};
        int y = 74;
        // Four lines of 26 pixels take y from 74 to 178; the rule is then drawn at 182 and the
        // table header starts at 198.
        for (const auto& [label, value] : lines) {
            draw_text(p, 24, y, label + u"："_s, heading, QColor(110, 118, 132));
            draw_text(p, 112, y, value, body, QColor(38, 44, 56));
            y += 26;
        }
        p.setPen(QPen(QColor(226, 230, 236), 1));
        p.drawLine(24, y + 4, 616, y + 4);
        y += 20;

        p.fillRect(box(24, y, 616, y + 30), QColor(246, 248, 251));
        draw_text(p, 36, y + 8, u"检测项目"_s, heading, QColor(90, 98, 112));
        draw_text(p, 260, y + 8, u"测量值"_s, heading, QColor(90, 98, 112));
        draw_text(p, 420, y + 8, u"参考范围"_s, heading, QColor(90, 98, 112));
        y += 30;

        // The second percent sign has no digit after it, so arg leaves it as plain text.
        const QString water = u"%1%"_s.arg(rng.randint(32, 58));
        const QString oil = QString::number(rng.randint(18, 76));
        const QString pigment = QString::number(rng.randint(28, 74));
        const QString redness = QString::number(rng.randint(18, 66));
        const QString pores = u"%1 个/cm²"_s.arg(rng.randint(60, 210));
        const QString elasticity = QString::number(rng.randint(42, 78));
        const QList<std::array<QString, 3>> rows = {
            {u"水分含量"_s, water, u"40-60%"_s}, {u"油脂分泌"_s, oil, u"20-55"_s},
            {u"色素指数"_s, pigment, u"≤ 45"_s}, {u"红斑指数"_s, redness, u"≤ 40"_s},
            {u"毛孔计数"_s, pores, u"≤ 120"_s},  {u"弹性指数"_s, elasticity, u"≥ 55"_s}};
        // Six rows take y from 228 to 384. The examiner line is fixed at 434, so one more row
        // would fit but a second would run into it.
        for (const auto& row : rows) {
            // Set again for each row because draw_text leaves its text colour in the pen.
            p.setPen(QPen(QColor(232, 236, 242), 1));
            p.setBrush(Qt::NoBrush);
            p.drawRect(QRect(24, y, 592, 26));
            draw_text(p, 36, y + 5, row[0], body, QColor(52, 58, 70));
            draw_text(p, 260, y + 5, row[1], body, QColor(38, 44, 56));
            draw_text(p, 420, y + 5, row[2], body, QColor(140, 148, 160));
            y += 26;
        }

        draw_text(p, 24, 434, u"检测医师：%1"_s.arg(rng.choice(staff_names())), body,
                  QColor(90, 98, 112));
        if (!extra.isEmpty())
            draw_text(p, 24, 454, extra, body, QColor(140, 148, 160));
    }
    return save_image(sheet, path, "jpeg", 88);
}

// Writes the name one character at a time, each tilted, shifted up or down and spaced at random,
// then adds a curved stroke and a thin line. With an empty name the loop does not run and only the
// two strokes are drawn.
bool make_signature(const QString& path, const QString& name, std::uint64_t seed) {
    if (!has_image_support())
        return false;
    Random rng(seed);
    QImage sign(420, 140, QImage::Format_RGB32);
    sign.fill(Qt::white);
    const QFont font = font_of(sign_family(), 46);
    const QFontMetricsF metrics(font);
    const QColor ink(24, 30, 46);

    double x = 34;
    // Going by UCS-4 code points keeps a rare character whole that UTF-16 would split into two
    // units.
    for (const char32_t code : name.toUcs4()) {
        const QString ch = QString::fromUcs4(&code, 1);
        // The layer is larger than the 46-pixel glyph, which leaves room for the tilt.
        QImage layer = transparent_layer(110, 110);
        const double angle = rng.uniform(-10, 10);
        {
            QPainter p(&layer);
            p.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing |
                             QPainter::SmoothPixmapTransform);
            // Counter-clockwise about the layer's centre, as a rotated paste would turn it.
            p.translate(55, 55);
            p.rotate(-angle);
            p.translate(-55, -55);
            draw_text(p, 16, 16, ch, font, QColor(24, 30, 46, 242));
        }
        const int top = static_cast<int>(18 + rng.uniform(-8, 8));
        lay_over(sign, layer, QPoint(static_cast<int>(x), top));
        double advance = metrics.horizontalAdvance(ch);
        // A font may report no width for a character; without this the next one would land on top
        // of it.
        if (advance <= 0)
            advance = 46;
        // Less than the full advance, so neighbours crowd together as in handwriting. An advance
        // of 46 moves x by about 37 to 45 pixels.
        x += advance * rng.uniform(0.8, 0.98);
    }
    {
        QPainter p(&sign);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath flourish(QPointF(x + 4, 86));
        // The limits here and in the line below keep both strokes inside the 420-pixel picture.
        // With x = 150 the curve runs from 154 to 242, and from x = 316 on its end stays at 408.
        const QPointF end(std::min(x + 92, 408.0), 66);
        flourish.quadTo(QPointF((x + 4 + end.x()) / 2, 94), end);
        p.setPen(QPen(ink, 3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(flourish);
        p.setPen(QPen(ink, 1));
        p.drawLine(QPointF(36, 100), QPointF(std::min(static_cast<int>(x) + 60, 404), 96));
    }
    // Dropping to three bytes per pixel removes the unused fourth one. The -1 leaves the PNG
    // writer at its default setting.
    return save_image(sign.convertToFormat(QImage::Format_RGB888), path, "png", -1);
}

// Returns how many pictures were saved. Rows that are skipped or fail are not counted, and one
// failure does not stop the rest.
int refresh_media_images(bool verbose) {
    if (!has_image_support())
        return 0;
    const db::Rows rows = db::query(
        u"SELECT m.id, m.patient_id, m.category, m.media_type, m.file_path, m.capture_date, "
        "p.name AS patient_name, p.skin_issue FROM media m JOIN patients p ON p.id = m.patient_id "
        "WHERE m.created_by = ? ORDER BY m.id"_s,
        {DEMO_OWNER});
    // Cleaned in the same way as each stored path, because the two are compared as text below.
    const QString media_root = QDir::cleanPath(QFileInfo(config::MEDIA_DIR()).absoluteFilePath());
    int drawn = 0;
    for (const db::Row& row : rows) {
        const QString stored = row.text(u"file_path"_s);
        if (stored.isEmpty())
            continue;
        const QString path =
            QDir::cleanPath(QDir(media_root).absoluteFilePath(QDir::fromNativeSeparators(stored)));
        // Only regular files inside the media folder are redrawn: a stored path that leads
        // elsewhere, or a link, is not the demo's own picture.
        const QFileInfo info(path);
        // The path has had its ".." parts resolved already, so the prefix shows where it leads.
        // The added slash keeps a sibling folder whose name merely begins with the same text from
        // matching. isFile follows links, hence the separate link test, and it is false for a
        // missing file, so deleted pictures are not recreated.
        if (!path.startsWith(media_root + u'/') || info.isSymLink() || !info.isFile())
            continue;
        const qint64 pid = row.integer(u"patient_id"_s);
        QString issue = row.text(u"skin_issue"_s);
        if (issue.isEmpty())
            issue = u"其他"_s;
        const QString date = row.text(u"capture_date"_s);
        bool ok = false;
        if (row.text(u"media_type"_s) == u"报告"_s) {
            // The seed depends on the patient alone: patient 3 gives SEED + 123, so each report of
            // one patient shows the same measurements.
            ok =
                make_report_image(path, SEED + 41 * std::uint64_t(pid), row.text(u"patient_name"_s),
                                  issue, date, u"建议：%1"_s.arg(complaint_for(issue).advice));
        } else {
            QString category = row.text(u"category"_s);
            if (category.isEmpty())
                category = u"术前"_s;
            // Here the category is added to the seed, so a patient's photos differ between
            // categories, while two in the same category share face and dot positions.
            ok = make_skin_photo(path,
                                 SEED + 31 * std::uint64_t(pid) +
                                     std::uint64_t(category_seed_offset(category)),
                                 row.text(u"patient_name"_s), category, issue, date);
        }
        if (ok)
            ++drawn;
    }
    if (verbose)
        print_line(u"[影像] 已按当前机构名重绘 %1 张演示图片水印"_s.arg(drawn));
    return drawn;
}

} // namespace demo_data
