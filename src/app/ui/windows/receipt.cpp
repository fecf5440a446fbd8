/*
 * Shows, prints and exports the receipt of one stored-value booking. Everything starts from the
 * booking's id: booking() loads the row or refuses, and receipt_lines() turns it into the item and
 * content pairs that both the window and the PDF report use, so the two list the same things. The
 * window's print and save buttons keep only the id and load the booking again when clicked.
 */
#include "ui/windows/receipt.h"

#include "dao/balance.h"
#include "dao/refusal.h"
#include "format.h"
#include "settings.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/printing.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/window_kit.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// Blank text counts as missing, so "  " becomes a dash, but other text is returned untrimmed.
QString or_dash(const QString& text) {
    return text.trimmed().isEmpty() ? u"—"_s : text;
}

// Throws rather than returning an empty row, so the callers can use the result without checking
// it.
db::Row booking(qint64 log_id) {
    const auto row = dao::get_balance_log(log_id);
    if (!row)
        throw dao::Refusal(u"该储值流水已不存在"_s);
    return *row;
}

// (item, content) of the receipt, in print order.
QList<std::pair<QString, QString>> receipt_lines(const db::Row& log) {
    return {
        {u"机构"_s, settings::org_name()},
        {u"患者"_s, log.text(u"patient_name"_s)},
        {u"档案号"_s, or_dash(log.text(u"archive_no"_s))},
        {u"类型"_s, log.text(u"kind"_s)},
        {u"金额"_s, format::money(log.value(u"amount"_s).toDouble())},
        {u"交易后余额"_s, format::money(log.value(u"balance_after"_s).toDouble())},
        {u"渠道"_s, or_dash(log.text(u"method"_s))},
        {u"经办人"_s, or_dash(log.text(u"operator"_s))},
        {u"时间"_s, or_dash(log.text(u"created_at"_s))},
        {u"流水号"_s, QString::number(log.integer(u"id"_s))},
    };
}

} // namespace

exporter::PdfReport receipt_report(qint64 log_id) {
    const db::Row log = booking(log_id);
    exporter::Table rows;
    for (const auto& [item, content] : receipt_lines(log))
        rows.append({item, content});
    return {u"储值%1收据"_s.arg(log.text(u"kind"_s)),
            {u"项目"_s, u"内容"_s},
            rows,
            {.subtitle = u"患者：%1（%2）"_s.arg(log.text(u"patient_name"_s),
                                                 or_dash(log.text(u"archive_no"_s))),
             .landscape = false}};
}

QString export_receipt_pdf(qint64 log_id) {
    const exporter::PdfReport report = receipt_report(log_id);
    const QString name = booking(log_id).text(u"patient_name"_s);
    // Both values go into one arg() call, which replaces them in a single pass: a name that itself
    // contains "%2" is not filled in again.
    return exporter::export_pdf_report(
        exporter::export_filename(u"收据_%1_%2"_s.arg(name, QString::number(log_id)), u"pdf"_s),
        report);
}

QWidget* show_receipt(QWidget* parent, qint64 log_id) {
    // Loaded before any widget exists, so a missing booking throws without leaving a half-built
    // window behind.
    const db::Row log = booking(log_id);
    const auto [window, root] = new_tool_window(
        parent, {.name = u"receiptWindow"_s, .title = u"收据"_s, .size = {460, 440}});
    const TitleBand head =
        title_band(window, u"receiptHeader"_s, 48, u"储值%1收据"_s.arg(log.text(u"kind"_s)), 12);
    head.row->addStretch(1);
    root->addWidget(head.band);

    auto* body = new QWidget(window);
    auto* grid = new QGridLayout(body);
    grid->setContentsMargins(20, 14, 20, 14);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(8);
    int r = 0;
    for (const auto& [item, content] : receipt_lines(log)) {
        grid->addWidget(theme::plain_label(body, item, u"text_muted"_s, 9), r, 0);
        QLabel* value = theme::plain_label(body, content, u"text"_s, 9, true);
        // Lets the user mark and copy a value, such as the booking number.
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        grid->addWidget(value, r, 1);
        ++r;
    }
    // The content column takes the spare width, so the item names stay narrow.
    grid->setColumnStretch(1, 1);
    root->addWidget(body, 1);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(16, 8, 16, 12);
    buttons->setSpacing(8);
    buttons->addStretch(1);
    // The report is built at the click, not when the window opens; a booking deleted in between is
    // refused then.
    buttons->addWidget(action_button(
        window, u"printButton"_s, u"打印"_s, theme::BTN_PRIMARY,
        [window, log_id] { printing::print_report(window, receipt_report(log_id)); },
        u"打印失败"_s));
    // The inner lambda refers to the handler's own copy of log_id, so it has to be called before
    // the handler returns.
    buttons->addWidget(action_button(
        window, u"exportPdfButton"_s, u"保存 PDF"_s, theme::BTN_PLAIN,
        [window, log_id] { run_export(window, [&] { return export_receipt_pdf(log_id); }); }));
    auto* close = new QPushButton(u"关闭"_s, window);
    close->setObjectName(u"closeButton"_s);
    theme::set_button_style(close, theme::BTN_PLAIN);
    QObject::connect(close, &QPushButton::clicked, window, &QWidget::close);
    buttons->addWidget(close);
    root->addLayout(buttons);
    // show() does not block: the caller gets the pointer while the window is still open.
    window->show();
    return window;
}

void offer_receipt(QWidget* parent, qint64 log_id, const QString& kind) {
    if (!msg::ask_yes_no(parent, u"收据"_s, u"是否打印或保存本次%1的收据？"_s.arg(kind)))
        return;
    // show_receipt() throws when the booking is gone, which is why it is called through guarded().
    guarded(parent, u"收据"_s, [&] { show_receipt(parent, log_id); });
}

} // namespace ui
