// The one modal data-entry form of the program. A caller lists its fields (key, label, kind,
// options), the dialog lays them out in columns, fills them from a record, refuses to save
// while a required field is empty and hands back the values as a row in form order.
//
//   FormDialog form(this, u"新增账号"_s, {
//       {u"username"_s, u"登录账号"_s, Kind::Entry, {.required = true}},
//       {u"role"_s, u"角色"_s, Kind::Combo, {.values = role_labels, .autofirst = true}},
//       {u"remark"_s, u"备注"_s, Kind::Text, {.height = 2}},
//   }, {.width = 680});
//   while (const auto values = form.run()) { ... validate, save, return ... }
#pragma once

#include "db.h"
#include "ui/kit/widgets/values.h"

#include <QAbstractSpinBox>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QRect>
#include <QSize>
#include <QString>
#include <QVariant>
#include <functional>
#include <optional>

class QFrame;
class QGridLayout;
class QLabel;
class QPushButton;

namespace ui {
class ScrollableFrame;
}

namespace widgets {

enum class Kind { Entry, Pass, Combo, ComboEdit, Text, Date, Spin, Check, Readonly, Section };
// The kind of a spelled name: "entry", "pass", "combo", "comboedit", "text", "date", "spin",
// "check", "readonly", "section". Any other name is Entry.
Kind kind_of(const QString& name);

// Every option is optional. Designated initialisers follow this order.
struct FieldOptions {
    bool required = false;    // a red " *" after the label; saving refused while empty
    int colspan = 1;          // >= the number of columns: the field takes a whole row
    QVariant default_value{}; // initial value when the data has no entry for the key
    QString hint{};           // a small grey line under the input
    ValueSpec values{};       // Combo, ComboEdit: the options
    bool autofirst = false;   // Combo without initial value: pre-select the first option
    bool today = false;       // Date without initial value: today's date
    int height = 3;           // Text: lines
    int from = 0;             // Spin: lowest value
    int to = 9999;            // Spin: highest value
    int wraplength = 0;       // Readonly: wrap at this width in pixels; 0 no wrapping
};

// One field. Keys beginning with "__" are by convention display-only: callers drop them
// from the result (field_map does).
struct Field {
    QString key;
    QString label;
    Kind kind = Kind::Entry;
    FieldOptions options = {};

    // A sub-heading across the form; it has no key and no value.
    static Field section(const QString& label) { return {QString(), label, Kind::Section, {}}; }
    // Text boxes, sections and fields with a colspan of at least `cols` take a whole row.
    bool whole_row(int cols) const;
};

// Where a field sits in the grid: row, first column, number of columns.
struct FormCell {
    int row = 0;
    int column = 0;
    int span = 1;
    friend bool operator==(const FormCell&, const FormCell&) = default;
};
// Fields fill the columns row by row; a whole-row field closes a partly filled row, takes
// the next row and begins the one after it.
QList<FormCell> form_cells(const QList<Field>& fields, int cols);

// The dialog's height when the caller gives none: header + card + 24 + button row + 14, at
// most 720, but never less than header + the scroll area's own minimum + button row + 14.
int form_natural_height(int header, int card, int buttons, int scroll_min);
// Size and place on the screen: the width and height are clamped to the screen (at least
// 320 x 240, at most screen width - 48 and screen height - 140); the dialog is centred on the
// parent horizontally, 60 px below its top, and kept 24 px from the screen's left, right and
// top edges and 48 px from its bottom.
QRect form_geometry(QSize wanted, const QRect& parent, const QRect& screen);

struct ExtraButton {
    QString text;
    std::function<void()> action;
};

struct FormSetup {
    db::Row data = {}; // the initial record
    int cols = 2;
    int width = 780;
    std::optional<int> height = {}; // natural height when absent
    QList<ExtraButton> extra_buttons = {};
};

// One input of the form, for callers that attach their own behaviour or fill it directly.
// The widget is a QLineEdit (Entry, Pass, Date), QComboBox (Combo, ComboEdit),
// QPlainTextEdit (Text), FormSpinBox (Spin), QCheckBox (Check) or QLabel (Readonly).
struct Input {
    QWidget* widget = nullptr;
    Kind kind = Kind::Entry;
};

// A whole-number spin box whose text may be empty or anything typed: the form hands the
// text back as it stands and leaves judging it to the caller. The arrows step a number
// within [from, to]; from an empty or unreadable text they start at `from`.
class FormSpinBox : public QAbstractSpinBox {
    Q_OBJECT

public:
    FormSpinBox(QWidget* parent, int from, int to);
    ~FormSpinBox() override;

