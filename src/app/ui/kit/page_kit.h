// Small pieces every page and picker builds with, written once: rows of tool buttons (each
// an action_button of the widgets), the busy cursor of long work and the export dialogue that
// ends every export.
#pragma once

#include "db.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"

#include <QList>
#include <QMargins>
#include <QString>
#include <QStringList>
#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace ui {

class Card;

// One button of a tool row: shown only to accounts with `permission` when one is given; a click
// runs `action` guarded, failures boxed under `error_title`.
struct Tool {
    QString name;
    QString text;
    QString style;
    std::function<void()> action;
    QString permission = {};
    QString error_title = {};
    // In a tool bar: the pixels before the button instead of the bar's spacing.
    int gap = -1;
};

// A row of the buttons of `tools` the signed-in account may use, `spacing` pixels apart.
QHBoxLayout* tool_row(QWidget* parent, const QList<Tool>& tools, int spacing = 8);

// What a page's tool bar shows besides its buttons, and how it spaces them: a light tip just
// after them (none when empty) and, at the far end, a muted line named `note_name` (none without
// a name) that starts with `note` and that the page keeps current, such as the list's count,
// followed by the `end` buttons. Items stand `spacing` pixels apart (a tool's own gap instead).
struct ToolBarTexts {
    QString tip = {};
    QString note_name = {};
    QString note = {};
    int spacing = 8;
    QList<Tool> end = {};
};

struct ToolBar {
    QHBoxLayout* row = nullptr;
    QLabel* note = nullptr;
};

// The buttons of `tools` the signed-in account may use, the tip, a stretch, the note and the end
// buttons, in a row of its own spacing (items a page puts before the buttons touch them unless
// the first tool has a gap).
ToolBar tool_bar(QWidget* parent, const QList<Tool>& tools, const ToolBarTexts& texts = {});

// The column a page lays its parts in: edge to edge, `spacing` pixels between the parts.
QVBoxLayout* page_column(QWidget* page, int spacing);

// The card that holds a page's list table, and the table in it.
struct ListCard {
    Card* card = nullptr;
    widgets::DataTable* table = nullptr;
};

// A card named `card_name` (with its title when given) holding a table named `table_name`,
// `margins` round the table, the table taking the card's spare height.
ListCard list_card(QWidget* parent, const QString& card_name, const QString& table_name,
                   const QList<widgets::Column>& columns, const widgets::TableOptions& options,
                   const QMargins& margins = {}, const QString& title = {});

// A wait cursor for as long as a report is being written.
class BusyCursor {
public:
    BusyCursor();
    ~BusyCursor();
    BusyCursor(const BusyCursor&) = delete;
    BusyCursor& operator=(const BusyCursor&) = delete;
};

// How the export dialogue names the written file: "报表已生成：" on the patient and treatment
// lists, "已生成：" everywhere else.
enum class ExportWording { Report, File };

// The question "导出完成" after an export, with the writer's notes (a cut cell) above it; Yes
// opens the file with the desktop's application.
void offer_to_open(QWidget* parent, const QString& path,
                   ExportWording wording = ExportWording::File, const QStringList& notes = {});

// One column of an export: its heading, the row key it reads and its width in characters
// (XLSX only; zero where the writer sizes the column itself).
struct ExportColumn {
    QString heading;
    QString key;
    double width = 0;
};

QStringList export_headings(const QList<ExportColumn>& columns);
QStringList export_keys(const QList<ExportColumn>& columns);
QList<double> export_widths(const QList<ExportColumn>& columns);

// Every export ends the same way: `write` writes the file under the busy cursor and returns its
// path, `record` (when given) writes the audit entry, and "导出完成" offers to open the file.
// A failure of either shows the box "导出失败" with its reason, records nothing and offers
// nothing. The path written, or empty when nothing was.
QString run_export(QWidget* parent, const std::function<QString()>& write,
                   const std::function<void()>& record = {},
                   ExportWording wording = ExportWording::File);

} // namespace ui
