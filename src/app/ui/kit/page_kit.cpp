/*
 * Builds the tool rows, page columns and table cards that pages are assembled from, and runs
 * exports from writing the file to offering to open it. Tools pass a permission check before a
 * button is made, so a refused one leaves neither a widget nor a gap. Rows come back without a
 * parent, and the caller has to place them in a layout of its own. An export runs its writer and
 * then its audit step inside one guarded call, and the question about opening the file follows
 * only when both went through.
 */
#include "ui/kit/page_kit.h"

#include "auth.h"
#include "export/export.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// The session is asked once, while the row is being built; a later change of rights shows only
// after the row is built again.
bool allowed(const Tool& tool) {
    return tool.permission.isEmpty() || auth::session().can(tool.permission);
}

QPushButton* tool_button(QWidget* parent, const Tool& tool) {
    return action_button(parent, tool.name, tool.text, tool.style, tool.action, tool.error_title);
}

// Adds `widget` to a row without spacing of its own: `gap` pixels after the row's previous item
// (none before the row's first unless the gap is given).
void add_spaced(QHBoxLayout* row, QWidget* widget, int gap, bool& first, int own_gap = -1) {
    // A gap of 0 or more wins even for the first item, while -1 falls back to the row's rule. With
    // spacing 8, tools with gaps -1, -1 and 20 get 0, 8 and 20 pixels before them.
    const int before = own_gap >= 0 ? own_gap : first ? 0 : gap;
    if (before > 0)
        row->addSpacing(before);
    row->addWidget(widget);
    first = false;
}

} // namespace

QHBoxLayout* tool_row(QWidget* parent, const QList<Tool>& tools, int spacing) {
    auto* row = new QHBoxLayout;
    row->setSpacing(spacing);
    for (const Tool& tool : tools) {
        if (allowed(tool))
            row->addWidget(tool_button(parent, tool));
    }
    return row;
}

ToolBar tool_bar(QWidget* parent, const QList<Tool>& tools, const ToolBarTexts& texts) {
    ToolBar bar{new QHBoxLayout};
    // The layout's own spacing must stay 0, or it would be added to the gaps that add_spaced
    // inserts.
    bar.row->setSpacing(0);
    bool first = true;
    for (const Tool& tool : tools) {
        if (allowed(tool))
            add_spaced(bar.row, tool_button(parent, tool), texts.spacing, first, tool.gap);
    }
    if (!texts.tip.isEmpty())
        add_spaced(bar.row, theme::plain_label(parent, texts.tip, u"text_light"_s, 8),
                   texts.spacing, first);
    bar.row->addStretch(1);
    // The far end starts afresh after the stretch.
    first = true;
    // Without a name `bar.note` stays null, even when a note text is given.
    if (!texts.note_name.isEmpty()) {
        bar.note = theme::plain_label(parent, texts.note, u"text_muted"_s, 9);
        bar.note->setObjectName(texts.note_name);
        add_spaced(bar.row, bar.note, texts.spacing, first);
    }
    for (const Tool& tool : texts.end) {
        if (allowed(tool))
            add_spaced(bar.row, tool_button(parent, tool), texts.spacing, first, tool.gap);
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

// Qt keeps override cursors on a stack, so each push here needs the one pop in the destructor; a
// copy would pop twice.
BusyCursor::BusyCursor() {
    QApplication::setOverrideCursor(Qt::WaitCursor);
}

BusyCursor::~BusyCursor() {
    QApplication::restoreOverrideCursor();
}

void offer_to_open(QWidget* parent, const QString& path, ExportWording wording,
                   const QStringList& notes) {
    const QString lead = wording == ExportWording::Report ? u"报表已生成："_s : u"已生成："_s;
    const QString said = notes.isEmpty() ? QString() : notes.join(u'\n') + u"\n\n"_s;
    // The three-argument arg() fills all places in one pass, so a "%1" inside a file path is left
    // as it is.
    if (msg::ask_yes_no(parent, u"导出完成"_s,
                        u"%1\n%2\n\n%3是否立即打开？"_s.arg(lead, path, said)))
        swallow("the file is written; a viewer that does not start changes nothing",
                [&] { desktop::open_path(path); });
}

namespace {

// The member pointer picks the field, so the three lists keep the same order and length as
// `columns`.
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
    QStringList notes;
    const bool done = guarded(parent, u"导出失败"_s, [&] {
        QString written;
        {
            // The inner block ends the wait cursor before `record` runs and before a box can open,
            // also when `write` throws.
            BusyCursor busy;
            // The result is dropped on purpose: notes left from earlier work must not appear under
            // this export.
            exporter::take_export_notes();
            written = write();
            notes = exporter::take_export_notes();
        }
        if (written.isEmpty())
            return;
        if (record)
            record();
        // Set last, so an empty path from the writer or a failing `record` leaves `path` empty and
        // no question is asked.
        path = written;
    });
    if (!done || path.isEmpty())
        return {};
    offer_to_open(parent, path, wording, notes);
    return path;
}

} // namespace ui
