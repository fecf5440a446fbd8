/*
 * Builds the read-only window of one treatment from top to bottom: a coloured header, a scrolling
 * panel of recorded values and a footer with the close button. The panel is driven by the table in
 * TREATMENT_DETAIL_GROUPS(): each key is looked up in the treatment row, tested by
 * is_empty_value() and formatted by shown_value(). A new field therefore needs a line in that
 * table, and code here only when its value needs a format of its own.
 */
#include "ui/detail_views.h"

#include "format.h"
#include "ui/theme.h"
#include "ui/widgets/layout.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// Null, empty text and the number zero count as "not recorded".
bool is_empty_value(const QVariant& value) {
    // Tested before the type, because a null number would otherwise be converted like a real one.
    if (value.isNull() || !value.isValid())
        return true;
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        // Only these numeric types treat zero as empty: a cost of 0 is left out, while the text
        // "0" goes to the default branch and is shown.
        return value.toDouble() == 0.0;
    default:
        return value.toString().isEmpty();
    }
}

// The cost is the one key formatted here, with two decimals and the unit; the others take the
// general text form of a database value.
QString shown_value(const QString& key, const QVariant& value) {
    if (key == u"cost"_s)
        return format::fixed(value.toDouble(), 2) + u" 元"_s;
    return db::value_text(value);
}

QString or_dash(const QString& text) {
    return text.isEmpty() ? u"-"_s : text;
}

} // namespace

const QList<DetailGroup>& TREATMENT_DETAIL_GROUPS() {
    // Built at the first call and kept for the life of the program, so references and pointers
    // into the list stay valid. The keys must match the names in the treatment row, and the order
    // here is the order on screen.
    static const QList<DetailGroup> groups = {
        {u"基本信息"_s,
         {{u"treat_date"_s, u"治疗日期"_s},
          {u"category"_s, u"项目类别"_s},
          {u"project_name"_s, u"项目名称"_s},
          {u"doctor"_s, u"接诊医生"_s},
          {u"operator"_s, u"操作医生"_s},
          {u"cost"_s, u"费用（元）"_s}}},
        {u"激光光电参数"_s,
         {{u"device_model"_s, u"仪器型号"_s},
          {u"wavelength"_s, u"治疗波长"_s},
          {u"energy"_s, u"能量参数"_s},
          {u"body_part"_s, u"治疗部位"_s},
          {u"duration"_s, u"治疗时长"_s},
          {u"intraop_reaction"_s, u"术中反应"_s},
          {u"postop_status"_s, u"术后即刻状态"_s},
          {u"contraindication"_s, u"禁忌事项"_s}}},
        {u"注射填充信息"_s,
         {{u"product_brand"_s, u"产品品牌"_s},
          {u"batch_no"_s, u"产品批号"_s},
          {u"dosage"_s, u"剂量"_s},
          {u"injection_site"_s, u"注射部位"_s}}},
        {u"操作与院感记录"_s,
         {{u"medication"_s, u"用药方案"_s},
          {u"dressing"_s, u"敷料使用"_s},
          {u"procedure_steps"_s, u"操作步骤"_s},
          {u"disinfection"_s, u"皮肤消毒记录"_s},
          {u"infection_control"_s, u"院感操作记录"_s}}},
        {u"评估与备注"_s,
         {{u"pre_post_eval"_s, u"术前术后对比评估"_s},
          {u"notes"_s, u"备注"_s},
          {u"created_at"_s, u"记录时间"_s},
          {u"created_by"_s, u"记录人"_s}}},
    };
    return groups;
}

