/*
 * Lays out a modal form from a list of field specs, runs it and hands back the entered values, or
 * nothing when it is cancelled. The constructor builds the widgets and records each input under
 * its field's key; reading, setting, warnings and change callbacks then find it by that key. User
 * edits and set_value() meet in changed(), which runs the callbacks registered for the key. save()
 * checks the required fields and stores the result, reject() clears it, and run() returns it. The
 * free functions work out cells and window geometry without touching a widget, and the scripted
 * mode lets queued drivers stand in for the user.
 */
#include "ui/kit/widgets/form_dialog.h"

#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/bands.h"
#include "ui/kit/widgets/calendar_popup.h"
#include "ui/kit/widgets/layout.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <deque>

namespace widgets {

using namespace Qt::Literals::StringLiterals;

// ---- field specs and layout ----

Kind kind_of(const QString& name) {
    static const QHash<QString, Kind> kinds = {
        {u"entry"_s, Kind::Entry},       {u"pass"_s, Kind::Pass},
        {u"combo"_s, Kind::Combo},       {u"comboedit"_s, Kind::ComboEdit},
        {u"text"_s, Kind::Text},         {u"date"_s, Kind::Date},
        {u"spin"_s, Kind::Spin},         {u"check"_s, Kind::Check},
        {u"readonly"_s, Kind::Readonly}, {u"section"_s, Kind::Section},
    };
    // Case and outer spaces do not matter, and an unknown name gives a plain text entry: " Date "
    // is Kind::Date, "foo" is Kind::Entry.
    return kinds.value(name.trimmed().toLower(), Kind::Entry);
}

bool Field::whole_row(int cols) const {
    // A colspan counts only once it reaches the column count; a 2 in a three-column form still
    // gets a single cell.
    return kind == Kind::Text || kind == Kind::Section || options.colspan >= cols;
}

// Returns one cell per field, in the same order, so build() can pair them by index. In two
// columns, the entries A, B, C, a text box and D land at (0,0), (0,1), (1,0), row 2 across both
// columns, and (3,0).
QList<FormCell> form_cells(const QList<Field>& fields, int cols) {
    cols = std::max(1, cols);
    QList<FormCell> cells;
    cells.reserve(fields.size());
    int row = 0, column = 0;
    for (const Field& field : fields) {
        if (field.whole_row(cols)) {
            // A whole-row field closes a row that is partly filled; the cells left in that row
            // stay empty.
            if (column > 0) {
                ++row;
                column = 0;
            }
            cells.append({row, 0, cols});
            ++row;
            continue;
        }
        cells.append({row, column, 1});
        if (++column >= cols) {
            ++row;
            column = 0;
        }
    }
    return cells;
}

int form_natural_height(int header, int card, int buttons, int scroll_min) {
    // The 24 is the card's margin above and below. With header 48, card 300 and buttons 30 the sum
    // is 48 + 300 + 24 + 30 + 14 = 416, if the cap allows it.
    const int natural = std::min(header + card + 24 + buttons + 14, FormDialog::MAX_NATURAL_HEIGHT);
    // The floor is applied after the cap, so the scroll area keeps its least height even if the
    // total then exceeds the cap.
    return std::max(natural, header + scroll_min + buttons + 14);
}

// Centres the dialog across its parent, 60 px below the parent's top, then pushes it back onto the
// screen. A 600 x 500 dialog over a 1000 x 800 parent at (100, 100) on a 1920 x 1080 screen goes
// to x = 100 + 200 = 300 and y = 160.
QRect form_geometry(QSize wanted, const QRect& parent, const QRect& screen) {
    const int width = std::max(320, std::min(wanted.width(), screen.width() - 48));
    const int height = std::max(240, std::min(wanted.height(), screen.height() - 140));
    int x = parent.x() + std::max(0, (parent.width() - width) / 2);
    // The outer max wins when both limits cannot hold, so on a very narrow screen the left edge
    // stays visible and the right one runs off.
    x = std::max(screen.x() + 24, std::min(x, screen.x() + screen.width() - width - 24));
    int y = parent.y() + 60;
    y = std::max(screen.y() + 24, std::min(y, screen.y() + screen.height() - height - 48));
    return {x, y, width, height};
}

db::Row record(std::initializer_list<std::pair<QString, QVariant>> values) {
    db::Row row;
    for (const auto& [key, value] : values)
        row.set(key, value);
    return row;
}

// Turns a row into column and value pairs in the row's order, leaving out columns whose name
// starts with two underscores.
db::FieldMap field_map(const db::Row& values) {
    db::FieldMap map;
    for (int i = 0; i < values.size(); ++i) {
        const QString& key = values.columns().at(i);
        if (!key.startsWith(u"__"_s))
            map.append({key, values.values().at(i)});
    }
    return map;
}

// ---- scripted mode ----

namespace form_testing {
namespace {
// State shared by all dialogs of the process: whether forms are scripted, and the drivers waiting,
// the oldest first. Each scripted run() takes one.
struct Script {
    bool on = false;
    std::deque<Driver> drivers;
};
Script& script() {
    static Script s;
    return s;
}
} // namespace

void set_scripted(bool scripted) {
    script().on = scripted;
}
bool scripted() {
    return script().on;
}
void push_driver(Driver driver) {
    script().drivers.push_back(std::move(driver));
}
int pending() {
    return static_cast<int>(script().drivers.size());
}
void reset() {
    // Drops the waiting drivers but leaves the scripted switch as it is.
    script().drivers.clear();
}
} // namespace form_testing

// ---- spin box ----

FormSpinBox::FormSpinBox(QWidget* parent, int from, int to)
    : QAbstractSpinBox(parent)
    , m_from(from)
    , m_to(std::max(from, to)) {
    // The base class keeps no value of its own, so it never rewrites or rejects the text.
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
    setAccelerated(true);
    // textEdited comes from typing and not from setText(), so set_text() is silent and stepBy()
    // has to emit edited() itself.
    connect(lineEdit(), &QLineEdit::textEdited, this, &FormSpinBox::edited);
}

FormSpinBox::~FormSpinBox() = default;

QString FormSpinBox::text() const {
    return lineEdit()->text();
}

void FormSpinBox::set_text(const QString& text) {
    lineEdit()->setText(text);
}

// Typed text may be out of range or no number at all; a step brings it back. With a range of 1 to
// 10, "50" stepped down becomes 49 and is clamped to 10, while "abc" or an empty text becomes 1 in
// either direction.
void FormSpinBox::stepBy(int steps) {
    bool ok = false;
    const qint64 current = lineEdit()->text().trimmed().toLongLong(&ok);
    const qint64 next = ok ? std::clamp<qint64>(current + steps, m_from, m_to) : m_from;
    lineEdit()->setText(QString::number(next));
    emit edited();
}

QAbstractSpinBox::StepEnabled FormSpinBox::stepEnabled() const {
    bool ok = false;
    const qint64 current = lineEdit()->text().trimmed().toLongLong(&ok);
    // Text that is not a number allows both directions, so that either arrow can restore a valid
    // value.
    if (!ok)
        return StepUpEnabled | StepDownEnabled;
    StepEnabled enabled = StepNone;
    if (current < m_to)
        enabled |= StepUpEnabled;
    if (current > m_from)
        enabled |= StepDownEnabled;
    return enabled;
}

// ---- dialog ----

namespace {

constexpr int SIDE = 14;        // scroll content and button row, from the dialog's sides
constexpr int CARD_MARGIN = 12; // above and below the card
constexpr int CARD_PAD = 10;    // field grid inside the card

// Screen readers and tests find an input by its form label. A spin box and an editable
// drop-down show their text in an inner line edit, which carries the name too.
void name_by_label(QWidget* input, const QString& label) {
    input->setAccessibleName(label);
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(input)) {
        if (auto* edit = spin->findChild<QLineEdit*>())
            edit->setAccessibleName(label);
    }
    if (auto* combo = qobject_cast<QComboBox*>(input); combo && combo->lineEdit())
        combo->lineEdit()->setAccessibleName(label);
}

QString text_of(const QVariant& value) {
    // A null value shows as an empty text and is not passed to value_text().
    return value.isNull() ? QString() : db::value_text(value);
}

// Whether a value ticks a check box: numbers other than 0, true, and texts other than "",
// "0" and "false".
bool truthy(const QVariant& value) {
    if (value.isNull() || !value.isValid())
        return false;
    // Texts are compared here because QVariant::toBool() does not trim: " 0 " would count as true.
    if (value.typeId() == QMetaType::QString) {
        const QString t = value.toString().trimmed().toLower();
        return !t.isEmpty() && t != u"0"_s && t != u"false"_s;
    }
    return value.toBool();
}

// Puts `text` into a drop-down as its shown value; a value that is not among the options
// goes first in the list, so a value since removed from the dictionary still shows and can
// be kept. An empty text leaves the drop-down empty.
void show_in_combo(QComboBox* combo, const QString& text) {
    if (text.isEmpty()) {
        // With no index and no edit text, currentText() is empty, so save() sees a required
        // drop-down as not filled in.
        combo->setCurrentIndex(-1);
        if (combo->isEditable())
            combo->setEditText(QString());
        return;
    }
    // A text that an earlier call inserted is found here, so showing it again adds no second
    // entry.
    int index = combo->findText(text, Qt::MatchExactly);
    if (index < 0) {
        combo->insertItem(0, text);
        index = 0;
    }
    combo->setCurrentIndex(index);
    if (combo->isEditable())
        combo->setEditText(text);
}

} // namespace

