/*
 * Shows the form for one treatment of a patient, checks the cost and saves a new or changed
 * record. open_treatment_form fills in defaults, runs the dialog built from treatment_fields until
 * the cost is readable or the user cancels, and turns the entered values into the field map for
 * the database layer. For a new record it then offers to register a matching visit, which
 * register_visit derives from the saved values and the patient. The field keys tie the steps
 * together: the same names fill the form, come back from it and are saved.
 */
#include "ui/windows/treatment_form.h"

#include "auth.h"
#include "dao/dictionary.h"
#include "dao/money.h"
#include "dao/patients.h"
#include "dao/treatments.h"
#include "ui/kit/seams.h"

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Field;
using widgets::Kind;

namespace {

// The patient's display line is stored under this key in the form's data and shown by the
// read-only field of the same key.
const QString PATIENT_KEY = u"__patient"_s;
// Shared by the field list and the saving loop, which picks out the cost by this key for its own
// check.
const QString COST_KEY = u"cost"_s;
const QString COST_LABEL = u"本次费用（元）"_s;

// Empty when nobody is signed in, which matches none of the roles tested below.
QString user_role() {
    const auto& user = auth::session().user();
    return user ? user->text(u"role"_s) : QString();
}

// The cost as typed: empty means no charge (0); anything else must read as a plain
// non-negative amount. nullopt when it does not, so the form can refuse it and stay open.
std::optional<double> read_cost(const QString& text) {
    if (text.trimmed().isEmpty())
        return 0.0;
    // The amount is read in whole cents and converted at the end: "1200.50" becomes 120050 cents
    // and then 1200.5. Text that cannot be read and a negative amount are refused alike.
    const std::optional<qint64> cents = dao::parse_cents(text);
    if (!cents || *cents < 0)
        return std::nullopt;
    return dao::cents_to_yuan(*cents);
}

// Registers the visit that goes with a new treatment and links it; the patient's visit
// statistics follow through create_visit.
void register_visit(const db::Row& patient, qint64 treatment_id, const db::Row& values) {
    // The order of the dictionary matters: the first entry is used for a first visit, the second
    // for a return. With a single entry both are the same, and with none the type is empty.
    const QStringList types = dao::get_option_values(u"visit_type"_s);
    const QString first_type = types.value(0);
    const QString return_type = types.size() > 1 ? types.at(1) : first_type;
    // The count comes from the patient row as the caller passed it, before this visit is added.
    // Null or 0 means a first visit; a patient with 3 visits gets the return type.
    const QVariant count = patient.value(u"visit_count"_s);
    const bool first_visit = count.isNull() || count.toLongLong() == 0;
    const QString visit_date = values.text(u"treat_date"_s);

    // A visit should name a doctor: the treatment's doctor comes first, then its operator, then
    // the signed-in user.
    QString doctor = values.text(u"doctor"_s);
    if (doctor.isEmpty())
        doctor = values.text(u"operator"_s);
    if (doctor.isEmpty())
        doctor = auth::session().operator_name();
    // The project name may be empty, whereas the form requires the category, which therefore
    // serves as the fallback.
    QString item = values.text(u"project_name"_s);
    if (item.isEmpty())
        item = values.text(u"category"_s);

    const db::FieldMap visit = {
        {u"patient_id"_s, patient.integer(u"id"_s)},
        {u"visit_date"_s, visit_date.isEmpty() ? db::today() : visit_date},
        {u"visit_type"_s, first_visit ? first_type : return_type},
        {u"department"_s, dao::get_option_values(u"department"_s).value(0)},
        {u"doctor"_s, doctor},
        {u"chief_complaint"_s, patient.text(u"skin_issue"_s)},
        {u"diagnosis"_s, QString()},
        {u"advice"_s, u"执行 %1"_s.arg(item)},
    };
    dao::register_treatment_visit(treatment_id, visit);
}

} // namespace

// A missing value leaves its place empty while the brackets and spaces stay.
QString treatment_patient_line(const db::Row& patient) {
    return u"%1（%2）%3  %4"_s.arg(patient.text(u"name"_s), patient.text(u"archive_no"_s),
                                   patient.text(u"gender"_s), patient.text(u"phone"_s));
}

