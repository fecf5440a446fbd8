// The template editor: saving with its checks, a rename that carries exactly its records with
// the note and the audit target, the changed mark over all four fields, the three-way question
// before edits are dropped (picking, moving, restoring), delete refused while in use, copies,
// the factory restore and the preview's sample patient.
#include "dao/consents.h"
#include "treatment_fixture.h"
#include "ui/kit/theme.h"
#include "ui/pages/page_consent_tpl.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTest>
#include <QTextEdit>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;
namespace mt = ui::msg::testing;
namespace ft = widgets::form_testing;
using ui::msg::Choice;

// QTest::addColumn<Choice> and QFETCH(Choice, ...) keep the value in a QVariant, which needs the
// type declared to the meta type system. The macro specialises a Qt template, so it has to stand
// outside the unnamed namespace and ahead of the first test that uses it.
Q_DECLARE_METATYPE(ui::msg::Choice)

namespace {

// The three names the tests expect in a new clinic, in list order: row 0 is LASER, row 1
// INJECTION, row 2 SKIN. Row numbers further down rely on this order, which
// opens_on_the_first_template pins.
const QString LASER = u"激光光电治疗知情同意书"_s;
const QString INJECTION = u"注射填充治疗知情同意书"_s;
const QString SKIN = u"皮肤治疗项目知情同意书"_s;
// The full text of the changed mark. Tests compare the whole label with it, and an unchanged
// template is expected to show an empty label.
const QString MARK = u"● 有未保存的修改"_s;

// Builds the page without a window or user behind it and hands ownership to the caller. load() is
// what fills the list and the editor, so rows a test needs from the start must be written before
// this call. Tests declare the Clinic first: locals go in reverse order, so the page is destroyed
// while the clinic still exists.
std::unique_ptr<ui::ConsentTemplatePage> open_page() {
    std::unique_ptr<ui::ConsentTemplatePage> page(static_cast<ui::ConsentTemplatePage*>(
        ui::make_page<ui::ConsentTemplatePage>(nullptr, nullptr, {})));
    page->resize(1200, 800);
    page->show();
    page->load();
    return page;
}

QStringList entries(const ui::ConsentTemplatePage& page) {
    QStringList out;
    for (int i = 0; i < page.list()->count(); ++i)
        out << page.list()->item(i)->text();
    return out;
}

// The lookup gives an optional that is dereferenced unchecked, so the name must exist at the
// moment of the call. After a rename the old name no longer qualifies.
qint64 id_of(const QString& name) {
    return dao::get_consent_template_by_name(name)->integer(u"id"_s);
}

// Highest id first, so when a test performs the same action twice this reads the record of the
// second one.
QString audit_target(const QString& action) {
    return db::scalar(u"SELECT target FROM audit_logs WHERE action = ? ORDER BY id DESC"_s,
                      {action})
        .toString();
}

// A signed consent refers to its template by name, not by id. That is why a rename has to carry
// the records along, and why a record can bear a name that no template has.
void sign_with(qint64 patient, const QString& tpl) {
    dao::create_consent({{u"patient_id"_s, patient},
                         {u"template_name"_s, tpl},
                         {u"signed_date"_s, u"2024-05-01"_s}});
}

} // namespace

class TestPageConsentTpl : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { shell_fixture::flush(); }

    void opens_on_the_first_template();
    void refresh_keeps_unsaved_edits();
    void rename_carries_exactly_its_records();
    void save_checks_data();
    void save_checks();
    void changed_mark_covers_all_fields_data();
    void changed_mark_covers_all_fields();
    void picking_another_asks_data();
    void picking_another_asks();
    void cancel_after_a_click_keeps_the_highlight();
    void move_and_restore_ask_before_dropping_edits_data();
    void move_and_restore_ask_before_dropping_edits();
    void move_at_the_ends();
    void delete_refused_while_in_use();
    void add_and_copy();
    void restore_factory_templates();
    void stopped_template_leaves_the_signing_list();
    void placeholder_insert();
    void preview_sample_data();
    void preview_sample();
};

