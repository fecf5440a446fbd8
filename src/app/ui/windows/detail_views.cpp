/*
 * Builds two read-only windows from database rows, one for a treatment and one for a signed
 * consent, along with the PDF pages of the consent. The treatment window walks a fixed table of
 * groups and puts out a line for each field that holds a value, so its length depends on the row.
 * The consent window lays out the stored text, the signature picture and the state of the seal.
 * Its export and print buttons both build their pages through consent_report, which keeps file and
 * paper alike. The caller supplies the rows, and nothing here writes back to the record.
 */
#include "ui/windows/detail_views.h"

#include "dao/consents.h"
#include "export/export.h"
#include "format.h"
#include "images.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/printing.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_kit.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextEdit>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// Null, empty text and the number zero count as "not recorded".
bool is_empty_value(const QVariant& value) {
    // Tested before the type, because a null QVariant can still carry a number or text type and
    // the switch looks at the type alone.
    if (value.isNull() || !value.isValid())
        return true;
    // Only real numbers are compared with zero: a cost of 0 or 0.0 is left out, while the text "0"
    // reaches the default branch and counts as recorded.
    switch (value.typeId()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::Double:
        return value.toDouble() == 0.0;
    default:
        return value.toString().isEmpty();
    }
}

// The cost is the one field with its own format: 80.5 is shown as 80.50 with the unit after it.
// Other values take the general text form of the db layer.
QString shown_value(const QString& key, const QVariant& value) {
    if (key == u"cost"_s)
        return format::fixed(value.toDouble(), 2) + u" 元"_s;
    return db::value_text(value);
}

// Used where a value stands inside a fixed sentence or label, so that a missing one leaves a
// visible mark and not a gap.
QString or_dash(const QString& text) {
    return text.isEmpty() ? u"-"_s : text;
}

} // namespace

// The keys are looked up in the treatment row as they stand, so a misspelt key gives an empty
// value and its line silently stays away. To show another field, add it here; the window code
// needs no change.
const QList<DetailGroup>& TREATMENT_DETAIL_GROUPS() {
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
    // The table is built on the first call and lives until the program ends, so callers may keep
    // the reference and pointers into it.
    return groups;
}

// Everything shown is copied into labels while the window is built, so the rows passed in need not
// outlive the call. The window is already visible when it is returned.
QWidget* show_treatment_detail(QWidget* parent, const db::Row& treatment,
                               const std::optional<db::Row>& patient) {
    const auto [window, root] = new_tool_window(
        parent, {.name = u"treatmentDetail"_s, .title = u"治疗记录详情"_s, .size = {820, 700}});

    // Header band: what was done, and when.
    QString heading = treatment.text(u"project_name"_s);
    // The heading falls back from the project name to the category, and then to a general title,
    // so the band is not left blank.
    if (heading.isEmpty())
        heading = treatment.text(u"category"_s);
    if (heading.isEmpty())
        heading = u"治疗记录"_s;
    const TitleBand head = title_band(window, u"detailHeader"_s, 56, heading, 13);
    head.row->setSpacing(12);
    head.title->setObjectName(u"detailTitle"_s);
    // The two-argument arg() fills both places in one pass, so a "%1" inside a stored value is
    // shown as typed and not replaced. The same form is used for the patient line and the footer
    // note.
    QLabel* sub = theme::plain_label(
        head.band,
        u"%1\u3000%2"_s.arg(treatment.text(u"treat_date"_s), treatment.text(u"category"_s)),
        theme::BAND_SUBTITLE, 10, false);
    sub->setObjectName(u"detailSubtitle"_s);
    head.row->addWidget(sub);
    head.row->addStretch(1);
    root->addWidget(head.band);

    // Body: one panel with the patient and the recorded groups.
    auto* scroll = new ScrollableFrame(window, u"bg"_s);
    // Only the scroll area has a stretch factor, so it takes the spare height while the header and
    // footer keep theirs.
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
    // The stretch below the panel keeps a short record at the top at its natural height; without
    // it the panel would be pulled down to fill the window.
    outer_layout->addStretch(1);
    scroll->inner_layout()->addWidget(outer);

    // One patient line: from the patient row when the caller has it, else from the names the
    // caller added to the treatment row (an archive number it did not add stays empty).
    if (patient) {
        kv_row(content, u"患者"_s,
               u"%1（%2）"_s.arg(patient->text(u"name"_s), patient->text(u"archive_no"_s)), 12);
    } else if (!treatment.text(u"patient_name"_s).isEmpty()) {
        // When neither source gives a name, the patient line is left out altogether.
        kv_row(
            content, u"患者"_s,
            u"%1（%2）"_s.arg(treatment.text(u"patient_name"_s), treatment.text(u"archive_no"_s)),
            12);
    }

    // The fields are gathered before the title is written, because the title depends on them. A
    // row whose only injection value is a batch number gets that heading with one line under it; a
    // row with none of the four gets no heading.
    for (const DetailGroup& group : TREATMENT_DETAIL_GROUPS()) {
        // The pointers lead into the static table of groups, not into a temporary list, so they
        // stay valid for the second loop.
        QList<const DetailField*> shown;
        for (const DetailField& field : group.fields) {
            if (!is_empty_value(treatment.value(field.key)))
                shown.append(&field);
        }
        if (shown.isEmpty())
            continue;
        section_title(content, group.title);
        for (const DetailField* field : std::as_const(shown))
            kv_row(content, field->label, shown_value(field->key, treatment.value(field->key)), 12);
    }

    // Footer: who recorded it, and the way out.
    auto* footer = new QWidget(window);
    footer->setObjectName(u"detailFooter"_s);
    auto* foot = new QVBoxLayout(footer);
    foot->setContentsMargins(18, 8, 18, 12);
    foot->setSpacing(6);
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

    window->show();
    return window;
}

