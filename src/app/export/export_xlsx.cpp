// The XLSX writer: the six SpreadsheetML parts of a one-sheet workbook, zipped with deflate.
// Cells are inline strings, so the package needs no shared-string table; the sheet itself is
// built and deflated by xlsx_sheet.
#include "export.h"
#include "export/xlsx_sheet.h"

#include <QSaveFile>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>
#include <zip.h>

namespace exporter {

using xlsx::NS_MAIN;
using xlsx::XML_DECL;

namespace {

// Turns a sheet that has already been deflated, plus five small XML parts, into a finished
// workbook file. Both export functions reset the cut-cell counter, build the fixed parts, get the
// whole sheet from xlsx_sheet and pass everything to write_package. The archive is assembled in
// memory by libzip, which pulls the sheet through a callback as ready-made deflate data, and only
// a completely closed archive reaches save_archive. Part names, relationship ids and style numbers
// are repeated across the XML strings and the sheet writer, so they have to change together.
const QString NS_PKG_REL = u"http://schemas.openxmlformats.org/package/2006/relationships"_s;
const QString NS_DOC_REL = u"http://schemas.openxmlformats.org/officeDocument/2006/relationships"_s;

constexpr int MAX_SHEET_NAME = 31;
const QString DEFAULT_SHEET_NAME = u"数据"_s;

// The first `count` code points of `text` (a surrogate pair is one character).
QString left_code_points(const QString& text, int count) {
    // In a text of one letter, one surrogate pair and another letter, a count of 2 moves i to 1
    // and then 3, so the pair is kept whole. A lone surrogate advances by one unit and counts as
    // one character.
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
    // The quotes are trimmed again because the cut can expose a new one at the end: 30 letters, an
    // apostrophe and one more letter pass the first trim, are cut to 31 characters ending in the
    // apostrophe, and finish as 30 letters.
    kept = trim_quotes(left_code_points(trim_quotes(kept), MAX_SHEET_NAME));
    // An empty name, or one made up only of forbidden characters and outer apostrophes, ends here.
    return kept.isEmpty() ? DEFAULT_SHEET_NAME : kept;
}

namespace {

QString content_types() {
    const QString ov = u"application/vnd.openxmlformats-officedocument.spreadsheetml."_s;
    // arg() binds tighter than +, so it fills in the literal alone; its one value replaces all
    // three %1 marks. The PartName paths are the names given in package_parts and write_package
    // with a leading slash.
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
    // The name is cleaned before it is escaped, so the length limit counts real characters and
    // cannot cut through a reference such as &amp;. All three values go in with one arg() call,
    // which does not rescan inserted text: a sheet named "%1" stays as it is.
    return XML_DECL + u"<workbook xmlns=\"%1\" xmlns:r=\"%2\"><sheets>"
                      "<sheet name=\"%3\" sheetId=\"1\" r:id=\"rId1\"/>"
                      "</sheets></workbook>"_s.arg(NS_MAIN, NS_DOC_REL,
                                                   xml_escape(clean_sheet_name(sheet_name)));
}

QString workbook_rels() {
    // Targets are relative to the xl folder, where the workbook part lies. rId1 is the id that the
    // sheet element in workbook() refers to.
    return XML_DECL + u"<Relationships xmlns=\"%1\">"
                      "<Relationship Id=\"rId1\" Type=\"%2/worksheet\" "
                      "Target=\"worksheets/sheet1.xml\"/>"
                      "<Relationship Id=\"rId2\" Type=\"%2/styles\" Target=\"styles.xml\"/>"
                      "</Relationships>"_s.arg(NS_PKG_REL, NS_DOC_REL);
}

QString styles() {
    const QString thin = u"style=\"thin\"><color rgb=\"FFD6DCE6\"/>"_s;
    // Cells pick a cellXfs entry by position: the sheet writer uses s="0" for data and s="1" for
    // the title and headers, so the order of the two entries matters. The header's fillId 2 is the
    // third fill, as spreadsheets reserve the first two for none and gray125. Each count attribute
    // has to match its list.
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

// A ZIP source serving the deflated sheet as compressed data.
struct DeflatedSource {
    xlsx::Deflated data;
    // The read position: the current piece and the bytes of it already handed out.
    std::size_t piece = 0, offset = 0;
    zip_error_t error;
};

zip_int64_t deflated_callback(void* state, void* buffer, zip_uint64_t length,
                              zip_source_cmd_t command) {
    auto* src = static_cast<DeflatedSource*>(state);
    switch (command) {
    case ZIP_SOURCE_OPEN:
        // Rewinds, so that a source opened a second time serves the sheet from its start again.
        src->piece = 0;
        src->offset = 0;
        return 0;
    case ZIP_SOURCE_READ: {
        zip_uint64_t done = 0;
        auto* out = static_cast<char*>(buffer);
        // One read may span pieces: with pieces of 10 and 5 bytes and a length of 12, it copies
        // 10, steps to the second piece, copies 2 and returns 12. The next read returns 3 and the
        // one after it 0, which libzip takes as the end. An empty piece copies nothing and is
        // stepped over.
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
        // Declaring the method, both sizes and the CRC lets libzip copy the bytes as they are
        // instead of deflating them again. The size and CRC are those of the uncompressed XML.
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
        // libzip sends this command when the last reference to the source goes, so the state is
        // deleted here once the source exists.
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
    // The message is copied first because its text may belong to the error that the next line
    // releases.
    const QString reason = QString::fromUtf8(zip_error_strerror(error));
    zip_error_fini(error);
    throw Error(u"生成 Excel 文件失败（%1）：%2"_s.arg(QString::fromUtf8(what), reason));
}

struct Part {
    const char* name;
    std::string data;
};

// The archive's bytes, as libzip left them in `memory`, written through a temporary file
// renamed into place: a crash or a full disk never leaves a truncated report that looks like
// a finished one.
void save_archive(const QString& path, zip_source_t* memory) {
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_source_stat(memory, &stat) < 0 || zip_source_open(memory) < 0)
        throw Error(u"生成 Excel 文件失败（read）"_s);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        zip_source_close(memory);
        throw Error(u"无法写入文件：%1\n%2"_s.arg(path, file.errorString()));
    }
    std::vector<char> block(std::size_t(1) << 20);
    zip_uint64_t left = stat.size;
    // A short write ends the loop without throwing, so that the source is closed before the error
    // is reported below.
    bool written = true;
    while (left > 0 && written) {
        const zip_int64_t got =
            zip_source_read(memory, block.data(), std::min<zip_uint64_t>(left, block.size()));
        // Zero is a failure too: bytes are still due while `left` is above 0. Throwing before
        // commit() makes QSaveFile drop its temporary file and leave an existing file at `path`
        // untouched.
        if (got <= 0) {
            zip_source_close(memory);
            throw Error(u"生成 Excel 文件失败（read）"_s);
        }
        written = file.write(block.data(), got) == got;
        left -= zip_uint64_t(got);
    }
    zip_source_close(memory);
    // commit() does the rename, and is not reached after a failed write.
    if (!written || !file.commit())
        throw Error(u"无法写入文件：%1\n%2"_s.arg(path, file.errorString()));
}

// Zips the parts and then the sheet in memory, in that order, and saves the archive at `path`.
// The part buffers stay alive in `parts` until zip_close has read them.
void write_package(const QString& path, const std::vector<Part>& parts, xlsx::Deflated sheet) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* memory = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!memory)
        zip_failed("buffer", &error);
    zip_t* archive = zip_open_from_source(memory, ZIP_TRUNCATE, &error);
    if (!archive) {
        // A failed open does not take over the source, so it is still ours to free.
        zip_source_free(memory);
        zip_failed("open", &error);
    }
    zip_source_keep(memory); // the archive's bytes are read from it after zip_close