void TestPageConsentTpl::opens_on_the_first_template() {
    Clinic clinic;
    auto page = open_page();
    // Nothing is signed and nothing is stopped yet, so the entries are the bare names.
    QCOMPARE(entries(*page), (QStringList{LASER, INJECTION, SKIN}));
    QCOMPARE(page->current_id(), id_of(LASER));
    QCOMPARE(page->name_input()->text(), LASER);
    QCOMPARE(page->state_box()->currentText(), u"启用"_s);
    QVERIFY(page->body()->toPlainText().startsWith(u"激光"_s));
    // Filling the fields from the database must not count as an edit; otherwise every switch would
    // ask about changes nobody made.
    QVERIFY(page->changed_label()->text().isEmpty());
    QVERIFY(!page->has_changes());
}

// The row is added through the dao, so the page learns of it at refresh(). The list must pick up
// the new entry while the editor keeps the typed body, the current template and the mark.
void TestPageConsentTpl::refresh_keeps_unsaved_edits() {
    Clinic clinic;
    auto page = open_page();
    page->body()->setPlainText(u"正在编辑的正文"_s);
    dao::add_consent_template(u"别处新增的模板"_s, u"正文"_s);
    page->refresh(); // the window brought to the front again
    QCOMPARE(entries(*page).last(), u"别处新增的模板"_s);
    QCOMPARE(page->current_id(), id_of(LASER));
    QCOMPARE(page->body()->toPlainText(), u"正在编辑的正文"_s);
    QCOMPARE(page->changed_label()->text(), MARK);
}

void TestPageConsentTpl::rename_carries_exactly_its_records() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    for (int i = 0; i < 3; ++i)
        sign_with(pid, LASER);
    // One record under another template and one under a name without a template: both have to come
    // through the rename untouched, so an update that matched more than the exact old name would
    // show up in their counts.
    sign_with(pid, SKIN);
    sign_with(pid, u"旧版同意书"_s);
    auto page = open_page();
    QCOMPARE(entries(*page).first(), u"%1\u3000已用3"_s.arg(LASER));

    // Blanks on both sides are typed on purpose. The audit target and the usage lookup below use
    // the name without them, so the save has to trim before it stores and compares.
    page->name_input()->setText(u"  光电治疗同意书 "_s);
    QVERIFY(page->save_template());
    QCOMPARE(mt::last().title, u"保存成功"_s);
    QCOMPARE(mt::last().text, u"模板已保存。下次签署同意书时即可在模板下拉框中选择使用。\n\n"
                              u"已同步更新 3 份已签同意书的类型名称。"_s);
    // A rename is logged as "old → new"; the plain save at the end of this test logs the single
    // name.
    QCOMPARE(audit_target(u"修改同意书模板"_s), u"%1 → 光电治疗同意书"_s.arg(LASER));
    // The 3 records signed as LASER now count under the new name, and the other two names keep
    // their 1 each: 5 records before, 5 after.
    QCOMPARE(dao::consent_template_usage(u"光电治疗同意书"_s), 3);
    QCOMPARE(dao::consent_template_usage(SKIN), 1);
    QCOMPARE(dao::consent_template_usage(u"旧版同意书"_s), 1);
    QCOMPARE(entries(*page).first(), u"光电治疗同意书\u3000已用3"_s);
    // The saved state becomes the new base for the comparison, so the mark goes out without a
    // reload by the test.
    QVERIFY(page->changed_label()->text().isEmpty());

    // A save without a rename has no note and names the template once.
    page->remark_input()->setText(u"新的备注"_s);
    QVERIFY(page->save_template());
    QCOMPARE(mt::last().text, u"模板已保存。下次签署同意书时即可在模板下拉框中选择使用。"_s);
    QCOMPARE(audit_target(u"修改同意书模板"_s), u"光电治疗同意书"_s);
}

// Each row breaks one rule and keeps the others, so the expected message can come from that rule
// alone. The 30-character bodies are well above the minimum of 20.
void TestPageConsentTpl::save_checks_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("message"); // empty: saved
    // U+20000 is one code point but two UTF-16 units in a QString. Nineteen of them have a size()
    // of 38, and with the two newlines make 21 code points, so a check by size() or before
    // trimming would let the first row pass. It has to count code points of the trimmed text: 19
    // is refused, 20 is saved.
    const QString wide = QString::fromUcs4(U"\U00020000");
    QTest::newRow("19 code points")
        << LASER << wide.repeated(19) + u"\n\n"_s << u"模板正文过短，请补充完整内容。"_s;
    QTest::newRow("20 code points") << LASER << wide.repeated(20) + u"\n\n"_s << QString();
    QTest::newRow("blank name") << u"  "_s << u"甲"_s.repeated(30) << u"模板名称不能为空。"_s;
    QTest::newRow("taken name") << SKIN << u"甲"_s.repeated(30) << u"模板「%1」已存在"_s.arg(SKIN);
}