FormDialog::FormDialog(QWidget* parent, const QString& title, QList<Field> fields, FormSetup setup)
    : QDialog(parent)
    , m_fields(std::move(fields))
    , m_setup(std::move(setup)) {
    setObjectName(u"formDialog"_s);
    setWindowTitle(title);
    // The caller owns the dialog and reads it after run(), so closing must not delete it.
    ui::make_tool_window(this, parent, false);
    setWindowModality(Qt::ApplicationModal);
    setSizeGripEnabled(true);
    // No change callback can run while the inputs are filled, since on_change() registers them
    // only after construction.
    build(title, m_setup);
}

FormDialog::~FormDialog() = default;

// Stacks header, scroll area and button row without gaps. The scroll area has the only stretch, so
// it takes the height gained when the dialog is enlarged.
void FormDialog::build(const QString& title, const FormSetup& setup) {
    theme::paint_background(this, u"bg"_s);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header band.
    const ui::TitleBand head = ui::title_band(this, u"formHeader"_s, HEADER_HEIGHT, title, 12);
    m_header = head.band;
    head.title->setObjectName(u"formTitle"_s);
    head.row->addStretch(1);
    root->addWidget(m_header);

    // Scrolling area with the card.
    m_scroll = new ui::ScrollableFrame(this, u"bg"_s);
    m_scroll->setObjectName(u"formScroll"_s);
    QWidget* inner = m_scroll->inner();
    QVBoxLayout* inner_layout = m_scroll->inner_layout();
    inner_layout->setContentsMargins(SIDE, CARD_MARGIN, SIDE, CARD_MARGIN);
    m_card = new QFrame(inner);
    // The style sheet below selects by this name, which keeps the border off the widgets inside
    // the card; change both together.
    m_card->setObjectName(u"formCard"_s);
    m_card->setStyleSheet(u"#formCard { background: %1; border: 1px solid %2; }"_s.arg(
        theme::hex(u"card"_s), theme::hex(u"border"_s)));
    auto* grid = new QGridLayout(m_card);
    grid->setContentsMargins(CARD_PAD, CARD_PAD, CARD_PAD, CARD_PAD);
    grid->setSpacing(0);
    const int cols = std::max(1, setup.cols);
    for (int c = 0; c < cols; ++c)
        grid->setColumnStretch(c, 1);

    const QList<FormCell> cells = form_cells(m_fields, cols);
    for (qsizetype i = 0; i < m_fields.size(); ++i) {
        const Field& field = m_fields.at(i);
        // A key that is present in the data wins even when its value is null or empty; the field's
        // default applies only when the key is absent.
        const QVariant initial = setup.data.contains(field.key) ? setup.data.value(field.key)
                                                                : field.options.default_value;
        QWidget* cell = build_cell(field, initial, m_card);
        const FormCell& at = cells.at(i);
        grid->addWidget(cell, at.row, at.column, 1, at.span);
    }
    inner_layout->addWidget(m_card);
    // Takes up the spare height, so a dialog taller than its content does not stretch the card.
    inner_layout->addStretch(1);
    root->addWidget(m_scroll, 1);

    // Button row.
    m_button_row = new QWidget(this);
    m_button_row->setObjectName(u"formButtons"_s);
    auto* buttons = new QHBoxLayout(m_button_row);
    buttons->setContentsMargins(SIDE, 0, SIDE, CARD_MARGIN);
    buttons->setSpacing(8);
    for (qsizetype i = 0; i < setup.extra_buttons.size(); ++i) {
        const ExtraButton& extra = setup.extra_buttons.at(i);
        auto* button = new QPushButton(extra.text, m_button_row);
        button->setObjectName(u"extraButton_%1"_s.arg(i));
        // Push buttons in a QDialog are auto-default, so Return in a line edit could press one. It
        // is switched off here and for the save and cancel buttons.
        button->setAutoDefault(false);
        theme::set_button_style(button, theme::BTN_PLAIN);
        // The slot runs long after build() has returned, so it keeps its own copy of the action. A
        // button without an action does nothing.
        const auto action = extra.action;
        connect(button, &QPushButton::clicked, this, [this, action] {
            if (action)
                ui::guarded(this, {}, action);
        });
        buttons->addWidget(button);
    }
    // The extra buttons stay on the left, save and cancel on the right.
    buttons->addStretch(1);
    m_save = new QPushButton(u"保存"_s, m_button_row);
    m_save->setObjectName(u"saveButton"_s);
    m_save->setAutoDefault(false);
    theme::set_button_style(m_save, theme::BTN_PRIMARY);
    m_cancel = new QPushButton(u"取消"_s, m_button_row);
    m_cancel->setObjectName(u"cancelButton"_s);
    m_cancel->setAutoDefault(false);
    theme::set_button_style(m_cancel, theme::BTN_PLAIN);
    buttons->addWidget(m_save);
    buttons->addWidget(m_cancel);
    connect(m_save, &QPushButton::clicked, this, &FormDialog::save);
    connect(m_cancel, &QPushButton::clicked, this, &FormDialog::cancel);
    root->addWidget(m_button_row);
}

