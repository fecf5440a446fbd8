// The PDF list report: a small paginator on any paged device (QPdfWriter for the file, a
// printer for paper, so both get the same pages). Tables are laid out row by row so a
// row never splits across pages (unless it is taller than a whole page), the header row is
// repeated on every page and each page gets its footer. Texts go through QTextLayout as plain
// text, so "<" or "&" in a patient's note is printed as typed.
#include "export.h"

#include "config.h"
#include "db.h"
#include "settings.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextLayout>
#include <algorithm>
#include <functional>
#include <memory>

namespace exporter {

QString pdf_font_family() {
    // An embedded TrueType subset shows on every reader. Noto CJK is never used: Qt writes a
    // wrong ToUnicode map for it, so copied or searched text comes out wrong.
    static const QString family = [] {
#ifdef Q_OS_WIN
        const QStringList candidates = {u"SimSun"_s, u"AR PL UMing CN"_s};
#else
        const QStringList candidates = {u"AR PL UMing CN"_s, u"SimSun"_s};
#endif
        const QStringList installed = QFontDatabase::families();
        for (const QString& c : candidates)
            if (installed.contains(c))
                return c;
        return candidates.first();
    }();
    return family;
}

namespace {

constexpr int RESOLUTION = 1200; // device units per inch asked of every device

// The units of the device being painted (a printer may not give the resolution asked for).
int& device_resolution() {
    static int dpi = RESOLUTION;
    return dpi;
}

qreal pt(qreal points) {
    return points * device_resolution() / 72.0;
}
qreal mm(qreal millimetres) {
    return millimetres * device_resolution() / 25.4;
}

const QColor TEXT_COLOR(u"#1F2937"_s);
const QColor META_COLOR(u"#6B7280"_s);
const QColor FOOTER_COLOR(u"#9AA4B2"_s);
const QColor HEADER_FILL(u"#E8F1FD"_s);
const QColor ZEBRA_FILL(u"#FAFBFD"_s);
const QColor GRID_COLOR(u"#D6DCE6"_s);
const QColor SUMMARY_FILL(u"#F4F7FC"_s);
const QColor SUMMARY_INNER(u"#E2E7F0"_s);

constexpr qreal CELL_SIDE_PAD = 4.0; // pt, left and right inside table cells

QFont report_font(qreal points) {
    QFont font(pdf_font_family());
    font.setPointSizeF(points);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

// Report texts are plain: line breaks break lines, other control characters are dropped.
QString printable(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r') {
            if (i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
            out += QChar::LineSeparator;
        } else if (c == u'\n') {
            out += QChar::LineSeparator;
        } else if (c == u'\t') {
            out += u' ';
        } else if (c.category() != QChar::Other_Control) {
            out += c;
        }
    }
    return out;
}

// A text wrapped to a width; every line takes `leading` of height.
class Paragraph {
public:
    Paragraph(const QString& text, const QFont& font, qreal width, qreal leading,
              QPaintDevice* device)
        : m_layout(std::make_unique<QTextLayout>(printable(text), font, device))
        , m_leading(leading) {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_layout->setTextOption(option);
        m_layout->setCacheEnabled(true);
        m_layout->beginLayout();
        for (QTextLine line = m_layout->createLine(); line.isValid();
             line = m_layout->createLine()) {
            line.setLineWidth(width);
            // Each line is centred in its leading, as type is set with a fixed line pitch.
            const qreal index = m_layout->lineCount() - 1;
            line.setPosition(QPointF(0, index * leading + (leading - line.height()) / 2));
        }
        m_layout->endLayout();
    }

    int lines() const { return std::max(m_layout->lineCount(), 1); }
    qreal height() const { return lines() * m_leading; }
    qreal leading() const { return m_leading; }

    // Draws lines [first, last) with line `first` at the top of `origin`.
    void draw(QPainter& painter, const QPointF& origin, int first, int last) const {
        last = std::min(last, m_layout->lineCount());
        for (int i = first; i < last; ++i)
            m_layout->lineAt(i).draw(&painter, origin - QPointF(0, first * m_leading));
    }

private:
    std::unique_ptr<QTextLayout> m_layout;
    qreal m_leading;
};

struct TableRow {
    std::vector<Paragraph> cells;
    QColor fill;
    qreal content = 0; // tallest cell