void TestPageConsentTpl::save_checks() {
    QFETCH(QString, name);
    QFETCH(QString, body);
    QFETCH(QString, message);
    Clinic clinic;
    auto page = open_page();
    // Read before the save attempt, so a refused save can be shown to have left the row as it was.
    const QString stored = dao::get_consent_template(id_of(LASER))->text(u"content"_s);
    page->name_input()->setText(name);
    page->body()->setPlainText(body);
    // save_template() reports success by its return value, which must be true exactly for the row
    // with an empty message.
    QCOMPARE(page->save_template(), message.isEmpty());
    if (message.isEmpty()) {
        // The stored text is the trimmed one: the two newlines at the end of the 20-character body
        // are gone.
        QCOMPARE(dao::get_consent_template(id_of(LASER))->text(u"content"_s), body.trimmed());
        return;
    }
    QCOMPARE(mt::last().title, u"无法保存"_s);
    QCOMPARE(mt::last().text, message);
    QCOMPARE(dao::get_consent_template(id_of(LASER))->text(u"content"_s), stored);
    // The editor keeps what was typed.
    QCOMPARE(page->body()->toPlainText(), body);
    QCOMPARE(page->changed_label()->text(), MARK);
}

void TestPageConsentTpl::changed_mark_covers_all_fields_data() {
    QTest::addColumn<int>("field");
    QTest::newRow("name") << 0;
    QTest::newRow("state") << 1;
    QTest::newRow("remark") << 2;
    QTest::newRow("body") << 3;
}

// For each field the edit must light the mark and putting the old value back must clear it. A flag
// that was merely set at the first edit would fail the second half.
void TestPageConsentTpl::changed_mark_covers_all_fields() {
    QFETCH(int, field);
    Clinic clinic;
    auto page = open_page();
    // edit(true) changes the field chosen by the data row, edit(false) returns it to the stored
    // value; the default branch is the body.
    const auto edit = [&](bool change) {
        switch (field) {
        case 0:
            page->name_input()->setText(change ? u"新名称"_s : LASER);
            break;
        case 1:
            page->state_box()->setCurrentText(change ? u"停用"_s : u"启用"_s);
            break;
        case 2:
            page->remark_input()->setText(
                change ? u"改过"_s : dao::get_consent_template(id_of(LASER))->text(u"remark"_s));
            break;
        default:
            if (change) {
                // Typed rather than set, because setPlainText() resets the undo history and the
                // undo() below would then have nothing to take back.
                test_support::type_text(page->body(), u"加"_s);
            } else {
                page->body()->undo();
            }
        }
    };
    edit(true);
    QCOMPARE(page->changed_label()->text(), MARK);
    QVERIFY(page->has_changes());
    edit(false);
    QVERIFY(page->changed_label()->text().isEmpty());
    QVERIFY(!page->has_changes());
}

// "switched" is whether the editor ends on the other template, "saved" whether the edit reached
// the database. Yes gives both, No the switch alone, Cancel neither.
void TestPageConsentTpl::picking_another_asks_data() {
    QTest::addColumn<Choice>("choice");
    QTest::addColumn<bool>("switched");
    QTest::addColumn<bool>("saved");
    QTest::newRow("yes saves and switches") << Choice::Yes << true << true;
    QTest::newRow("no drops and switches") << Choice::No << true << false;
    QTest::newRow("cancel stays") << Choice::Cancel << false << false;
}

void TestPageConsentTpl::picking_another_asks() {
    QFETCH(Choice, choice);
    QFETCH(bool, switched);
    QFETCH(bool, saved);
    Clinic clinic;
    auto page = open_page();
    // The addition goes at the end, so endsWith() on the stored content later tells whether it was
    // saved.
    const QString typed = page->body()->toPlainText() + u"补充说明"_s;
    page->body()->setPlainText(typed);

    // The answer has to be queued first: the question comes up inside setCurrentRow(), before that
    // call returns.
    mt::push_choice(choice);
    page->list()->setCurrentRow(2);
    QCOMPARE(mt::shown().first().title, u"有未保存的修改"_s);
    QCOMPARE(
        mt::shown().first().text,
        u"当前模板的修改尚未保存。\n\n选「是」保存后切换，选「否」放弃修改，选「取消」留在当前模板。"_s);
    QCOMPARE(page->current_id(), switched ? id_of(SKIN) : id_of(LASER));
    // After Cancel the list must go back from row 2 to row 0, or it would point at one template
    // while the editor shows another.
    QCOMPARE(page->list()->currentRow(), switched ? 2 : 0);
    QCOMPARE(page->name_input()->text(), switched ? SKIN : LASER);
    if (!switched)
        QCOMPARE(page->body()->toPlainText(), typed);
    QCOMPARE(dao::get_consent_template(id_of(LASER))->text(u"content"_s).endsWith(u"补充说明"_s),
             saved);
    if (saved) // the quiet save shows no success box
        QCOMPARE(mt::shown().size(), 1);
}

