// The check split by table gives the text of one whole check, for intact files and for files
// damaged in different places; the record of a probe is read while its file is unchanged.
#include "db.h"
#include "db_probe.h"
#include "test_support/temp_data.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <SQLiteCpp/SQLiteCpp.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Has to match the page_size set in make_clinic: page n starts at byte (n - 1) * PAGE, and the
// damage is written at offsets worked out from this.
constexpr int PAGE = 4096;

// Two tables with indexes, a third one emptied so that the file has free pages.
void make_clinic(const QString& path) {
    // page_size takes effect only before the first table is created. journal_mode DELETE leaves
    // the whole database in this one file once the connection closes, so the raw edits in damage
    // see all of it.
    SQLite::Database d(path.toStdString(), SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    d.exec("PRAGMA page_size = 4096; PRAGMA journal_mode = DELETE;"
           "CREATE TABLE patients (id INTEGER PRIMARY KEY, name TEXT NOT NULL, phone TEXT);"
           "CREATE INDEX patients_name ON patients(name);"
           "CREATE TABLE treatments (id INTEGER PRIMARY KEY, patient_id INTEGER, project TEXT);"
           "CREATE INDEX treatments_project ON treatments(project);"
           "CREATE TABLE scratch (id INTEGER PRIMARY KEY, blob BLOB);");
    d.exec("BEGIN");
    // Enough rows to spread over many pages, which gives first_leaf interior pages to walk
    // through. Projects repeat every 17 rows, so 20 gets the same one as 3. One transaction around
    // the loops spares a commit per row.
    for (int i = 0; i < 3000; ++i) {
        d.exec("INSERT INTO patients (name, phone) VALUES ('患者" + std::to_string(i) +
               "', '1380000" + std::to_string(i) + "')");
        d.exec("INSERT INTO treatments (patient_id, project) VALUES (" + std::to_string(i) +
               ", '光子嫩肤" + std::to_string(i % 17) + "')");
    }
    // A blob of 3000 bytes leaves no room for a second one in a 4096-byte page, so each row takes
    // its own. The DELETE below puts these pages on the free list without shrinking the file.
    for (int i = 0; i < 50; ++i)
        d.exec("INSERT INTO scratch (blob) VALUES (zeroblob(3000))");
    d.exec("COMMIT");
    d.exec("DELETE FROM scratch");
}

// Returns 0 for an unknown name, which can't be a real page as they count from 1. The connection
// is closed again on return, before any byte of the file is changed.
int root_page(const QString& path, const char* name) {
    SQLite::Database d(path.toStdString(), SQLite::OPEN_READONLY);
    SQLite::Statement st(d, "SELECT rootpage FROM sqlite_schema WHERE name = ?");
    st.bind(1, name);
    return st.executeStep() ? st.getColumn(0).getInt() : 0;
}

// The first leaf page below a root (an interior page's leftmost child, repeatedly).
int first_leaf(QFile& f, int page) {
    for (;;) {
        // The b-tree header opens the page, except on page 1, where the 100-byte file header comes
        // first. Page 5 gives 4 * 4096 = 16384.
        const qint64 header = (page == 1 ? 100 : 0) + qint64(page - 1) * PAGE;
        f.seek(header);
        const QByteArray h = f.read(12);
        const auto type = static_cast<unsigned char>(h.at(0));
        // 0x0d marks a leaf of a table and 0x0a a leaf of an index; any other type is taken for an
        // interior page and followed down.
        if (type == 0x0d || type == 0x0a)
            return page;
        // An interior page has a 12-byte header, then a list of two-byte big-endian cell positions
        // counted from the start of the page. Bytes 0f f0 mean that the first cell is at 4080.
        const auto cell_ptr = [&] {
            f.seek(header + 12);
            const QByteArray p = f.read(2);
            return (static_cast<unsigned char>(p.at(0)) << 8) | static_cast<unsigned char>(p.at(1));
        }();
        f.seek(qint64(page - 1) * PAGE + cell_ptr);
        const QByteArray c = f.read(4);
        // A cell of an interior page starts with the number of its left child in four big-endian
        // bytes: 00 00 01 02 is page 258. The casts to unsigned keep bytes above 7f from turning
        // negative.
        page = (static_cast<unsigned char>(c.at(0)) << 24) |
               (static_cast<unsigned char>(c.at(1)) << 16) |
               (static_cast<unsigned char>(c.at(2)) << 8) | static_cast<unsigned char>(c.at(3));
    }
}

void scribble(QFile& f, qint64 offset, int length, char byte) {
    f.seek(offset);
    f.write(QByteArray(length, byte));
}

// Damages the file as the case says.
void damage(const QString& path, const QString& how) {
    // The root pages are looked up while the file is still intact, as SQLite may refuse to read
    // the schema once it is damaged.
    const int patients = root_page(path, "patients");
    const int project_index = root_page(path, "treatments_project");
    QFile f(path);
    QVERIFY(f.open(QIODevice::ReadWrite));
    // Parts joined by + are applied from left to right to the same file; an empty text has no
    // parts and leaves it intact.
    for (const QString& part : how.split(u'+', Qt::SkipEmptyParts)) {
        if (part == u"table-leaf"_s) {
            const int leaf = first_leaf(f, patients);
            scribble(f, qint64(leaf - 1) * PAGE, 1, 0x07); // no b-tree page type
        } else if (part == u"index-cells"_s) {
            const int leaf = first_leaf(f, project_index);
            // Cells fill a page from its end, so this hits stored entries, bytes 3196 to 3495 of
            // the page, and leaves the header and the cell positions alone.
            scribble(f, qint64(leaf - 1) * PAGE + PAGE - 900, 300, 0x11);
        } else if (part == u"free-list"_s) {
            // Bytes 32 to 35 of the file hold the first page of the free list, big-endian. The
            // lower two are enough for pages up to 65535, far more than this file has.
            f.seek(32);
            const QByteArray trunk = f.read(4);
            const int page = (static_cast<unsigned char>(trunk.at(2)) << 8) |
                             static_cast<unsigned char>(trunk.at(3));
            QVERIFY(page > 0);
            // A free-list page starts with the number of the next one, then the count of its
            // entries. Four bytes of 7f make that count 2139062143.
            scribble(f, qint64(page - 1) * PAGE + 4, 4, 0x7f); // an absurd leaf count
        } else if (part == u"shared-index-root"_s || part == u"null-in-not-null"_s) {
            // SQLite edits the file itself here, so our handle is closed first, which also writes
            // out its buffer. It is opened again below for the parts that may follow, such as
            // free-list.
            f.close();
            SQLite::Database d(path.toStdString(), SQLite::OPEN_READWRITE);
            d.exec("PRAGMA writable_schema = ON");
            // The first case leaves two indexes claiming the same pages. In the second, the phones
            // of ids 500, 1000 and so on up to 3000 become NULL while the column still allows it;
            // then the stored schema text gains NOT NULL, which the next connection to open the
            // file will read.
            if (part == u"shared-index-root"_s)
                d.exec("UPDATE sqlite_schema SET rootpage = (SELECT rootpage FROM sqlite_schema "
                       "WHERE name = 'patients_name') WHERE name = 'treatments_project'");
            else
                d.exec("UPDATE patients SET phone = NULL WHERE id % 500 = 0;"
                       "UPDATE sqlite_schema SET sql = replace(sql, 'phone TEXT', "
                       "'phone TEXT NOT NULL') WHERE name = 'patients'");
            d.exec("PRAGMA writable_schema = OFF");
            QVERIFY(f.open(QIODevice::ReadWrite));
        } else if (part == u"not-a-database"_s) {
            // Cutting the file to nothing first leaves no database pages behind the short text.
            f.resize(0);
            f.write("患者名单，不是数据库\n");
        }
    }
}

// The reference result: one check over the whole file, a single "ok" row if it is intact. A file
// that can't be read at all gives its error as a row, so that failures can be compared like any
// other text.
QStringList serial_rows(const QString& path) {
    try {
        SQLite::Database d(path.toStdString(), SQLite::OPEN_READONLY);
        SQLite::Statement st(d, "PRAGMA integrity_check");
        QStringList rows;
        while (st.executeStep())
            rows.append(QString::fromUtf8(st.getColumn(0).getText()));
        return rows;
    } catch (const std::exception& e) {
        return {u"error: "_s + QString::fromUtf8(e.what())};
    }
}

// Must word an error exactly as serial_rows does, since the two lists are compared as they are.
QStringList split_rows(const QString& path) {
    try {
        return db::integrity_check_rows(path);
    } catch (const std::exception& e) {
        return {u"error: "_s + QString::fromUtf8(e.what())};
    }
}

} // namespace

