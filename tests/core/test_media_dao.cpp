// Media rows: the patient list, the index of the media page and the overview query.
#include "dao/media.h"
#include "dao/patients.h"
#include "db.h"
#include "test_support/temp_data.h"

#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The shared default phone suits tests that do not search by number; the keyword test gives each
// patient a different one so that digits pick out a single row.
qint64 patient(const QString& name, const QString& phone = u"13900000000"_s) {
    return dao::create_patient({{u"name"_s, name}, {u"phone"_s, phone}});
}

// All rows of a patient share one file path; only the file name varies. The media type is fixed to
// photo, which the overview test relies on when it expects no reports.
qint64 media(qint64 pid, const QString& date, const QString& category = u"术前"_s,
             const QString& file_name = u"a.jpg"_s) {
    return dao::create_media({{u"patient_id"_s, pid},
                              {u"category"_s, category},
                              {u"media_type"_s, u"照片"_s},
                              {u"file_path"_s, u"%1/x.jpg"_s.arg(pid)},
                              {u"file_name"_s, file_name},
                              {u"capture_date"_s, date}},
                             u"王医生"_s);
}

// Keeps the order of the rows, so comparing the result with a list of ids checks sorting as well
// as content.
QList<qint64> ids(const db::Rows& rows) {
    QList<qint64> out;
    for (const db::Row& row : rows)
        out.append(row.integer(u"id"_s));
    return out;
}

} // namespace