    int lines() const {
        int n = 1;
        for (const Paragraph& p : cells)
            n = std::max(n, p.lines());
        return n;
    }
};

struct TableStyle {
    qreal x = 0;
    std::vector<qreal> widths;
    qreal pad = 0;       // above and below the content
    qreal inner_pen = 0; // lines between cells
    QColor inner;
    qreal box_pen = 0; // frame around the table's part on one page
    QColor box;
    QColor background; // behind the whole table (invalid: none)

    qreal width() const {
        qreal w = 0;
        for (qreal c : widths)
            w += c;
        return w;
    }
};

class Report {
public:
    Report(QPagedPaintDevice& writer, const QString& sign)
        : m_writer(writer)
        , m_sign(sign) {
        const QSizeF size = writer.pageLayout().fullRect(QPageLayout::Millimeter).size();
        m_page = QRectF(0, 0, mm(size.width()), mm(size.height()));
        m_body = m_page.adjusted(mm(14), mm(14), -mm(14), -mm(14));
        m_y = m_body.top();
        if (!m_painter.begin(&writer))
            throw Error(u"无法生成 PDF 文件"_s);
    }

    int pages() const { return m_page_no; }

    QPaintDevice* device() { return &m_writer; }
    qreal text_width() const { return m_body.width(); }
    qreal left() const { return m_body.left(); }

    void space(qreal h) { m_y = std::min(m_y + h, m_body.bottom()); }

    // A paragraph flows line by line and may continue on the next page.
    void paragraph(const QString& text, qreal size, qreal leading, const QColor& color) {
        const Paragraph p(text, report_font(size), m_body.width(), leading, device());
        m_painter.setPen(color);
        for (int i = 0; i < p.lines(); ++i) {
            if (m_y + leading > m_body.bottom() + 0.01 && m_y > m_body.top())
                new_page();
            p.draw(m_painter, QPointF(m_body.left(), m_y), i, i + 1);
            m_y += leading;
        }
    }

    // The label on a rule with the picture standing on it, scaled into `box` in proportion;
    // moves to the next page when the line does not fit.
    void signature_line(const QString& label, const QImage& image, const QSizeF& box) {
        QSizeF size = image.isNull() ? QSizeF(0, 0) : QSizeF(image.size());
        if (!size.isEmpty())
            size.scale(box, Qt::KeepAspectRatio);
        const qreal line_h = std::max(size.height(), pt(14)) + pt(4);
        if (m_y + line_h > m_body.bottom() + 0.01 && m_y > m_body.top())
            new_page();
        const QFont font = report_font(10);
        m_painter.setFont(font);
        m_painter.setPen(TEXT_COLOR);
        const qreal base = m_y + line_h - pt(4);
        m_painter.drawText(QPointF(m_body.left(), base), label);
        const qreal x = m_body.left() + QFontMetricsF(font, &m_writer).horizontalAdvance(label);
        const qreal rule = std::max(size.width(), box.width()) + pt(6);
        if (!size.isEmpty())
            m_painter.drawImage(QRectF(QPointF(x + pt(3), base - size.height()), size), image);
        m_painter.setPen(QPen(TEXT_COLOR, pt(0.5)));
        m_painter.drawLine(QPointF(x, base + pt(2)), QPointF(x + rule, base + pt(2)));
        m_y += line_h + pt(4);
    }

    // The figures side by side in frames of `height`, captions under them; on the next page
    // when they do not fit.
    void figures(const QList<PdfFigure>& figures, qreal height) {
        if (figures.isEmpty())
            return;
        const qreal gap = mm(6), leading = pt(14);
        const qreal total = height + pt(4) + leading;
        if (m_y + total > m_body.bottom() + 0.01 && m_y > m_body.top())
            new_page();
        const qsizetype n = figures.size();
        const qreal width = (m_body.width() - gap * qreal(n - 1)) / qreal(n);
        m_painter.setFont(report_font(10));
        for (qsizetype i = 0; i < n; ++i) {
            const QRectF frame(m_body.left() + qreal(i) * (width + gap), m_y, width, height);
            m_painter.fillRect(frame, SUMMARY_FILL);
            const QImage& image = figures[i].image;
            if (!image.isNull()) {
                QSizeF size(image.size());
                size.scale(frame.size(), Qt::KeepAspectRatio);
                QRectF place(QPointF(0, 0), size);
                place.moveCenter(frame.center());
                m_painter.drawImage(place, image);
            }
            m_painter.setPen(QPen(GRID_COLOR, pt(0.4)));
            m_painter.drawRect(frame);
            m_painter.setPen(TEXT_COLOR);
            m_painter.drawText(QRectF(frame.left(), frame.bottom() + pt(4), width, leading),
                               Qt::AlignHCenter | Qt::AlignVCenter, printable(figures[i].caption));
        }
        m_y += total + pt(8);
    }