// Stacks label, input, hint and warning for one field. A section gets a heading and a rule instead
// and is not recorded among the inputs, so set_value() and on_change() ignore its key.
QWidget* FormDialog::build_cell(const Field& field, const QVariant& initial, QWidget* parent) {
    auto* cell = new QWidget(parent);
    // Ignoring the inputs' own widths makes the columns share the card equally.
    cell->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* layout = new QVBoxLayout(cell);
    layout->setSpacing(0);

    if (field.kind == Kind::Section) {
        cell->setObjectName(u"section"_s);
        // The extra 8 px on top set the section apart from the fields above it.
        layout->setContentsMargins(8, 5 + 8, 8, 5);
        auto* head = new QHBoxLayout;
        head->setContentsMargins(0, 0, 0, 0);
        head->setSpacing(0);
        auto* bar = new QFrame(cell);
        bar->setFixedSize(3, 13);
        bar->setStyleSheet(u"background: %1; border: 0;"_s.arg(theme::hex(u"primary"_s)));
        head->addWidget(bar, 0, Qt::AlignVCenter);
        QLabel* label = theme::plain_label(cell, u" "_s + field.label, u"text"_s, 10, true);
        label->setObjectName(u"sectionLabel"_s);
        head->addWidget(label, 1);
        layout->addLayout(head);
        layout->addSpacing(4);
        auto* rule = new QFrame(cell);
        rule->setFixedHeight(1);
        rule->setStyleSheet(u"background: %1; border: 0;"_s.arg(theme::hex(u"border"_s)));
        layout->addWidget(rule);
        return cell;
    }

    cell->setObjectName(u"cell_%1"_s.arg(field.key));
    layout->setContentsMargins(8, 5, 8, 5);
    auto* label = new QLabel(cell);
    label->setObjectName(u"label_%1"_s.arg(field.key));
    label->setFont(theme::font(9));
    label->setStyleSheet(
        u"QLabel { color: %1; background: transparent; }"_s.arg(theme::hex(u"text"_s)));
    // The star needs its own colour and so rich text; escaping the label keeps a "<" in it
    // literal. Other labels are set as plain text and need no escaping.
    if (field.options.required) {
        label->setTextFormat(Qt::RichText);
        label->setText(u"%1<span style=\"color: %2;\"> *</span>"_s.arg(field.label.toHtmlEscaped(),
                                                                       theme::hex(u"danger"_s)));
    } else {
        label->setTextFormat(Qt::PlainText);
        label->setText(field.label);
    }
    layout->addWidget(label);
    layout->addSpacing(3);
    layout->addWidget(build_input(field, initial, cell));
    // The label relation screen readers on Linux read a drop-down's label from.
    label->setBuddy(m_inputs.value(field.key).widget);
    if (!field.options.hint.isEmpty()) {
        QLabel* hint = theme::plain_label(cell, field.options.hint, u"text_light"_s, 8, false);
        hint->setObjectName(u"hint_%1"_s.arg(field.key));
        hint->setWordWrap(true);
        hint->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        layout->addSpacing(2);
        layout->addWidget(hint);
    }
    QLabel* warning = theme::plain_label(cell, {}, u"danger"_s, 8, false);
    warning->setObjectName(u"warning_%1"_s.arg(field.key));
    warning->setWordWrap(true);
    // Takes no room until set_warning() gives it a text.
    warning->hide();
    layout->addWidget(warning);
    m_warnings.insert(field.key, warning);
    layout->addStretch(1); // a cell beside a taller one keeps its label at the top
    return cell;
}