    QString text() const;
    void set_text(const QString& text);
    void stepBy(int steps) override;

signals:
    // The user typed into the box or stepped it.
    void edited();

protected:
    StepEnabled stepEnabled() const override;

private:
    int m_from;
    int m_to;
};

class FormDialog : public QDialog {
    Q_OBJECT

public:
    inline static constexpr int HEADER_HEIGHT = 48;
    inline static constexpr int MAX_NATURAL_HEIGHT = 720;

    FormDialog(QWidget* parent, const QString& title, QList<Field> fields, FormSetup setup = {});
    ~FormDialog() override;

    // Shows the dialog (application-modal) until it is saved or cancelled: the values after
    // a save, nothing after cancelling. May be called again after a save, for callers that
    // check the values themselves and reopen the form with everything still entered.
    std::optional<db::Row> run();
    // Nothing while open and after cancelling; the values after a successful save.
    const std::optional<db::Row>& result() const { return m_result; }

    // The value of every field but the sections, in form order: texts stripped of blanks at
    // both ends, a check box 1 or 0, a read-only field the text it shows.
    db::Row get_values() const;
    // Shows a new value (a check box is ticked when the value is true) and then runs the
    // change callbacks of the key. Unknown keys are ignored.
    void set_value(const QString& key, const QVariant& value);
    // Runs `callback` after every edit of the field by the user (typing, picking from the
    // list, stepping the spin box, picking a date) and after every set_value on the key, in
    // registration order. A failing callback is ignored. Sections, check boxes and unknown
    // keys take no callbacks. A callback must not set its own key (it would not run again).
    void on_change(const QString& key, std::function<void()> callback);

    // Field key -> input.
    const QHash<QString, Input>& widgets() const { return m_inputs; }
    template <class T> T* input(const QString& key) const {
        return qobject_cast<T*>(m_inputs.value(key).widget);
    }
    const QList<Field>& fields() const { return m_fields; }
    QPushButton* save_button() const { return m_save; }
    QPushButton* cancel_button() const { return m_cancel; }
    // The calendar button of a date field, or nullptr.
    QWidget* date_button(const QString& key) const;
    // Shows `text` as a red line under the field's input (hidden again when empty): a doubt
    // about the value that does not stop the save. Unknown keys are ignored.
    void set_warning(const QString& key, const QString& text);
    // The warning line of a field, or nullptr.
    QLabel* warning_label(const QString& key) const { return m_warnings.value(key); }
    // Sizes and places the dialog as its first run does.
    void place();

public slots:
    // As "保存": with a required field empty, a warning names it and the dialog stays open;
    // otherwise the values become the result and the dialog closes.
    void save();
    // As "取消" and Escape: the dialog closes without a result.
    void cancel();
    void reject() override;

private:
    void build(const QString& title, const FormSetup& setup);
    QWidget* build_cell(const Field& field, const QVariant& initial, QWidget* parent);
    QWidget* build_input(const Field& field, const QVariant& initial, QWidget* parent);
    void open_calendar(const QString& key);
    void changed(const QString& key);

    QList<Field> m_fields;
    FormSetup m_setup;
    QHash<QString, Input> m_inputs;
    QHash<QString, QWidget*> m_date_buttons;
    QHash<QString, QLabel*> m_warnings;
    QHash<QString, QList<std::function<void()>>> m_callbacks;
    QStringList m_running; // keys whose callbacks are running
    int m_quiet = 0;       // > 0 while the form itself writes into inputs
    std::optional<db::Row> m_result;
    bool m_placed = false;
    QFrame* m_header = nullptr;
    ui::ScrollableFrame* m_scroll = nullptr;
    QFrame* m_card = nullptr;
    QWidget* m_button_row = nullptr;
    QPushButton* m_save = nullptr;
    QPushButton* m_cancel = nullptr;
};

// A row from (key, value) pairs: initial records and prefilled values.
db::Row record(std::initializer_list<std::pair<QString, QVariant>> values);
// The values as a field map for the data-access operations, without display-only ("__")
// keys.
db::FieldMap field_map(const db::Row& values);

// Tests drive forms without an event loop: in scripted mode run() calls the next queued
// driver with the dialog shown and returns what the driver left (a save that passed, or
// nothing); with no driver queued the form counts as cancelled.
namespace form_testing {
using Driver = std::function<void(FormDialog& form)>;
void set_scripted(bool scripted);
bool scripted();
void push_driver(Driver driver);
int pending();
// Clears the queue (the mode stays).
void reset();
} // namespace form_testing

} // namespace widgets
