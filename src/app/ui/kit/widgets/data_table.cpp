/*
 * Holds query rows and shows them through a Qt model that keeps no copy of them and reads the
 * table's members directly. set_data takes the rows, reads each row's own style, sorts and
 * redraws; a heading click repeats only the sort and the redraw. Rows, sort keys and style indexes
 * are parallel arrays, so whatever reorders one must reorder the others the same way. redraw has
 * to come last, because it fills in the stripes by position and resets the model. Selected
 * positions are indexes into the current order and lose their meaning when it changes.
 */
#include "ui/kit/widgets/data_table.h"

#include "format.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"

#include <QAbstractTableModel>
#include <QBrush>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace widgets {

using namespace Qt::Literals::StringLiterals;

// ---- alignment ----

namespace {

// Blanks and case are ignored, so " Right " gives E. "w" and "left" need no branch: they reach the
// final return together with unknown spellings.
Align::Value align_of(const QString& text) {
    const QString t = text.trimmed().toLower();
    if (t == u"e"_s || t == u"right"_s)
        return Align::E;
    if (t == u"center"_s || t == u"middle"_s || t == u"centre"_s)
        return Align::Center;
    if (t == u"n"_s || t == u"top"_s)
        return Align::N;
    if (t == u"s"_s || t == u"bottom"_s)
        return Align::S;
    return Align::W;
}

} // namespace

Align::Align(const QString& text)
    : m_value(align_of(text)) {}
// Lets a plain literal such as "e" stand in a Column spec: going from const char* through QString
// to Align would need two user-defined conversions, and C++ applies only one implicitly.
Align::Align(const char* text)
    : m_value(align_of(QString::fromLatin1(text))) {}

Qt::Alignment Align::qt() const {
    switch (m_value) {
    case E:
        return Qt::AlignRight | Qt::AlignVCenter;
    case Center:
        return Qt::AlignCenter;
    case N:
        return Qt::AlignTop | Qt::AlignHCenter;
    case S:
        return Qt::AlignBottom | Qt::AlignHCenter;
    // W shares the return after the switch, which also gives the function a result on every path.
    case W:
        break;
    }
    return Qt::AlignLeft | Qt::AlignVCenter;
}

QString money_cell(const QVariant& value) {
    return format::money(value);
}

// ---- sort keys ----

std::optional<double> decimal_of(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    const qsizetype n = t.size();
    if (i < n && (t[i] == u'+' || t[i] == u'-'))
        ++i;
    // Counts digits on both sides of the point together, so ".5" and "5." pass while "." and "-"
    // fail with a count of zero.
    qsizetype digits = 0;
    while (i < n && t[i] >= u'0' && t[i] <= u'9') {
        ++i;
        ++digits;
    }
    if (i < n && t[i] == u'.') {
        ++i;
        while (i < n && t[i] >= u'0' && t[i] <= u'9') {
            ++i;
            ++digits;
        }
    }
    if (digits == 0 || i != n)
        return std::nullopt;
    bool ok = false;
    const double v = t.toDouble(&ok); // always the C locale
    if (!ok)
        return std::nullopt;
    return v;
}

