// The patient form driven headless: identity auto-fill, value normalising, the duplicate
// identity refusal, the phone question, and creating versus editing.
#include "auth.h"
#include "dao/patients.h"
#include "db.h"
#include "test_support/temp_data.h"
#include "test_support/ui_support.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/windows/patient_form.h"

#include <QApplication>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using widgets::FormDialog;

namespace {

// Types into a field as a user would; the identity field then takes Return (the card reader's
// last key).
void type_into(FormDialog& form, const QString& key, const QString& text) {
    // A wrong key, or a field of another widget type, is reported by name here. QVERIFY2 leaves
    // just this helper, so the driver that called it runs on while the test is already marked as
    // failed.
    auto* edit = form.input<QLineEdit>(key);
    QVERIFY2(edit, qPrintable(key));
    // Clearing first makes the text replace what the field held instead of being added to it. With
    // an empty text the call simply empties the field, which is how a driver removes an identity
    // number.
    edit->clear();
    test_support::type_text(edit, text);
}

// The key must belong to a QLineEdit of the form. fill_and_save meets this by typing into the same
// field through type_into first, which checks it.
void press_return(FormDialog& form, const QString& key) {
    QTest::keyClick(form.input<QLineEdit>(key), Qt::Key_Return);
}

// Sends the focus-out event straight to the field, so the result does not depend on which window
// has the focus in a headless run. sendEvent works synchronously: the form has reacted by the time
// this returns, and the event may live on the stack.
void leave_field(FormDialog& form, const QString& key) {
    QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
    QApplication::sendEvent(form.input<QLineEdit>(key), &out);
}

// A driver that fills name and phone and saves.
widgets::form_testing::Driver fill_and_save(const QString& name, const QString& phone,
                                            const QString& id_card = {}) {
    // Captured by value because the driver runs later, inside open_patient_form, when the
    // arguments of this function are gone.
    return [=](FormDialog& form) {
        type_into(form, u"name"_s, name);
        type_into(form, u"phone"_s, phone);
        // Without an identity number the field is left untouched and no Return is sent, so gender,
        // birth date and age stay as they were.
        if (!id_card.isEmpty()) {
            type_into(form, u"id_card"_s, id_card);
            press_return(form, u"id_card"_s);
        }
        form.save();
    };
}

// Patients created since the fixture was made (a new database holds a few sample archives).
qint64 g_base = 0;
// While g_base is 0 this is the plain row count, which is what init uses to measure the base.
qint64 patient_count() {
    return db::scalar(u"SELECT COUNT(*) FROM patients"_s).toLongLong() - g_base;
}

// Gives an empty row when nobody has the name, so the comparisons that follow fail with readable
// values instead of reading an empty optional. A test has to use a name that occurs once in its
// database.
db::Row only_patient(const QString& name) {
    const auto row = db::query_one(u"SELECT * FROM patients WHERE name = ?"_s, {name});
    return row.value_or(db::Row{});
}

} // namespace

// Qt Test calls init before and cleanup after each test slot, and again for each data row, so no
// row sees patients saved by another. A slot ending in _data supplies the rows for the slot of the
// same name without that ending.
class TestPatientForm : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void fields_in_form_order();
    void normalising_data();
    void normalising();
    void created_from_identity_number();
    void focus_out_fills_too();
    void unparsable_number_changes_nothing_data();
    void unparsable_number_changes_nothing();
    void future_birth_date_stores_no_age();
    void duplicate_identity_refused_data();
    void duplicate_identity_refused();
    void editing_the_same_archive_saves();
    void phone_question_data();
    void phone_question();
    void duplicate_reopens_with_input_data();
    void duplicate_reopens_with_input();
    void no_phone_question_for_its_own_owner();
    void edit_clears_emptied_fields();
    void cancel_saves_nothing();
    void wrong_check_character_warns_beside_the_field();
    void wrong_check_character_asks_once_before_saving_data();
    void wrong_check_character_asks_once_before_saving();

private:
    // Holds the data directory of the running test; init replaces it and cleanup releases it.
    std::unique_ptr<test_support::TempDataDir> m_data;
};