// A real click runs through the view's own press and selection handling, which setCurrentRow() in
// the test above does not, so the way back to the old row is checked for it separately.
void TestPageConsentTpl::cancel_after_a_click_keeps_the_highlight() {
    Clinic clinic;
    auto page = open_page();
    page->body()->setPlainText(page->body()->toPlainText() + u"补充说明"_s);
    QListWidget* list = page->list();
    // visualItemRect() is in viewport coordinates, so the click below goes to the viewport and not
    // to the list widget itself.
    const QRect clicked = list->visualItemRect(list->item(2));
    mt::push_choice(Choice::Cancel);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, clicked.center());
    // Lets queued events run before the checks, so they see the state the user would be left with.
    QCoreApplication::processEvents();
    QCOMPARE(mt::shown().size(), 1);
    QCOMPARE(page->current_id(), id_of(LASER));
    // The highlight is back on the template the editor shows, so what acts next is what the
    // user sees selected.
    QCOMPARE(list->currentRow(), 0);
    // Current row and selection are separate things in an item view; both must be back on the
    // first entry, with nothing else selected.
    QCOMPARE(list->selectedItems().size(), 1);
    QCOMPARE(list->selectedItems().first(), list->item(0));
    QCOMPARE(page->name_input()->text(), LASER);
}

void TestPageConsentTpl::move_and_restore_ask_before_dropping_edits_data() {
    QTest::addColumn<bool>("restore");
    QTest::addColumn<Choice>("choice");
    QTest::newRow("move, cancel") << false << Choice::Cancel;
    QTest::newRow("move, no") << false << Choice::No;
    QTest::newRow("move, yes") << false << Choice::Yes;
    QTest::newRow("restore, cancel") << true << Choice::Cancel;
    QTest::newRow("restore, yes") << true << Choice::Yes;
}

// Both actions reload the editor, so they put the same three-way question as picking another
// template. Cancel must stop the action as well as keep the edit; Yes and No let it go on.
void TestPageConsentTpl::move_and_restore_ask_before_dropping_edits() {
    QFETCH(bool, restore);
    QFETCH(Choice, choice);
    Clinic clinic;
    if (restore)
        dao::delete_consent_template(id_of(SKIN));
    auto page = open_page();
    page->remark_input()->setText(u"未保存的备注"_s);

    mt::push_choice(choice);
    if (restore)
        page->restore_templates();
    else
        page->move_template(1);
    QCOMPARE(mt::shown().first().title, u"有未保存的修改"_s);

    // Moving LASER down by one puts INJECTION first; restoring brings SKIN back. After Cancel the
    // order, or the missing template, is as before.
    const bool went_on = choice != Choice::Cancel;
    if (restore)
        QCOMPARE(dao::get_consent_template_by_name(SKIN).has_value(), went_on);
    else
        QCOMPARE(dao::list_consent_template_names(true).first(), went_on ? INJECTION : LASER);
    QCOMPARE(page->current_id(), id_of(LASER));
    const QString stored_remark = dao::get_consent_template(id_of(LASER))->text(u"remark"_s);
    // Yes is the one answer that writes the remark. The field then shows the stored remark after
    // No, and the typed one after Yes (saved) and Cancel (still pending).
    QCOMPARE(stored_remark == u"未保存的备注"_s, choice == Choice::Yes);
    QCOMPARE(page->remark_input()->text(),
             choice == Choice::No ? stored_remark : u"未保存的备注"_s);
    QCOMPARE(page->has_changes(), choice == Choice::Cancel);
}