// Besides the patient line and the section headings, each key is also the name under which the
// value is saved, so renaming one changes what reaches the database.
QList<Field> treatment_fields() {
    // Builds the source name of a dictionary list: "body_part" becomes "dict:body_part". Category
    // names must stay plain Latin-1.
    const auto dict = [](const char* category) {
        return widgets::ValueSpec(u"dict:"_s + QString::fromLatin1(category));
    };
    const widgets::ValueSpec staff(u"staff"_s);
    return {
        {PATIENT_KEY, u"就诊患者"_s, Kind::Readonly, {.colspan = 2}},
        Field::section(u"基本信息"_s),
        {u"treat_date"_s, u"治疗日期"_s, Kind::Date, {.required = true, .today = true}},
        {u"category"_s,
         u"项目类别"_s,
         Kind::Combo,
         {.required = true, .values = dict("treatment_category"), .autofirst = true}},
        {u"project_name"_s, u"项目名称"_s, Kind::ComboEdit, {.values = dict("treatment_project")}},
        {u"doctor"_s,
         u"接诊医生"_s,
         Kind::Combo,
         {.hint = u"本次接诊 / 开单的医生，计入员工工作量"_s, .values = staff}},
        {u"operator"_s,
         u"操作医生 / 治疗师"_s,
         Kind::Combo,
         {.hint = u"实际执行治疗的人员，营收归此人"_s, .values = staff}},
        {COST_KEY, COST_LABEL, Kind::Entry, {.hint = u"用于经营统计，可留空"_s}},
        Field::section(u"激光光电项目参数"_s),
        {u"device_model"_s,
         u"仪器型号"_s,
         Kind::Combo,
         {.hint = u"在菜单栏「字典 → 仪器设备」中维护"_s, .values = dict("device_model")}},
        {u"wavelength"_s, u"治疗波长"_s, Kind::ComboEdit, {.values = dict("treat_wavelength")}},
        {u"energy"_s,
         u"能量参数"_s,
         Kind::ComboEdit,
         {.hint = u"如 18J/cm²，可从字典选也可直接输"_s, .values = dict("treat_energy")}},
        {u"body_part"_s, u"治疗部位"_s, Kind::Combo, {.values = dict("body_part")}},
        {u"duration"_s, u"治疗时长（分钟）"_s, Kind::ComboEdit, {.values = dict("treat_duration")}},
        {u"intraop_reaction"_s,
         u"术中反应"_s,
         Kind::ComboEdit,
         {.hint = u"选标准描述，质量页才能自动抓取不良反应"_s, .values = dict("intraop_reaction")}},
        {u"postop_status"_s, u"术后即刻状态"_s, Kind::ComboEdit, {.values = dict("postop_status")}},
        {u"contraindication"_s,
         u"禁忌事项"_s,
         Kind::Text,
         {.colspan = 2, .hint = u"如近期暴晒史、光敏药物、妊娠期"_s, .height = 2}},
        Field::section(u"注射填充信息"_s),
        {u"product_brand"_s, u"产品品牌"_s, Kind::Combo, {.values = dict("product_brand")}},
        {u"batch_no"_s, u"产品批号"_s, Kind::Entry, {.hint = u"用于药械溯源"_s}},
        {u"dosage"_s,
         u"剂量"_s,
         Kind::ComboEdit,
         {.hint = u"如 1.0ml / 20U"_s, .values = dict("treat_dosage")}},
        {u"injection_site"_s, u"注射部位"_s, Kind::Combo, {.values = dict("injection_site")}},
        Field::section(u"操作与院感记录"_s),
        {u"medication"_s, u"用药方案"_s, Kind::Text, {.colspan = 2, .height = 2}},
        {u"dressing"_s, u"敷料使用"_s, Kind::Combo, {.values = dict("dressing")}},
        {u"procedure_steps"_s, u"操作步骤"_s, Kind::Text, {.colspan = 2, .height = 3}},
        {u"disinfection"_s,
         u"皮肤消毒记录"_s,
         Kind::Entry,
         {.hint = u"如碘伏 / 氯己定消毒，范围与次数"_s}},
        {u"infection_control"_s,
         u"院感操作记录"_s,
         Kind::Entry,
         {.hint = u"器械灭菌批号、一次性耗材使用"_s}},
        Field::section(u"评估与备注"_s),
        {u"pre_post_eval"_s, u"术前术后对比评估"_s, Kind::Text, {.colspan = 2, .height = 3}},
        {u"notes"_s, u"备注"_s, Kind::Text, {.colspan = 2, .height = 2}},
    };
}