namespace {

// Order of code points, which differs from the order of UTF-16 units only where a surrogate
// pair (a character above U+FFFF) meets a character of U+E000..U+FFFF: surrogates move past
// them. The result still fits in 16 bits.
inline quint16 code_point_rank(char16_t c) {
    // Units below the surrogates keep their value. U+E000..U+FFFF move down to 0xD800..0xF7FF and
    // the surrogates 0xD800..0xDFFF move up to 0xF800..0xFFFF, so no two units share a rank.
    if (c < 0xD800)
        return c;
    return static_cast<quint16>(c >= 0xE000 ? c - 0x800 : c + 0x2000);
}

// Packs the first character into the highest 16 bits, so comparing two prefixes as integers
// compares the characters from left to right.
SortKey text_key(const QString& text) {
    SortKey key{1, 0.0, text, 0};
    const qsizetype n = std::min<qsizetype>(text.size(), 4);
    // The loop runs four times even for short texts, which pads them with zeros on the right: "ab"
    // becomes 0x0061006200000000 and sorts before "abc" with 0x0061006200630000. Without the
    // padding shifts, texts of different length would not line up.
    for (qsizetype i = 0; i < 4; ++i) {
        key.prefix <<= 16;
        if (i < n)
            key.prefix |= code_point_rank(text.at(i).unicode());
    }
    return key;
}

// Negative, zero or positive like strcmp; a text that is the beginning of another comes first.
// Ranks fit in 16 bits, so their difference cannot overflow an int.
int compare_code_points(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const QChar* pa = a.constData();
    const QChar* pb = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        if (pa[i] != pb[i])
            return code_point_rank(pa[i].unicode()) - code_point_rank(pb[i].unicode());
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace

SortKey sort_key_of(const QVariant& value) {
    // The default key is the same as text_key of an empty text: group 1, no text, prefix 0. Null
    // values and empty texts therefore tie and keep their relative order.
    if (value.isNull() || !value.isValid())
        return {};
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Float:
    case QMetaType::Double: {
        const double v = value.toDouble();
        // NaN has no place among numbers; it would break the order for every other row.
        if (std::isnan(v))
            return text_key(u"nan"_s);
        return {0, v, {}, 0};
    }
    // Numbers stored as text join the numeric group: "9" sorts before "12", and both before "12a",
    // which stays text.
    case QMetaType::QString: {
        const QString text = value.toString();
        if (const auto v = decimal_of(text))
            return {0, *v, {}, 0};
        return text_key(text);
    }
    default:
        break;
    }
    // Other types are ordered by their value_text, the same text a cell shows when its column has
    // no format.
    const QString text = db::value_text(value);
    if (const auto v = decimal_of(text))
        return {0, *v, {}, 0};
    return text_key(text);
}

// Reads one key from many rows. The rows of one query share their column order, so the
// position found in one row is tried first in the next.
class KeyReader {
public:
    explicit KeyReader(const QString& key)
        : m_key(key) {}

    // The name at the remembered position is compared again for each row, so a row with another
    // column order is still read correctly and only costs a new scan. It relies on values()
    // running parallel to columns().
    QVariant operator()(const db::Row& row) {
        const QStringList& columns = row.columns();
        if (m_hint >= 0 && m_hint < columns.size() && columns.at(m_hint) == m_key)
            return row.values().at(m_hint);
        m_hint = -1;
        for (qsizetype i = 0; i < columns.size(); ++i) {
            if (columns.at(i) == m_key) {
                m_hint = i;
                return row.values().at(i);
            }
        }
        // A missing key gives an invalid QVariant, which sort_key_of treats like null.
        return {};
    }

private:
    QString m_key;
    qsizetype m_hint = -1;
};

// The fields that do not apply to a group hold the same defaults in all its keys, so numbers are
// decided by `number` and texts fall through to `prefix` and then `text`. Equal keys must give
// false in both directions, as std::stable_sort requires; a NaN in `number` would break that.
bool sort_less(const SortKey& a, const SortKey& b) {
    if (a.group != b.group)
        return a.group < b.group;
    if (a.number != b.number)
        return a.number < b.number;
    if (a.prefix != b.prefix)
        return a.prefix < b.prefix;
    return compare_code_points(a.text, b.text) < 0;
}

// ---- model and view ----

class DataTableModel : public QAbstractTableModel {
public:
    explicit DataTableModel(DataTable* table)
        : QAbstractTableModel(table)
        , m_table(table) {}

