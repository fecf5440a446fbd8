// The XLSX writer: the six SpreadsheetML parts of a one-sheet workbook, zipped with deflate.
// Cells are inline strings, so the package needs no shared-string table.
#include "export.h"

#include "format.h"

#include <QSaveFile>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>
#include <zip.h>
#include <zlib.h>

namespace exporter {

namespace {

const QString XML_DECL = u"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"_s;
const QString NS_MAIN = u"http://schemas.openxmlformats.org/spreadsheetml/2006/main"_s;
const QString NS_PKG_REL = u"http://schemas.openxmlformats.org/package/2006/relationships"_s;
const QString NS_DOC_REL = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships"_s;

constexpr int MAX_SHEET_NAME = 31;
const QString DEFAULT_SHEET_NAME = u"数据"_s;
// The fastest deflate level: a 100 000-row sheet zips four times faster than at the default
// level for a file about half again as large, and the user waits for the export.
constexpr zip_uint32_t DEFLATE_LEVEL = 1;

// The first `count` code points of `text` (a surrogate pair is one character).
QString left_code_points(const QString& text, int count) {
    qsizetype i = 0;
    for (int seen = 0; i < text.size() && seen < count; ++seen)
        i += (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) ? 2
                                                                                                : 1;
    return text.left(i);
}

} // namespace

QString clean_sheet_name(const QString& name) {
    // A spreadsheet tool refuses the whole workbook over a sheet name with one of these, or
    // one that begins or ends with an apostrophe.
    static const QString forbidden = u"\\/?*[]:"_s;
    QString kept;
    for (const QChar c : name)
        if (!forbidden.contains(c))
            kept.append(c);
    const auto trim_quotes = [](QString text) {
        while (text.startsWith(u'\''))
            text.remove(0, 1);
        while (text.endsWith(u'\''))
            text.chop(1);
        return text;
    };
    kept = trim_quotes(left_code_points(trim_quotes(kept), MAX_SHEET_NAME));
    return kept.isEmpty() ? DEFAULT_SHEET_NAME : kept;
}

namespace {

QString content_types() {
    const QString ov = u"application/vnd.openxmlformats-officedocument.spreadsheetml."_s;
    return XML_DECL +
           u"<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" ContentType=\"%1sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"%1worksheet+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" ContentType=\"%1styles+xml\"/>"
           "</Types>"_s.arg(ov);
}

QString root_rels() {
    return XML_DECL + u"<Relationships xmlns=\"%1\">"
                      "<Relationship Id=\"rId1\" Type=\"%2/officeDocument\" "
                      "Target=\"xl/workbook.xml\"/>"
                      "</Relationships>"_s.arg(NS_PKG_REL, NS_DOC_REL);
}

QString workbook(const QString& sheet_name) {
    return XML_DECL + u"<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets>"
                      "<sheet name=\"%3\" sheetId=\"1\" r:id=\"rId1\"/>"
                      "</sheets></workbook>"_s.arg(NS_MAIN, NS_DOC_REL,
                                                   xml_escape(clean_sheet_name(sheet_name)));
}

QString workbook_rels() {
    return XML_DECL + u"<Relationships xmlns=\"%1\">"
                      "<Relationship Id=\"rId1\" Type=\"%2/worksheet\" "
                      "Target=\"worksheets/sheet1.xml\"/>"
                      "<Relationship Id=\"rId2\" Type=\"%2/styles\" Target=\"styles.xml\"/>"
                      "</Relationships>"_s.arg(NS_PKG_REL, NS_DOC_REL);
}

QString styles() {
    const QString thin = u"style=\"thin\"><color rgb=\"FFD6DCE6\"/>"_s;
    return XML_DECL + u"<styleSheet xmlns=\"%1\">"
                      "<fonts count=\"2\">"
                      "<font><sz val=\"11\"/><name val=\"Microsoft YaHei\"/></font>"
                      "<font><b/><sz val=\"11\"/><color rgb=\"FF1F2937\"/>"
                      "<name val=\"Microsoft YaHei\"/></font>"
                      "</fonts>"
                      "<fills count=\"3\">"
                      "<fill><patternFill patternType=\"none\"/></fill>"
                      "<fill><patternFill patternType=\"gray125\"/></fill>"
                      "<fill><patternFill patternType=\"solid\"><fgColor rgb=\"FFE8F1FD\"/>"
                      "<bgColor indexed=\"64\"/></patternFill></fill>"
                      "</fills>"
                      "<borders count=\"2\">"
                      "<border><left/><right/><top/><bottom/><diagonal/></border>"
                      "<border><left %2</left><right %2</right><top %2</top><bottom %2</bottom>"
                      "<diagonal/></border>"
                      "</borders>"
                      "<cellStyleXfs count=\"1\">"
                      "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/>"
                      "</cellStyleXfs>"
                      "<cellXfs count=\"2\">"
                      "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"1\" xfId=\"0\" "
                      "applyBorder=\"1\"/>"
                      "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"2\" borderId=\"1\" xfId=\"0\" "
                      "applyFont=\"1\" applyFill=\"1\" applyBorder=\"1\">"
                      "<alignment horizontal=\"center\" vertical=\"center\"/></xf>"
                      "</cellXfs>"
                      "</styleSheet>"_s.arg(NS_MAIN, thin);
}

// A width as it was given: 16 stays "16", 12.5 stays "12.5".
QString width_text(double width) {
    QString text = format::repr_double(width);
    if (text.endsWith(u".0"_s))
        text.chop(2);
    return text;
}

// The sheet is built as UTF-8 directly, one pass over each text and no temporary per cell,
// by several threads at once, each on its own run of rows; the runs go to the ZIP writer as
// fragments in order, so a 100 000-row export is never copied whole.
using Fragments = std::vector<std::string>;

// Appends `text` as XML content in UTF-8: & < > " ' as references, the characters XML 1.0
// forbids dropped (the same rule as xml_escape).
void append_xml_text(std::string& out, const QString& text) {
    const char16_t* p = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = p[i];
        if (u < 0x80) {
            switch (u) {
            case u'&':
                out += "&amp;";
                break;
            case u'<':
                out += "&lt;";
                break;
            case u'>':
                out += "&gt;";
                break;
            case u'"':
                out += "&quot;";
                break;
            case u'\'':
                out += "&apos;";
                break;
            default:
                if (u >= 0x20 || u == 0x9 || u == 0xA || u == 0xD)
                    out += char(u);
            }
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u)) {
            if (i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
                const char32_t c = QChar::surrogateToUcs4(u, p[++i]);
                out += char(0xF0 | (c >> 18));
                out += char(0x80 | ((c >> 12) & 0x3F));
                out += char(0x80 | ((c >> 6) & 0x3F));
                out += char(0x80 | (c & 0x3F));
            }
        } else if ((u < 0xD800 || u >= 0xE000) && u <= 0xFFFD) {
            // A lone low surrogate, U+FFFE and U+FFFF are not characters XML allows.
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
}

// A cell reference: the column letters, then the row number.
struct CellRef {
    std::string_view letters;
    std::string_view row;
};

void append_ref(std::string& out, const CellRef& ref) {
    out += "<c r=\"";
    out += ref.letters;
    out += ref.row;
}

// Cells of the workbook being written that were cut to the spreadsheet's limit (counted by
// every thread of the sheet).
std::atomic<qsizetype> cut_cells{0};

void text_cell(std::string& out, const CellRef& ref, char style, const QString& text) {
    append_ref(out, ref);
    out += "\" s=\"";
    out += style;
    out += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
    if (text.size() > XLSX_CELL_MAX) {
        // A longer cell makes a workbook the spreadsheet must repair: cut, with a visible mark.
        qsizetype keep = XLSX_CELL_MAX - XLSX_CUT_MARK.size();
        if (text.at(keep - 1).isHighSurrogate())
            --keep;
        append_xml_text(out, text.left(keep) + XLSX_CUT_MARK);
        cut_cells.fetch_add(1, std::memory_order_relaxed);
    } else {
        append_xml_text(out, text);
    }
    out += "</t></is></c>";
}

void number_cell(std::string& out, const CellRef& ref, std::string_view number) {
    append_ref(out, ref);
    out += "\" s=\"0\"><v>";
    out += number;
    out += "</v></c>";
}

template <class Integer> void integer_cell(std::string& out, const CellRef& ref, Integer n) {
    char buf[24];
    const auto res = std::to_chars(buf, buf + sizeof buf, n);
    number_cell(out, ref, std::string_view(buf, std::size_t(res.ptr - buf)));
}

void value_cell(std::string& out, const CellRef& ref, const QVariant& value) {
    if (value.isNull()) {
        text_cell(out, ref, '0', {});
        return;
    }
    switch (value.typeId()) {
    case QMetaType::QString:
        text_cell(out, ref, '0', *static_cast<const QString*>(value.constData()));
        return;
    case QMetaType::Bool:
        number_cell(out, ref, value.toBool() ? "1" : "0");
        return;
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
        integer_cell(out, ref, value.toLongLong());
        return;
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
        integer_cell(out, ref, value.toULongLong());
        return;
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        // A spreadsheet refuses "nan" or "inf" as a number: the workbook would not open.
        if (std::isfinite(d))
            number_cell(out, ref, format::repr_double(d).toStdString());
        else
            text_cell(out, ref, '0', format::repr_double(d));
        return;
    }
    default:
        text_cell(out, ref, '0', value_text(value));
    }
}

// The column letters of every column up to `count`, computed once for all threads.
std::vector<std::string> letter_table(qsizetype count) {
    std::vector<std::string> letters;
    letters.reserve(std::size_t(count));
    for (qsizetype i = 0; i < count; ++i)
        letters.push_back(column_letters(static_cast<int>(i)).toStdString());
    return letters;
}

// The rows [from, to) of the table; the first of them is sheet row `first_number`.
std::string row_run(const Table& rows, qsizetype from, qsizetype to, int first_number,
                    const std::vector<std::string>& letters) {
    std::string out;
    out.reserve(std::size_t(to - from) * 16 * 80);
    char number[16];
    int r = first_number;
    for (qsizetype k = from; k < to; ++k, ++r) {
        const auto res = std::to_chars(number, number + sizeof number, r);
        const std::string_view row_number(number, std::size_t(res.ptr - number));
        out += "<row r=\"";
        out += row_number;
        out += "\">";
        const Cells& row = rows[k];
        for (qsizetype i = 0; i < row.size(); ++i)
            value_cell(out, {letters[std::size_t(i)], row_number}, row[i]);
        out += "</row>";
    }
    return out;
}

// Rows per thread below which one thread is faster than starting more.
constexpr qsizetype ROWS_PER_RUN = 4096;

Fragments worksheet(const QStringList& headers, const Table& rows, const QList<double>& widths,
                    const QString& title) {
    const bool titled = !title.isEmpty();
    const int header_row = titled ? 2 : 1;
    const int last_row = header_row + static_cast<int>(rows.size());
    const int columns = std::max<int>(static_cast<int>(headers.size()), 1);

    QString head = XML_DECL;
    head += u"<worksheet xmlns=\"%1\">"_s.arg(NS_MAIN);
    head += u"<dimension ref=\"A1:%1\"/>"_s.arg(cell_ref(columns - 1, last_row));
    head += u"<sheetViews><sheetView workbookViewId=\"0\">"
            "<pane ySplit=\"%1\" topLeftCell=\"A%2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
            "</sheetView></sheetViews>"_s.arg(QString::number(header_row),
                                              QString::number(header_row + 1));
    if (!widths.isEmpty()) {
        head += u"<cols>"_s;
        for (qsizetype i = 0; i < widths.size(); ++i)
            head += u"<col min=\"%1\" max=\"%1\" width=\"%2\" customWidth=\"1\"/>"_s.arg(
                QString::number(i + 1), width_text(widths[i]));
        head += u"</cols>"_s;
    }
    head += u"<sheetData>"_s;

    qsizetype widest = std::max<qsizetype>(headers.size(), 1);
    for (const Cells& row : rows)
        widest = std::max(widest, row.size());
    const std::vector<std::string> letters = letter_table(widest);

    Fragments parts(1, head.toStdString());
    std::string& top = parts.front();
    if (titled) {
        top += "<row r=\"1\">";
        text_cell(top, {letters[0], "1"}, '1', title);
        top += "</row>";
    }
    const std::string header_number = std::to_string(header_row);
    top += "<row r=\"" + header_number + "\">";
    for (qsizetype i = 0; i < headers.size(); ++i)
        text_cell(top, {letters[std::size_t(i)], header_number}, '1', headers[i]);
    top += "</row>";

    const qsizetype n = rows.size();
    const qsizetype threads =
        std::clamp<qsizetype>(n / ROWS_PER_RUN, 1, std::max(1, QThread::idealThreadCount()));
    const qsizetype per_run = (n + threads - 1) / threads;
    std::vector<std::string> runs(static_cast<std::size_t>(threads));
    {
        std::vector<std::jthread> workers;
        for (qsizetype t = 1; t < threads; ++t)
            workers.emplace_back([&, t] {
                const qsizetype from = std::min(n, t * per_run);
                runs[std::size_t(t)] = row_run(rows, from, std::min(n, from + per_run),
                                               header_row + 1 + int(from), letters);
            });
        runs[0] = row_run(rows, 0, std::min(n, per_run), header_row + 1, letters);
    } // the workers join here
    for (std::string& run : runs)
        parts.push_back(std::move(run));
    parts.emplace_back("</sheetData></worksheet>");
    return parts;
}

// ---- deflate on every core ----
//
// The sheet is deflated in pieces on several threads at once: each piece is a raw deflate
// stream primed with the 32 KB before it and ended on a byte boundary (a sync flush; the last
// piece finishes the stream), so the pieces joined are one valid deflate stream. The ZIP
// writer receives it as already-compressed data with its CRC and sizes and copies it as is.

constexpr std::size_t PIECE = std::size_t(1) << 21; // 2 MB of XML per piece
constexpr std::size_t WINDOW = std::size_t(1) << 15;

struct Deflated {
    std::vector<std::string> pieces;
    zip_uint64_t size = 0;
    zip_uint64_t compressed = 0;
    uLong crc = 0;
};

struct Piece {
    const std::string* fragment;
    std::size_t from, to; // in the fragment
    bool last;
};

void deflate_piece(const Piece& piece, std::string& out, uLong& crc) {
    const auto* data = reinterpret_cast<const Bytef*>(piece.fragment->data());
    z_stream z{};
    if (deflateInit2(&z, int(DEFLATE_LEVEL), Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw Error(u"生成 Excel 文件失败（deflate）"_s);
    const std::size_t window = std::min(piece.from, WINDOW);
    if (window > 0)
        deflateSetDictionary(&z, data + piece.from - window, uInt(window));
    const std::size_t length = piece.to - piece.from;
    out.resize(deflateBound(&z, uLong(length)) + 16);
    z.next_in = const_cast<Bytef*>(data + piece.from);
    z.avail_in = uInt(length);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, piece.last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool ok = piece.last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0;
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (!ok)
        throw Error(u"生成 Excel 文件失败（deflate）"_s);
    crc = crc32(0L, data + piece.from, uInt(length));
}

Deflated deflate_parallel(const Fragments& data) {
    std::vector<Piece> pieces;
    for (const std::string& fragment : data)
        for (std::size_t from = 0; from < fragment.size(); from += PIECE)
            pieces.push_back({&fragment, from, std::min(fragment.size(), from + PIECE), false});
    if (pieces.empty()) {
        static const std::string nothing;
        pieces.push_back({&nothing, 0, 0, false});
    }
    pieces.back().last = true;

    Deflated result;
    result.pieces.resize(pieces.size());
    std::vector<uLong> crcs(pieces.size());
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    const auto work = [&] {
        for (std::size_t i; !failed && (i = next++) < pieces.size();) {
            try {
                deflate_piece(pieces[i], result.pieces[i], crcs[i]);
            } catch (...) {
                failed = true;
            }
        }
    };
    {
        const std::size_t threads = std::clamp<std::size_t>(
            pieces.size(), 1, std::size_t(std::max(1, QThread::idealThreadCount())));
        std::vector<std::jthread> workers;
        for (std::size_t t = 1; t < threads; ++t)
            workers.emplace_back(work);
        work();
    }
    if (failed)
        throw Error(u"生成 Excel 文件失败（deflate）"_s);
    result.crc = crc32(0L, Z_NULL, 0);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        const std::size_t length = pieces[i].to - pieces[i].from;
        result.crc = crc32_combine(result.crc, crcs[i], z_off_t(length));
        result.size += length;
        result.compressed += result.pieces[i].size();
    }
    return result;
}

// A ZIP source serving the deflated sheet as compressed data.
struct DeflatedSource {
    Deflated data;
    std::size_t piece = 0, offset = 0;
    zip_error_t error;
};

zip_int64_t deflated_callback(void* state, void* buffer, zip_uint64_t length,
                              zip_source_cmd_t command) {
    auto* src = static_cast<DeflatedSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        src->piece = 0;
        src->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        zip_uint64_t done = 0;
        auto* out = static_cast<char*>(buffer);
        while (done < length && src->piece < src->data.pieces.size()) {
            const std::string& p = src->data.pieces[src->piece];
            const std::size_t n = std::min<std::size_t>(p.size() - src->offset, length - done);
            std::memcpy(out + done, p.data() + src->offset, n);
            done += n;
            src->offset += n;
            if (src->offset == p.size()) {
                ++src->piece;
                src->offset = 0;
            }
        }
        return zip_int64_t(done);
    }
    case ZIP_SOURCE_CLOSE:
        return 0;
    case ZIP_SOURCE_STAT: {
        auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, buffer, length, &src->error);
        if (!st)
            return -1;
        zip_stat_init(st);
        st->valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        st->size = src->data.size;
        st->comp_size = src->data.compressed;
        st->comp_method = ZIP_CM_DEFLATE;
        st->crc = zip_uint32_t(src->data.crc);
        return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
        return zip_error_to_data(&src->error, buffer, length);
    case ZIP_SOURCE_FREE:
        zip_error_fini(&src->error);
        delete src;
        return 0;
    case ZIP_SOURCE_SUPPORTS:
        return ZIP_SOURCE_SUPPORTS_READABLE;
    default:
        zip_error_set(&src->error, ZIP_ER_OPNOTSUPP, 0);
        return -1;
    }
}