// ---- consent ----

QString consent_signature_file(const db::Row& consent) {
    const QString path = dao::consent_signature_path(consent);
    // isFile() is false for a missing path and for a folder, so a path returned from here named an
    // existing file at the time of the call. Callers need only test for empty text.
    return !path.isEmpty() && QFileInfo(path).isFile() ? path : QString();
}

namespace {

// The signature as signed: the stored bytes, else the file.
QImage consent_signature_image(const db::Row& consent) {
    QImage image;
    const QByteArray stored = consent.value(u"signature_png"_s).toByteArray();
    // Stored bytes that do not decode as PNG are passed over, and the file gets its turn.
    if (!stored.isEmpty() && image.loadFromData(stored, "PNG"))
        return image;
    const QString file = consent_signature_file(consent);
    if (!file.isEmpty())
        image.load(file);
    // The image is null when neither source could be read; consent_report tests for that before it
    // takes a line out of the text.
    return image;
}

} // namespace

// Turns the consent into a table with one column and one row per line of text, with the signature,
// the signing details and the seal code set around it. Both the PDF and the printer use the
// result, so a change here alters both.
exporter::PdfReport consent_report(const db::Row& consent) {
    const QString seal = dao::short_seal(consent);
    QString title = consent.text(u"template_name"_s);
    if (title.isEmpty())
        title = u"知情同意书"_s;
    const QImage signature = consent_signature_image(consent);
    // The form's own blank line for the patient's signature ("患者（或监护人）签字：____") is
    // where the signed form shows the signature: the line gives the signature block its label.
    static const QRegularExpression sign_line(u"^\\s*(患者[^：:_]{0,10}签字[：:])\\s*_"_s);
    // This label stands when the text has no matching line, or when there is no signature image to
    // put in its place.
    QString sign_label = u"患者签字："_s;
    bool placed = false;
    exporter::Table rows;
    // split() keeps empty parts, so blank lines survive as rows, and an empty text still gives one
    // empty row.
    for (const QString& line : consent.text(u"content"_s).split(u'\n')) {
        // Only the first matching line is taken out, and only when there is an image; an unsigned
        // form keeps its blank for a signature by hand. In the example above, six characters stand
        // between 患者 and 签字, within the ten allowed, and the label becomes the text up to and
        // including the colon.
        if (const QRegularExpressionMatch m = sign_line.match(line);
            !placed && !signature.isNull() && m.hasMatch()) {
            sign_label = m.captured(1);
            placed = true;
            continue;
        }
        // A line of blanks prints as an empty row, so the paragraphs keep their spacing.
        rows.append({line.trimmed().isEmpty() ? QString() : line});
    }
    // A consent without a short seal gets an empty footer note, so no bare label is passed on.
    return {title,
            {u"内容"_s},
            rows,
            {.subtitle = u"患者：%1\u3000签署日期：%2"_s.arg(consent.text(u"patient_name"_s),
                                                             consent.text(u"signed_date"_s)),
             .landscape = false,
             .signature = {.label = sign_label,
                           .image = signature,
                           .lines = {u"签署时间：%1"_s.arg(or_dash(consent.text(u"created_at"_s))),
                                     u"经办人：%1"_s.arg(or_dash(consent.text(u"operator"_s)))}},
             .footer_note = seal.isEmpty() ? QString() : u"封存码 %1"_s.arg(seal)}};
}

// The patient's name becomes part of the file name, and the path handed back is the one the
// exporter reports.
QString export_consent_pdf(const db::Row& consent) {
    const QString path =
        exporter::export_filename(u"知情同意书_"_s + consent.text(u"patient_name"_s), u"pdf"_s);
    return exporter::export_pdf_report(path, consent_report(consent));
}