    // Cells have no children, so a valid parent gives 0; Qt expects this of a flat table.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : m_table->row_count();
    }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_table->m_columns.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid())
            return {};
        const int r = index.row();
        const Column& column = m_table->m_columns.at(index.column());
        switch (role) {
        case Qt::DisplayRole: {
            // The number comes from the position and not from the row, so the column reads 1, 2, 3
            // again after every sort.
            if (column.key == DataTable::INDEX_KEY)
                return QString::number(r + 1);
            const QVariant value = m_table->m_rows.at(r).value(column.key);
            // Returning here keeps null values away from column.format, so a format function
            // called from this model need not handle them.
            if (value.isNull())
                return QString();
            return column.format ? column.format(value) : db::value_text(value);
        }
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(column.align.qt());
        case Qt::BackgroundRole:
        case Qt::ForegroundRole:
        case Qt::FontRole: {
            // The style is looked up by name at drawing time, which is why add_tag also affects
            // rows already loaded. A name without a registered style returns nothing here, and the
            // row is drawn plain, without a stripe.
            const auto it = m_table->m_styles.constFind(style_name(r));
            if (it == m_table->m_styles.constEnd())
                return {};
            if (role == Qt::FontRole)
                return it->font ? QVariant(*it->font) : QVariant();
            const QColor color =
                theme::color(role == Qt::BackgroundRole ? it->background : it->foreground);
            // An empty variant makes the view fall back to its own palette.
            return color.isValid() ? QVariant(QBrush(color)) : QVariant();
        }
        default:
            return {};
        }
    }

    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= m_table->m_columns.size())
            return {};
        if (role == Qt::DisplayRole)
            return m_table->m_columns.at(section).heading;
        return {};
    }

    Qt::ItemFlags flags(const QModelIndex& index) const override {
        return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
    }

    // Goes from the row to its index in m_row_style and from there to the name. The range check
    // matters because DataTable::row_style_name passes a caller's position straight through.
    QString style_name(int r) const {
        const auto& styles = m_table->m_row_style;
        if (r < 0 || r >= static_cast<int>(styles.size()))
            return {};
        return m_table->m_style_names.at(styles[static_cast<size_t>(r)]);
    }

    // beginResetModel and endResetModel are protected in Qt, so these wrappers let the table
    // enclose its own changes in a reset.
    void begin_reset() { beginResetModel(); }
    void end_reset() { endResetModel(); }
    void restyle() {
        // Without rows the last index would be invalid, so nothing is announced. Only the style
        // roles are named because texts and alignment do not depend on styles.
        if (rowCount() > 0)
            emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1),
                             {Qt::BackgroundRole, Qt::ForegroundRole, Qt::FontRole});
    }

private:
    DataTable* m_table;
};

// Rows are selected whole; the focus frame around the current cell would only suggest that
// single cells can be picked.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    // The delegate paints from the option filled here, so clearing the flag removes only the
    // frame; the current cell and keyboard navigation stay as they are.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->state &= ~QStyle::State_HasFocus;
    }
};

class DataTableView : public QTableView {
public:
    explicit DataTableView(QWidget* parent)
        : QTableView(parent) {}

    // sizeHint reads this, but changing it does not tell the layout: call updateGeometry
    // afterwards, as set_visible_rows does.
    int visible_rows = 14;
    std::function<void()> on_return;

    // Adds up the current section widths, including any the user has dragged: columns of 90, 50
    // and 86 ask for 226 pixels plus the frame and the vertical scroll bar. Both scroll bars are
    // counted because the table keeps them always on.
    QSize sizeHint() const override {
        const int frame = 2 * frameWidth();
        int width = frame + verticalScrollBar()->sizeHint().width();
        for (int i = 0; i < horizontalHeader()->count(); ++i)
            width += horizontalHeader()->sectionSize(i);
        const int height = frame + horizontalHeader()->sizeHint().height() +
                           visible_rows * verticalHeader()->defaultSectionSize() +
                           horizontalScrollBar()->sizeHint().height();
        return {width, height};
    }
    // Leaves room for the heading, one row and the horizontal scroll bar, whatever visible_rows
    // says.
    QSize minimumSizeHint() const override {
        return {120, horizontalHeader()->sizeHint().height() +
                         verticalHeader()->defaultSectionSize() +
                         horizontalScrollBar()->sizeHint().height() + 2 * frameWidth()};
    }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        // Returning without the base call leaves the event accepted, so a dialog around the table
        // does not also take the key for its default button.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && on_return) {
            on_return();
            return;
        }
        QTableView::keyPressEvent(event);
    }
};

// ---- table ----