// The data directory comes first, so that the login and the patient count work on the new
// database. The clock is fixed because ages and archive numbers depend on the day, and the login
// supplies the name expected in created_by and updated_by.
void TestPatientForm::init() {
    m_data = std::make_unique<test_support::TempDataDir>();
    test_support::set_now(u"2024-03-15 10:00:00"_s);
    QVERIFY(auth::session().login(u"admin"_s, u"admin123"_s).first);
    ui::script_all_seams();
    widgets::form_testing::set_scripted(true);
    widgets::form_testing::reset();
    // Set to 0 before counting, as patient_count subtracts it. With 5 sample rows and an old base
    // of 5 still in place, the count would give 0 as the new base, and later counts would be 5 too
    // high.
    g_base = 0;
    g_base = patient_count();
}

// A driver left in the queue means that a form the test expected was not opened. If that
// comparison fails, the function returns before its own reset; the reset in init then empties the
// queue for the next test.
void TestPatientForm::cleanup() {
    QCOMPARE(widgets::form_testing::pending(), 0); // every queued form opened
    widgets::form_testing::reset();
    m_data.reset();
}

// Pins the order of the whole form. A section has no column, so it enters the list by its label
// with a § in front, which keeps it apart from the field keys.
void TestPatientForm::fields_in_form_order() {
    QStringList keys;
    for (const widgets::Field& f : ui::patient_form_fields())
        keys << (f.kind == widgets::Kind::Section ? u"§"_s + f.label : f.key);
    QCOMPARE(keys, (QStringList{u"§基础信息"_s,
                                u"name"_s,
                                u"gender"_s,
                                u"phone"_s,
                                u"id_card"_s,
                                u"birth_date"_s,
                                u"age"_s,
                                u"hometown"_s,
                                u"address"_s,
                                u"emergency_contact"_s,
                                u"emergency_phone"_s,
                                u"past_history"_s,
                                u"allergy_history"_s,
                                u"§患者标签（用于分群与精准触达）"_s,
                                u"source_channel"_s,
                                u"customer_type"_s,
                                u"budget_level"_s,
                                u"consume_habit"_s,
                                u"pay_method"_s,
                                u"skin_type"_s,
                                u"skin_issue"_s,
                                u"project_needs"_s,
                                u"remark"_s}));
    // Every key is a column the records service accepts.
    for (const widgets::Field& f : ui::patient_form_fields())
        if (f.kind != widgets::Kind::Section)
            QVERIFY2(db::has_column(u"patients"_s, f.key), qPrintable(f.key));
}

// Age rows expect a whole number or null, text rows a trimmed text or null. An age that cannot be
// used becomes null rather than an error, so it does not stop a save.
void TestPatientForm::normalising_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("age digits") << u"age"_s << QVariant(u" 30 "_s) << QVariant(qint64(30));
    // Full-width digits, as a Chinese input method produces them, count as digits, while the
    // numeral 三十 two rows below is not read as a number.
    QTest::newRow("age full-width digits")
        << u"age"_s << QVariant(u"３０"_s) << QVariant(qint64(30));
    QTest::newRow("age negative") << u"age"_s << QVariant(u"-3"_s) << QVariant();
    QTest::newRow("age empty") << u"age"_s << QVariant(u""_s) << QVariant();
    QTest::newRow("age words") << u"age"_s << QVariant(u"三十"_s) << QVariant();
    // The value is a number here, not text: the rule against negative ages holds for both.
    QTest::newRow("age as number") << u"age"_s << QVariant(-2) << QVariant();
    QTest::newRow("text trimmed") << u"hometown"_s << QVariant(u"  杭州 "_s) << QVariant(u"杭州"_s);
    // The text consists of blanks and a line break; nothing remains after trimming, and that is
    // stored as null, not as an empty string.
    QTest::newRow("blanks are null") << u"remark"_s << QVariant(u" \n "_s) << QVariant();
    QTest::newRow("null stays null") << u"gender"_s << QVariant() << QVariant();
}