// Creates the input, fills it and connects its edits to changed(). It records the widget that
// holds the value but returns the one to lay out; they differ for dates and read-only fields,
// whose input sits in a container.
QWidget* FormDialog::build_input(const Field& field, const QVariant& initial, QWidget* parent) {
    const QString key = field.key;
    const QString text = text_of(initial);
    const QString name = u"field_%1"_s.arg(key);
    const FieldOptions& o = field.options;
    QWidget* input = nullptr;
    QWidget* placed = nullptr; // what goes into the cell, when it is not the input itself

    switch (field.kind) {
    case Kind::Text: {
        auto* box = new QPlainTextEdit(parent);
        box->setFont(theme::font(9));
        box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
        box->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        // Tab moves on to the next field instead of typing a tab into the text.
        box->setTabChangesFocus(true);
        box->setStyleSheet(
            u"QPlainTextEdit { background: %3; padding: 4px 6px; border: 1px "
            u"solid %1; } QPlainTextEdit:focus { border-color: %2; }"_s.arg(
                theme::hex(u"border"_s), theme::hex(u"primary"_s), theme::hex(u"card"_s)));
        box->document()->setDocumentMargin(0);
        box->setPlainText(text);
        const int lines = std::max(1, o.height);
        // Room for the lines, the 4 px padding above and below, the two 1 px borders and 4 px
        // more. Three lines with a spacing of 16 give 48 + 8 + 2 + 4 = 62.
        box->setFixedHeight(lines * QFontMetrics(box->font()).lineSpacing() + 2 * 4 + 2 + 4);
        connect(box, &QPlainTextEdit::textChanged, this, [this, key] { changed(key); });
        input = box;
        break;
    }
    case Kind::Combo:
    case Kind::ComboEdit: {
        auto* combo = new QComboBox(parent);
        combo->setFont(theme::font(9));
        const bool editable = field.kind == Kind::ComboEdit;
        combo->setEditable(editable);
        if (editable) {
            // Without this, Return would add the typed text to the list.
            combo->setInsertPolicy(QComboBox::NoInsert);
            combo->setCompleter(nullptr); // typed text is taken as typed, never completed
        }
        combo->addItems(resolve_values(o.values));
        // The options must be in the list first, as the text is looked up among them. Adding items
        // to an empty drop-down selects the first one; an empty text clears that selection, and
        // autofirst brings it back for a drop-down that cannot be edited.
        show_in_combo(combo, text);
        if (text.isEmpty() && !editable && o.autofirst && combo->count() > 0)
            combo->setCurrentIndex(0);
        // activated reports choices by the user and not setCurrentIndex(), so filling the
        // drop-down from code does not call changed().
        connect(combo, &QComboBox::activated, this, [this, key] { changed(key); });
        if (editable)
            connect(combo->lineEdit(), &QLineEdit::textEdited, this, [this, key] { changed(key); });
        input = combo;
        break;
    }
    case Kind::Date: {
        auto* row = new QWidget(parent);
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(4);
        auto* edit = new QLineEdit(row);
        edit->setFont(theme::font(9));
        QString shown = text;
        // Today's date fills only an empty field and never replaces a given value.
        if (shown.isEmpty() && o.today)
            shown = db::today();
        edit->setText(shown);
        auto* button = new QToolButton(row);
        button->setObjectName(u"dateButton_%1"_s.arg(key));
        button->setText(u"📅"_s);
        button->setAccessibleName(u"选择%1"_s.arg(field.label));
        button->setToolTip(button->accessibleName());
        theme::set_button_style(button, theme::BTN_COMPACT);
        button->setFixedWidth(theme::chars_wide(3, theme::font(9)) + 18);
        layout->addWidget(edit, 1);
        layout->addWidget(button);
        connect(edit, &QLineEdit::textEdited, this, [this, key] { changed(key); });
        connect(button, &QToolButton::clicked, this, [this, key] { open_calendar(key); });
        m_date_buttons.insert(key, button);
        input = edit;
        placed = row;
        break;
    }
    case Kind::Spin: {
        auto* spin = new FormSpinBox(parent, o.from, o.to);
        spin->setFont(theme::font(9));
        // The text is shown as given, even when it is outside the range or not a number.
        spin->set_text(text);
        connect(spin, &FormSpinBox::edited, this, [this, key] { changed(key); });
        input = spin;
        break;
    }
    case Kind::Check: {
        auto* check = new QCheckBox(parent);
        // The tick is not connected to changed(), and on_change() refuses check boxes to match.
        check->setChecked(truthy(initial));
        input = check;
        break;
    }
    case Kind::Readonly: {
        // The grey box spans the cell; the text inside wraps at the given width.
        auto* box = new QFrame(parent);
        box->setObjectName(u"readonly_%1"_s.arg(key));
        // The key becomes part of the selector, so it has to be valid in a style-sheet id.
        box->setStyleSheet(
            u"#readonly_%1 { background: %2; border: 0; }"_s.arg(key, theme::SUNKEN));
        auto* layout = new QHBoxLayout(box);
        layout->setContentsMargins(7, 5, 7, 5);
        QLabel* label = theme::plain_label(box, text, u"text_muted"_s, 9, false);
        label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // With its own width ignored, a long text cannot widen the column.
        label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        if (o.wraplength > 0) {
            label->setWordWrap(true);
            label->setMaximumWidth(o.wraplength);
        }
        layout->addWidget(label, 1);
        layout->addStretch(0);
        input = label;
        placed = box;
        break;
    }
    case Kind::Section:
        return nullptr; // handled by build_cell
    case Kind::Entry:
    case Kind::Pass: {
        auto* edit = new QLineEdit(parent);
        edit->setFont(theme::font(9));
        if (field.kind == Kind::Pass) {
            edit->setEchoMode(QLineEdit::Password);
            edit->setStyleSheet(u"QLineEdit { lineedit-password-character: 42; }"_s);
            // The entry reads its mask character only on a style change, which an entry not
            // yet shown does not get from its own style sheet.
            edit->ensurePolished();
            QEvent restyle(QEvent::StyleChange);
            QCoreApplication::sendEvent(edit, &restyle);
        }
        edit->setText(text);
        connect(edit, &QLineEdit::textEdited, this, [this, key] { changed(key); });
        input = edit;
        break;
    }
    }
    // Each case that reaches this point has set `input`; a new kind must do so too, or return
    // early as Section does.
    input->setObjectName(name);
    name_by_label(input, field.label);
    // Keys have to be unique within a form: a second field with the same key would replace the
    // first one here. The stored kind tells get_values() and set_value() which widget type to cast
    // to.
    m_inputs.insert(key, {input, field.kind});
    return placed ? placed : input;
}

