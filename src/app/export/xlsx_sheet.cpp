// The worksheet XML in runs of rows, each run written and deflated on a worker thread.
//
// Each run becomes a raw deflate stream of its own, ended on a byte boundary (a sync flush);
// the runs joined in order are one valid deflate stream, which the sheet's last piece
// finishes. A run of a streamed query is encoded compactly as it is read and waits only until
// the rows before it are counted: the rows of one statement are counted as they arrive, and
// a statement's first row number is known once every statement before it has ended.
#include "export/xlsx_sheet.h"

#include "format.h"

#include <QThread>
#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <zlib.h>

namespace exporter {

db::Value RowTexts::kept_for(std::initializer_list<db::Value> key,
                             const std::function<QString()>& make) {
    // Each value as its kind, then its number or its length and bytes: no two keys alike.
    m_key.clear();
    for (const db::Value& v : key) {
        m_key += char(v.kind);
        switch (v.kind) {
        case db::Value::Kind::Integer:
            m_key.append(reinterpret_cast<const char*>(&v.integer), sizeof v.integer);
            break;
        case db::Value::Kind::Real:
            m_key.append(reinterpret_cast<const char*>(&v.real), sizeof v.real);
            break;
        case db::Value::Kind::Text:
        case db::Value::Kind::Blob: {
            const auto length = std::uint32_t(v.bytes.size());
            m_key.append(reinterpret_cast<const char*>(&length), sizeof length);
            m_key.append(v.bytes);
            break;
        }
        case db::Value::Kind::Null:
            break;
        }
    }
    auto it = m_shared.find(std::string_view(m_key));
    if (it == m_shared.end())
        it = m_shared.emplace(m_key, make().toStdString()).first;
    return db::Value::text(it->second);
}

namespace xlsx {

namespace {

using namespace Qt::Literals::StringLiterals;

// ---- cells ----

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

// ASCII bytes that stand for themselves in XML content.
constexpr auto PLAIN = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x80; ++c)
        plain[std::size_t(c)] = true;
    for (const char c : {'&', '<', '>', '"', '\''})
        plain[std::size_t(c)] = false;
    plain[0x9] = plain[0xA] = plain[0xD] = true;
    return plain;
}();

bool continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Appends UTF-8 text as append_xml_text appends the same text decoded; false (with part of
// it appended) when the bytes are not well-formed UTF-8, which QString decodes its own way.
bool append_utf8_xml(std::string& out, std::string_view text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* const end = p + text.size();
    while (p < end) {
        const unsigned char* run = p;
        while (p < end && PLAIN[*p])
            ++p;
        out.append(reinterpret_cast<const char*>(run), std::size_t(p - run));
        if (p == end)
            break;
        const unsigned char c = *p;
        if (c < 0x80) {
            switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                break; // a control character XML forbids
            }
            ++p;
            continue;
        }
        std::ptrdiff_t length = 0;
        if (c >= 0xC2 && c <= 0xDF)
            length = 2;
        else if (c >= 0xE0 && c <= 0xEF)
            length = 3;
        else if (c >= 0xF0 && c <= 0xF4)
            length = 4;
        if (length == 0 || end - p < length)
            return false;
        for (std::ptrdiff_t i = 1; i < length; ++i)
            if (!continuation(p[i]))
                return false;
        // Overlong forms, surrogates and code points beyond U+10FFFF.
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0) ||
            (c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))
            return false;
        const bool non_character = c == 0xEF && p[1] == 0xBF && (p[2] == 0xBE || p[2] == 0xBF);
        if (!non_character) // U+FFFE and U+FFFF are dropped
            out.append(reinterpret_cast<const char*>(p), std::size_t(length));
        p += length;
    }
    return true;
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

std::atomic<qsizetype> cut_count{0};

void open_text_cell(std::string& out, const CellRef& ref, char style) {
    append_ref(out, ref);
    out += "\" s=\"";
    out += style;
    out += "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">";
}

constexpr std::string_view CLOSE_TEXT_CELL = "</t></is></c>";

void text_cell(std::string& out, const CellRef& ref, char style, const QString& text) {
    open_text_cell(out, ref, style);
    if (text.size() > XLSX_CELL_MAX) {
        // A longer cell makes a workbook the spreadsheet must repair: cut, with a visible mark.
        qsizetype keep = XLSX_CELL_MAX - XLSX_CUT_MARK.size();
        if (text.at(keep - 1).isHighSurrogate())
            --keep;
        append_xml_text(out, text.left(keep) + XLSX_CUT_MARK);
        cut_count.fetch_add(1, std::memory_order_relaxed);
    } else {
        append_xml_text(out, text);
    }
    out += CLOSE_TEXT_CELL;
}