// The database tests each hold a TempDataDir as a local variable, created before the first row is
// written and gone when the function returns. The file type test works on names alone and needs
// none.
class TestMediaDao : public QObject {
    Q_OBJECT

private slots:
    // What the desktop would run is refused at upload; only pictures, PDF and office documents
    // are handed to it by "打开原图".
    void file_types_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<bool>("opened");
        QTest::newRow("photo") << u"A.JPG"_s << false << true;
        QTest::newRow("pdf") << u"报告.PDF"_s << false << true;
        QTest::newRow("office") << u"notes.docx"_s << false << true;
        // Refusal and opening are separate answers, and a file may get no to both: a macro
        // workbook can be uploaded but is not handed to the desktop. A new type therefore needs a
        // decision on each.
        QTest::newRow("macro workbook") << u"plan.xlsm"_s << false << false;
        QTest::newRow("no extension") << u"scan"_s << false << false;
        QTest::newRow("dot file") << u".profile"_s << false << false;
        QTest::newRow("text") << u"readme.txt"_s << false << false;
        QTest::newRow("exe") << u"setup.EXE"_s << true << false;
        // Windows drops trailing dots and blanks from a file name, so "setup.exe. " would end up
        // as setup.exe. The check has to look past them to find the extension.
        QTest::newRow("exe with trailing dot and blank") << u"setup.exe. "_s << true << false;
        QTest::newRow("windows path") << u"C:\\下载\\setup.exe"_s << true << false;
        QTest::newRow("script") << u"run.ps1"_s << true << false;
        // The last extension decides: the .jpg in the middle does not make this a photo.
        QTest::newRow("shortcut") << u"photo.jpg.lnk"_s << true << false;
        QTest::newRow("shell") << u"x.sh"_s << true << false;
        // One row per extension, named after it, so a failure shows which one is no longer
        // refused.
        for (const char* ext :
             {"chm",  "xll",     "iso", "img", "vhd", "wsc", "ws",  "mst", "sct", "diagcab", "msix",
              "appx", "website", "hta", "jar", "cpl", "reg", "url", "pif", "msp", "scf",     "inf"})
            QTest::addRow("%s", ext) << u"file."_s + QString::fromLatin1(ext) << true << false;
    }
    void file_types() {
        QFETCH(QString, name);
        QFETCH(bool, refused);
        QFETCH(bool, opened);
        QCOMPARE(dao::is_refused_media_type(name), refused);
        QCOMPARE(dao::opens_on_desktop(name), opened);
    }

    void create_sets_stamps_and_refuses_unknown_fields() {
        test_support::TempDataDir data;
        // Fixing the clock before the rows are created lets created_at be compared to the second.
        test_support::set_now(u"2024-05-10 09:30:00"_s);
        const qint64 pid = patient(u"张三"_s);
        const qint64 id = media(pid, u"2024-05-01"_s);
        const auto row = dao::get_media(id);
        QVERIFY(row);
        QCOMPARE(row->text(u"created_at"_s), u"2024-05-10 09:30:00"_s);
        QCOMPARE(row->text(u"created_by"_s), u"王医生"_s);
        // A field left out of the call is stored as NULL.
        QVERIFY(row->is_null(u"treatment_id"_s));
        // The patient id is valid, so the unknown field is what makes this call throw.
        QVERIFY_THROWS_EXCEPTION(db::Error,
                                 dao::create_media({{u"patient_id"_s, pid}, {u"bogus"_s, 1}}));
        dao::delete_media(id);
        QVERIFY(!dao::get_media(id));
        // Zero also shows that the call which threw left no row behind.
        QCOMPARE(dao::count_media(pid), 0);
    }

    void list_orders_by_date_then_newest_row_and_filters_category() {
        test_support::TempDataDir data;
        const qint64 pid = patient(u"张三"_s);
        const qint64 a = media(pid, u"2024-05-01"_s, u"术后"_s);
        const qint64 b = media(pid, u"2024-05-03"_s, u"术前"_s);
        // Same date and category as a, but created later. The tie is settled by the higher id, so
        // c comes before a.
        const qint64 c = media(pid, u"2024-05-01"_s, u"术后"_s);
        // A later photo of another patient: it must not show up in the lists below and counts only
        // in the total over all patients, 3 + 1 = 4.
        media(patient(u"李四"_s), u"2024-06-01"_s, u"术后"_s);
        QCOMPARE(ids(dao::list_media(pid)), (QList<qint64>{b, c, a}));
        QCOMPARE(ids(dao::list_media(pid, u"术后"_s)), (QList<qint64>{c, a}));
        QCOMPARE(dao::count_media(pid), 3);
        QCOMPARE(dao::count_media(), 4);
    }

    void index_puts_latest_media_first_and_patients_without_media_last() {
        // The seeded patients of a fresh database would join every index.
        test_support::TempDataDir data(test_support::NO_SAMPLE_PATIENTS);
        const qint64 old1 = patient(u"甲"_s);
        const qint64 old2 = patient(u"乙"_s);
        const qint64 old3 = patient(u"丙"_s);
        // Has the highest id but no media, so sorting by id alone would not put this patient last.
        const qint64 newest = patient(u"丁"_s); // no media
        media(old1, u"2024-05-01"_s);
        media(old1, u"2024-04-01"_s);
        media(old2, u"2024-05-01"_s);
        media(old3, u"2024-05-09"_s);
        const db::Rows rows = dao::patient_media_index();
        // 丙 leads with 9 May. 乙 and 甲 both have 1 May as their latest date, and 乙, created later,
        // comes first although 甲 has more photos.
        QCOMPARE(ids(rows), (QList<qint64>{old3, old2, old1, newest}));
        QCOMPARE(rows[2].integer(u"media_count"_s), 2);
        // The later of the two dates of 甲, 1 May and 1 April, is reported.
        QCOMPARE(rows[2].text(u"last_date"_s), u"2024-05-01"_s);
        QCOMPARE(rows[3].integer(u"media_count"_s), 0);
        // Without media the count is 0 but the date is NULL, so a reader of the index has to
        // handle a missing date.
        QVERIFY(rows[3].is_null(u"last_date"_s));
        // The column order is checked too, so adding or moving a column in the query fails here.
        QCOMPARE(rows[0].columns(), (QStringList{u"id"_s, u"name"_s, u"archive_no"_s, u"gender"_s,
                                                 u"phone"_s, u"media_count"_s, u"last_date"_s}));
    }

    void index_keyword_data() {
        QTest::addColumn<QString>("keyword");
        QTest::addColumn<QStringList>("names");
        // The blanks are trimmed and the digits are looked for anywhere in the number: 456 sits in
        // the middle of 13912345678.
        QTest::newRow("phone digits with blanks") << u"  456 "_s << QStringList{u"王五"_s};
        QTest::newRow("name") << u"赵"_s << QStringList{u"赵_六"_s};
        // In a LIKE pattern an unescaped underscore matches any single character and would return
        // all four patients; the percent sign in the next row would do the same.
        QTest::newRow("underscore is literal") << u"_"_s << QStringList{u"赵_六"_s};
        QTest::newRow("percent is literal") << u"%"_s << QStringList{u"百分%"_s};
        QTest::newRow("quote is literal") << u"'"_s << QStringList{u"O'Neil"_s};
        QTest::newRow("no match") << u"无此人"_s << QStringList{};
    }
    void index_keyword() {
        QFETCH(QString, keyword);
        QFETCH(QStringList, names);
        // The seeded patients of a fresh database would join every index.
        test_support::TempDataDir data(test_support::NO_SAMPLE_PATIENTS);
        patient(u"王五"_s, u"13912345678"_s);
        patient(u"赵_六"_s, u"13800000000"_s);
        patient(u"百分%"_s, u"13700000000"_s);
        patient(u"O'Neil"_s, u"13600000000"_s);
        QStringList got;
        // The keywords here match one patient at most, so the order of the index plays no part in
        // the comparison.
        for (const db::Row& row : dao::patient_media_index(keyword))
            got.append(row.text(u"name"_s));
        QCOMPARE(got, names);
    }

    void overview_filters_and_joins_the_patient() {
        test_support::TempDataDir data;
        const qint64 p1 = patient(u"张三"_s);
        const qint64 p2 = patient(u"李四"_s);
        const qint64 a = media(p1, u"2024-05-01"_s, u"术前"_s, u"face_100%.jpg"_s);
        const qint64 b = media(p2, u"2024-05-02"_s, u"术后"_s, u"back.jpg"_s);
        const qint64 c = media(p2, u"2024-05-02"_s, u"术前"_s, u"arm.png"_s);
        const db::Rows all = dao::media_overview();
        // b and c share a date, so the newer row c comes first, and a follows with the earlier
        // date.
        QCOMPARE(ids(all), (QList<qint64>{c, b, a}));
        QCOMPARE(all[0].text(u"patient_name"_s), u"李四"_s);
        QVERIFY(all[0].contains(u"archive_no"_s));
        QCOMPARE(ids(dao::media_overview({.category = u"术前"_s})), (QList<qint64>{c, a}));
        QCOMPARE(ids(dao::media_overview({.media_type = u"报告"_s})), QList<qint64>{});
        // The keyword is trimmed and matches the patient's name, which brings in both photos of
        // 李四.
        QCOMPARE(ids(dao::media_overview({.keyword = u" 李四 "_s})), (QList<qint64>{c, b}));
        // Here the same keyword field matches the file name, with the percent sign as part of the
        // text.
        QCOMPARE(ids(dao::media_overview({.keyword = u"100%"_s})), (QList<qint64>{a}));
        const QString archive = dao::get_patient(p1)->text(u"archive_no"_s);
        // Category and keyword must both hold, and the keyword matches the archive number as well.
        QCOMPARE(ids(dao::media_overview({.category = u"术前"_s, .keyword = archive})),
                 (QList<qint64>{a}));
    }
};

QTEST_GUILESS_MAIN(TestMediaDao)
#include "test_media_dao.moc"