void TestPageConsentTpl::move_at_the_ends() {
    Clinic clinic;
    auto page = open_page();
    page->body()->setPlainText(u"未保存"_s.repeated(10));
    // LASER is at row 0, so the end of the list is noticed before the unsaved edit comes into
    // question.
    page->move_template(-1);
    QCOMPARE(mt::shown().size(), 1); // no question where nothing would move
    QCOMPARE(mt::last().text, u"已经在最前了。"_s);
    QVERIFY(page->has_changes());

    page->list()->setCurrentRow(2); // the unanswered question counts as Cancel
    QCOMPARE(page->current_id(), id_of(LASER));
    // No drops the edit, and the page moves on to SKIN at row 2, the last of three.
    mt::push_choice(Choice::No);
    page->list()->setCurrentRow(2);
    page->move_template(1);
    QCOMPARE(mt::last().text, u"已经在最后了。"_s);

    // A stopped template takes part in the order.
    dao::update_consent_template(id_of(SKIN), {.is_active = false});
    page->refresh();
    // SKIN goes from row 2 to row 1, past INJECTION, and the selection follows it. Passing true to
    // list_consent_template_names() keeps the stopped template in the result.
    page->move_template(-1);
    QCOMPARE(dao::list_consent_template_names(true), (QStringList{LASER, SKIN, INJECTION}));
    QCOMPARE(page->list()->currentRow(), 1);
    QCOMPARE(entries(*page).at(1), SKIN + u"（已停用）"_s);
}

// A template named by 2 records is refused outright; an unused one is deleted after one
// confirmation.
void TestPageConsentTpl::delete_refused_while_in_use() {
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    sign_with(pid, LASER);
    sign_with(pid, LASER);
    auto page = open_page();
    page->delete_template();
    QCOMPARE(mt::shown().size(), 1); // refused before any question or service call
    QCOMPARE(mt::last().title, u"无法删除"_s);
    QCOMPARE(mt::last().text,
             u"「%1」已被 2 份同意书引用，删除会导致历史台账无法对应。\n\n"
             u"若确实不希望继续使用，请把「状态」改为「停用」后保存。"_s.arg(LASER));

    // INJECTION has no records, so this time the question comes, and its answer must be queued
    // before the call.
    page->list()->setCurrentRow(1);
    mt::push_answer(true);
    page->delete_template();
    QCOMPARE(mt::last().text, u"确定删除模板「%1」吗？该操作不可撤销。"_s.arg(INJECTION));
    QCOMPARE(entries(*page), (QStringList{u"%1\u3000已用2"_s.arg(LASER), SKIN}));
    // Once the current template is gone the editor shows the first entry again.
    QCOMPARE(page->current_id(), id_of(LASER));
    QCOMPARE(audit_target(u"删除同意书模板"_s), INJECTION);
}

void TestPageConsentTpl::add_and_copy() {
    Clinic clinic;
    auto page = open_page();
    QString skeleton;
    // The driver runs when the form opens inside add_template(). It captures by reference so that
    // the body offered at the start can be compared after the form has closed.
    ft::push_driver([&](widgets::FormDialog& form) {
        skeleton = form.get_values().text(u"content"_s);
        form.set_value(u"name"_s, u"儿童激光治疗知情同意书"_s);
        form.save();
    });
    page->add_template();
    // The form's values come back trimmed, hence trimmed() on the expected skeleton too.
    QCOMPARE(skeleton, ui::template_skeleton().trimmed());
    QCOMPARE(page->name_input()->text(), u"儿童激光治疗知情同意书"_s);
    QCOMPARE(entries(*page).last(), u"儿童激光治疗知情同意书"_s);
    QCOMPARE(audit_target(u"新增同意书模板"_s), u"儿童激光治疗知情同意书"_s);

    // Copies with the offered name: the second one is refused.
    for (int i = 0; i < 2; ++i)
        ft::push_driver([](widgets::FormDialog& form) { form.save(); });
    // Each call uses one of the two queued drivers. The new copy becomes the current template, so
    // the original has to be picked again at row 3 for the second try.
    page->duplicate_template();
    QCOMPARE(page->name_input()->text(), u"儿童激光治疗知情同意书（副本）"_s);
    QCOMPARE(audit_target(u"复制同意书模板"_s),
             u"儿童激光治疗知情同意书 → 儿童激光治疗知情同意书（副本）"_s);
    page->list()->setCurrentRow(3);
    page->duplicate_template();
    QCOMPARE(mt::last().title, u"无法复制"_s);
    QCOMPARE(mt::last().text, u"模板「儿童激光治疗知情同意书（副本）」已存在"_s);
    // Three factory templates, the added one and its first copy; the refused second copy adds
    // nothing.
    QCOMPARE(page->list()->count(), 5);
}