// Passes one real key plus one that starts with two underscores. A size of 1 shows two things: the
// second key was dropped, and the first stays in the result even when its value became null. The
// latter lets an edit overwrite a column with null instead of leaving the old value.
void TestPatientForm::normalising() {
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(QVariant, expected);
    db::Row values;
    values.append(key, value);
    values.append(u"__shown_only"_s, u"x"_s);
    const db::FieldMap out = ui::normalise_patient_values(values);
    QCOMPARE(out.size(), 1); // display-only keys carry no column
    QCOMPARE(out.first().first, key);
    // Nullness is compared on its own first, so a null result passes whatever type its QVariant
    // carries.
    QCOMPARE(out.first().second.isNull(), expected.isNull());
    if (!expected.isNull())
        QCOMPARE(out.first().second, expected);
}

// Follows one number from typing to the stored row. Without its spaces, characters 7 to 14 are
// 19940316, the birth date, and characters 15 to 17 are 077, so the digit that decides the gender
// is 7, odd.
void TestPatientForm::created_from_identity_number() {
    // Born 1994-03-16: the day before the 30th birthday. 17th digit 3 (odd): male.
    widgets::form_testing::push_driver(
        fill_and_save(u"张三"_s, u"13900001111"_s, u"110101 19940316 077x"_s));
    // A list rather than a flag: the later comparison also shows that the callback ran once.
    QStringList saved;
    const auto values =
        ui::open_patient_form(nullptr, std::nullopt, [&](const QString& name) { saved << name; });
    QVERIFY(values);
    QCOMPARE(saved, QStringList{u"张三"_s});
    const db::Row p = only_patient(u"张三"_s);
    QCOMPARE(p.text(u"gender"_s), u"男"_s);
    QCOMPARE(p.text(u"birth_date"_s), u"1994-03-16"_s);
    // 2024 - 1994 gives 30, less one because 16 March has not been reached on 15 March.
    QCOMPARE(p.value(u"age"_s), QVariant(qint64(29)));
    QCOMPARE(p.text(u"id_card"_s), u"11010119940316077X"_s); // stored canonical
    QCOMPARE(p.text(u"created_by"_s), u"系统管理员"_s);
    // The archive number carries the date of the fixed clock, 2024-03-15.
    QVERIFY(p.text(u"archive_no"_s).startsWith(u"P20240315"_s));

    // On the birthday itself the age is 30; an even 17th digit gives female.
    test_support::set_now(u"2024-03-16 09:00:00"_s);
    // The clock has to be moved before the form opens, since the age is worked out while the
    // driver runs. In this number the 17th digit is 4.
    widgets::form_testing::push_driver(
        fill_and_save(u"李四"_s, u"13900002222"_s, u"110101199403160040"_s));
    QVERIFY(ui::open_patient_form(nullptr));
    const db::Row q = only_patient(u"李四"_s);
    QCOMPARE(q.text(u"gender"_s), u"女"_s);
    QCOMPARE(q.value(u"age"_s), QVariant(qint64(30)));
}

// Leaving the field reads the number just as Return does. The values are checked inside the
// driver, as the form is not saved: 17th digit 2 gives female, and 2024 - 1990 gives 34, the
// birthday on 1 January having passed.
void TestPatientForm::focus_out_fills_too() {
    widgets::form_testing::push_driver([](FormDialog& form) {
        type_into(form, u"id_card"_s, u"110101199001010023"_s);
        leave_field(form, u"id_card"_s);
        const db::Row v = form.get_values();
        QCOMPARE(v.text(u"gender"_s), u"女"_s);
        QCOMPARE(v.text(u"birth_date"_s), u"1990-01-01"_s);
        QCOMPARE(v.text(u"age"_s), u"34"_s);
        // Read again after the user changed a filled field: the number wins again.
        form.set_value(u"age"_s, u"50"_s);
        // The number itself has not changed since the last reading. Leaving the field reads it
        // again all the same and overwrites the 50 typed for the age.
        leave_field(form, u"id_card"_s);
        QCOMPARE(form.get_values().text(u"age"_s), u"34"_s);
    });
    QVERIFY(!ui::open_patient_form(nullptr)); // the driver did not save
}

