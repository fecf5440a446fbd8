// The form dialog: layout of the fields, every input kind's initial value and result, the
// required check, change callbacks, date picking, and the size and placement formulas.
#include "test_support/temp_data.h"
#include "test_support/ui_support.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/calendar_popup.h"
#include "ui/kit/widgets/form_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QToolButton>

using namespace Qt::Literals::StringLiterals;
using namespace widgets;
namespace mt = ui::msg::testing;

// Lets a list of cells travel in a QVariant, as the "cells" column of layout_cells_data() and its
// QFETCH need. The macro specialises a Qt template, so it has to stand at global scope, ahead of
// the anonymous namespace and the class that use it.
Q_DECLARE_METATYPE(QList<widgets::FormCell>)

namespace {

// Both the number and the order of these options matter to the tests: autofirst must pick the
// first one, and a stored value that is not among them raises the count from 3 to 4.
const QStringList CHANNELS = {u"朋友推荐"_s, u"线上广告"_s, u"路过"_s};

// All kinds but the section, each with a value or option that shows how it starts.
QList<Field> every_kind() {
    // every_kind_starts_and_reads_back() depends on what its data leaves out here: visit, sms and
    // city get no value there, so their options decide what they show. The default of phone must
    // lose against a null, and the two leading underscores of __line mark a key that field_map()
    // drops.
    return {
        {u"name"_s, u"姓名"_s, Kind::Entry, {.required = true}},
        {u"pwd"_s, u"密码"_s, Kind::Pass},
        {u"source"_s, u"来源渠道"_s, Kind::Combo, {.values = CHANNELS}},
        {u"project"_s, u"项目名称"_s, Kind::ComboEdit, {.values = CHANNELS}},
        Field::section(u"其他"_s),
        {u"note"_s, u"备注"_s, Kind::Text, {.height = 2}},
        {u"visit"_s, u"就诊日期"_s, Kind::Date, {.today = true}},
        {u"age"_s, u"年龄"_s, Kind::Spin, {.from = 0, .to = 120}},
        {u"count"_s, u"次数"_s, Kind::Spin},
        {u"vip"_s, u"重点客户"_s, Kind::Check},
        {u"sms"_s, u"短信提醒"_s, Kind::Check, {.default_value = 1}},
        {u"__line"_s, u"患者"_s, Kind::Readonly},
        {u"city"_s, u"城市"_s, Kind::Entry, {.default_value = u"上海"_s}},
        {u"phone"_s, u"手机号"_s, Kind::Entry, {.default_value = u"不该出现"_s}},
    };
}

} // namespace