[[noreturn]] void zip_failed(const char* what, zip_error_t* error) {
    const QString reason = QString::fromUtf8(zip_error_strerror(error));
    zip_error_fini(error);
    throw Error(u"生成 Excel 文件失败（%1）：%2"_s.arg(QString::fromUtf8(what), reason));
}

struct Part {
    const char* name;
    Fragments data;
    bool deflate_here = false; // deflated by us on every core, not by the ZIP writer
};

Fragments one(const QString& text) {
    return Fragments(1, text.toStdString());
}

// Zips the parts in memory, in their order. The part buffers stay alive in `parts` until
// zip_close has read them.
QByteArray zip_parts(const std::vector<Part>& parts) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!memory)
        zip_failed("buffer", &error);
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(memory);
        zip_failed("open", &error);
    }
    zip_source_keep(memory); // the archive's bytes are read from it after zip_close

    auto fail = [&](const char* what) {
        zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)),
                      zip_error_code_system(zip_get_error(archive)));
        zip_discard(archive);
        zip_source_free(memory);
        zip_failed(what, &error);
    };
    for (const Part& part : parts) {
        if (part.deflate_here) {
            auto* state = new DeflatedSource{deflate_parallel(part.data), 0, 0, {}};
            zip_error_init(&state->error);
            zip_source_t* source = zip_source_function(archive, &deflated_callback, state);
            if (!source) {
                zip_error_fini(&state->error);
                delete state;
                fail(part.name);
            }
            if (zip_file_add(archive, part.name, source, ZIP_FL_ENC_UTF_8) < 0) {
                zip_source_free(source);
                fail(part.name);
            }
            continue;
        }
        std::vector<zip_buffer_fragment_t> fragments;
        for (const std::string& piece : part.data)
            if (!piece.empty())
                fragments.push_back(
                    {reinterpret_cast<zip_uint8_t*>(const_cast<char*>(piece.data())),
                     piece.size()});
        zip_source_t* source =
            zip_source_buffer_fragment(archive, fragments.data(), fragments.size(), 0);
        if (!source)
            fail(part.name);
        const zip_int64_t index = zip_file_add(archive, part.name, source, ZIP_FL_ENC_UTF_8);
        if (index < 0) {
            zip_source_free(source);
            fail(part.name);
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     DEFLATE_LEVEL) < 0)
            fail(part.name);
    }
    if (zip_close(archive) < 0)
        fail("close");

    QByteArray bytes;
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(memory, &stat) < 0 || zip_source_open(memory) < 0) {
        zip_error_set(&error, zip_error_code_zip(zip_source_error(memory)), 0);
        zip_source_free(memory);
        zip_failed("read", &error);
    }
    bytes.resize(static_cast<qsizetype>(stat.size));
    const zip_int64_t got = zip_source_read(memory, bytes.data(), stat.size);
    zip_source_close(memory);
    zip_source_free(memory);
    zip_error_fini(&error);
    if (got != static_cast<zip_int64_t>(stat.size))
        throw Error(u"生成 Excel 文件失败（read）"_s);
    return bytes;
}