// The same cell for the text's UTF-8 bytes, without decoding them where they need no care.
void utf8_text_cell(std::string& out, const CellRef& ref, char style, std::string_view text) {
    const std::size_t mark = out.size();
    // A text of at most XLSX_CELL_MAX bytes has at most as many UTF-16 units, so it is never
    // cut; QString drops a leading byte-order mark.
    if (text.size() <= std::size_t(XLSX_CELL_MAX) && !text.starts_with("\xEF\xBB\xBF")) {
        open_text_cell(out, ref, style);
        if (append_utf8_xml(out, text)) {
            out += CLOSE_TEXT_CELL;
            return;
        }
        out.resize(mark);
    }
    text_cell(out, ref, style, QString::fromUtf8(text.data(), qsizetype(text.size())));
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

void real_cell(std::string& out, const CellRef& ref, double d) {
    std::string text;
    format::append_repr_double(text, d);
    // A spreadsheet refuses "nan" or "inf" as a number: the workbook would not open.
    if (std::isfinite(d))
        number_cell(out, ref, text);
    else
        text_cell(out, ref, '0', QString::fromLatin1(text));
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
    case QMetaType::Float:
        real_cell(out, ref, value.toDouble());
        return;
    default:
        text_cell(out, ref, '0', value_text(value));
    }
}

// The cell of a value as read: the same cell as its QVariant gives.
void value_cell(std::string& out, const CellRef& ref, const db::Value& value) {
    switch (value.kind) {
    case db::Value::Kind::Null:
        open_text_cell(out, ref, '0');
        out += CLOSE_TEXT_CELL;
        return;
    case db::Value::Kind::Integer:
        integer_cell(out, ref, value.integer);
        return;
    case db::Value::Kind::Real:
        real_cell(out, ref, value.real);
        return;
    case db::Value::Kind::Text:
        utf8_text_cell(out, ref, '0', value.bytes);
        return;
    case db::Value::Kind::Blob:
        value_cell(out, ref, value.variant());
        return;
    }
}

// The letters of a column: from a table for the first 702 (A to ZZ), else made in `spare`.
std::string_view letters_of(std::size_t column, std::string& spare) {
    static const std::vector<std::string> table = [] {
        std::vector<std::string> letters;
        for (int i = 0; i < 26 + 26 * 26; ++i)
            letters.push_back(column_letters(i).toStdString());
        return letters;
    }();
    if (column < table.size())
        return table[column];
    spare = column_letters(static_cast<int>(column)).toStdString();
    return spare;
}

// "<row r="N">" with the row number's text in `number`; the caller closes the row.
std::string_view open_row(std::string& out, qint64 row, char (&number)[24]) {
    const auto res = std::to_chars(number, number + sizeof number, row);
    const std::string_view text(number, std::size_t(res.ptr - number));
    out += "<row r=\"";
    out += text;
    out += "\">";
    return text;
}

// ---- rows ----

// The rows [from, to) of a table; the first of them is sheet row `first_row`.
void table_run(std::string& out, const Table& rows, qsizetype from, qsizetype to,
               qint64 first_row) {
    char number[24];
    std::string spare;
    for (qsizetype k = from; k < to; ++k) {
        const std::string_view row_number = open_row(out, first_row + (k - from), number);
        const Cells& row = rows[k];
        for (qsizetype i = 0; i < row.size(); ++i)
            value_cell(out, {letters_of(std::size_t(i), spare), row_number}, row[i]);
        out += "</row>";
    }
}

// Rows as read, kept compactly until their run is written: per value its kind, then the
// integer or real (8 bytes) or the length (4 bytes) and bytes of a text or blob; END after
// each row.
constexpr char END = char(0xFF);