DataTable::DataTable(QWidget* parent, QList<Column> columns, TableOptions options)
    : QFrame(parent)
    , m_options(std::move(options)) {
    setObjectName(u"dataTable"_s);
    setFrameShape(QFrame::NoFrame);
    // The "#" column goes in first so that header section i and m_columns[i] stay the same column;
    // heading_clicked and the width loop rely on this.
    if (m_options.show_index)
        m_columns.append(Column{INDEX_KEY, u"#"_s, 44, Align::Center});
    m_columns.append(columns);

    // m_model is still null here, which add_tag allows for.
    add_tag(STYLE_EVEN, {theme::hex(u"card"_s)});
    add_tag(STYLE_ODD, {theme::ROW_ALT});

    m_model = new DataTableModel(this);
    m_view = new DataTableView(this);
    m_view->setObjectName(u"dataTableView"_s);
    // Has to follow the creation of m_view, since set_name writes to the view as well.
    set_name(m_options.name);
    m_view->visible_rows = std::max(1, m_options.height);
    // The model must be set before the widths and the selection connection below: the header has
    // no sections without it, and setModel gives the view a new selection model.
    m_view->setModel(m_model);
    // A view does not take ownership of its delegate, so the view is passed as its parent.
    m_view->setItemDelegate(new RowDelegate(m_view));
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setShowGrid(false);
    m_view->setWordWrap(false);
    m_view->setCornerButtonEnabled(false);
    m_view->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    // Fixed row heights keep a list of 100,000 rows as cheap as one of ten.
    QHeaderView* rows = m_view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(theme::TABLE_ROW_HEIGHT);
    rows->setDefaultSectionSize(theme::TABLE_ROW_HEIGHT);

    QHeaderView* head = m_view->horizontalHeader();
    head->setObjectName(u"dataTableHeader"_s);
    head->setSectionsClickable(true);
    head->setHighlightSections(false);
    head->setStretchLastSection(false);
    head->setSectionResizeMode(QHeaderView::Interactive);
    head->setSortIndicatorShown(false);
    for (int i = 0; i < m_columns.size(); ++i)
        head->resizeSection(i, m_columns.at(i).width);
    connect(head, &QHeaderView::sectionClicked, this, &DataTable::heading_clicked);

    connect(m_view, &QAbstractItemView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            activate(index.row());
    });
    // Return ends in activate like a double click, but works on the selected row and does nothing
    // when there is none.
    m_view->on_return = [this] {
        if (const auto position = selected_iid())
            activate(*position);
    };
    connect(m_view->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DataTable::selection_moved);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view);
}

// A widget removes itself from its parent's children when it is destroyed, so the base destructor
// does not delete the view a second time.
DataTable::~DataTable() {
    // The view asks the model for headings while the frame's children are torn down, and the
    // model reads this table's columns: the view must go while they still exist.
    delete m_view;
    m_view = nullptr;
}

QTableView* DataTable::tree() const {
    return m_view;
}

void DataTable::set_data(db::Rows rows) {
    m_rows = std::move(rows);
    // The keys belong to the old rows. If 100 rows were replaced by 100 others under the same
    // sort, the size and field check in apply_sort would accept the stale keys.
    m_keys.clear();
    m_keys_field.clear();
    // Must run before apply_sort, which reorders m_row_tag along with the rows and needs one entry
    // for each.
    read_tags();
    apply_sort();
    redraw();
}

void DataTable::add_tag(const QString& name, const RowStyle& style) {
    m_styles.insert(name, style);
    if (m_model)
        m_model->restyle();
}

// Sorting starts from the current order, so earlier sorts survive among ties: sort by cost, then
// by age, and rows of equal age stay ordered by cost.
void DataTable::sort_by(const QString& key) {
    if (key.isEmpty() || key == INDEX_KEY)
        return;
    if (key == m_sort_key) {
        m_descending = !m_descending;
    } else {
        m_sort_key = key;
        m_descending = false;
    }
    for (int i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).key == key) {
            // The indicator is only the arrow in the heading. Qt's own sorting is not switched on;
            // apply_sort does the work.
            m_view->horizontalHeader()->setSortIndicatorShown(true);
            m_view->horizontalHeader()->setSortIndicator(i, m_descending ? Qt::DescendingOrder
                                                                         : Qt::AscendingOrder);
        }
    }
    apply_sort();
    redraw();
}