QWidget* FormDialog::date_button(const QString& key) const {
    return m_date_buttons.value(key);
}

// An empty text hides the warning, and a key without a warning label is ignored. Warnings are for
// display only: save() does not look at them.
void FormDialog::set_warning(const QString& key, const QString& text) {
    QLabel* label = m_warnings.value(key);
    if (!label)
        return;
    label->setText(text);
    label->setVisible(!text.isEmpty());
}

void FormDialog::open_calendar(const QString& key) {
    auto* edit = input<QLineEdit>(key);
    if (!edit)
        return;
    // The callback looks the input up again by key when a date is picked, instead of holding on to
    // the pointer.
    auto* calendar = new CalendarPopup(this, edit->text(), [this, key](const QString& date) {
        if (auto* target = input<QLineEdit>(key)) {
            // setText() does not emit textEdited, so the change is reported by hand.
            target->setText(date);
            changed(key);
        }
    });
    calendar->popup(edit->mapToGlobal(QPoint(0, edit->height())));
}

// Collects the values in field order, sections left out. Typed text is trimmed, passwords
// included, while a read-only text is returned as it stands.
db::Row FormDialog::get_values() const {
    db::Row values;
    for (const Field& field : m_fields) {
        if (field.kind == Kind::Section)
            continue;
        const Input in = m_inputs.value(field.key);
        if (!in.widget)
            continue;
        QVariant value;
        switch (in.kind) {
        case Kind::Text:
            value = static_cast<QPlainTextEdit*>(in.widget)->toPlainText().trimmed();
            break;
        case Kind::Combo:
        case Kind::ComboEdit:
            value = static_cast<QComboBox*>(in.widget)->currentText().trimmed();
            break;
        case Kind::Spin:
            value = static_cast<FormSpinBox*>(in.widget)->text().trimmed();
            break;
        case Kind::Check:
            // A tick is returned as the integer 1 or 0, not as a bool.
            value = qint64(static_cast<QCheckBox*>(in.widget)->isChecked() ? 1 : 0);
            break;
        case Kind::Readonly:
            value = static_cast<QLabel*>(in.widget)->text();
            break;
        case Kind::Entry:
        case Kind::Pass:
        case Kind::Date:
            value = static_cast<QLineEdit*>(in.widget)->text().trimmed();
            break;
        case Kind::Section:
            break;
        }
        values.set(field.key, value);
    }
    return values;
}