std::optional<qint64> open_treatment_form(QWidget* parent, const db::Row& patient,
                                          const std::optional<db::Row>& treatment,
                                          const std::function<void(qint64)>& on_saved) {
    // A treatment without an id is not edited; its values merely prefill a new record.
    const bool editing = treatment && !treatment->is_null(u"id"_s);
    const QString me = auth::session().operator_name();

    // The defaults go into a copy, so the caller's row stays unchanged. They fill empty fields
    // when editing too, and are saved if the user leaves them.
    db::Row data = treatment.value_or(db::Row());
    data.set(PATIENT_KEY, treatment_patient_line(patient));
    if (data.text(u"operator"_s).isEmpty())
        data.set(u"operator"_s, me);
    const QString role = user_role();
    // For other roles the doctor stays empty, so that the signed-in user is not recorded as the
    // attending doctor by default.
    if (data.text(u"doctor"_s).isEmpty() && (role == u"doctor"_s || role == u"admin"_s))
        data.set(u"doctor"_s, me);

    widgets::FormDialog form(parent, editing ? u"编辑治疗记录"_s : u"新增治疗记录"_s,
                             treatment_fields(), {.data = data, .cols = 2, .width = 900});

    // The form is shown again after a refused cost, with everything as the user left it.
    std::optional<db::FieldMap> fields;
    // A cancelled form returns nothing and ends the loop with fields still unset, so nothing is
    // saved.
    while (const std::optional<db::Row> values = form.run()) {
        // Built anew in each round, so a refused round leaves no half-filled map behind.
        db::FieldMap map;
        bool cost_ok = true;
        for (const auto& [key, value] : widgets::field_map(*values)) {
            const QString text = value.toString();
            if (key == COST_KEY) {
                const std::optional<double> cost = read_cost(text);
                if (!cost) {
                    cost_ok = false;
                    break;
                }
                // The cost is saved as a number, and an empty one as 0 rather than null.
                map.append({key, *cost});
            } else {
                // An emptied field is passed on as null and not left out, so that editing can
                // clear a stored value.
                map.append({key, text.isEmpty() ? QVariant() : QVariant(text)});
            }
        }
        if (cost_ok) {
            fields = std::move(map);
            break;
        }
        msg::warning(&form, u"提示"_s,
                     u"「%1」格式不正确：请填写不小于 0 的金额，如 1200 或 1200.50（不含逗号、"
                     u"货币符号等其他字符），不收费可留空。"_s.arg(COST_LABEL));
    }
    if (!fields)
        return std::nullopt;

    qint64 id = 0;
    if (editing) {
        // No patient id is passed on here, so an edit does not move the treatment to another
        // patient.
        id = treatment->integer(u"id"_s);
        dao::edit_treatment(id, *fields);
    } else {
        fields->prepend({u"patient_id"_s, patient.integer(u"id"_s)});
        id = dao::register_treatment(*fields);
        // Asked once the treatment is saved; answering No leaves it in place without a visit.
        if (msg::ask_yes_no(
                parent, u"同步就诊记录"_s,
                u"是否同时为本次治疗登记一条就诊记录？\n（便于统计就诊次数与复诊情况）"_s)) {
            // register_visit reads its values by key from a row, so the saved map is copied into
            // one.
            db::Row saved;
            for (const auto& [key, value] : *fields)
                saved.set(key, value);
            register_visit(patient, id, saved);
        }
    }
    // Called after the question about the visit is settled, so a view that reloads here also finds
    // the visit.
    if (on_saved)
        on_saved(id);
    return id;
}

} // namespace ui
