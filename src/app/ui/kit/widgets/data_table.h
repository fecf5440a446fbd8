// The sortable, striped list behind every table of the program. Pages describe their columns
// as Column specs and hand over query rows; the table keeps the very rows it was given,
// sorts them on a heading click and draws them through a model, so a list of 100,000 rows
// costs no widget per row or cell.
#pragma once

#include "db.h"

#include <QFont>
#include <QFrame>
#include <QHash>
#include <QList>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

class QTableView;

namespace widgets {

// Where a cell's text sits. Written as the enum (Align::E) or spelled as text: "w", "e",
// "center", "n", "s" and the aliases "left", "right", "middle", "top", "bottom". Unknown
// spellings mean "w".
class Align {
public:
    enum Value { W, E, Center, N, S };
    constexpr Align(Value value = W)
        : m_value(value) {}
    Align(const QString& text);
    Align(const char* text);

    constexpr Value value() const { return m_value; }
    Qt::Alignment qt() const;
    friend constexpr bool operator==(Align a, Align b) { return a.m_value == b.m_value; }

private:
    Value m_value;
};

// One column, in display order. `key` names the row value the column shows and sorts by.
//   {u"name"_s, u"姓名"_s, 90}                       left-aligned text
//   {u"age"_s, u"年龄"_s, 50, "center"}
//   {u"cost"_s, u"费用"_s, 86, "e", money_cell}     "¥1,340.00", sorted by amount
struct Column {
    QString key;
    QString heading;
    int width = 100; // pixels; columns never stretch
    Align align = Align::W;
    // The shown text of the value; without it the value's own text. The sort still reads the
    // value, so an amount shown as "¥1,340.00" sorts by 1340.
    std::function<QString(const QVariant&)> format = {};
    // Sort by this row key instead of `key`: for a page that shows a text it built beside the
    // number it came from (the row keeps both).
    QString sort_key = {};
};

// Column format for amounts of money ("¥1,340.00"); the column keeps sorting by amount.
QString money_cell(const QVariant& value);

// The key under which a row is ordered: all numbers (and texts that read as a decimal number)
// first, by value; then every other text by character code, the empty text first. A null or
// missing value counts as the empty text.
struct SortKey {
    int group = 1; // 0 number, 1 text
    double number = 0.0;
    QString text;
    // The first four characters of `text` packed in code-point order: most comparisons end
    // here without touching the strings, which lie scattered in memory.
    quint64 prefix = 0;
};
SortKey sort_key_of(const QVariant& value);
// Strict weak order of sort keys (ascending).
bool sort_less(const SortKey& a, const SortKey& b);
// Whether a text reads as a plain decimal number, blanks around it allowed ("12", " 3.5 ",
// "-2", ".5"); no exponent, no group separators.
std::optional<double> decimal_of(const QString& text);

// A named row style (add_tag). Colours are theme keys or "#RRGGBB"; what is left empty
// draws as the plain table (white, the table's text colour and font). A style replaces the
// stripe of the row, it is not laid over it.
struct RowStyle {
    QString background = {};
    QString foreground = {};
    std::optional<QFont> font = {};
};

struct TableOptions {
    int height = 14; // visible rows
    // Double click on a row (Return on the selected row does the same).
    std::function<void(const db::Row& row)> on_double = {};
    // Every change of the selection, with the selected row; nullptr when nothing is selected.
    std::function<void(const db::Row* row)> on_select = {};
    // A column "#" in front with the 1-based position in the current order; not sortable.
    bool show_index = false;
    // The style name of a row; when given, the row's "_tag" entry is not consulted. An empty
    // result (or a failing call) keeps the stripe.
    std::function<QString(const db::Row& row)> tag_of = {};
    // What screen readers call the table; when empty, the title of the card around it once
    // the table is first shown.
    QString name = {};
};

class DataTableModel;
class DataTableView;
class KeyReader;

class DataTable : public QFrame {
    Q_OBJECT

public:
    inline static const QString INDEX_KEY = QStringLiteral("_idx");
    inline static const QString TAG_KEY = QStringLiteral("_tag");
    inline static const QString STYLE_EVEN = QStringLiteral("even");
    inline static const QString STYLE_ODD = QStringLiteral("odd");

    DataTable(QWidget* parent, QList<Column> columns, TableOptions options = {});
    ~DataTable() override;

    // Replaces all rows, re-applies the current sort and redraws; the selection is lost.
    void set_data(db::Rows rows);
    // Registers (or replaces) a row style; rows whose style name is `name` are drawn with it.
    // "even" and "odd" are the stripes.
    void add_tag(const QString& name, const RowStyle& style);
    // As a heading click: the current key again flips the direction, another key sorts
    // ascending by it. Stable in both directions. Any row key can be sorted by, also one
    // without a column; the index column cannot.
    void sort_by(const QString& key);

    // The selected row, or nothing.
    std::optional<db::Row> selected_row() const;
    // The selected row's position in the current order, or nothing.
    std::optional<int> selected_iid() const;
    // Selects the row at `position` (in the current order) and scrolls it into view; an
    // out-of-range position clears the selection.
    void select_row(int position);
    // The rows in their current display order.
    const db::Rows& current_rows() const { return m_rows; }
    int row_count() const { return static_cast<int>(m_rows.size()); }

    QString sort_key() const { return m_sort_key; }
    bool sort_descending() const { return m_descending; }
    // The style name a displayed row is drawn with ("even", "odd" or a tag name).
    QString row_style_name(int position) const;

    // The number of rows the table asks room for.
    void set_visible_rows(int rows);
    // The table's accessible name (see TableOptions::name).
    void set_name(const QString& name);
    QString name() const;

    // The underlying view, for callers that select rows or change its height themselves.
    QTableView* tree() const;
    // The shown columns: with show_index the "#" column comes first.
    const QList<Column>& columns() const { return m_columns; }

signals:
    void row_double_clicked(const db::Row& row);
    void selection_changed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    friend class DataTableModel;

    void read_tags();
    void apply_sort();
    void redraw();
    // The row's own style name; empty for the stripe.
    QString tag_name_of(const db::Row& row, KeyReader& tag) const;
    void heading_clicked(int section);
    void activate(int position);
    void selection_moved();

    QList<Column> m_columns;
    TableOptions m_options;
    db::Rows m_rows;
    // Per row, in the order of m_rows: its own style name as an index into m_style_names
    // (-1: the stripe), and the drawn style (the stripe filled in). Names are kept apart from
    // the styles so that a tag registered after set_data still applies.
    std::vector<int> m_row_tag;
    std::vector<int> m_row_style;
    QStringList m_style_names;
    QHash<QString, RowStyle> m_styles;
    // Sort keys of m_rows for the field m_keys_field, in the order of m_rows.
    std::vector<SortKey> m_keys;
    QString m_keys_field;
    QString m_sort_key;
    bool m_descending = false;
    DataTableModel* m_model = nullptr;
    DataTableView* m_view = nullptr;
};

} // namespace widgets