// One row for each way to fail: too short, a last character that is neither digit nor X, and a
// date that does not exist.
void TestPatientForm::unparsable_number_changes_nothing_data() {
    QTest::addColumn<QString>("number");
    QTest::newRow("17 digits") << u"11010119900101002"_s;
    QTest::newRow("letter other than X") << u"11010119900101002Y"_s;
    // The last character is wrong too: the weighted sum is 142, 142 mod 11 is 10, and that asks
    // for a 2. Still no question about it is expected, because the impossible date already keeps
    // this from being read as a number.
    QTest::newRow("30 February") << u"110101199002300021"_s;
}

// Birth date and age are filled in beforehand, so the test can tell "left alone" from "emptied".
// Both triggers, Return and focus-out, are tried before the values are read.
void TestPatientForm::unparsable_number_changes_nothing() {
    QFETCH(QString, number);
    widgets::form_testing::push_driver([number](FormDialog& form) {
        form.set_value(u"birth_date"_s, u"1980-05-05"_s);
        form.set_value(u"age"_s, u"43"_s);
        type_into(form, u"id_card"_s, number);
        press_return(form, u"id_card"_s);
        leave_field(form, u"id_card"_s);
        const db::Row v = form.get_values();
        QCOMPARE(v.text(u"birth_date"_s), u"1980-05-05"_s);
        QCOMPARE(v.text(u"age"_s), u"43"_s);
        QCOMPARE(v.text(u"gender"_s), QString());
        type_into(form, u"name"_s, u"王五"_s);
        type_into(form, u"phone"_s, u"13900003333"_s);
        form.save();
    });
    QVERIFY(ui::open_patient_form(nullptr));
    QVERIFY(ui::msg::testing::shown().isEmpty());                 // no message about the number
    QCOMPARE(only_patient(u"王五"_s).text(u"id_card"_s), number); // saved as typed
}

// On 2024-03-15 a birth date of 2026-01-01 gives 2024 - 2026 = -2. The form shows that value, but
// normalising on save turns a negative age into null; the birth date is stored as it is.
void TestPatientForm::future_birth_date_stores_no_age() {
    widgets::form_testing::push_driver([](FormDialog& form) {
        type_into(form, u"id_card"_s, u"110101202601010013"_s);
        press_return(form, u"id_card"_s);
        QCOMPARE(form.get_values().text(u"age"_s), u"-2"_s); // shown as parsed
        type_into(form, u"name"_s, u"未来"_s);
        type_into(form, u"phone"_s, u"13900004444"_s);
        form.save();
    });
    QVERIFY(ui::open_patient_form(nullptr));
    const db::Row p = only_patient(u"未来"_s);
    QCOMPARE(p.text(u"birth_date"_s), u"2026-01-01"_s);
    QVERIFY(p.is_null(u"age"_s));
}

// Both texts mean the same number. The second shows that the comparison is made on the canonical
// form, without spaces and with a capital X.
void TestPatientForm::duplicate_identity_refused_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("same text") << u"11010119940316077X"_s;
    QTest::newRow("spaces and lower-case x") << u"110101 19940316 077x"_s;
}

// The existing archive is created through the data layer, so no form or message box is involved
// yet. Its phone number differs from the one typed later, which leaves the identity number as the
// sole cause of the refusal.
void TestPatientForm::duplicate_identity_refused() {
    QFETCH(QString, typed);
    const qint64 id = dao::create_patient({{u"name"_s, u"原档案"_s},
                                           {u"phone"_s, u"13700000000"_s},
                                           {u"id_card"_s, u"11010119940316077X"_s}});
    const QString archive = dao::get_patient(id)->text(u"archive_no"_s);

    widgets::form_testing::push_driver(fill_and_save(u"重复者"_s, u"13600000000"_s, typed));
    bool called = false;
    // A refused save gives no values back and does not call the callback, so the caller has no
    // reason to refresh its list.
    QVERIFY(!ui::open_patient_form(nullptr, std::nullopt, [&](const QString&) { called = true; }));
    QVERIFY(!called);
    // The one patient counted is the existing archive.
    QCOMPARE(patient_count(), 1);
    const auto box = ui::msg::testing::last();
    QCOMPARE(box.kind, ui::msg::Kind::Warning);
    QCOMPARE(box.title, u"重复档案"_s);
    // The message quotes the number as the user typed it, inner spaces and small x included, not
    // the canonical form used for the comparison.
    QCOMPARE(box.text, u"身份证号 %1 已存在档案：原档案（%2）\n请勿重复建档。"_s.arg(
                           typed.trimmed(), archive));

    // Editing another archive into the same number is refused as well.
    const qint64 other =
        dao::create_patient({{u"name"_s, u"另一位"_s}, {u"phone"_s, u"13500000000"_s}});
    widgets::form_testing::push_driver([typed](FormDialog& form) {
        type_into(form, u"id_card"_s, typed);
        form.save();
    });
    QVERIFY(!ui::open_patient_form(nullptr, dao::get_patient(other)));
    QVERIFY(dao::get_patient(other)->is_null(u"id_card"_s));
}