QWidget* show_consent_detail(QWidget* parent, const db::Row& consent) {
    const auto [window, root] =
        new_tool_window(parent, {.name = u"consentDetail"_s,
                                 .title = u"知情同意书 - %1"_s.arg(consent.text(u"patient_name"_s)),
                                 .size = {760, 820}});

    QString heading = consent.text(u"template_name"_s);
    if (heading.isEmpty())
        heading = u"知情同意书"_s;
    const TitleBand head = title_band(window, u"consentDetailHeader"_s, 52, heading, 12);
    head.title->setObjectName(u"detailTitle"_s);
    head.row->addStretch(1);
    root->addWidget(head.band);

    // The text exactly as signed.
    const auto [panel, panel_layout] = bordered_panel(window, u"consentTextPanel"_s);
    auto* text = new QTextEdit(panel);
    text->setObjectName(u"consentText"_s);
    text->setAccessibleName(u"同意书正文"_s);
    text->setReadOnly(true);
    text->setAcceptRichText(false);
    text->setLineWrapMode(QTextEdit::WidgetWidth);
    text->setFont(theme::font(9));
    text->document()->setDocumentMargin(0);
    // The places are filled by number, not by position: %1 is the text colour and %2 the
    // background, although %2 comes first. The padding here gives the margin that the document
    // itself has set to zero.
    text->setStyleSheet(
        u"QTextEdit { background: %2; color: %1; border: 0; padding: 14px 16px; }"_s.arg(
            theme::hex(u"text"_s), theme::hex(u"card"_s)));
    // Set as plain text, so angle brackets in the form appear as characters and are not read as
    // markup.
    text->setPlainText(consent.text(u"content"_s));
    panel_layout->addWidget(text);
    auto* panel_wrap = new QVBoxLayout;
    panel_wrap->setContentsMargins(12, 12, 12, 12);
    panel_wrap->addWidget(panel);
    root->addLayout(panel_wrap, 1);

    // The signature only when its picture is really there.
    auto* strip = new QHBoxLayout;
    strip->setContentsMargins(12, 0, 12, 0);
    strip->setSpacing(14);
    const QString signature = consent_signature_file(consent);
    const images::Preview preview =
        signature.isEmpty() ? images::Preview{} : images::load_preview(signature, QSize(420, 130));
    // Without a file the preview is a default one with a null image, so the strip then starts with
    // the text lines and shows no empty frame.
    if (!preview.image.isNull()) {
        auto* picture = new QLabel(window);
        picture->setObjectName(u"signatureImage"_s);
        picture->setAccessibleName(u"患者签名"_s);
        picture->setPixmap(QPixmap::fromImage(preview.image));
        picture->setStyleSheet(
            u"QLabel { background: %1; border: 1px solid %2; "
            u"padding: 6px; }"_s.arg(theme::hex(u"card"_s), theme::hex(u"border"_s)));
        strip->addWidget(picture, 0, Qt::AlignTop);
    }
    auto* lines = new QVBoxLayout;
    lines->setSpacing(4);
    const dao::SealState state = dao::consent_seal_state(consent);
    // Only a changed seal is drawn in the danger colour; the other states stay muted and differ by
    // their wording.
    QLabel* seal = theme::plain_label(
        window, dao::seal_state_text(state),
        state == dao::SealState::Changed ? u"danger"_s : u"text_muted"_s, 9, true);
    seal->setObjectName(u"consentSealState"_s);
    seal->setAccessibleName(u"内容校验"_s);
    // Every state but Unsealed offers the code, Changed included. It comes from the same call as
    // the code in the PDF footer, so the two can be compared.
    if (state != dao::SealState::Unsealed)
        seal->setToolTip(u"封存码：%1"_s.arg(dao::short_seal(consent)));
    lines->addWidget(seal);
    const QList<std::pair<QString, QString>> facts = {
        {u"签署日期：%1"_s, u"signed_date"_s},
        {u"经办人：%1"_s, u"operator"_s},
        {u"患者：%1"_s, u"patient_name"_s},
    };
    // Each pattern holds one place for its value, and a missing value shows as a dash, so the
    // three lines keep their order and number.
    for (const auto& [pattern, key] : facts) {
        QLabel* line = theme::plain_label(window, pattern.arg(or_dash(consent.text(key))),
                                          u"text_muted"_s, 9, false);
        line->setObjectName(u"consentFact"_s);
        lines->addWidget(line);
    }
    lines->addStretch(1);
    strip->addLayout(lines);
    strip->addStretch(1);
    root->addLayout(strip);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(12, 10, 16, 10);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // The handler keeps its own copy of the row, because a click comes after this function has
    // returned and the caller's row may be gone. The print handler does the same, and each click
    // builds the pages anew.
    buttons->addWidget(action_button(
        window, u"exportPdfButton"_s, u"导出 PDF"_s, theme::BTN_PRIMARY,
        [window, consent] { run_export(window, [&] { return export_consent_pdf(consent); }); }));
    buttons->addWidget(action_button(
        window, u"printButton"_s, u"打印"_s, theme::BTN_PLAIN,
        [window, consent] { printing::print_report(window, consent_report(consent)); },
        u"打印失败"_s));
    auto* close = new QPushButton(u"关闭"_s, window);
    close->setObjectName(u"closeButton"_s);
    theme::set_button_style(close, theme::BTN_PLAIN);
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    buttons->addWidget(close);
    root->addLayout(buttons);

    window->show();
    return window;
}

} // namespace ui
