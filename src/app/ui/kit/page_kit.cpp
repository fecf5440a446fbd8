#include "ui/kit/page_kit.h"

#include "auth.h"
#include "ui/kit/base.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/windows/patient_detail.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

QPushButton* action_button(QWidget* parent, const QString& name, const QString& text,
                           const QString& style, std::function<void()> action,
                           const QString& error_title) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setCursor(Qt::PointingHandCursor);
    theme::set_button_style(button, style);
    if (action)
        QObject::connect(button, &QPushButton::clicked, parent,
                         [parent, action = std::move(action), error_title] {
                             guarded(parent, error_title, action);
                         });
    return button;
}

QHBoxLayout* tool_row(QWidget* parent, const QList<Tool>& tools, int spacing) {
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    for (const Tool& tool : tools) {
        if (!allowed(tool.permission))
            continue;
        row->addWidget(
            action_button(parent, tool.name, tool.text, tool.style, tool.action, tool.error_title));
    }
    return row;
}

ToolBar tool_bar(QWidget* parent, const QList<Tool>& tools, const ToolBarTexts& texts) {
    ToolBar bar{tool_row(parent, tools)};
    if (!texts.tip.isEmpty())
        bar.row->addWidget(theme::plain_label(parent, texts.tip, u"text_light"_s, 8));
    bar.row->addStretch(1);
    if (!texts.note_name.isEmpty()) {
        bar.note = theme::plain_label(parent, texts.note, u"text_muted"_s, 9);
        bar.note->setObjectName(texts.note_name);
        bar.row->addWidget(bar.note);
    }
    return bar;
}

QVBoxLayout* page_column(QWidget* page, int spacing) {
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

ListCard list_card(QWidget* parent, const QString& card_name, const QString& table_name,
                   const QList<widgets::Column>& columns, const widgets::TableOptions& options,
                   const QMargins& margins, const QString& title) {
    auto* card = new Card(parent, title);
    card->setObjectName(card_name);
    auto* table = new widgets::DataTable(card, columns, options);
    table->setObjectName(table_name);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(margins);
    box->addWidget(table);
    card->body()->addLayout(box, 1);
    return {card, table};
}

BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

void offer_to_open(QWidget* parent, const QString& path, ExportWording wording) {
    const QString lead = wording == ExportWording::Report ? u"报表已生成："_s : u"已生成："_s;
    if (msg::ask_yes_no(parent, u"导出完成"_s, u"%1\n%2\n\n是否立即打开？"_s.arg(lead, path)))
        swallow("the file is written; a viewer that does not start changes nothing",
                [&] { desktop::open_path(path); });
}

namespace {

template <class T>
QList<T> each_column(const QList<ExportColumn>& columns, T ExportColumn::*field) {
    QList<T> values;
    values.reserve(columns.size());
    for (const ExportColumn& c : columns)
        values << c.*field;
    return values;
}

} // namespace

QStringList export_headings(const QList<ExportColumn>& columns) {
    return each_column(columns, &ExportColumn::heading);
}

QStringList export_keys(const QList<ExportColumn>& columns) {
    return each_column(columns, &ExportColumn::key);
}

QList<double> export_widths(const QList<ExportColumn>& columns) {
    return each_column(columns, &ExportColumn::width);
}

QString run_export(QWidget* parent, const std::function<QString()>& write,
                   const std::function<void()>& record, ExportWording wording) {
    QString path;
    const bool done = guarded(parent, u"导出失败"_s, [&] {
        QString written;
        {
            BusyCursor busy;
            written = write();
        }
        if (written.isEmpty())
            return;
        if (record)
            record();
        path = written;
    });
    if (!done || path.isEmpty())
        return {};
    offer_to_open(parent, path, wording);
    return path;
}

bool open_patient_detail(QWidget* parent, const db::Row& patient,
                         const std::function<void()>& on_change) {
    return show_patient_detail(parent, patient, on_change) != nullptr;
}

} // namespace ui