// The number in the form is found in the database, but in the very archive being edited. The
// duplicate search has to leave that row out, or an archive with an identity number could not be
// saved again.
void TestPatientForm::editing_the_same_archive_saves() {
    const qint64 id = dao::create_patient({{u"name"_s, u"原档案"_s},
                                           {u"phone"_s, u"13700000000"_s},
                                           {u"id_card"_s, u"11010119940316077X"_s}});
    widgets::form_testing::push_driver([](FormDialog& form) {
        type_into(form, u"hometown"_s, u"杭州"_s);
        form.save();
    });
    QStringList saved;
    QVERIFY(ui::open_patient_form(nullptr, dao::get_patient(id),
                                  [&](const QString& name) { saved << name; }));
    QCOMPARE(saved, QStringList{u"原档案"_s});
    QCOMPARE(dao::get_patient(id)->text(u"hometown"_s), u"杭州"_s);
    // Still one patient: the form updated the row and did not add a second one.
    QCOMPARE(patient_count(), 1);
}

// The third row types the first seven digits of the stored number, so the question is not limited
// to equal numbers: 1381234 matches 13812345678.
void TestPatientForm::phone_question_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("answer");
    QTest::newRow("same phone, no") << u"13812345678"_s << false;
    QTest::newRow("same phone, yes") << u"13812345678"_s << true;
    QTest::newRow("first seven digits, no") << u"1381234"_s << false;
}

// A shared phone number, unlike a shared identity number, is a question and not a refusal, as
// members of a family may use one phone.
void TestPatientForm::phone_question() {
    QFETCH(QString, typed);
    QFETCH(bool, answer);
    dao::create_patient({{u"name"_s, u"赵六"_s}, {u"phone"_s, u"13812345678"_s}});
    dao::create_patient({{u"name"_s, u"赵七"_s}, {u"phone"_s, u"13812345678"_s}});
    // Queued before the form opens, because the question is asked and answered within
    // open_patient_form.
    ui::msg::testing::push_answer(answer);
    widgets::form_testing::push_driver(fill_and_save(u"钱八"_s, typed));
    QCOMPARE(bool(ui::open_patient_form(nullptr)), answer);
    // Two patients exist already; a Yes adds the third.
    QCOMPARE(patient_count(), answer ? 3 : 2);
    const auto& shown = ui::msg::testing::shown();
    QCOMPARE(shown.size(), 1); // one question, although two patients have the number
    QCOMPARE(shown.first().kind, ui::msg::Kind::Question);
    QCOMPARE(shown.first().title, u"手机号重复"_s);
    QCOMPARE(shown.first().text,
             u"手机号 %1 已属于患者「赵七」，是否仍继续保存？"_s.arg(typed)); // latest first
}

// Each row has one cause. The first types no identity number; the second uses a phone number that
// nobody has.
void TestPatientForm::duplicate_reopens_with_input_data() {
    QTest::addColumn<QString>("phone");
    QTest::addColumn<QString>("id_card");
    QTest::addColumn<QString>("title");
    QTest::newRow("phone question answered No") << u"13812345678"_s << QString() << u"手机号重复"_s;
    QTest::newRow("identity number refused")
        << u"13600000000"_s << u"110101199403160032"_s << u"重复档案"_s;
}