    auto fail = [&](const char* what) {
        // The error is copied out before zip_discard, which destroys the archive that owns it.
        // Discarding drops the archive's reference to `memory`; the free after it drops the one
        // kept above.
        zip_error_set(&error, zip_error_code_zip(zip_get_error(archive)),
                      zip_error_code_system(zip_get_error(archive)));
        zip_discard(archive);
        zip_source_free(memory);
        zip_failed(what, &error);
    };
    for (const Part& part : parts) {
        zip_source_t* source = zip_source_buffer(archive, part.data.data(), part.data.size(), 0);
        if (!source)
            fail(part.name);
        const zip_int64_t index = zip_file_add(archive, part.name, source, ZIP_FL_ENC_UTF_8);
        // zip_file_add takes the source over only when it succeeds.
        if (index < 0) {
            zip_source_free(source);
            fail(part.name);
        }
        if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE,
                                     zip_uint32_t(xlsx::DEFLATE_LEVEL)) < 0)
            fail(part.name);
    }
    const char* const sheet_name = "xl/worksheets/sheet1.xml";
    auto* state = new DeflatedSource{std::move(sheet), 0, 0, {}};
    zip_error_init(&state->error);
    zip_source_t* source = zip_source_function(archive, &deflated_callback, state);
    // No source exists to send the free command, so the state is released by hand. Once it exists,
    // zip_source_free does that through the callback, and a second delete would be a double free.
    if (!source) {
        zip_error_fini(&state->error);
        delete state;
        fail(sheet_name);
    }
    if (zip_file_add(archive, sheet_name, source, ZIP_FL_ENC_UTF_8) < 0) {
        zip_source_free(source);
        fail(sheet_name);
    }
    // The sources are read and compressed here, not when they are added. On failure the archive
    // stays open, which is why fail() can still discard it.
    if (zip_close(archive) < 0)
        fail("close");
    zip_error_fini(&error);
    try {
        save_archive(path, memory);
    } catch (...) {
        zip_source_free(memory);
        throw;
    }
    zip_source_free(memory);
}