void TestPageConsentTpl::restore_factory_templates() {
    Clinic clinic;
    auto page = open_page();
    page->restore_templates();
    QCOMPARE(mt::last().title, u"无需恢复"_s);
    QCOMPARE(mt::last().text, u"出厂模板均已存在。"_s);

    mt::push_answer(true);
    page->delete_template(); // the laser template, unused
    page->restore_templates();
    QCOMPARE(mt::last().title, u"已恢复"_s);
    QCOMPARE(mt::last().text, u"已补回 1 个出厂模板。"_s);
    // The restored template goes to the end of the order, not back to its old first place.
    QCOMPARE(entries(*page), (QStringList{INJECTION, SKIN, LASER}));
    QCOMPARE(audit_target(u"恢复出厂同意书模板"_s), u"补回 1 个"_s);
}

void TestPageConsentTpl::stopped_template_leaves_the_signing_list() {
    Clinic clinic;
    auto page = open_page();
    page->state_box()->setCurrentText(u"停用"_s);
    QVERIFY(page->save_template());
    QCOMPARE(entries(*page).first(), LASER + u"（已停用）"_s);
    QCOMPARE(page->list()->item(0)->foreground().color(), theme::color(u"text_light"_s));
    // Without an argument the function lists what can be chosen for signing, so a stopped template
    // is missing here though the editor still shows it.
    QVERIFY(!dao::list_consent_template_names().contains(LASER));
}

void TestPageConsentTpl::placeholder_insert() {
    Clinic clinic;
    auto page = open_page();
    page->body()->setPlainText(u"患者：，"_s);
    QTextCursor cursor = page->body()->textCursor();
    // The text has four characters; position 3 lies between the colon and the comma. textCursor()
    // returns a copy, so the move takes effect with setTextCursor() on the next line.
    cursor.setPosition(3);
    page->body()->setTextCursor(cursor);
    // The same entry twice in a row: both must land before the comma, and the box ends with
    // nothing selected (index -1), ready for the next choice.
    page->insert_placeholder(0);
    page->insert_placeholder(0);
    QCOMPARE(page->body()->toPlainText(), u"患者：{name}{name}，"_s);
    QCOMPARE(page->changed_label()->text(), MARK);
    QCOMPARE(page->placeholder_box()->count(), 9);
    QCOMPARE(page->placeholder_box()->currentIndex(), -1);
}

void TestPageConsentTpl::preview_sample_data() {
    QTest::addColumn<bool>("patients");
    QTest::addColumn<QString>("line");
    QTest::newRow("no patients") << false << u"示例患者|女|30|P00000000000|（示例项目）"_s;
    // %1 stands for the archive number, which is known once the patient is created. The empty
    // place between the bars is the age, for which this patient has no value.
    QTest::newRow("first patient") << true << u"王丽|女||%1|（示例项目）"_s;
}

void TestPageConsentTpl::preview_sample() {
    QFETCH(bool, patients);
    QFETCH(QString, line);
    Clinic clinic;
    db::execute(u"DELETE FROM patients"_s); // the seeded sample patient
    QString archive;
    if (patients) {
        archive = patient_row(make_patient(u"王丽"_s)).text(u"archive_no"_s);
        // A second patient shows that the first one is taken as the sample.
        make_patient(u"李娜"_s);
    }
    auto page = open_page();
    // An empty name does not stop a preview; the title then says "未命名".
    page->name_input()->setText(QString());
    page->body()->setPlainText(u"{name}|{gender}|{age}|{archive_no}|{project}\n\n"_s);
    // The guarded pointer turns null if closing the window also deletes it, so it never dangles.
    // The text shown lacks the two newlines typed at the end.
    QPointer<QWidget> window = page->preview();
    QVERIFY(window);
    QCOMPARE(window->windowTitle(), u"模板预览 - 未命名"_s);
    QCOMPARE(window->findChild<QTextEdit*>(u"previewText"_s)->toPlainText(),
             line.contains(u"%1"_s) ? line.arg(archive) : line);
    window->close();

    page->body()->clear();
    // With an empty body preview() returns null and explains itself in a box instead.
    QVERIFY(!page->preview());
    QCOMPARE(mt::last().text, u"模板正文为空，无法预览。"_s);
}

// Supplies main() with the application object that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestPageConsentTpl)
#include "test_page_consent_tpl.moc"
