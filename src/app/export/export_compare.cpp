/*
 * Lays two photos and their facts side by side, either as one JPEG painted here pixel by pixel or
 * as a report handed to export_pdf_report. Both ways take their facts from compare_facts and their
 * headings from compare_caption, so the picture and the PDF word them alike. For the JPEG the
 * caption heights are measured first, because the image's size must be fixed before painting
 * starts. The finished picture then goes through a temporary file that replaces the target only on
 * commit.
 */
#include "export/export_compare.h"

#include "config.h"
#include "export.h"
#include "settings.h"

#include <QFontMetrics>
#include <QImageWriter>
#include <QPainter>
#include <QSaveFile>
#include <algorithm>

namespace exporter {

namespace {

// The long side of each photo on the JPEG sheet, and of the copies the PDF embeds.
constexpr int PHOTO_MAX = 1000;
constexpr int PDF_PHOTO_MAX = 1400;
constexpr int MARGIN = 48;
constexpr int GAP = 32;
constexpr int JPEG_QUALITY = 90;

const QColor INK(u"#1F2937"_s);
const QColor MUTED(u"#6B7280"_s);
const QColor LIGHT(u"#9AA4B2"_s);
const QColor RULE(u"#E2E7F0"_s);
const QColor CAPTION(u"#1E6FD9"_s);
const QColor BACKDROP(u"#F4F6FA"_s);

// Text of nothing but spaces counts as empty; other text is returned as it stands, untrimmed.
QString or_dash(const QString& text) {
    return text.trimmed().isEmpty() ? u"-"_s : text;
}

// The treatment's parameters that were recorded, with their labels.
QString parameters(const db::Row& photo) {
    static const QList<std::pair<QString, QString>> labels = {
        {u"wavelength"_s, u"治疗波长"_s}, {u"energy"_s, u"能量参数"_s},
        {u"body_part"_s, u"治疗部位"_s},  {u"duration"_s, u"治疗时长"_s},
        {u"dosage"_s, u"剂量"_s},
    };
    QStringList parts;
    // The order of the labels fixes the order of the parts. With no parameter filled in, the
    // joined text is empty and compare_facts shows "-" for it.
    for (const auto& [key, label] : labels)
        if (!photo.text(key).trimmed().isEmpty())
            parts << u"%1 %2"_s.arg(label, photo.text(key));
    return parts.join(u"；"_s);
}

// The picture is no PDF: it is drawn in the family chain of the program's windows.
QFont sheet_font(int pixels) {
    QFont font;
    font.setFamilies({config::FONT, config::FONT_FALLBACK, u"Noto Sans CJK SC"_s,
                      u"WenQuanYi Micro Hei"_s, pdf_font_family()});
    // Pixels, not points, because the sheet's whole layout is counted in image pixels.
    font.setPixelSize(pixels);
    return font;
}

// Only ever shrinks, keeping proportion: with a limit of 1000, a 4000 × 3000 photo becomes 1000 ×
// 750, while an 800 × 600 one or a null image comes back unchanged.
QImage limited(const QImage& image, int longest) {
    if (image.isNull() || std::max(image.width(), image.height()) <= longest)
        return image;
    return image.scaled(longest, longest, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

// The lines under a photo: the caption, then the facts after date and category.
struct Caption {
    QString heading;
    QStringList lines;
};

// The facts the sheet lists for a photo, as (label, value): date, category, project, device
// and the treatment's parameters ("-" where there are none).
QList<std::pair<QString, QString>> compare_facts(const db::Row& photo) {
    return {{u"拍摄日期"_s, or_dash(photo.text(u"capture_date"_s))},
            {u"影像分类"_s, or_dash(photo.text(u"category"_s))},
            {u"项目名称"_s, or_dash(photo.text(u"project_name"_s))},
            {u"仪器型号"_s, or_dash(photo.text(u"device_model"_s))},
            {u"治疗参数"_s, or_dash(parameters(photo))}};
}

// "基准照片：术前 · 2024-03-01" for the first photo, "对比照片：…" for the second.
QString compare_caption(const db::Row& photo, bool first) {
    return u"%1：%2 · %3"_s.arg(first ? u"基准照片"_s : u"对比照片"_s,
                                or_dash(photo.text(u"category"_s)),
                                or_dash(photo.text(u"capture_date"_s)));
}

Caption caption_of(const ComparePhoto& photo, bool first) {
    Caption c{compare_caption(photo.row, first), {}};
    const auto facts = compare_facts(photo.row);
    // Starts at 2 because date and category, the first two facts, already stand in the heading.
    // Reordering compare_facts means changing this index as well.
    for (qsizetype i = 2; i < facts.size(); ++i)
        c.lines << u"%1：%2"_s.arg(facts[i].first, facts[i].second);
    return c;
}

constexpr int HEADING_PX = 24, LINE_PX = 19, LINE_GAP = 8;
constexpr int WRAP_FLAGS = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

// Must add up the same fonts, flags and gaps as draw_caption, since the image is made just tall
// enough for the result. The 10000 is only a height that wrapped text will not reach.
int caption_height(const Caption& c, int width) {
    const QFontMetrics heading(sheet_font(HEADING_PX)), line(sheet_font(LINE_PX));
    int h = heading.height() + LINE_GAP;
    for (const QString& text : c.lines)
        h += line.boundingRect(QRect(0, 0, width, 10000), WRAP_FLAGS, text).height() + 4;
    return h;
}

void draw_caption(QPainter& p, const Caption& c, const QRect& area) {
    int y = area.top();
    p.setFont(sheet_font(HEADING_PX));
    p.setPen(CAPTION);
    p.drawText(QRect(area.left(), y, area.width(), 100), Qt::AlignLeft | Qt::AlignTop, c.heading);
    y += QFontMetrics(sheet_font(HEADING_PX)).height() + LINE_GAP;
    p.setFont(sheet_font(LINE_PX));
    p.setPen(INK);
    for (const QString& text : c.lines) {
        QRect used;
        p.drawText(QRect(area.left(), y, area.width(), 10000), WRAP_FLAGS, text, &used);
        // The height really used, so a fact wrapped onto two lines pushes the following ones down.
        y += used.height() + 4;
    }
}

QImage sheet_picture(const CompareSheet& sheet) {
    const QImage first = limited(sheet.first.image, PHOTO_MAX);
    // The first photo sets the frame size for both; without one the frame is 1000 × 750.
    const QSize box = first.isNull() ? QSize(PHOTO_MAX, PHOTO_MAX * 3 / 4) : first.size();
    // Fitted into the first photo's frame, so unlike the first it may also be enlarged. In a 1000
    // × 750 frame a square photo becomes 750 × 750 and is centred.
    const QImage second =
        sheet.second.image.isNull()
            ? QImage()
            : sheet.second.image.scaled(box, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    const Caption captions[2] = {caption_of(sheet.first, true), caption_of(sheet.second, false)};

    const int header = 96;
    const int text_h = std::max(caption_height(captions[0], box.width()),
                                caption_height(captions[1], box.width()));
    const int footer = 48;
    const int width = 2 * box.width() + GAP + 2 * MARGIN;
    // The terms run from top to bottom. With a 1000 × 750 frame the sheet is 2128 wide and 986 +
    // text_h high.
    const int height = MARGIN + header + box.height() + 20 + text_h + footer + MARGIN / 2;
    QImage out(width, height, QImage::Format_RGB32);
    // A new QImage holds uninitialised pixels, so it is filled before anything is drawn.
    out.fill(Qt::white);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);

    // The clinic, and what the sheet is.
    const QRect head(MARGIN, MARGIN, width - 2 * MARGIN, header - 24);
    p.setFont(sheet_font(34));
    p.setPen(INK);
    p.drawText(head, Qt::AlignLeft | Qt::AlignVCenter, settings::org_name());
    p.setFont(sheet_font(24));
    p.setPen(MUTED);
    p.drawText(head, Qt::AlignRight | Qt::AlignVCenter, u"治疗前后对比"_s);
    p.fillRect(QRect(MARGIN, MARGIN + header - 16, width - 2 * MARGIN, 2), RULE);

    const QImage* pictures[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        const QRect frame(MARGIN + i * (box.width() + GAP), MARGIN + header, box.width(),
                          box.height());
        // The backdrop shows beside a photo of other proportions and fills the whole frame when a
        // photo is null.
        p.fillRect(frame, BACKDROP);
        if (!pictures[i]->isNull()) {
            QRect place(QPoint(0, 0), pictures[i]->size());
            place.moveCenter(frame.center());
            p.drawImage(place, *pictures[i]);
        }
        draw_caption(p, captions[i],
                     QRect(frame.left(), frame.bottom() + 20, frame.width(), text_h));
    }

    p.setFont(sheet_font(16));
    p.setPen(LIGHT);
    QStringList foot;
    if (!sheet.archive_no.isEmpty())
        foot << u"档案编号：%1"_s.arg(sheet.archive_no);
    foot << u"生成时间：%1"_s.arg(db::current_time().toString(u"yyyy-MM-dd HH:mm"_s))
         << u"系统：%1 v%2"_s.arg(config::APP_NAME, config::APP_VERSION);
    // This top edge works out to exactly where the caption area ends, so the foot cannot run into
    // the captions while caption_height is right.
    p.drawText(QRect(MARGIN, height - MARGIN / 2 - footer, width - 2 * MARGIN, footer),
               Qt::AlignLeft | Qt::AlignVCenter, foot.join(u"\u3000"_s));
    // The painter has to let go of the image before it is returned.
    p.end();
    return out;
}

} // namespace

QString export_compare_jpeg(const QString& path, const CompareSheet& sheet) {
    const QImage picture = sheet_picture(sheet);
    // Until commit() the data goes to a temporary file. A throw on the way discards it and leaves
    // an existing file at `path` as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(u"无法写入文件：%1\n%2"_s.arg(path, file.errorString()));
    // The format is named, so it does not depend on how `path` ends.
    QImageWriter writer(&file, "jpeg");
    writer.setQuality(JPEG_QUALITY);
    if (!writer.write(picture))
        throw Error(u"无法写入文件：%1\n%2"_s.arg(path, writer.errorString()));
    if (!file.commit())
        throw Error(u"无法写入文件：%1\n%2"_s.arg(path, file.errorString()));
    return path;
}

QString export_compare_pdf(const QString& path, const CompareSheet& sheet) {
    // Both lists have the same labels in the same order, which lets one index pair them in the
    // table rows below.
    const auto first = compare_facts(sheet.first.row);
    const auto second = compare_facts(sheet.second.row);
    Table rows;
    for (qsizetype i = 0; i < first.size(); ++i)
        rows.append({first[i].first, first[i].second, second[i].second});
    PdfOptions options;
    options.subtitle =
        sheet.archive_no.isEmpty() ? QString() : u"档案编号：%1"_s.arg(sheet.archive_no);
    // Here the second photo is not scaled to the first; the report fits each into an equal frame.
    options.figures = {
        {limited(sheet.first.image, PDF_PHOTO_MAX), compare_caption(sheet.first.row, true)},
        {limited(sheet.second.image, PDF_PHOTO_MAX), compare_caption(sheet.second.row, false)}};
    // The page body is 182 mm high (210 less two margins of 14). Title block, caption and gaps
    // take about 25 mm and six one-line table rows about 40, so with 105 for the photos some 11 mm
    // remain for wrapped texts. A larger value soon pushes table rows onto a second page.
    options.figure_height_mm = 105;
    options.landscape = true;
    return export_pdf_report(path, u"治疗前后对比"_s, {u"对比项"_s, u"基准照片"_s, u"对比照片"_s},
                             rows, options);
}

} // namespace exporter