std::vector<Part> package_parts(const XlsxOptions& options) {
    return {
        {"[Content_Types].xml", content_types().toStdString()},
        {"_rels/.rels", root_rels().toStdString()},
        {"xl/workbook.xml", workbook(options.sheet_name).toStdString()},
        {"xl/_rels/workbook.xml.rels", workbook_rels().toStdString()},
        {"xl/styles.xml", styles().toStdString()},
    };
}

void note_cut_cells() {
    if (const qsizetype cut = xlsx::cut_cells())
        add_export_note(
            u"有 %1 个单元格超过 Excel 单元格 %2 个字符的上限，已截断，截断处标有“%3”。"_s.arg(
                QString::number(cut), QString::number(XLSX_CELL_MAX), XLSX_CUT_MARK));
}

} // namespace

QString export_xlsx(const QString& path, const QStringList& headers, const Table& rows,
                    const XlsxOptions& options) {
    xlsx::reset_cut_cells();
    const std::vector<Part> parts = package_parts(options);
    // The sheet is an argument, so it is complete before write_package starts: an error while
    // building it leaves `path` untouched.
    write_package(path, parts,
                  xlsx::sheet_of_table({headers, options.widths, options.title}, rows));
    note_cut_cells();
    return path;
}

qsizetype stream_xlsx(const QString& path, const QStringList& headers, const SheetQuery& rows,
                      const XlsxOptions& options) {
    xlsx::reset_cut_cells();
    const std::vector<Part> parts = package_parts(options);
    qsizetype count = 0;
    write_package(path, parts,
                  xlsx::sheet_of_query({headers, options.widths, options.title}, rows, count));
    // Comes after the sheet is built, when the counter holds the cuts of the title, headers and
    // data cells. `count` was likewise set while the sheet was built.
    note_cut_cells();
    return count;
}

qsizetype read_sheet_rows(const SheetQuery& rows) {
    // Each part has its own counter and its own texts, sized before reading starts, so parts read
    // side by side do not share a slot.
    std::vector<qsizetype> counts(rows.parts.size());
    std::vector<RowTexts> texts(rows.parts.size());
    db::stream_tables(
        rows.parts,
        [&](std::size_t part, db::StreamRow& row) {
            // Runs the same rule on each row as the streamed export does, but encodes and writes
            // nothing.
            if (rows.rule)
                rows.rule(row, texts[part]);
            ++counts[part];
        },
        [](std::size_t) {});
    qsizetype total = 0;
    for (const qsizetype n : counts)
        total += n;
    return total;
}

} // namespace exporter