    void set_footer_note(const QString& note) { m_note = note; }

    using RowMaker = std::function<TableRow(qsizetype)>;
    // Rows never split across pages (unless taller than a page); `header` (optional) opens
    // the table on every page.
    void table(const TableStyle& style, qsizetype count, const RowMaker& make,
               const TableRow* header);

    void finish() {
        footer();
        if (!m_painter.end())
            throw Error(u"无法生成 PDF 文件"_s);
    }

private:
    void new_page() {
        footer();
        m_writer.newPage();
        ++m_page_no;
        m_y = m_body.top();
    }

    void footer() {
        const QFont font = report_font(8);
        m_painter.setFont(font);
        m_painter.setPen(FOOTER_COLOR);
        const qreal base = m_page.bottom() - mm(9);
        QString left = u"%1 · %2"_s.arg(m_sign, config::APP_NAME);
        if (!m_note.isEmpty())
            left += u" · "_s + m_note;
        m_painter.drawText(QPointF(mm(14), base), left);
        const QString page = u"第 %1 页"_s.arg(m_page_no);
        const qreal w = QFontMetricsF(font, &m_writer).horizontalAdvance(page);
        m_painter.drawText(QPointF(m_page.right() - mm(14) - w, base), page);
    }

    // Draws lines [first, first + lines) of a row, the contents centred vertically when the
    // whole row is drawn, from the top when it is a slice of a row taller than a page.
    void draw_row(const TableStyle& style, const TableRow& row, int first, int count,
                  bool first_on_page) {
        const bool whole = first == 0 && count >= row.lines();
        const qreal leading = row.cells.empty() ? 0 : row.cells.front().leading();
        const qreal content = whole ? row.content : count * leading;
        const qreal h = content + 2 * style.pad;
        const QRectF rect(style.x, m_y, style.width(), h);
        if (row.fill.isValid())
            m_painter.fillRect(rect, row.fill);
        m_painter.setPen(TEXT_COLOR);
        qreal x = style.x;
        for (size_t c = 0; c < row.cells.size() && c < style.widths.size(); ++c) {
            const Paragraph& p = row.cells[c];
            const qreal offset = whole ? (content - p.height()) / 2 : 0;
            p.draw(m_painter, QPointF(x + pt(CELL_SIDE_PAD), m_y + style.pad + offset), first,
                   first + count);
            x += style.widths[c];
        }
        QPen pen(style.inner, style.inner_pen);
        m_painter.setPen(pen);
        x = style.x;
        for (size_t c = 0; c + 1 < style.widths.size(); ++c) {
            x += style.widths[c];
            m_painter.drawLine(QPointF(x, m_y), QPointF(x, m_y + h));
        }
        if (!first_on_page)
            m_painter.drawLine(QPointF(style.x, m_y), QPointF(style.x + style.width(), m_y));
        m_y += h;
    }

    void box(const TableStyle& style, qreal top) {
        if (m_y <= top)
            return;
        m_painter.setPen(QPen(style.box, style.box_pen));
        m_painter.setBrush(Qt::NoBrush);
        m_painter.drawRect(QRectF(style.x, top, style.width(), m_y - top));
    }