// Writes through a temporary file renamed into place: a crash or a full disk never leaves
// a truncated report that looks like a finished one.
void write_file_atomically(const QString& path, const QByteArray& data) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw Error(u"无法写入文件：%1\n%2"_s.arg(path, file.errorString()));
    if (file.write(data) != data.size() || !file.commit())
        throw Error(u"无法写入文件：%1\n%2"_s.arg(path, file.errorString()));
}

} // namespace

QString export_xlsx(const QString& path, const QStringList& headers, const Table& rows,
                    const XlsxOptions& options) {
    cut_cells = 0;
    const std::vector<Part> parts = {
        {"[Content_Types].xml", one(content_types())},
        {"_rels/.rels", one(root_rels())},
        {"xl/workbook.xml", one(workbook(options.sheet_name))},
        {"xl/_rels/workbook.xml.rels", one(workbook_rels())},
        {"xl/styles.xml", one(styles())},
        {"xl/worksheets/sheet1.xml", worksheet(headers, rows, options.widths, options.title), true},
    };
    write_file_atomically(path, zip_parts(parts));
    if (const qsizetype cut = cut_cells.load())
        add_export_note(
            u"有 %1 个单元格超过 Excel 单元格 %2 个字符的上限，已截断，截断处标有“%3”。"_s.arg(
                QString::number(cut), QString::number(XLSX_CELL_MAX), XLSX_CUT_MARK));
    return path;
}

} // namespace exporter