class TestDbProbe : public QObject {
    Q_OBJECT
private slots:
    void split_check_gives_the_whole_checks_text_data();
    void split_check_gives_the_whole_checks_text();
    void recorded_probe_holds_while_the_file_is_unchanged();
};

void TestDbProbe::split_check_gives_the_whole_checks_text_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("intact") << QString();
    QTest::newRow("a table's leaf page") << u"table-leaf"_s;
    QTest::newRow("an index's entries") << u"index-cells"_s;
    QTest::newRow("the free list") << u"free-list"_s;
    QTest::newRow("two indexes on one root page") << u"shared-index-root"_s;
    QTest::newRow("a NULL in a NOT NULL column") << u"null-in-not-null"_s;
    QTest::newRow("a constraint and the free list") << u"null-in-not-null+free-list"_s;
    QTest::newRow("two tables at once") << u"table-leaf+index-cells"_s;
    QTest::newRow("no database at all") << u"not-a-database"_s;
}

void TestDbProbe::split_check_gives_the_whole_checks_text() {
    QFETCH(QString, how);
    QTemporaryDir dir;
    const QString path = dir.filePath(u"patients_20260315_101500.db"_s);
    make_clinic(path);
    damage(path, how);
    const QStringList whole = serial_rows(path);
    // Makes sure that SQLite notices the damage. If a case left the file intact, both checks would
    // say ok and the comparison below would prove nothing.
    QCOMPARE(whole == QStringList{u"ok"_s}, how.isEmpty());
    qInfo("%s", qPrintable(whole.mid(0, 3).join(u" | "_s)));
    // The order of the rows counts as well as their text, so the parts of the split check have to
    // be put together in the order of the whole one.
    QCOMPARE(split_rows(path), whole);
}