QString DataTable::tag_name_of(const db::Row& row, KeyReader& tag) const {
    if (!m_options.tag_of)
        return db::value_text(tag(row));
    QString name;
    // When the call fails the assignment does not happen, so `name` is still empty and read_tags
    // leaves the row at -1.
    ui::swallow("a failing tag_of leaves the row striped", [&] { name = m_options.tag_of(row); });
    return name;
}

void DataTable::read_tags() {
    // A row's own style depends on the row alone, so it is read once per set_data and then
    // travels with the row through every sort; only the stripe depends on the position.
    m_style_names = {STYLE_EVEN, STYLE_ODD};
    // Stores each distinct name once and gives the rows an index to it. Indexes 0 and 1 are the
    // stripes, so rows tagged "", "late", "paid", "late" get -1, 2, 3, 2.
    QHash<QString, int> index_of;
    m_row_tag.assign(static_cast<size_t>(m_rows.size()), -1);
    KeyReader tag(TAG_KEY);
    for (qsizetype i = 0; i < m_rows.size(); ++i) {
        const QString name = tag_name_of(m_rows.at(i), tag);
        if (name.isEmpty())
            continue;
        auto it = index_of.constFind(name);
        if (it == index_of.constEnd()) {
            it = index_of.insert(name, static_cast<int>(m_style_names.size()));
            m_style_names.append(name);
        }
        m_row_tag[static_cast<size_t>(i)] = *it;
    }
}

void DataTable::apply_sort() {
    if (m_sort_key.isEmpty() || m_rows.size() < 2)
        return;
    // A column may sort by another row key than the one it shows. m_sort_key keeps the column's
    // key, so a second click is still recognised as the same heading.
    QString field = m_sort_key;
    for (const Column& column : std::as_const(m_columns)) {
        if (column.key == m_sort_key && !column.sort_key.isEmpty())
            field = column.sort_key;
    }
    // Each row's key is worked out once per set_data and field (flipping the direction reuses
    // them); the comparisons then only touch the keys.
    const auto n = static_cast<size_t>(m_rows.size());
    // The size differs after set_data has cleared the keys, which forces them to be read again.
    if (m_keys_field != field || m_keys.size() != n) {
        m_keys.clear();
        m_keys.reserve(n);
        KeyReader read(field);
        for (const db::Row& row : std::as_const(m_rows))
            m_keys.push_back(sort_key_of(read(row)));
        m_keys_field = field;
    }
    // Sorts positions instead of rows, so each row is moved just once at the end: keys 30, 10, 20
    // give the order 1, 2, 0.
    std::vector<int> order(n);
    std::iota(order.begin(), order.end(), 0);
    const std::vector<SortKey>& keys = m_keys;
    // Stable in both directions: descending swaps the operands instead of reversing the
    // result, so equal rows keep their previous relative order.
    if (m_descending)
        std::stable_sort(order.begin(), order.end(), [&keys](int a, int b) {
            return sort_less(keys[static_cast<size_t>(b)], keys[static_cast<size_t>(a)]);
        });
    else
        std::stable_sort(order.begin(), order.end(), [&keys](int a, int b) {
            return sort_less(keys[static_cast<size_t>(a)], keys[static_cast<size_t>(b)]);
        });

    // Rows, keys and tags are collected in the same order so that entry i of each still describes
    // the same row. The keys are kept for the next change of direction.
    db::Rows rows;
    rows.reserve(m_rows.size());
    std::vector<SortKey> sorted_keys;
    sorted_keys.reserve(n);
    std::vector<int> tags;
    tags.reserve(n);
    for (const int i : order) {
        const auto k = static_cast<size_t>(i);
        rows.append(std::move(m_rows[i]));
        sorted_keys.push_back(std::move(m_keys[k]));
        tags.push_back(m_row_tag[k]);
    }
    m_rows = std::move(rows);
    m_keys = std::move(sorted_keys);
    m_row_tag = std::move(tags);
}