// The first driver runs into the duplicate, the second gets the reopened form, corrects it and
// saves. Both may capture by reference, since they run inside open_patient_form while these locals
// still exist.
void TestPatientForm::duplicate_reopens_with_input() {
    QFETCH(QString, phone);
    QFETCH(QString, id_card);
    QFETCH(QString, title);
    dao::create_patient({{u"name"_s, u"赵六"_s},
                         {u"phone"_s, u"13812345678"_s},
                         {u"id_card"_s, u"110101199403160032"_s}});
    widgets::form_testing::push_driver([&](FormDialog& form) {
        type_into(form, u"hometown"_s, u"杭州"_s);
        // fill_and_save only builds a driver; the second pair of brackets runs it at once on this
        // form, after the hometown has been entered.
        fill_and_save(u"钱八"_s, phone, id_card)(form);
    });
    // Copied out of the second driver so that the checks can follow after the form is closed.
    db::Row reopened;
    widgets::form_testing::push_driver([&](FormDialog& form) {
        reopened = form.get_values();
        type_into(form, u"phone"_s, u"13500000001"_s);
        // An empty text clears the field, which removes the cause in the identity row and changes
        // nothing in the phone row.
        type_into(form, u"id_card"_s, QString());
        form.save();
    });
    // Meant for the phone row, where No sends the user back to the form. The identity row gets a
    // warning, which has no Yes or No.
    ui::msg::testing::push_answer(false);
    QVERIFY(ui::open_patient_form(nullptr));
    QCOMPARE(widgets::form_testing::pending(), 0);
    QCOMPARE(ui::msg::testing::shown().first().title, title);
    QCOMPARE(reopened.text(u"name"_s), u"钱八"_s);
    QCOMPARE(reopened.text(u"phone"_s), phone);
    QCOMPARE(reopened.text(u"hometown"_s), u"杭州"_s);
    QCOMPARE(reopened.text(u"id_card"_s), id_card);
    const auto saved = dao::search_patients({.name = u"钱八"_s});
    // One match shows that the first attempt stored nothing and that the second form saved a
    // single archive.
    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().text(u"hometown"_s), u"杭州"_s);
    QCOMPARE(saved.first().text(u"phone"_s), u"13500000001"_s);
}

// Counterpart of the identity test above: when an archive is saved unchanged, its own phone number
// is not a duplicate.
void TestPatientForm::no_phone_question_for_its_own_owner() {
    const qint64 id = dao::create_patient({{u"name"_s, u"赵六"_s}, {u"phone"_s, u"13812345678"_s}});
    widgets::form_testing::push_driver([](FormDialog& form) { form.save(); });
    QVERIFY(ui::open_patient_form(nullptr, dao::get_patient(id)));
    QVERIFY(ui::msg::testing::shown().isEmpty());
}

// Emptying a field in an edit has to erase the stored value. It works because normalising keeps
// the key with a null value, so the column is written and not skipped.
void TestPatientForm::edit_clears_emptied_fields() {
    const qint64 id = dao::create_patient({{u"name"_s, u"孙九"_s},
                                           {u"phone"_s, u"13900005555"_s},
                                           {u"hometown"_s, u"苏州"_s},
                                           {u"age"_s, 40}});
    widgets::form_testing::push_driver([](FormDialog& form) {
        QCOMPARE(form.get_values().text(u"hometown"_s), u"苏州"_s); // filled from the row
        // Blanks here and an empty string for the age: both end as null in the database.
        form.set_value(u"hometown"_s, u"  "_s);
        form.set_value(u"age"_s, QString());
        form.save();
    });
    const auto values = ui::open_patient_form(nullptr, dao::get_patient(id));
    QVERIFY(values);
    const db::Row p = *dao::get_patient(id);
    QVERIFY(p.is_null(u"hometown"_s));
    QVERIFY(p.is_null(u"age"_s));
    QCOMPARE(p.text(u"updated_by"_s), u"系统管理员"_s);
}

