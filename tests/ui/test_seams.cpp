// The scripted seams and the guard every UI action runs through.
#include "dao/refusal.h"
#include "db.h"
#include "ui/kit/seams.h"

#include <QTest>
#include <stdexcept>

using namespace Qt::Literals::StringLiterals;
namespace mt = ui::msg::testing;

class TestSeams : public QObject {
    Q_OBJECT

private slots:
    void init() { ui::script_all_seams(); }

    void questions_take_queued_answers_then_no() {
        mt::push_answer(true);
        QVERIFY(ui::msg::ask_yes_no(nullptr, u"确认"_s, u"删除？"_s, true));
        // The one queued answer was used up by the first question, so this one gets the default
        // No. Tests therefore never agree to something they did not queue.
        QVERIFY(!ui::msg::ask_yes_no(nullptr, u"确认"_s, u"再删？"_s));
        QCOMPARE(mt::shown().size(), 2);
        QCOMPARE(mt::last().text, u"再删？"_s);
        QCOMPARE(int(mt::last().kind), int(ui::msg::Kind::Question));
    }

    // The number in which selects the throw in the test's switch. Number 3 has no case of its own:
    // it falls to the default branch and also makes the title empty.
    void guard_maps_exceptions_to_boxes_data() {
        QTest::addColumn<int>("which");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("text");
        QTest::newRow("refusal") << 0 << int(ui::msg::Kind::Warning) << u"保存"_s
                                 << u"姓名不能为空"_s;
        QTest::newRow("db") << 1 << int(ui::msg::Kind::Error) << u"保存"_s << u"disk I/O error"_s;
        QTest::newRow("std") << 2 << int(ui::msg::Kind::Error) << u"保存"_s << u"bad"_s;
        // The busy code replaces SQLite's own text with a fixed advice, while the db error above,
        // given without a code, shows its text unchanged.
        QTest::newRow("db busy") << 4 << int(ui::msg::Kind::Error) << u"保存"_s
                                 << u"数据库正被其他窗口或程序占用，请稍后重试。"_s;
        // A thrown int carries no message, so both the title and the text fall back to fixed
        // words.
        QTest::newRow("unknown, no title")
            << 3 << int(ui::msg::Kind::Error) << u"操作失败"_s << u"发生未知错误"_s;
    }

    void guard_maps_exceptions_to_boxes() {
        QFETCH(int, which);
        QFETCH(int, kind);
        QFETCH(QString, title);
        QFETCH(QString, text);
        // The exception must not leave guarded: the caller learns of the failure only through the
        // false result, and the user through the box.
        const bool ran = ui::guarded(nullptr, which == 3 ? QString() : u"保存"_s, [&] {
            switch (which) {
            case 0:
                throw dao::Refusal(u"姓名不能为空"_s);
            case 1:
                throw db::Error(u"disk I/O error"_s);
            case 2:
                throw std::runtime_error("bad");
            case 4:
                throw db::Error(u"database is locked"_s, 5 /* SQLITE_BUSY */, false);
            default:
                throw 42;
            }
        });
        QVERIFY(!ran);
        QCOMPARE(int(mt::last().kind), kind);
        QCOMPARE(mt::last().title, title);
        QCOMPARE(mt::last().text, text);
    }

    void guard_reports_success_without_a_box() {
        QVERIFY(ui::guarded(nullptr, u"保存"_s, [] {}));
        QVERIFY(mt::shown().isEmpty());
    }

    void file_pickers_and_desktop_are_scripted() {
        ui::files::testing::push_files({u"/tmp/a.jpg"_s, u"/tmp/b.jpg"_s});
        QCOMPARE(ui::files::open_files(nullptr, u"选择"_s, {}).size(), 2);
        // The queued selection served one call. With nothing left the picker returns an empty
        // result, which callers have to treat like a cancelled dialog.
        QVERIFY(ui::files::open_file(nullptr, u"选择"_s, {}).isEmpty());
        QVERIFY(ui::desktop::open_path(u"/tmp/报表.pdf"_s));
        // The path is recorded as a URL and not opened; turning it back shows that the Chinese
        // file name survives the conversion.
        QCOMPARE(ui::desktop::testing::opened().first().toLocalFile(), u"/tmp/报表.pdf"_s);
    }
};

QTEST_MAIN(TestSeams)
#include "test_seams.moc"