QString DataTable::row_style_name(int position) const {
    return m_model->style_name(position);
}

void DataTable::redraw() {
    // Has to be read before the reset, which clears the selection.
    const bool had_selection = m_view->selectionModel()->hasSelection();
    m_model->begin_reset();
    // Rows with a tag keep it and the others are striped by position: tags -1, -1, 2, -1 become 0,
    // 1, 2, 1. A tagged row still counts, so the stripes after it do not shift.
    m_row_style.resize(m_row_tag.size());
    for (size_t i = 0; i < m_row_tag.size(); ++i)
        m_row_style[i] = m_row_tag[i] >= 0 ? m_row_tag[i] : static_cast<int>(i % 2);
    m_model->end_reset();
    // A model reset drops the selection without a signal; the page still has to hear it.
    if (had_selection)
        selection_moved();
}

void DataTable::heading_clicked(int section) {
    if (section < 0 || section >= m_columns.size())
        return;
    sort_by(m_columns.at(section).key);
}

std::optional<int> DataTable::selected_iid() const {
    const QModelIndexList rows = m_view->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return std::nullopt;
    const int r = rows.first().row();
    // set_data replaces m_rows before redraw resets the model, so until then the selection can
    // point past the new end.
    if (r < 0 || r >= m_rows.size())
        return std::nullopt;
    return r;
}

// Returns a row object and not a reference into m_rows, so the result outlives a later set_data or
// sort.
std::optional<db::Row> DataTable::selected_row() const {
    if (const auto r = selected_iid())
        return m_rows.at(*r);
    return std::nullopt;
}

void DataTable::select_row(int position) {
    if (position < 0 || position >= m_rows.size()) {
        m_view->clearSelection();
        return;
    }
    m_view->selectRow(position);
    // Aims at the first column, so a table scrolled to the right also moves back to its left edge.
    m_view->scrollTo(m_model->index(position, 0));
}

void DataTable::set_visible_rows(int rows) {
    m_view->visible_rows = std::max(1, rows);
    // Both calls are needed: the first makes this table's layout ask the view again, the second
    // makes the layout around the table ask the table.
    m_view->updateGeometry();
    updateGeometry();
}

void DataTable::activate(int position) {
    if (position < 0 || position >= m_rows.size())
        return;
    const db::Row row = m_rows.at(position); // the callback may replace the rows
    if (m_options.on_double)
        ui::guarded(this, {}, [&] { m_options.on_double(row); });
    emit row_double_clicked(row);
}

// Runs for selection changes in the view and once more from redraw when a reset dropped a
// selection; on_select then receives nullptr.
void DataTable::selection_moved() {
    const auto position = selected_iid();
    if (m_options.on_select) {
        // Holds the row outside m_rows so that the pointer stays valid even if the callback
        // replaces the rows. The pointer ends with the call, so a callback that needs the row
        // later must copy it.
        const std::optional<db::Row> row =
            position ? std::optional<db::Row>(m_rows.at(*position)) : std::nullopt;
        ui::guarded(this, {}, [&] { m_options.on_select(row ? &*row : nullptr); });
    }
    emit selection_changed();
}

// The frame and the view carry the same name; name() reads it back from the view.
void DataTable::set_name(const QString& name) {
    setAccessibleName(name);
    m_view->setAccessibleName(name);
}

QString DataTable::name() const {
    return m_view->accessibleName();
}

void DataTable::showEvent(QShowEvent* event) {
    // A name set directly on the frame with setAccessibleName is carried over to the view and
    // takes precedence over a card title.
    if (name().isEmpty() && !accessibleName().isEmpty())
        set_name(accessibleName());
    if (name().isEmpty()) {
        // Searched when shown because the table may be placed inside its card after construction.
        // The nearest card with a title text wins; cards without one are passed over.
        for (QWidget* up = parentWidget(); up; up = up->parentWidget()) {
            const auto* card = qobject_cast<ui::Card*>(up);
            if (card && card->title_label() && !card->title_label()->text().isEmpty()) {
                set_name(card->title_label()->text().trimmed());
                break;
            }
        }
    }
    QFrame::showEvent(event);
}

} // namespace widgets