    QPagedPaintDevice& m_writer;
    QPainter m_painter;
    QString m_sign;
    QString m_note;
    QRectF m_page;
    QRectF m_body;
    qreal m_y = 0;
    int m_page_no = 1;
};

void Report::table(const TableStyle& style, qsizetype count, const RowMaker& make,
                   const TableRow* header) {
    if (count == 0)
        return;
    const auto height = [&](const TableRow& r) { return r.content + 2 * style.pad; };
    const qreal eps = 0.01;

    qreal top = m_y;
    bool has_rows = false; // rows of this table on the current page
    const auto start_part = [&] {
        top = m_y;
        has_rows = false;
        if (header)
            draw_row(style, *header, 0, header->lines(), true);
    };
    const auto next_page = [&] {
        box(style, top);
        new_page();
        start_part();
    };

    // Rows are laid out one at a time: a long export never holds every layout at once.
    TableRow row = make(0);
    // The header never stands alone at the foot of a page.
    const qreal header_h = header ? height(*header) : 0;
    const qreal first_piece =
        std::min(height(row), row.cells.front().leading() + 2 * style.pad); // of a tall row
    const qreal needed =
        height(row) <= m_body.height() - header_h + eps ? height(row) : first_piece;
    if (m_y + header_h + needed > m_body.bottom() + eps && m_y > m_body.top())
        new_page();
    start_part();

    for (qsizetype i = 0; i < count; ++i) {
        if (i > 0)
            row = make(i);
        if (style.background.isValid() && !row.fill.isValid())
            row.fill = style.background;
        const qreal h = height(row);
        // A row taller than a fresh page splits anyway, so it starts where it is.
        const bool fits_a_page = h <= m_body.height() - header_h + eps;
        if (m_y + h > m_body.bottom() + eps && has_rows && fits_a_page)
            next_page();
        if (m_y + h <= m_body.bottom() + eps) {
            draw_row(style, row, 0, row.lines(), !header && !has_rows);
            has_rows = true;
            continue;
        }
        // Taller than a whole page: the only case where a row continues on the next page.
        const qreal leading = row.cells.front().leading();
        for (int first = 0; first < row.lines();) {
            const int fit =
                static_cast<int>((m_body.bottom() - m_y - 2 * style.pad + eps) / leading);
            if (fit < 1 && has_rows) {
                next_page();
                continue;
            }
            const int lines = std::min(std::max(fit, 1), row.lines() - first);
            draw_row(style, row, first, lines, !header && !has_rows);
            has_rows = true;
            first += lines;
            if (first < row.lines())
                next_page();
        }
    }
    box(style, top);
}

// One cell per column; fonts repeat when there are fewer fonts than columns.
TableRow make_row(const QStringList& texts, const std::vector<qreal>& widths,
                  const std::vector<QFont>& fonts, qreal leading, QPaintDevice* device,
                  const QColor& fill) {
    TableRow row;
    row.fill = fill;
    row.cells.reserve(widths.size());
    for (size_t i = 0; i < widths.size(); ++i) {
        const QString text = i < static_cast<size_t>(texts.size()) ? texts[i] : QString();
        row.cells.emplace_back(text, fonts[i % fonts.size()], widths[i] - 2 * pt(CELL_SIDE_PAD),
                               leading, device);
        row.content = std::max(row.content, row.cells.back().height());
    }
    return row;
}

// Title and author go into the XMP packet too: Qt 6.4 writes no author into the PDF's
// information dictionary.
QByteArray xmp_packet(const QString& title, const QString& author) {
    const QDateTime now = db::current_time();
    const QString created = now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODate);
    const QString xmp =
        u"<?xpacket begin=\"\uFEFF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n"
        "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
        "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\" "
        "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\">\n"
        "<dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">%1</rdf:li></rdf:Alt></dc:title>\n"
        "<dc:creator><rdf:Seq><rdf:li>%2</rdf:li></rdf:Seq></dc:creator>\n"
        "<xmp:CreatorTool>%3 %4</xmp:CreatorTool>\n"
        "<xmp:CreateDate>%5</xmp:CreateDate>\n"
        "</rdf:Description>\n"
        "</rdf:RDF>\n"
        "</x:xmpmeta>\n"
        "<?xpacket end=\"w\"?>"_s.arg(xml_escape(title), xml_escape(author), config::APP_NAME,
                                      config::APP_VERSION, created);
    return xmp.toUtf8();
}

} // namespace

QPageLayout pdf_page_layout(const PdfOptions& options) {
    return QPageLayout(QPageSize(QPageSize::A4),
                       options.landscape ? QPageLayout::Landscape : QPageLayout::Portrait,
                       QMarginsF(0, 0, 0, 0));
}

int pdf_resolution() {
    return RESOLUTION;
}