QWidget* show_treatment_detail(QWidget* parent, const db::Row& treatment,
                               const std::optional<db::Row>& patient) {
    // Created without a parent; make_tool_window() then ties it to `parent`. Since closing
    // destroys the window, a caller that keeps the returned pointer must not use it after that.
    auto* window = new QWidget;
    window->setObjectName(u"treatmentDetail"_s);
    make_tool_window(window, parent);
    window->setWindowTitle(u"治疗记录详情"_s);
    window->resize(820, 700);
    theme::paint_background(window, u"bg"_s);

    auto* root = new QVBoxLayout(window);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header band: what was done, and when.
    auto* header = new QFrame(window);
    header->setObjectName(u"detailHeader"_s);
    header->setFixedHeight(56);
    // The #detailHeader selector confines the background and border to the band itself, so the
    // labels inside do not take them over.
    header->setStyleSheet(
        u"#detailHeader { background: %1; border: 0; }"_s.arg(theme::hex(u"primary"_s)));
    auto* head = new QHBoxLayout(header);
    head->setContentsMargins(18, 0, 18, 0);
    head->setSpacing(12);
    // The heading falls back from the project name to the category and then to a fixed text, so
    // the header is not left blank.
    QString heading = treatment.text(u"project_name"_s);
    if (heading.isEmpty())
        heading = treatment.text(u"category"_s);
    if (heading.isEmpty())
        heading = u"治疗记录"_s;
    QLabel* title = theme::plain_label(header, heading, u"#FFFFFF"_s, 13, true);
    title->setObjectName(u"detailTitle"_s);
    head->addWidget(title);
    // Both texts go in with one arg() call, which replaces the markers in a single pass, so a "%2"
    // inside a value is not taken for a marker.
    QLabel* sub = theme::plain_label(
        header, u"%1\u3000%2"_s.arg(treatment.text(u"treat_date"_s), treatment.text(u"category"_s)),
        u"#D7E6FB"_s, 10, false);
    sub->setObjectName(u"detailSubtitle"_s);
    head->addWidget(sub);
    head->addStretch(1);
    root->addWidget(header);

    // Body: one panel with the patient and the recorded groups.
    auto* scroll = new ScrollableFrame(window, u"bg"_s);
    // The stretch of 1 gives the scrolling body the height that the header and footer do not use.
    root->addWidget(scroll, 1);
    auto* outer = new QWidget(scroll->inner());
    auto* outer_layout = new QVBoxLayout(outer);
    outer_layout->setContentsMargins(16, 14, 16, 14);
    outer_layout->setSpacing(0);
    auto* panel = new Card(outer);
    panel->setObjectName(u"detailPanel"_s);
    auto* content = new QWidget(panel);
    content->setObjectName(u"detailContent"_s);
    auto* content_layout = new QVBoxLayout(content);
    content_layout->setContentsMargins(18, 8, 18, 14);
    content_layout->setSpacing(0);
    panel->body()->addWidget(content);
    outer_layout->addWidget(panel);
    // Takes up the spare height below the panel, so a short record stays at the top instead of
    // being spread out.
    outer_layout->addStretch(1);
    scroll->inner_layout()->addWidget(outer);

    // One patient line: from the patient row when the caller has it, else from the names the
    // caller added to the treatment row (an archive number it did not add stays empty).
    if (patient) {
        kv_row(content, u"患者"_s,
               u"%1（%2）"_s.arg(patient->text(u"name"_s), patient->text(u"archive_no"_s)), 12);
    } else if (!treatment.text(u"patient_name"_s).isEmpty()) {
        kv_row(
            content, u"患者"_s,
            u"%1（%2）"_s.arg(treatment.text(u"patient_name"_s), treatment.text(u"archive_no"_s)),
            12);
    }

    for (const DetailGroup& group : TREATMENT_DETAIL_GROUPS()) {
        // Holds pointers into the static group list, which outlives this function, so no field is
        // copied.
        QList<const DetailField*> shown;
        for (const DetailField& field : group.fields) {
            if (!is_empty_value(treatment.value(field.key)))
                shown.append(&field);
        }
        // A group without recorded values loses its title too: a laser treatment with no brand,
        // batch, dosage or site shows no "注射填充信息" section.
        if (shown.isEmpty())
            continue;
        section_title(content, group.title);
        // as_const keeps the range loop from detaching the Qt list, which would copy it if it were
        // shared.
        for (const DetailField* field : std::as_const(shown))
            kv_row(content, field->label, shown_value(field->key, treatment.value(field->key)), 12);
    }

    // Footer: who recorded it, and the way out.
    auto* footer = new QWidget(window);
    footer->setObjectName(u"detailFooter"_s);
    auto* foot = new QVBoxLayout(footer);
    foot->setContentsMargins(18, 8, 18, 12);
    foot->setSpacing(6);
    // The footer is outside the scroll area and so stays in view. A missing author or time appears
    // as "-", which keeps the sentence readable.
    QLabel* note = theme::plain_label(
        footer,
        u"提示：本记录由「%1」于 %2 创建，任何修改均会写入操作留痕。"_s.arg(
            or_dash(treatment.text(u"created_by"_s)), or_dash(treatment.text(u"created_at"_s))),
        u"text_light"_s, 8, false);
    note->setObjectName(u"detailNote"_s);
    foot->addWidget(note);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* close = new QPushButton(u"关闭"_s, footer);
    close->setObjectName(u"closeButton"_s);
    theme::set_button_style(close, theme::BTN_PLAIN);
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    buttons->addWidget(close);
    foot->addLayout(buttons);
    root->addWidget(footer);

    // show() does not block, so the caller gets the window back at once. The texts were made above
    // and the one connection refers to the window, so neither row has to outlive this call.
    window->show();
    return window;
}

} // namespace ui