// Changes a field from code and reports it once through changed(), even if the value is the same
// as before. An unknown key is ignored.
void FormDialog::set_value(const QString& key, const QVariant& value) {
    const auto it = m_inputs.constFind(key);
    if (it == m_inputs.constEnd())
        return;
    const QString text = text_of(value);
    // setPlainText() emits textChanged, which would call changed() before the report at the end
    // and run the callbacks more than once.
    ++m_quiet;
    switch (it->kind) {
    case Kind::Text:
        static_cast<QPlainTextEdit*>(it->widget)->setPlainText(text);
        break;
    case Kind::Combo:
    case Kind::ComboEdit:
        show_in_combo(static_cast<QComboBox*>(it->widget), text);
        break;
    case Kind::Spin:
        static_cast<FormSpinBox*>(it->widget)->set_text(text);
        break;
    case Kind::Check:
        static_cast<QCheckBox*>(it->widget)->setChecked(truthy(value));
        break;
    case Kind::Readonly:
        static_cast<QLabel*>(it->widget)->setText(text);
        break;
    case Kind::Entry:
    case Kind::Pass:
    case Kind::Date:
        static_cast<QLineEdit*>(it->widget)->setText(text);
        break;
    case Kind::Section:
        break;
    }
    --m_quiet;
    changed(key);
}