template <class T> void put(std::string& out, const T& value) {
    out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

template <class T> T get(const char*& p) {
    T value;
    std::memcpy(&value, p, sizeof value);
    p += sizeof value;
    return value;
}

void encode_row(std::string& out, const db::StreamRow& row) {
    for (const db::Value& v : row) {
        out += char(v.kind);
        switch (v.kind) {
        case db::Value::Kind::Integer:
            put(out, v.integer);
            break;
        case db::Value::Kind::Real:
            put(out, v.real);
            break;
        case db::Value::Kind::Text:
        case db::Value::Kind::Blob:
            put(out, std::uint32_t(v.bytes.size()));
            out.append(v.bytes);
            break;
        case db::Value::Kind::Null:
            break;
        }
    }
    out += END;
}

// The encoded rows; the first of them is sheet row `first_row`.
void encoded_run(std::string& out, const std::string& encoded, qint64 first_row) {
    char number[24];
    std::string spare;
    const char* p = encoded.data();
    const char* const end = p + encoded.size();
    for (qint64 r = first_row; p < end; ++r) {
        const std::string_view row_number = open_row(out, r, number);
        for (std::size_t i = 0; *p != END; ++i) {
            db::Value v;
            v.kind = db::Value::Kind(*p++);
            switch (v.kind) {
            case db::Value::Kind::Integer:
                v.integer = get<qint64>(p);
                break;
            case db::Value::Kind::Real:
                v.real = get<double>(p);
                break;
            case db::Value::Kind::Text:
            case db::Value::Kind::Blob: {
                const auto length = get<std::uint32_t>(p);
                v.bytes = std::string_view(p, length);
                p += length;
                break;
            }
            case db::Value::Kind::Null:
                break;
            }
            value_cell(out, {letters_of(i, spare), row_number}, v);
        }
        ++p; // END
        out += "</row>";
    }
}

// ---- deflate on every core ----

struct Piece {
    std::string deflated;
    uLong crc = 0;
    std::uint64_t size = 0;
};

// One deflate stream kept for many pieces (reset between them).
class Deflater {
public:
    Deflater() {
        if (deflateInit2(&m_z, DEFLATE_LEVEL, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw Error(u"生成 Excel 文件失败（deflate）"_s);
    }
    ~Deflater() { deflateEnd(&m_z); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // `xml` as a piece of its own: ended on a byte boundary, or ending the stream (`last`).
    void run(const std::string& xml, bool last, Piece& piece) {
        if (deflateReset(&m_z) != Z_OK)
            throw Error(u"生成 Excel 文件失败（deflate）"_s);
        m_out.resize(std::max<std::size_t>(deflateBound(&m_z, uLong(xml.size())) + 64, 1 << 16));
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(xml.data()));
        m_z.avail_in = uInt(xml.size());
        m_z.next_out = reinterpret_cast<Bytef*>(m_out.data());
        m_z.avail_out = uInt(m_out.size());
        const int rc = deflate(&m_z, last ? Z_FINISH : Z_SYNC_FLUSH);
        const bool ok = last ? rc == Z_STREAM_END : rc == Z_OK && m_z.avail_in == 0;
        if (!ok)
            throw Error(u"生成 Excel 文件失败（deflate）"_s);
        piece.deflated.assign(m_out.data(), m_out.size() - m_z.avail_out);
        piece.crc = crc32_z(0L, reinterpret_cast<const Bytef*>(xml.data()), xml.size());
        piece.size = xml.size();
    }

private:
    z_stream m_z{};
    std::string m_out;
};

// What a worker thread keeps between its jobs.
struct Worker {
    std::string xml;
    Deflater deflater;
};

// Worker threads taking jobs in the order given, started as jobs wait (at most `most`). The
// first failure of a job is kept and rethrown by finish(); the jobs after it are skipped.
class Workers {
public:
    using Job = std::function<void(Worker&)>;
    explicit Workers(std::size_t most)
        : m_most(std::max<std::size_t>(most, 1)) {}
    ~Workers() { stop(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    void submit(Job job) {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
        if (m_waiting == 0 && m_threads.size() < m_most)
            m_threads.emplace_back([this] { loop(); });
        m_ready.notify_one();
    }
    bool failed() const { return m_failed.load(std::memory_order_relaxed); }
    // Waits for every job submitted; call when no more will come.
    void finish() {
        stop();
        if (m_failure)
            std::rethrow_exception(m_failure);
    }

private:
    void stop() {
        {
            const std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
        m_threads.clear(); // joins
    }
    void loop() {
        Worker worker;
        for (;;) {
            Job job;
            {
                std::unique_lock lock(m_mutex);
                ++m_waiting;
                m_ready.wait(lock, [this] { return m_closed || !m_jobs.empty(); });
                --m_waiting;
                if (m_jobs.empty())
                    return;
                job = std::move(m_jobs.front());
                m_jobs.pop_front();
            }
            if (failed())
                continue;
            try {
                worker.xml.clear();
                job(worker);
            } catch (...) {
                const std::lock_guard lock(m_mutex);
                if (!m_failure)
                    m_failure = std::current_exception();
                m_failed = true;
            }
        }
    }

    const std::size_t m_most;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<Job> m_jobs;
    std::size_t m_waiting = 0;
    bool m_closed = false;
    std::atomic<bool> m_failed{false};
    std::exception_ptr m_failure;
    std::vector<std::jthread> m_threads;
};

// The runs of rows of a sheet whose rows come from several sources in order (statements read
// side by side). A run is written as soon as its first row number is known: at once for the
// first source, for a later one when every source before it has ended.
class SheetRuns {
public:
    // Writes a run's rows, the first being sheet row `first_row`, into `xml`.
    using Write = std::function<void(std::string& xml, qint64 first_row)>;

    SheetRuns(std::size_t sources, qint64 first_row)
        : m_sources(sources)
        , m_first_row(first_row)
        , m_workers(std::size_t(std::max(1, QThread::idealThreadCount()))) {
        if (!m_sources.empty())
            m_sources.front().start = first_row;
        m_next_row = first_row;
    }

    // The next run of `rows` rows of `source`.
    void add(std::size_t source, qsizetype rows, Write write) {
        const std::lock_guard lock(m_mutex);
        Source& s = m_sources[source];
        s.pieces.push_back(std::make_unique<Piece>());
        Waiting run{s.pieces.back().get(), s.rows, std::move(write)};
        s.rows += rows;
        if (s.start >= 0)
            submit(std::move(run), s.start);
        else
            s.waiting.push_back(std::move(run));
    }
    // `source` has no rows after those added.
    void end(std::size_t source) {
        const std::lock_guard lock(m_mutex);
        m_sources[source].ended = true;
        while (m_open < m_sources.size() && m_sources[m_open].ended) {
            m_next_row = m_sources[m_open].start + m_sources[m_open].rows;
            if (++m_open == m_sources.size())
                break;
            Source& next = m_sources[m_open];
            next.start = m_next_row;
            for (Waiting& run : next.waiting)
                submit(std::move(run), next.start);
            next.waiting.clear();
        }
    }
    bool failed() const { return m_workers.failed(); }

    // After every source has ended: waits for the runs and returns the sheet, the runs
    // between `head(rows)` and `tail`, with the number of rows in `rows`.
    Deflated finish(const std::function<std::string(qsizetype rows)>& head, const std::string& tail,
                    qsizetype& rows) {
        m_workers.finish();
        rows = qsizetype(m_next_row - m_first_row);
        Deflater deflater;
        Piece first, last;
        deflater.run(head(rows), false, first);
        deflater.run(tail, true, last);
        Deflated sheet;
        sheet.crc = crc32(0L, Z_NULL, 0);
        const auto take = [&sheet](Piece& piece) {
            sheet.crc = crc32_combine(sheet.crc, piece.crc, z_off_t(piece.size));
            sheet.size += piece.size;
            sheet.compressed += piece.deflated.size();
            sheet.pieces.push_back(std::move(piece.deflated));
        };
        take(first);
        for (Source& source : m_sources)
            for (const auto& piece : source.pieces)
                take(*piece);
        take(last);
        return sheet;
    }

private:
    struct Waiting {
        Piece* piece;
        qsizetype offset; // rows of its source before it
        Write write;
    };
    struct Source {
        std::vector<std::unique_ptr<Piece>> pieces;
        std::vector<Waiting> waiting;
        qsizetype rows = 0;
        qint64 start = -1; // its first sheet row, once known
        bool ended = false;
    };

    void submit(Waiting run, qint64 start) {
        m_workers.submit([piece = run.piece, first = start + run.offset,
                          write = std::move(run.write)](Worker& worker) {
            write(worker.xml, first);
            worker.deflater.run(worker.xml, false, *piece);
        });
    }

    std::mutex m_mutex;
    std::vector<Source> m_sources;
    const qint64 m_first_row;
    qint64 m_next_row = 0;
    std::size_t m_open = 0; // the first source not ended
    Workers m_workers;      // declared last: joined before the pieces go
};

// ---- the sheet ----

// A width as it was given: 16 stays "16", 12.5 stays "12.5".
QString width_text(double width) {
    QString text = format::repr_double(width);
    if (text.endsWith(u".0"_s))
        text.chop(2);
    return text;
}

int header_row(const Layout& layout) {
    return layout.title.isEmpty() ? 1 : 2;
}

// Everything before the first data row: the sheet's frame, the title and header rows.
std::string head(const Layout& layout, qsizetype rows) {
    const int header = header_row(layout);
    const int last_row = header + static_cast<int>(rows);
    const int columns = std::max<int>(static_cast<int>(layout.headers.size()), 1);

    QString frame = XML_DECL;
    frame += u"<worksheet xmlns=\"%1\">"_s.arg(NS_MAIN);
    frame += u"<dimension ref=\"A1:%1\"/>"_s.arg(cell_ref(columns - 1, last_row));
    frame +=
        u"<sheetViews><sheetView workbookViewId=\"0\">"
        "<pane ySplit=\"%1\" topLeftCell=\"A%2\" activePane=\"bottomLeft\" state=\"frozen\"/>"
        "</sheetView></sheetViews>"_s.arg(QString::number(header), QString::number(header + 1));
    if (!layout.widths.isEmpty()) {
        frame += u"<cols>"_s;
        for (qsizetype i = 0; i < layout.widths.size(); ++i)
            frame += u"<col min=\"%1\" max=\"%1\" width=\"%2\" customWidth=\"1\"/>"_s.arg(
                QString::number(i + 1), width_text(layout.widths[i]));
        frame += u"</cols>"_s;
    }
    frame += u"<sheetData>"_s;

    std::string out = frame.toStdString();
    std::string spare;
    if (!layout.title.isEmpty()) {
        out += "<row r=\"1\">";
        text_cell(out, {letters_of(0, spare), "1"}, '1', layout.title);
        out += "</row>";
    }
    const std::string number = std::to_string(header);
    out += "<row r=\"" + number + "\">";
    for (qsizetype i = 0; i < layout.headers.size(); ++i)
        text_cell(out, {letters_of(std::size_t(i), spare), number}, '1', layout.headers[i]);
    out += "</row>";
    return out;
}

const std::string TAIL = "</sheetData></worksheet>";

// Rows of a table per run.
constexpr qsizetype TABLE_RUN_ROWS = 2048;
// A run of read rows ends at this many rows or encoded bytes, whichever comes first.
constexpr qsizetype QUERY_RUN_ROWS = 4096;
constexpr std::size_t QUERY_RUN_BYTES = std::size_t(1) << 19;

} // namespace

Deflated sheet_of_table(const Layout& layout, const Table& rows) {
    SheetRuns runs(1, header_row(layout) + 1);
    for (qsizetype from = 0; from < rows.size(); from += TABLE_RUN_ROWS) {
        const qsizetype to = std::min(rows.size(), from + TABLE_RUN_ROWS);
        runs.add(0, to - from, [&rows, from, to](std::string& xml, qint64 first_row) {
            table_run(xml, rows, from, to, first_row);
        });
    }
    runs.end(0);
    qsizetype count = 0;
    return runs.finish([&](qsizetype n) { return head(layout, n); }, TAIL, count);
}

Deflated sheet_of_query(const Layout& layout, const SheetQuery& query, qsizetype& rows) {
    SheetRuns runs(query.parts.size(), header_row(layout) + 1);
    // What each statement's reader has read since its last run; one reader per statement.
    struct Reading {
        std::string encoded;
        qsizetype rows = 0;
        RowTexts texts;
    };
    std::vector<Reading> reading(query.parts.size());
    const auto flush = [&](std::size_t part) {
        Reading& r = reading[part];
        if (r.rows == 0)
            return;
        runs.add(part, r.rows,
                 [encoded = std::move(r.encoded)](std::string& xml, qint64 first_row) {
                     encoded_run(xml, encoded, first_row);
                 });
        r.encoded = std::string();
        r.encoded.reserve(QUERY_RUN_BYTES + (QUERY_RUN_BYTES >> 3));
        r.rows = 0;
    };
    db::stream_tables(
        query.parts,
        [&](std::size_t part, db::StreamRow& row) {
            if (runs.failed())
                throw Error(u"生成 Excel 文件失败（deflate）"_s);
            Reading& r = reading[part];
            if (query.rule)
                query.rule(row, r.texts);
            encode_row(r.encoded, row);
            if (++r.rows >= QUERY_RUN_ROWS || r.encoded.size() >= QUERY_RUN_BYTES)
                flush(part);
        },
        [&](std::size_t part) {
            flush(part);
            runs.end(part);
        });
    // The head names the last row: it is written when every row is counted.
    return runs.finish([&](qsizetype n) { return head(layout, n); }, TAIL, rows);
}

void reset_cut_cells() {
    cut_count = 0;
}

qsizetype cut_cells() {
    return cut_count.load();
}

} // namespace xlsx

} // namespace exporter
