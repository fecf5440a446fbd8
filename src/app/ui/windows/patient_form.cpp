/*
 * Builds the patient dialog, checks what was entered and hands the result to the patient records.
 * open_patient_form() runs one FormDialog in a loop: an entry goes through the check-character
 * question, then normalise_patient_values(), then the duplicate checks, so the lookups see the
 * trimmed values that will be written. An entry that fails a step goes back to the same dialog
 * object. While the dialog is up, IdCardWatcher fills gender, birth date and age from the identity
 * number, and a change handler keeps the warning under that field current. Nothing is written
 * until the loop ends with accepted values.
 */
#include "ui/windows/patient_form.h"

#include "auth.h"
#include "dao/idcard.h"
#include "dao/patients.h"
#include "ui/kit/seams.h"

#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QObject>
#include <limits>

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Field;
using widgets::Kind;

namespace {

// Runs the auto-fill when the identity field loses the focus or takes Return, whether or not
// its text changed since the last time: a number read again overwrites what was typed into
// gender, birth date and age meanwhile.
class IdCardWatcher : public QObject {
public:
    // The line edit is the parent, so Qt deletes the watcher together with it. The form is only
    // borrowed and must outlive the watcher.
    IdCardWatcher(QLineEdit* edit, widgets::FormDialog* form)
        : QObject(edit)
        , m_form(form) {
        edit->installEventFilter(this);
        // Return by itself does not move the focus, so the event filter would not notice it; hence
        // this second trigger.
        connect(edit, &QLineEdit::returnPressed, this, [this] { fill_from_id_card(*m_form); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::FocusOut)
            fill_from_id_card(*m_form);
        // The event is passed on unconsumed, so the line edit still does its own focus-out
        // handling.
        return QObject::eventFilter(watched, event);
    }

private:
    widgets::FormDialog* m_form;
};

// Whole number of an all-digit text (full-width digits count); nothing for anything else,
// also for a number too large to hold.
std::optional<qint64> whole_number(const QString& text) {
    if (text.isEmpty())
        return std::nullopt;
    qint64 n = 0;
    for (const QChar c : text) {
        const int d = c.digitValue();
        // digitValue() is -1 for a non-digit, so "-3" ends here at its sign. The limit is tested
        // before multiplying because signed overflow is undefined: after n = 922337203685477580 a
        // digit 7 still fits, while an 8 gives nothing.
        if (d < 0 || n > (std::numeric_limits<qint64>::max() - d) / 10)
            return std::nullopt;
        n = n * 10 + d;
    }
    return n;
}

// Linear search, first match wins. A missing key gives an invalid QVariant, whose toString() is
// empty, so the callers here treat an absent column like an empty one.
QVariant value_of(const db::FieldMap& values, const QString& key) {
    for (const auto& [k, v] : values)
        if (k == key)
            return v;
    return {};
}

} // namespace

QList<Field> patient_form_fields() {
    // Names the dictionary a combo takes its choices from: "gender" becomes the value spec
    // "dict:gender".
    const auto combo = [](const char* category) {
        return widgets::FieldOptions{
            .values = widgets::ValueSpec(u"dict:"_s + QString::fromLatin1(category))};
    };
    // Two columns is the full width of the form, since open_patient_form() lays it out with cols =
    // 2.
    const widgets::FieldOptions memo{.colspan = 2, .height = 2};
    return {
        Field::section(u"基础信息"_s),
        {u"name"_s, u"姓名"_s, Kind::Entry, {.required = true}},
        {u"gender"_s, u"性别"_s, Kind::Combo, combo("gender")},
        {u"phone"_s, u"手机号"_s, Kind::Entry, {.required = true}},
        {u"id_card"_s,
         u"身份证号"_s,
         Kind::Entry,
         {.hint = u"18 位，填写后自动解析性别与出生日期"_s}},
        {u"birth_date"_s, u"出生日期"_s, Kind::Date},
        {u"age"_s, u"年龄"_s, Kind::Spin, {.from = 0, .to = 120}},
        {u"hometown"_s, u"籍贯"_s, Kind::Entry},
        {u"address"_s, u"联系地址"_s, Kind::Entry},
        {u"emergency_contact"_s, u"紧急联系人"_s, Kind::Entry},
        {u"emergency_phone"_s, u"紧急联系电话"_s, Kind::Entry},
        {u"past_history"_s, u"既往病史"_s, Kind::Text, memo},
        {u"allergy_history"_s, u"过敏史"_s, Kind::Text, memo},
        Field::section(u"患者标签（用于分群与精准触达）"_s),
        {u"source_channel"_s, u"来源渠道"_s, Kind::Combo, combo("source_channel")},
        {u"customer_type"_s, u"客户类型"_s, Kind::Combo, combo("customer_type")},
        {u"budget_level"_s, u"消费潜力"_s, Kind::Combo, combo("budget_level")},
        {u"consume_habit"_s, u"消费习惯"_s, Kind::Combo, combo("consume_habit")},
        {u"pay_method"_s, u"支付方式"_s, Kind::Combo, combo("pay_method")},
        {u"skin_type"_s, u"皮肤类型"_s, Kind::Combo, combo("skin_type")},
        {u"skin_issue"_s, u"皮肤问题"_s, Kind::Combo, combo("skin_issue")},
        {u"project_needs"_s, u"项目需求"_s, Kind::Text, memo},
        {u"remark"_s,
         u"后台补充信息"_s,
         Kind::Text,
         {.colspan = 2, .hint = u"可补充既往消费、注意事项等内部说明"_s, .height = 2}},
    };
}

db::FieldMap normalise_patient_values(const db::Row& values) {
    db::FieldMap out;
    const QStringList& keys = values.columns();
    // One index serves both lists: the value at i belongs to the column name at i.
    for (int i = 0; i < keys.size(); ++i) {
        const QString& key = keys.at(i);
        if (key.isEmpty() || key.startsWith(u"__"_s))
            continue; // sections and display-only fields carry no column
        const QString text = db::value_text(values.values().at(i)).trimmed();
        if (key == u"age"_s) {
            const auto age = whole_number(text);
            // The test is on the optional, not on the number, so an age of "0" is kept as 0 while
            // "" and "3a" become null.
            out.append({key, age ? QVariant(*age) : QVariant()});
        } else {
            out.append({key, text.isEmpty() ? QVariant() : QVariant(text)});
        }
    }
    return out;
}

bool id_card_check_failed(const QString& text) {
    const auto info = dao::parse_id_card(text);
    return info && !info->check_ok;
}

void show_id_card_warning(widgets::FormDialog& form) {
    // The empty message takes an earlier warning away once the number is corrected or erased.
    form.set_warning(u"id_card"_s, id_card_check_failed(form.get_values().text(u"id_card"_s))
                                       ? ID_CARD_CHECK_WARNING
                                       : QString());
}

bool confirm_id_card_check(QWidget* parent, const QString& id_card) {
    // Text that does not parse as an identity number passes here too, without a question.
    if (!id_card_check_failed(id_card))
        return true;
    return msg::ask_yes_no(parent, u"身份证号校验"_s,
                           ID_CARD_CHECK_WARNING + u"\n是否仍继续保存？"_s);
}

bool fill_from_id_card(widgets::FormDialog& form) {
    const auto info = dao::parse_id_card(form.get_values().text(u"id_card"_s));
    if (!info)
        return false;
    form.set_value(u"gender"_s, info->gender);
    form.set_value(u"birth_date"_s, info->birth_date);
    form.set_value(u"age"_s, info->age);
    return true;
}

namespace {

// The duplicate checks of a filled form: a known identity number is refused, a known phone
// asks. False when the form must reopen.
bool duplicates_accepted(QWidget* parent, const db::FieldMap& values, bool editing,
                         qint64 patient_id) {
    const QString id_card = value_of(values, u"id_card"_s).toString();
    if (!id_card.isEmpty()) {
        const auto existing = dao::find_patient_by_idcard(id_card);
        // An edited patient naturally finds its own archive: when editing patient 7, a hit on 7 is
        // fine and a hit on 9 is refused. For a new archive any hit is refused, because patient_id
        // means nothing then.
        if (existing && (!editing || existing->integer(u"id"_s) != patient_id)) {
            msg::warning(parent, u"重复档案"_s,
                         u"身份证号 %1 已存在档案：%2（%3）\n请勿重复建档。"_s.arg(
                             id_card, existing->text(u"name"_s), existing->text(u"archive_no"_s)));
            return false;
        }
    }
    const QString phone = value_of(values, u"phone"_s).toString();
    if (phone.isEmpty())
        return true;
    // Two rows are enough: when editing, one of them may be the patient itself, and the second
    // then still reveals another holder of the number.
    for (const db::Row& other : dao::search_patients({.phone = phone}, 2)) {
        if (editing && other.integer(u"id"_s) == patient_id)
            continue;
        // One question at most.
        return msg::ask_yes_no(
            parent, u"手机号重复"_s,
            u"手机号 %1 已属于患者「%2」，是否仍继续保存？"_s.arg(phone, other.text(u"name"_s)));
    }
    // Reached when the search found nobody, or nobody but the patient being edited.
    return true;
}

} // namespace

std::optional<db::FieldMap> open_patient_form(QWidget* parent, const std::optional<db::Row>& record,
                                              const PatientSaved& on_saved) {
    const bool editing = record && !record->is_null(u"id"_s);
    // The 0 is only a filler; patient_id is used solely where `editing` is true.
    const qint64 patient_id = editing ? record->integer(u"id"_s) : 0;
    widgets::FormDialog form(parent, editing ? u"编辑患者档案"_s : u"新建患者档案"_s,
                             patient_form_fields(),
                             {.data = record.value_or(db::Row{}), .cols = 2, .width = 860});
    if (auto* id_edit = form.input<QLineEdit>(u"id_card"_s))
        new IdCardWatcher(id_edit, &form);
    form.on_change(u"id_card"_s, [&form] { show_id_card_warning(form); });
    // A record being edited may already hold a wrong number, so the warning is set once before the
    // form runs instead of waiting for the first change.
    show_id_card_warning(form);

    // A wrong check character not confirmed, or a duplicate refused or not confirmed, reopens
    // the form with everything typed.
    std::optional<db::FieldMap> accepted;
    while (!accepted) {
        const std::optional<db::Row> entered = form.run();
        if (!entered)
            return std::nullopt;
        // Asked first, so a number the user wants to correct costs no duplicate lookup.
        if (!confirm_id_card_check(&form, entered->text(u"id_card"_s)))
            continue;
        const db::FieldMap values = normalise_patient_values(*entered);
        if (duplicates_accepted(parent, values, editing, patient_id))
            accepted = values;
    }
    const db::FieldMap& values = *accepted;

    // A save that throws leaves the function here, so the callback below does not run for a record
    // that was not stored.
    if (editing)
        dao::update_patient(patient_id, values, auth::session().operator_name());
    else
        dao::create_patient(values, auth::session().operator_name());
    if (on_saved)
        on_saved(value_of(values, u"name"_s).toString());
    return values;
}

} // namespace ui