void FormDialog::on_change(const QString& key, std::function<void()> callback) {
    // Unknown keys, check boxes and empty callbacks are dropped without an error. Several
    // callbacks for one key run in the order they were added.
    const auto it = m_inputs.constFind(key);
    if (it == m_inputs.constEnd() || it->kind == Kind::Check || !callback)
        return;
    m_callbacks[key].append(std::move(callback));
}

void FormDialog::changed(const QString& key) {
    // Stops loops between fields. If the callback of A sets B and the callback of B sets A, the
    // second change of A is stored but runs nothing, because A is still listed as running.
    if (m_quiet > 0 || m_running.contains(key))
        return;
    const auto callbacks = m_callbacks.value(key); // a callback may register more
    if (callbacks.isEmpty())
        return;
    m_running.append(key);
    for (const auto& callback : callbacks)
        ui::swallow("a broken change callback must not keep the user from finishing the form",
                    callback);
    // Reached only if ui::swallow lets no exception out; a key left in the list would never run
    // its callbacks again.
    m_running.removeOne(key);
}

// Checks the fields in form order and stops at the first empty required one, leaving the dialog
// open with the focus on it. Check boxes are exempt since they always hold 1 or 0.
void FormDialog::save() {
    const db::Row values = get_values();
    for (const Field& field : std::as_const(m_fields)) {
        if (!field.options.required || field.kind == Kind::Section || field.kind == Kind::Check)
            continue;
        if (values.text(field.key).trimmed().isEmpty()) {
            ui::msg::warning(this, u"提示"_s, u"请填写「%1」"_s.arg(field.label));
            if (QWidget* w = m_inputs.value(field.key).widget)
                w->setFocus(Qt::OtherFocusReason);
            return;
        }
    }
    // Stored before accept() ends the dialog, because run() returns m_result and not the dialog
    // code. These are the very values that were checked above.
    m_result = values;
    accept();
}

