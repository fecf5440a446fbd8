// The cache registry: one call empties the core's caches and every cache a higher layer added,
// as a restore needs when the data under them has been replaced.
#include "caches.h"
#include "dao/dictionary.h"
#include "db.h"
#include "settings.h"
#include "test_support/temp_data.h"

#include <QTest>

using namespace Qt::Literals::StringLiterals;

class TestCaches : public QObject {
    Q_OBJECT

private slots:
    void clear_all_empties_every_cache() {
        test_support::TempDataDir data;
        int cleared = 0;
        caches::add([&cleared] { ++cleared; });
        const QString name = settings::org_name();
        const QStringList genders = dao::get_option_values(u"gender"_s);
        QVERIFY(!genders.isEmpty());
        // Changed behind the caches' backs, as a restore replaces the whole file.
        db::execute(u"UPDATE settings SET value = '换了名字' WHERE key = 'org_name'"_s);
        db::execute(
            u"INSERT INTO dict_items (category, value, sort_order) VALUES ('gender', '其他', 99)"_s);
        QCOMPARE(settings::org_name(), name);
        QCOMPARE(dao::get_option_values(u"gender"_s), genders);

        caches::clear_all();
        QCOMPARE(cleared, 1);
        QCOMPARE(settings::org_name(), u"换了名字"_s);
        QCOMPARE(dao::get_option_values(u"gender"_s), genders + QStringList{u"其他"_s});
    }
};

QTEST_GUILESS_MAIN(TestCaches)
#include "test_caches.moc"