// Qt Test calls the private slots by name: a slot ending in _data supplies the rows, and its
// partner runs once for each row. Forms run in scripted mode, where run() hands the open form to
// the next queued driver instead of waiting for a user. Only
// modal_run_closes_on_save_escape_and_cancel() switches that off.
class TestFormDialog : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so the forms built below already have the theme when their
    // sizes and the password mask are checked.
    void initTestCase() { theme::apply_theme(nullptr); }
    // Runs before each test and each data row. It switches scripting back on after the modal test
    // and clears what an earlier test left queued. The fixed date is what "today" and the
    // calendar's fallback month are compared with.
    void init() {
        ui::script_all_seams();
        form_testing::set_scripted(true);
        form_testing::reset();
        test_support::set_now(u"2024-03-15 09:30:00"_s);
    }
    // Runs after failed tests as well, so the fixed time does not outlast the test that needed it.
    void cleanup() { db::reset_clock(); }

    // The kind travels as an int, so the enum needs no metatype of its own and a mismatch is
    // printed as two numbers.
    void kind_names_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("kind");
        QTest::newRow("entry") << u"entry"_s << int(Kind::Entry);
        QTest::newRow("pass") << u"pass"_s << int(Kind::Pass);
        QTest::newRow("combo") << u"combo"_s << int(Kind::Combo);
        QTest::newRow("comboedit") << u"comboedit"_s << int(Kind::ComboEdit);
        QTest::newRow("text") << u"text"_s << int(Kind::Text);
        QTest::newRow("date") << u"date"_s << int(Kind::Date);
        QTest::newRow("spin") << u"spin"_s << int(Kind::Spin);
        QTest::newRow("check") << u"check"_s << int(Kind::Check);
        QTest::newRow("readonly") << u"readonly"_s << int(Kind::Readonly);
        QTest::newRow("section") << u"section"_s << int(Kind::Section);
        // A name that is not known gives an Entry and no error, so a misspelt kind shows up as a
        // plain text field.
        QTest::newRow("unknown is entry") << u"slider"_s << int(Kind::Entry);
    }
    void kind_names() {
        QFETCH(QString, name);
        QFETCH(int, kind);
        QCOMPARE(int(kind_of(name)), kind);
    }

    // The numbers of an expected cell are its row, its column and the columns it spans, with rows
    // and columns counted from 0.
    void layout_cells_data() {
        QTest::addColumn<QStringList>("kinds"); // kind names, "entry:2" for a colspan of 2
        QTest::addColumn<int>("cols");
        QTest::addColumn<QList<FormCell>>("cells");
        // The third entry is alone in row 1. A text field takes a full row, so it does not move up
        // beside that entry but starts row 2 with a span of 2, and the place at row 1, column 1
        // stays empty.
        QTest::newRow("entries then text")
            << QStringList{u"entry"_s, u"entry"_s, u"entry"_s, u"text"_s} << 2
            << QList<FormCell>{{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {2, 0, 2}};
        // The section cannot share row 0 with the first entry, so it takes row 1 across both
        // columns. The entries after it start afresh at column 0: (2, 0), (2, 1), then (3, 0).
        QTest::newRow("section closes and begins rows")
            << QStringList{u"entry"_s, u"section"_s, u"entry"_s, u"entry"_s, u"entry"_s} << 2
            << QList<FormCell>{{0, 0, 1}, {1, 0, 2}, {2, 0, 1}, {2, 1, 1}, {3, 0, 1}};
        // A colspan equal to the column count makes the field a full row. The 3 is more than the 2
        // columns there are and is cut to 2, and since the field does not fit beside the entry in
        // row 1 it moves to row 2.
        QTest::newRow("colspan of all columns")
            << QStringList{u"entry:2"_s, u"entry"_s, u"entry:3"_s} << 2
            << QList<FormCell>{{0, 0, 2}, {1, 0, 1}, {2, 0, 2}};
        // Only a colspan that reaches the column count has an effect. Here 2 of 3 columns is
        // treated as 1, so three fields fill row 0 and the fourth begins row 1.
        QTest::newRow("smaller colspan changes nothing")
            << QStringList{u"entry:2"_s, u"entry"_s, u"entry"_s, u"entry"_s} << 3
            << QList<FormCell>{{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, 1}};
        // With one column a full row and a single cell are the same, so the text field gets a span
        // of 1 and each field has its own row.
        QTest::newRow("text ignores colspan 1 in one column")
            << QStringList{u"entry"_s, u"text"_s, u"check"_s} << 1
            << QList<FormCell>{{0, 0, 1}, {1, 0, 1}, {2, 0, 1}};
    }
    void layout_cells() {
        QFETCH(QStringList, kinds);
        QFETCH(int, cols);
        QFETCH(QList<FormCell>, cells);
        QList<Field> fields;
        // "entry:2" splits into "entry" and "2". Without a colon there is one part, and the field
        // keeps the default colspan. The keys k0, k1 and so on come from the list size before the
        // append, so they are unique.
        for (const QString& spelled : kinds) {
            const QStringList parts = spelled.split(u':');
            Field field{u"k%1"_s.arg(fields.size()), u"标签"_s, kind_of(parts.first())};
            if (parts.size() > 1)
                field.options.colspan = parts.at(1).toInt();
            fields.append(field);
        }
        QCOMPARE(form_cells(fields, cols), cells);
    }

    // The height is the header, the larger of card + 24 and the scroll minimum, the 45 passed in
    // and a fixed 14. The rows check that larger-of choice and how the limit of 720 acts on it.
    void natural_height_data() {
        QTest::addColumn<int>("card");
        QTest::addColumn<int>("scroll_min");
        QTest::addColumn<int>("height");
        // 400 + 24 = 424 is more than the minimum of 60, so the card decides: 48 + 424 + 45 + 14 =
        // 531, which is under the limit.
        QTest::newRow("sum") << 400 << 60 << 48 + 400 + 24 + 45 + 14;
        // The sum would be 48 + 924 + 45 + 14 = 1031, so the limit of 720 applies.
        QTest::newRow("at most 720") << 900 << 60 << 720;
        // 10 + 24 = 34 is less than 700, so the scroll minimum takes its place, without the 24.
        // The result is 807, above 720: the minimum wins over the limit, and swapping the two
        // steps would break this row.
        QTest::newRow("never below the scroll area") << 10 << 700 << 48 + 700 + 45 + 14;
    }
    void natural_height() {
        QFETCH(int, card);
        QFETCH(int, scroll_min);
        QFETCH(int, height);
        QCOMPARE(form_natural_height(48, card, 45, scroll_min), height);
    }

    // The form is centred across the parent and starts 60 below its top. It is then kept 24 from
    // the left and right edges of the screen and 48 from the bottom, with a height of at most the
    // screen's less 140.
    void geometry_data() {
        QTest::addColumn<QSize>("wanted");
        QTest::addColumn<QRect>("parent");
        QTest::addColumn<QRect>("screen");
        QTest::addColumn<QRect>("geometry");
        const QRect full(0, 0, 1920, 1080);
        // x is 100 + (1400 - 780) / 2 = 410 and y is 50 + 60 = 110. No limit applies.
        QTest::newRow("centred below the parent's top")
            << QSize(780, 600) << QRect(100, 50, 1400, 900) << full << QRect(410, 110, 780, 600);
        // The height is cut to 768 - 140 = 628. At y = 100 + 60 = 160 it would end at 788, below
        // the screen, so it is lifted to 768 - 628 - 48 = 92.
        QTest::newRow("low screen shrinks and lifts it")
            << QSize(780, 720) << QRect(0, 100, 1366, 668) << QRect(0, 0, 1366, 768)
            << QRect(293, 92, 780, 628);
        // Both sides are raised to the minimum of 320 by 240 before centring, so x is (1920 - 320)
        // / 2 = 800. Centring the wanted width of 200 would give 860.
        QTest::newRow("minimum size")
            << QSize(200, 100) << QRect(0, 0, 1920, 1080) << full << QRect(800, 60, 320, 240);
        // Centring gives (300 - 780) / 2 = -240, which is off the screen, so the left margin of 24
        // decides. The width is not reduced to fit the parent.
        QTest::newRow("narrow parent keeps 24 from the left")
            << QSize(780, 500) << QRect(0, 0, 300, 300) << full << QRect(24, 60, 780, 500);
        // The width is cut to 1920 - 2 * 24 = 1872, which leaves 24 as the only possible x.
        QTest::newRow("wider than the screen")
            << QSize(3000, 500) << QRect(0, 0, 1920, 1080) << full << QRect(24, 60, 1872, 500);
        // Centring gives 1700 + (800 - 600) / 2 = 1800, so the form would end at 2400. It moves
        // left to 1920 - 600 - 24 = 1296.
        QTest::newRow("near the right edge")
            << QSize(600, 400) << QRect(1700, 0, 800, 600) << full << QRect(1296, 60, 600, 400);
        // (801 - 320) / 2 is 240.5, and the integer division drops the half.
        QTest::newRow("half pixel rounds down")
            << QSize(320, 400) << QRect(0, 0, 801, 600) << full << QRect(240, 60, 320, 400);
        // The margins count from the screen's own left edge, not from 0. Centring gives 1920, and
        // the margin moves it to 1920 + 24 = 1944.
        QTest::newRow("second screen") << QSize(600, 400) << QRect(1920, 0, 600, 400)
                                       << QRect(1920, 0, 1280, 1024) << QRect(1944, 60, 600, 400);
    }
    void geometry() {
        QFETCH(QSize, wanted);
        QFETCH(QRect, parent);
        QFETCH(QRect, screen);
        QFETCH(QRect, geometry);
        QCOMPARE(form_geometry(wanted, parent, screen), geometry);
    }

    // Reads the form once straight after construction and once after edits. The first reading
    // shows how stored values, nulls and defaults rank, the second that the same conversion
    // applies to what a user enters.
    void every_kind_starts_and_reads_back() {
        // The blanks and line breaks around name and note must be gone on reading, while the break
        // between the two lines of the note stays. The null age and the 0 of count are a pair: the
        // spin box has to keep "no value" and zero apart.
        FormDialog form(nullptr, u"全部字段"_s, every_kind(),
                        {.data = record({{u"name"_s, u"  张三 "_s},
                                         {u"pwd"_s, u"abc123"_s},
                                         {u"source"_s, u"老客转介"_s}, // no longer an option
                                         {u"project"_s, u"热玛吉"_s},
                                         {u"note"_s, u"\n 第一行\n第二行  \n"_s},
                                         {u"age"_s, QVariant()},
                                         {u"count"_s, qint64(0)},
                                         {u"vip"_s, qint64(1)},
                                         {u"__line"_s, u"张三（P20240315001）"_s},
                                         {u"phone"_s, QVariant()}})});
        const db::Row values = form.get_values();
        // Columns follow the order of the fields, not of the data. The 14 fields give 13 columns,
        // because a section holds no value.
        QCOMPARE(values.columns(),
                 (QStringList{u"name"_s, u"pwd"_s, u"source"_s, u"project"_s, u"note"_s, u"visit"_s,
                              u"age"_s, u"count"_s, u"vip"_s, u"sms"_s, u"__line"_s, u"city"_s,
                              u"phone"_s}));
        QCOMPARE(values.text(u"name"_s), u"张三"_s);
        QCOMPARE(values.text(u"pwd"_s), u"abc123"_s);
        QCOMPARE(form.input<QLineEdit>(u"pwd"_s)->echoMode(), QLineEdit::Password);
        // The mask character belongs to the style, which a widget takes on when it is first shown.
        // After that displayText() gives one star for each of the six characters.
        form.show();
        QCOMPARE(form.input<QLineEdit>(u"pwd"_s)->displayText(), u"******"_s);
        QCOMPARE(values.text(u"source"_s), u"老客转介"_s);
        // A stored value that is no longer offered is put in front of the 3 options, which makes
        // 4. Without that, opening and saving an old record would lose its value.
        QCOMPARE(form.input<QComboBox>(u"source"_s)->itemText(0), u"老客转介"_s);
        QCOMPARE(form.input<QComboBox>(u"source"_s)->count(), 4);
        QCOMPARE(values.text(u"project"_s), u"热玛吉"_s);
        QCOMPARE(values.text(u"note"_s), u"第一行\n第二行"_s);
        QCOMPARE(values.text(u"visit"_s), u"2024-03-15"_s); // "today" from the clock
        QCOMPARE(values.text(u"age"_s), QString());         // null: empty spin box
        QCOMPARE(values.text(u"count"_s), u"0"_s);          // 0 shows as 0
        // Compared as a QVariant and not as text, because a check box has to give a qint64 of 1 or
        // 0 rather than a bool.
        QCOMPARE(values.value(u"vip"_s), QVariant(qint64(1)));
        QCOMPARE(values.value(u"sms"_s), QVariant(qint64(1))); // default option
        QCOMPARE(values.text(u"__line"_s), u"张三（P20240315001）"_s);
        QCOMPARE(values.text(u"city"_s), u"上海"_s);
        QCOMPARE(values.text(u"phone"_s), QString()); // a null in the data beats the default
        QVERIFY(!form.widgets().contains(QString())); // the section has no input

        // Changes by the user come back converted as well.
        form.input<QCheckBox>(u"vip"_s)->setChecked(false);
        form.input<QLineEdit>(u"visit"_s)->setText(u" 2024/3/1 "_s); // not validated
        // Keys land in the line edit inside the spin box, so the test types there. "3x" is no
        // number in 0 to 120, yet it comes back as typed, so a caller has to check the number
        // itself.
        test_support::type_text(form.input<FormSpinBox>(u"age"_s)->findChild<QLineEdit*>(),
                                u"3x"_s);
        const db::Row changed = form.get_values();
        QCOMPARE(changed.value(u"vip"_s), QVariant(qint64(0)));
        QCOMPARE(changed.text(u"visit"_s), u"2024/3/1"_s);
        QCOMPARE(changed.text(u"age"_s), u"3x"_s);

        // field_map() leaves out the keys that start with two underscores. Only __line does here,
        // so 13 columns become 12 entries.
        const db::FieldMap map = field_map(changed);
        QVERIFY(std::none_of(map.begin(), map.end(),
                             [](const auto& kv) { return kv.first.startsWith(u"__"_s); }));
        QCOMPARE(map.size(), changed.size() - 1);
    }

    // A stored value comes before autofirst, and autofirst only matters when there is none. The
    // count column shows whether an item was added to the options.
    void combo_initial_state_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("autofirst");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<int>("count");
        QTest::newRow("value among options") << CHANNELS << u"路过"_s << false << u"路过"_s << 3;
        // autofirst is on here and still must not replace the stored value by the first option.
        QTest::newRow("deactivated value goes first")
            << CHANNELS << u"老客转介"_s << true << u"老客转介"_s << 4;
        // A QComboBox selects its first item by itself when items are added to an empty one, so
        // the form has to undo that. Otherwise a field nobody touched would be saved with the
        // first option.
        QTest::newRow("empty stays empty") << CHANNELS << QString() << false << QString() << 3;
        QTest::newRow("autofirst") << CHANNELS << QString() << true << u"朋友推荐"_s << 3;
        // With nothing to pick, autofirst must leave the box empty and add no item.
        QTest::newRow("autofirst without options")
            << QStringList() << QString() << true << QString() << 0;
    }
    void combo_initial_state() {
        QFETCH(QStringList, options);
        QFETCH(QString, value);
        QFETCH(bool, autofirst);
        QFETCH(QString, shown);
        QFETCH(int, count);
        // An empty value means a data row without the key at all, not a key with an empty text.
        FormDialog form(
            nullptr, u"t"_s,
            {{u"c"_s, u"渠道"_s, Kind::Combo, {.values = options, .autofirst = autofirst}}},
            {.data = value.isEmpty() ? db::Row() : record({{u"c"_s, value}})});
        auto* combo = form.input<QComboBox>(u"c"_s);
        // Since the box is not editable, the text it shows must be one of its items. This is why
        // an unlisted value has to be inserted.
        QVERIFY(combo && !combo->isEditable());
        QCOMPARE(combo->currentText(), shown);
        QCOMPARE(combo->count(), count);
        if (shown == value && !value.isEmpty())
            QCOMPARE(combo->itemText(combo->currentIndex()), value);
        QCOMPARE(form.get_values().text(u"c"_s), shown);
    }

    // save() goes through the fields in order and stops at the first required one that is empty.
    // The driver repairs one field at a time and sees the message move on, until the save goes
    // through and run() returns the values.
    void required_fields_stop_the_save_in_order() {
        FormDialog form(nullptr, u"新增账号"_s,
                        {{u"username"_s, u"登录账号"_s, Kind::Entry, {.required = true}},
                         {u"real_name"_s, u"姓名"_s, Kind::Entry, {.required = true}},
                         {u"agree"_s, u"同意"_s, Kind::Check, {.required = true}}});
        QVERIFY(form.findChild<QLabel*>(u"label_username"_s)->text().contains(u" *"_s));
        // The driver is only queued here and runs inside form.run() further down. A check that
        // fails in it leaves the lambda, not the test function.
        form_testing::push_driver([](FormDialog& f) {
            auto* username = f.input<QLineEdit>(u"username"_s);
            // Blanks alone count as empty for the required check, but the check must not rewrite
            // the field.
            test_support::type_text(username, u"   "_s);
            f.save();
            QCOMPARE(mt::shown().size(), 1); // only the first empty field is named
            QCOMPARE(mt::last().title, u"提示"_s);
            QCOMPARE(mt::last().text, u"请填写「登录账号」"_s);
            QVERIFY(f.isVisible());
            QVERIFY(!f.result());
            QCOMPARE(username->text(), u"   "_s); // what was entered stays

            username->setText(u"wang"_s);
            f.save();
            QCOMPARE(mt::last().text, u"请填写「姓名」"_s);
            QVERIFY(f.isVisible());

            test_support::type_text(f.input<QLineEdit>(u"real_name"_s), u"王医生"_s);
            f.findChild<QPushButton*>(u"saveButton"_s)->click();
        });
        const auto values = form.run();
        QVERIFY(values);
        QCOMPARE(values->text(u"username"_s), u"wang"_s);
        QCOMPARE(values->text(u"real_name"_s), u"王医生"_s);
        QCOMPARE(values->value(u"agree"_s), QVariant(qint64(0))); // a check box never stops it
        // The values stay available from result() after run() has returned them.
        QCOMPARE(form.result()->text(u"username"_s), u"wang"_s);
        QVERIFY(!form.isVisible());
    }

    void reopening_keeps_what_was_entered() {
        // The loop of the open_* entry points: the caller refuses a value and runs again.
        FormDialog form(nullptr, u"充值"_s, {{u"amount"_s, u"充值金额（元）"_s, Kind::Entry}});
        // First round: the form closes with a value the caller will turn down.
        form_testing::push_driver([](FormDialog& f) {
            f.input<QLineEdit>(u"amount"_s)->setText(u"12.345"_s);
            f.save();
        });
        // Second round: the text is still there, but the result of the first round must be gone
        // before the driver sees the form. A stale one would make the cancelled form look saved.
        form_testing::push_driver([](FormDialog& f) {
            QCOMPARE(f.input<QLineEdit>(u"amount"_s)->text(), u"12.345"_s);
            QVERIFY(!f.result()); // nothing while open
            f.cancel();
        });
        int runs = 0;
        std::optional<db::Row> saved;
        // The first run() returns 12.345, so runs becomes 1 and the loop goes on. The second is
        // cancelled and returns nothing, which ends the loop with saved still empty.
        while (const auto values = form.run()) {
            ++runs;
            if (values->text(u"amount"_s) == u"12.345"_s)
                continue; // the caller's own check failed: show the form again
            saved = values;
            break;
        }
        QCOMPARE(runs, 1);
        QVERIFY(!saved);
        QVERIFY(!form.result());
        QCOMPARE(form_testing::pending(), 0);
        // With no driver left a scripted form counts as cancelled instead of blocking.
        QVERIFY(!form.run());
    }

    // With scripting off, run() really blocks until the form closes. Each action is therefore put
    // on a zero timer first, which fires once the form's own event loop is running.
    void modal_run_closes_on_save_escape_and_cancel() {
        form_testing::set_scripted(false);
        FormDialog form(nullptr, u"编辑"_s, {{u"value"_s, u"选项内容"_s, Kind::Entry}},
                        {.data = record({{u"value"_s, u"光子嫩肤"_s}}), .width = 640});
        QCOMPARE(form.windowModality(), Qt::ApplicationModal);
        QCOMPARE(form.windowTitle(), u"编辑"_s);
        QCOMPARE(form.findChild<QLabel*>(u"formTitle"_s)->text(), u"编辑"_s);

        QTimer::singleShot(0, &form, [&form] { form.save(); });
        const auto values = form.run();
        QVERIFY(values);
        QCOMPARE(values->text(u"value"_s), u"光子嫩肤"_s);
        QCOMPARE(form.width(), 640);
        // The minimum size equals the actual size, so the user can enlarge the form but not shrink
        // it.
        QCOMPARE(form.minimumSize(), form.size());

        // The same form was saved just before, so this also checks that Escape leaves no earlier
        // result behind.
        QTimer::singleShot(0, &form, [&form] { QTest::keyClick(&form, Qt::Key_Escape); });
        QVERIFY(!form.run());
        QVERIFY(!form.result());

        QTimer::singleShot(0, &form, [&form] { form.cancel_button()->click(); });
        QVERIFY(!form.run());
    }

    // Callbacks of one key run in the order they were added, whether the change comes from the
    // user or from set_value(). The exact lists compared here would show an extra, missing or
    // repeated call.
    void change_callbacks() {
        FormDialog form(nullptr, u"t"_s,
                        {{u"id_card"_s, u"身份证号"_s, Kind::Entry},
                         {u"gender"_s, u"性别"_s, Kind::Combo, {.values = {u"男"_s, u"女"_s}}},
                         {u"note"_s, u"备注"_s, Kind::Text},
                         {u"age"_s, u"年龄"_s, Kind::Spin, {.from = 0, .to = 2}},
                         {u"vip"_s, u"重点"_s, Kind::Check},
                         {u"line"_s, u"说明"_s, Kind::Readonly}});
        form.show();
        QStringList calls;
        form.on_change(u"id_card"_s, [&] { calls.append(u"first"_s); });
        // An exception from one callback must not reach the input's signal or keep the later
        // callbacks from running.
        form.on_change(u"id_card"_s, [&] { throw std::runtime_error("broken"); });
        form.on_change(u"id_card"_s, [&] {
            calls.append(u"second"_s);
            form.set_value(u"id_card"_s, u"same key"_s); // must not run the callbacks again
            form.set_value(u"line"_s, u"解析完成"_s);
        });
        form.on_change(u"gender"_s, [&] { calls.append(u"gender"_s); });
        form.on_change(u"note"_s, [&] { calls.append(u"note"_s); });
        form.on_change(u"age"_s, [&] { calls.append(u"age"_s); });
        form.on_change(u"vip"_s, [&] { calls.append(u"vip"_s); });     // check boxes take none
        form.on_change(u"nokey"_s, [&] { calls.append(u"nokey"_s); }); // unknown keys neither

        // A single character is typed, so one change gives one pass through the three callbacks.
        // The text read back is the one the last callback set, not the "1".
        test_support::type_text(form.input<QLineEdit>(u"id_card"_s), u"1"_s);
        QCOMPARE(calls, (QStringList{u"first"_s, u"second"_s}));
        QCOMPARE(form.get_values().text(u"id_card"_s), u"same key"_s);
        QCOMPARE(form.get_values().text(u"line"_s), u"解析完成"_s);

        calls.clear();
        // No value was given and autofirst is off, so nothing is selected at the start and the
        // Down key moves to the first option.
        auto* gender = form.input<QComboBox>(u"gender"_s);
        gender->setFocus();
        QTest::keyClick(gender, Qt::Key_Down); // a pick from the list
        QCOMPARE(calls, (QStringList{u"gender"_s}));
        QCOMPARE(gender->currentText(), u"男"_s);

        calls.clear();
        form.set_value(u"note"_s, u"新的备注"_s); // runs the callbacks once, not twice
        form.set_value(u"gender"_s, u"女"_s);
        form.set_value(u"vip"_s, true);
        form.set_value(u"nokey"_s, u"x"_s);
        // The check box and the unknown key add nothing to the list: the box still takes its new
        // value, and the unknown key is ignored without an error.
        QCOMPARE(calls, (QStringList{u"note"_s, u"gender"_s}));
        QVERIFY(form.input<QCheckBox>(u"vip"_s)->isChecked());
        QCOMPARE(form.get_values().text(u"gender"_s), u"女"_s);

        calls.clear();
        auto* age = form.input<FormSpinBox>(u"age"_s);
        // An empty box has no number to add to, so the first step gives 0 and not 1. From there 0
        // + 5 is held at the top of the range, 2. Each call of stepBy() counts as one change,
        // however many steps it asks for.
        age->stepBy(1); // from empty: the lowest value
        QCOMPARE(age->text(), u"0"_s);
        age->stepBy(5); // kept within the range
        QCOMPARE(age->text(), u"2"_s);
        QCOMPARE(calls, (QStringList{u"age"_s, u"age"_s}));
    }

    void date_button_opens_the_calendar() {
        FormDialog form(nullptr, u"t"_s,
                        {{u"op_date"_s, u"日期"_s, Kind::Date}, {u"bad"_s, u"日期"_s, Kind::Date}},
                        {.data = record({{u"op_date"_s, u"2024-02-10"_s}, {u"bad"_s, u"明天"_s}})});
        form.show();
        int changes = 0;
        form.on_change(u"op_date"_s, [&] { ++changes; });
        auto* button = qobject_cast<QToolButton*>(form.date_button(u"op_date"_s));
        QVERIFY(button);
        QCOMPARE(button->text(), u"📅"_s);
        button->click();
        auto* calendar = form.findChild<CalendarPopup*>();
        QVERIFY(calendar);
        QCOMPARE(calendar->title_text(), u"2024 年 2 月"_s);
        auto* entry = form.input<QLineEdit>(u"op_date"_s);
        // The popup's top left corner sits at the entry's bottom left. The position is in screen
        // coordinates because the popup is a window of its own.
        QCOMPARE(calendar->pos(), entry->mapToGlobal(QPoint(0, entry->height())));
        // February 2024 has a 29th, so the button exists only if the popup works with the year of
        // the entry's date as well as its month.
        calendar->day_button(29)->click();
        QCOMPARE(entry->text(), u"2024-02-29"_s);
        QCOMPARE(changes, 1);
        QVERIFY(!calendar->isVisible());
        // The closed popup is deleted through a posted event, and no event loop runs here to
        // deliver it. Sending it now removes the old popup, so the next findChild() can only find
        // the new one; the old pointer must not be used after this.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!form.findChild<CalendarPopup*>());

        // Text that is no date opens on the current month; picking replaces it.
        qobject_cast<QToolButton*>(form.date_button(u"bad"_s))->click();
        calendar = form.findChild<CalendarPopup*>();
        QCOMPARE(calendar->title_text(), u"2024 年 3 月"_s);
        // The day belongs to the month on display, so picking 1 in March 2024 writes 2024-03-01
        // over the text that was no date.
        calendar->pick(1);
        QCOMPARE(form.get_values().text(u"bad"_s), u"2024-03-01"_s);
    }

    void layout_on_screen() {
        FormDialog form(nullptr, u"新增就诊记录"_s,
                        {Field::section(u"基础信息"_s),
                         {u"a"_s, u"甲"_s, Kind::Entry, {.hint = u"提示文字"_s}},
                         {u"b"_s, u"乙"_s, Kind::Entry},
                         {u"c"_s, u"丙"_s, Kind::Entry},
                         {u"d"_s, u"丁"_s, Kind::Text, {.height = 4}}},
                        {.width = 720,
                         .extra_buttons = {{u"读取身份证"_s, [] {}},
                                           {u"失败"_s, [] { throw std::runtime_error("x"); }}}});
        // place() comes before show(), so the geometry measured below is the one the form chose
        // for itself.
        form.place();
        form.show();
        const auto cell = [&](const QString& key) {
            return form.findChild<QWidget*>(u"cell_%1"_s.arg(key))->geometry();
        };
        QCOMPARE(cell(u"a"_s).width(), cell(u"b"_s).width()); // equal columns
        QCOMPARE(cell(u"a"_s).top(), cell(u"b"_s).top());
        QCOMPARE(cell(u"c"_s).left(), cell(u"a"_s).left());
        QVERIFY(cell(u"c"_s).top() > cell(u"a"_s).bottom());
        // The text field spans both columns, so its width is that of the two cells together. One
        // pixel is allowed for an odd width that does not divide evenly.
        QVERIFY(qAbs(cell(u"d"_s).width() - cell(u"a"_s).width() - cell(u"b"_s).width()) <= 1);
        QCOMPARE(form.findChild<QWidget*>(u"formHeader"_s)->height(), 48);
        QCOMPARE(form.findChild<QLabel*>(u"hint_a"_s)->text(), u"提示文字"_s);
        // The text box is four lines high.
        auto* text = form.input<QPlainTextEdit>(u"d"_s);
        QVERIFY(text->height() >= 4 * text->fontMetrics().lineSpacing());

        // Buttons: extra ones from the left, then 保存 and 取消 at the far right.
        auto* extra = form.findChild<QPushButton*>(u"extraButton_0"_s);
        auto* save = form.save_button();
        auto* cancel = form.cancel_button();
        QCOMPARE(save->text(), u"保存"_s);
        QCOMPARE(cancel->text(), u"取消"_s);
        QVERIFY(extra->x() < save->x());
        // QRect::right() is the last pixel inside the button, one less than x + width, hence the
        // extra 1. With save at x = 100 and 80 wide, right() is 179, and cancel at 188 gives 188 -
        // 179 - 1 = 8.
        QCOMPARE(cancel->x() - save->geometry().right() - 1, 8);
        // The action throws. The form has to catch that, report it in a message box and stay open
        // with what was entered.
        form.findChild<QPushButton*>(u"extraButton_1"_s)->click(); // a failing action: a box
        QCOMPARE(mt::last().title, u"操作失败"_s);
        QVERIFY(form.isVisible());
    }
};

QTEST_MAIN(TestFormDialog)
#include "test_form_dialog.moc"