void FormDialog::cancel() {
    reject();
}

void FormDialog::reject() {
    // Escape and closing the window reach this override as the cancel button does, so each of them
    // makes run() return nothing.
    m_result.reset();
    QDialog::reject();
}

// Works out size and position before the first showing. Polishing and activating the layout come
// first, as the size hints read below depend on fonts, styles and a finished layout.
void FormDialog::place() {
    ensurePolished();
    if (layout())
        layout()->activate();
    const int width = m_setup.width;
    int height = 0;
    if (m_setup.height) {
        height = *m_setup.height;
    } else {
        // Wrapped hints make the card's height depend on its width, so it is asked for the width
        // it will get: 600 leaves 600 - 28 = 572.
        const int card_width = std::max(1, width - 2 * SIDE);
        const int card = m_card->hasHeightForWidth() ? m_card->heightForWidth(card_width)
                                                     : m_card->sizeHint().height();
        // The row's 12-px margin below the buttons is space under the row, which the 14 px of
        // the formula already cover; counted in the row as well it would leave a gap of slack
        // under the card.
        const int buttons =
            m_button_row->sizeHint().height() - m_button_row->layout()->contentsMargins().bottom();
        height =
            form_natural_height(HEADER_HEIGHT, card, buttons, m_scroll->minimumSizeHint().height());
    }
    // The parent may be a widget inside a page; the position is worked out from its top-level
    // window, or from the screen when there is no parent.
    QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
    const QRect screen_rect = theme::screen_area(owner);
    const QRect parent_rect = owner ? owner->geometry() : screen_rect;
    const QRect geometry = form_geometry({width, height}, parent_rect, screen_rect);
    // The first size is also the least one: the user can enlarge the dialog but not shrink it
    // below this.
    setMinimumSize(geometry.size());
    resize(geometry.size());
    move(geometry.topLeft());
    // A later run() skips place(), so the dialog keeps the size and position the user left it
    // with.
    m_placed = true;
}

std::optional<db::Row> FormDialog::run() {
    // Clears the result of an earlier run, so a dialog that is run again and cancelled does not
    // return old values.
    m_result.reset();
    if (!m_placed)
        place();
    if (form_testing::scripted()) {
        auto& drivers = form_testing::script().drivers;
        show();
        if (!drivers.empty()) {
            // The driver leaves the queue before it is called, so a form that it opens itself
            // takes the next driver and not this one again. With no driver waiting, the dialog is
            // cancelled at once.
            const form_testing::Driver driver = std::move(drivers.front());
            drivers.pop_front();
            if (driver)
                driver(*this);
        }
        if (isVisible())
            QDialog::reject(); // the driver left without a save that passed: cancelled
        return m_result;
    }
    exec();
    return m_result;
}

} // namespace widgets
