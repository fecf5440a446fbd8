// The announcement plans service against a fresh database: stamps and defaults, the fields a
// caller may set, the newest-first list and deletion.
#include "dao/announcements.h"
#include "db.h"
#include "test_support/temp_data.h"

#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;

// Each test starts with an empty plan list in a new data folder and a fixed clock, so created_at
// can be compared to the second.
class TestAnnouncements : public QObject {
    Q_OBJECT

private slots:
    void init() {
        m_dir = std::make_unique<test_support::TempDataDir>();
        test_support::set_now(u"2026-12-01 10:20:30"_s);
    }
    void cleanup() { m_dir.reset(); }

    void create_stamps_and_defaults() {
        // Passes an explicit null for content and leaves target out altogether; both must end up
        // as NULL. Status is left out as well and falls back to the column default.
        const qint64 id = dao::create_announcement(
            {{u"title"_s, u"冬季补水节"_s}, {u"channel"_s, u"短信"_s}, {u"content"_s, QVariant()}},
            u"林医生"_s);
        const db::Row row = *db::query_one(u"SELECT * FROM announcements WHERE id = ?"_s, {id});
        QCOMPARE(row.text(u"title"_s), u"冬季补水节"_s);
        QCOMPARE(row.text(u"channel"_s), u"短信"_s);
        QCOMPARE(row.text(u"status"_s), u"草稿"_s); // column default when not given
        QVERIFY(row.is_null(u"content"_s));
        QVERIFY(row.is_null(u"target"_s));
        QCOMPARE(row.text(u"created_at"_s), u"2026-12-01 10:20:30"_s);
        QCOMPARE(row.text(u"created_by"_s), u"林医生"_s);

        const qint64 anonymous = dao::create_announcement({{u"title"_s, u"无名"_s}});
        // Both plans carry the same timestamp because the clock stands still, yet the later one
        // must come first.
        QCOMPARE(dao::list_announcements().first().integer(u"id"_s), anonymous);
        QCOMPARE(dao::list_announcements().first().text(u"created_by"_s), QString());
    }

    // The stamps and the id belong to the service, so a caller who supplies them gets an error and
    // no row. The last key holds SQL text and must be turned down like an unknown column name.
    void create_refuses_other_fields_data() {
        QTest::addColumn<QString>("key");
        QTest::newRow("stamp") << u"created_at"_s;
        QTest::newRow("creator") << u"created_by"_s;
        QTest::newRow("id") << u"id"_s;
        QTest::newRow("unknown") << u"title = 1; --"_s;
    }
    void create_refuses_other_fields() {
        QFETCH(QString, key);
        QVERIFY_THROWS_EXCEPTION(db::Error,
                                 dao::create_announcement({{u"title"_s, u"x"_s}, {key, u"1"_s}}));
        QCOMPARE(dao::list_announcements().size(), 0);
    }

    void list_newest_first_and_delete() {
        test_support::set_now(u"2026-12-02 08:00:00"_s);
        const qint64 a = dao::create_announcement({{u"title"_s, u"A"_s}});
        // An older clock on a later plan: order follows creation, not the timestamp text.
        test_support::set_now(u"2026-11-30 08:00:00"_s);
        // B is stamped two days before A and still has to be listed above it; sorting by
        // created_at would give A first.
        const qint64 b = dao::create_announcement({{u"title"_s, u"B"_s}});
        const qint64 c = dao::create_announcement({{u"title"_s, u"C"_s}});
        // Reads the list again on each call, so the same helper shows the order before and after
        // the deletions.
        auto ids = [] {
            QList<qint64> out;
            for (const db::Row& row : dao::list_announcements())
                out.append(row.integer(u"id"_s));
            return out;
        };
        QCOMPARE(ids(), (QList<qint64>{c, b, a}));
        dao::delete_announcement(b);
        dao::delete_announcement(c + 100); // unknown id: nothing happens
        QCOMPARE(ids(), (QList<qint64>{c, a}));
    }

private:
    std::unique_ptr<test_support::TempDataDir> m_dir;
};

QTEST_GUILESS_MAIN(TestAnnouncements)
#include "test_announcements.moc"