// Covers two ways to end without a patient: an explicit cancel, and a save that the form itself
// holds back.
void TestPatientForm::cancel_saves_nothing() {
    widgets::form_testing::push_driver([](FormDialog& form) {
        type_into(form, u"name"_s, u"取消者"_s);
        form.cancel();
    });
    bool called = false;
    QVERIFY(!ui::open_patient_form(nullptr, std::nullopt, [&](const QString&) { called = true; }));
    QVERIFY(!called);
    QCOMPARE(patient_count(), 0);

    // A required field left empty keeps the form open: the warning names it, nothing saved.
    widgets::form_testing::push_driver([](FormDialog& form) {
        type_into(form, u"name"_s, u"缺电话"_s);
        form.save();
        // save returns to the driver with the form still open, so the driver can look at the form
        // and the message before it ends without saving.
        QVERIFY(form.isVisible());
        QCOMPARE(ui::msg::testing::last().text, u"请填写「手机号」"_s);
    });
    QVERIFY(!ui::open_patient_form(nullptr));
    QCOMPARE(patient_count(), 0);
}

// The warning follows the typing, with no Return or focus-out needed. For 11010119900101002 the
// weighted sum is 108, and 108 mod 11 is 9, which asks for a 3: the number ending in 0023 is
// right, the one ending in 0021 is not.
void TestPatientForm::wrong_check_character_warns_beside_the_field() {
    widgets::form_testing::push_driver([](FormDialog& form) {
        QLabel* warning = form.warning_label(u"id_card"_s);
        QVERIFY(warning);
        QVERIFY(warning->isHidden());
        type_into(form, u"id_card"_s, u"110101199001010021"_s);
        QVERIFY(!warning->isHidden());
        QCOMPARE(warning->text(), u"身份证号校验位不正确，请核对后再保存。"_s);
        type_into(form, u"id_card"_s, u"110101199001010023"_s);
        QVERIFY(warning->isHidden());
        type_into(form, u"id_card"_s, u"1101011990"_s); // no number yet: no doubt either
        QVERIFY(warning->isHidden());
    });
    QVERIFY(!ui::open_patient_form(nullptr));

    // An archive that already holds such a number shows the warning when it opens.
    const qint64 id = dao::create_patient({{u"name"_s, u"旧号码"_s},
                                           {u"phone"_s, u"13700000001"_s},
                                           {u"id_card"_s, u"110101199001010021"_s}});
    widgets::form_testing::push_driver(
        [](FormDialog& form) { QVERIFY(!form.warning_label(u"id_card"_s)->isHidden()); });
    QVERIFY(!ui::open_patient_form(nullptr, dao::get_patient(id)));
}

// Both rows end in a saved patient. They differ in the number stored and in how many times the
// form opens.
void TestPatientForm::wrong_check_character_asks_once_before_saving_data() {
    QTest::addColumn<bool>("answer");
    QTest::newRow("yes: stored as typed") << true;
    QTest::newRow("no: back to the form, corrected there") << false;
}

// The wrong check character is a question, so a number printed that way on a card can still be
// stored. With No, the form comes back for correction.
void TestPatientForm::wrong_check_character_asks_once_before_saving() {
    QFETCH(bool, answer);
    ui::msg::testing::push_answer(answer);
    widgets::form_testing::push_driver(
        fill_and_save(u"校验"_s, u"13900005555"_s, u"110101199001010021"_s));
    // The second driver is queued just for No. With Yes the form opens once, and a driver left
    // over would fail the check in cleanup.
    if (!answer) {
        // The form comes back with everything still entered.
        widgets::form_testing::push_driver([](FormDialog& form) {
            QCOMPARE(form.get_values().text(u"name"_s), u"校验"_s);
            type_into(form, u"id_card"_s, u"110101199001010023"_s);
            form.save();
        });
    }
    QVERIFY(ui::open_patient_form(nullptr));
    const auto questions = ui::msg::testing::shown();
    // In the No row this also shows that the corrected number is saved without another question.
    QCOMPARE(questions.size(), 1);
    QCOMPARE(questions.first().kind, ui::msg::Kind::Question);
    QCOMPARE(questions.first().title, u"身份证号校验"_s);
    QCOMPARE(questions.first().text, u"身份证号校验位不正确，请核对后再保存。\n是否仍继续保存？"_s);
    QCOMPARE(only_patient(u"校验"_s).text(u"id_card"_s),
             answer ? u"110101199001010021"_s : u"110101199001010023"_s);
}

// Supplies main with a QApplication, which the widgets need. The moc file is included below
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestPatientForm)
#include "test_patient_form.moc"