QString export_pdf_report(const QString& path, const QString& title, const QStringList& headers,
                          const Table& rows, const PdfOptions& options) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(u"无法写入文件：%1\n%2"_s.arg(path, file.errorString()));
    {
        QPdfWriter writer(&file);
        writer.setResolution(RESOLUTION);
        writer.setPageLayout(pdf_page_layout(options));
        writer.setTitle(title);
        writer.setCreator(config::APP_NAME);
        writer.setDocumentXmpMetadata(xmp_packet(title, settings::org_name()));
        paint_pdf_report(writer, title, headers, rows, options);
    }
    if (!file.commit())
        throw Error(u"无法写入文件：%1\n%2"_s.arg(path, file.errorString()));
    return path;
}

int paint_pdf_report(QPagedPaintDevice& device, const QString& title, const QStringList& headers,
                     const Table& rows, const PdfOptions& options) {
    const QString org = settings::org_name();
    device_resolution() = device.logicalDpiY() > 0 ? device.logicalDpiY() : RESOLUTION;
    {
        Report report(device, settings::report_sign());
        report.set_footer_note(options.footer_note);
        const qreal width = report.text_width();

        // Title block.
        report.paragraph(title, 16, pt(22), TEXT_COLOR);
        report.space(pt(2));
        QString meta = u"%1\u3000生成时间：%2\u3000机构：%3\u3000系统：%4 v%5"_s.arg(
            options.subtitle, db::current_time().toString(u"yyyy-MM-dd HH:mm"_s), org,
            config::APP_NAME, config::APP_VERSION);
        const QString contact = settings::contact_line();
        if (!contact.isEmpty())
            meta += u"\u3000"_s + contact;
        report.paragraph(meta, 9, pt(14), META_COLOR);
        report.space(pt(8));
        report.figures(options.figures, mm(options.figure_height_mm));

        // Summary: label, value, label, value per row on one tinted block.
        if (!options.summary.isEmpty()) {
            TableStyle style;
            style.widths = {mm(38), mm(32), mm(38), mm(32)};
            style.x = report.left() + (width - style.width()) / 2;
            style.pad = pt(5);
            style.inner_pen = pt(0.4);
            style.inner = SUMMARY_INNER;
            style.box_pen = pt(0.5);
            style.box = GRID_COLOR;
            style.background = SUMMARY_FILL;
            const std::vector<QFont> fonts = {report_font(8.5), report_font(8)};
            const Summary& pairs = options.summary;
            const auto make = [&](qsizetype r) {
                const qsizetype i = 2 * r;
                QStringList texts = {pairs[i].first, value_text(pairs[i].second)};
                if (i + 1 < pairs.size())
                    texts << pairs[i + 1].first << value_text(pairs[i + 1].second);
                return make_row(texts, style.widths, fonts, pt(11), report.device(), {});
            };
            report.table(style, (pairs.size() + 1) / 2, make, nullptr);
            report.space(pt(10));
        }

        if (rows.isEmpty()) {
            report.paragraph(u"（本报表无数据）"_s, 8, pt(11), TEXT_COLOR);
        } else {
            const qsizetype columns = std::max<qsizetype>(headers.size(), 1);
            TableStyle style;
            style.x = report.left();
            style.widths.assign(static_cast<size_t>(columns), width / columns);
            style.pad = pt(4);
            style.inner_pen = style.box_pen = pt(0.4);
            style.inner = style.box = GRID_COLOR;
            const TableRow header = make_row(headers, style.widths, {report_font(8.5)}, pt(11),
                                             report.device(), HEADER_FILL);
            const std::vector<QFont> fonts = {report_font(8)};
            const auto make = [&](qsizetype r) {
                QStringList texts;
                for (const QVariant& v : rows[r])
                    texts << value_text(v);
                return make_row(texts, style.widths, fonts, pt(11), report.device(),
                                r % 2 ? ZEBRA_FILL : QColor(Qt::white));
            };
            report.table(style, rows.size(), make, headers.isEmpty() ? nullptr : &header);
        }
        const SignatureLine& signature = options.signature;
        if (!signature.label.isEmpty()) {
            report.space(pt(14));
            report.signature_line(signature.label, signature.image, QSizeF(mm(60), mm(20)));
            for (const QString& line : signature.lines)
                report.paragraph(line, 9, pt(14), TEXT_COLOR);
        }
        report.finish();
        return report.pages();
    }
}

} // namespace exporter
