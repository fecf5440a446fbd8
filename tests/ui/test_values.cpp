// Value specs of drop-downs: fixed lists, dictionary categories, staff lists and functions,
// and the empty list whenever a source fails.
#include "dao/dictionary.h"
#include "db.h"
#include "test_support/temp_data.h"
#include "ui/kit/widgets/values.h"

#include <QTest>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;
using widgets::resolve_values;
using widgets::ValueSpec;

// Passes one kind of spec after another to resolve_values and compares the resulting text lists,
// order included. The fixed lists and functions need no database, while the dictionary and staff
// specs read from a TempDataDir that must be alive during the call.
class TestValues : public QObject {
    Q_OBJECT

private slots:
    void fixed_lists_and_functions() {
        QCOMPARE(resolve_values(ValueSpec()), QStringList());
        QCOMPARE(resolve_values({u"启用"_s, u"停用"_s}), (QStringList{u"启用"_s, u"停用"_s}));
        // Whole integers print bare, while doubles keep a decimal: 1 gives "1" and 3.0 gives
        // "3.0".
        QCOMPARE(resolve_values(QVariantList{qint64(1), 2.5, 3.0, u"x"_s}),
                 (QStringList{u"1"_s, u"2.5"_s, u"3.0"_s, u"x"_s}));
        int calls = 0;
        const ValueSpec spec([&calls] {
            ++calls;
            return QStringList{u"第%1次"_s.arg(calls)};
        });
        QCOMPARE(resolve_values(spec), QStringList{u"第1次"_s});
        QCOMPARE(resolve_values(spec), QStringList{u"第2次"_s}); // asked anew each time
        QCOMPARE(resolve_values(ValueSpec([] { return QVariantList{qint64(7)}; })),
                 QStringList{u"7"_s});
        // The return type is spelled out because a lambda that only throws would otherwise be
        // deduced as void.
        QCOMPARE(resolve_values(ValueSpec([]() -> QStringList { throw std::runtime_error("x"); })),
                 QStringList());
        QCOMPARE(resolve_values(ValueSpec(u"unknown:thing"_s)), QStringList());
    }

    void dictionary_and_staff() {
        test_support::TempDataDir dir;
        QCOMPARE(resolve_values(ValueSpec(u"dict:gender"_s)), dao::get_option_values(u"gender"_s));
        // Without this line the comparison above would also pass if both lists were empty.
        QVERIFY(!resolve_values(ValueSpec(u"dict:gender"_s)).isEmpty());
        QCOMPARE(resolve_values(ValueSpec(u"dict:no_such_category"_s)), QStringList());

        const QStringList all = {u"林医生"_s, u"周护士"_s, u"系统管理员"_s, u"陈前台"_s};
        QCOMPARE(resolve_values(ValueSpec(u"staff"_s)), all);
        QCOMPARE(resolve_values(ValueSpec(u"staff:"_s)), all); // no roles: all roles
        // Spaces around role names are ignored, and the result keeps the order of the full list
        // although nurse is named first.
        QCOMPARE(resolve_values(ValueSpec(u"staff: nurse , doctor"_s)),
                 (QStringList{u"林医生"_s, u"周护士"_s}));
        QCOMPARE(resolve_values(ValueSpec(u"staff:reception"_s)), QStringList{u"陈前台"_s});
    }

    void a_failing_database_gives_no_options() {
        {
            // The inner block ends the folder's lifetime before the lookup. Declared outside it,
            // the data would still be there.
            test_support::TempDataDir dir;
            dao::invalidate_dict_cache();
        }
        // The connection is closed and the data folder gone: reading fails inside.
        QCOMPARE(resolve_values(ValueSpec(u"staff"_s)), QStringList());
    }
};

QTEST_MAIN(TestValues)
#include "test_values.moc"