void TestDbProbe::recorded_probe_holds_while_the_file_is_unchanged() {
    const test_support::TempDataDir clinic; // a probe compares the file with the live database
    QTemporaryDir dir;
    const QString path = dir.filePath(u"patients_20260315_101500.db"_s);
    make_clinic(path);
    QVERIFY(!db::recorded_probe(path));
    // The result is made by hand, so reading it back tests the record itself and not the check.
    db::ProbeResult made{true, {}, db::ProbeInfo{}};
    made.info->patients = 3000;
    db::record_probe(path, made);
    const std::optional<db::ProbeResult> read = db::recorded_probe(path);
    // Stops here if there is no record, before the next line reaches into it.
    QVERIFY(read && read->ok);
    QCOMPARE(read->info->patients, 3000);
    // The stamp ties the result to the file as it is now; with nothing changed since, fresh_probe
    // has to give the held numbers.
    QCOMPARE(db::fresh_probe(path, db::stamp_probe(path, made)).info->patients, 3000);

    // A changed file is checked again, whatever was recorded or held.
    const db::ProbeStamp held = db::stamp_probe(path, made);
    damage(path, u"not-a-database"_s);
    QVERIFY(!db::recorded_probe(path));
    // The held result says ok, so a failure here can come only from checking the file again.
    QVERIFY(!db::fresh_probe(path, held).ok);
}

QTEST_GUILESS_MAIN(TestDbProbe)
#include "test_db_probe.moc"
