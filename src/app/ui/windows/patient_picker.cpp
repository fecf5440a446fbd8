/*
 * Lets the user find a patient by keyword and returns the one chosen. The constructor builds the
 * window and runs a first search; further searches replace the rows of the table. A double click
 * or the confirm button ends in choose(), which reads the patient again, stores it in m_chosen and
 * closes the dialog, and pick_patient() then returns what is stored there. In scripted mode
 * pick_patient() skips the event loop and lets a queued driver operate the dialog; the switch and
 * the queue are shared by the whole process through script().
 */
#include "ui/windows/patient_picker.h"

#include "dao/patients.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_kit.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <deque>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

QPushButton* button(QWidget* parent, const QString& name, const QString& text,
                    const QString& style) {
    QPushButton* b = action_button(parent, name, text, style);
    // Return belongs to the keyword input and the list, never to a default button.
    b->setAutoDefault(false);
    return b;
}

// State of the scripted mode. Drivers are used up in the order they were pushed, one for each
// pick_patient() call.
struct Script {
    bool on = false;
    std::deque<picker_testing::Driver> drivers;
};

// A function-local static is built at first use, so it is ready even when called during the
// start-up of other static objects.
Script& script() {
    static Script s;
    return s;
}

} // namespace

PatientPicker::PatientPicker(QWidget* parent, const QString& title)
    : QDialog(parent) {
    setObjectName(u"patientPicker"_s);
    make_tool_window(this, parent, false);
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(title);
    resize(WIDTH, HEIGHT);
    theme::paint_background(this, u"bg"_s);

    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);

    const TitleBand head = title_band(this, u"pickerHeader"_s, 48, title, 12);
    head.row->addStretch(1);
    lay->addWidget(head.band);

    auto* body = new QVBoxLayout;
    body->setContentsMargins(14, 12, 14, 12);
    body->setSpacing(10);
    lay->addLayout(body, 1);

    auto* bar = new QHBoxLayout;
    bar->setSpacing(6);
    bar->addWidget(theme::plain_label(this, u"搜索："_s, u"text"_s, theme::font(10)));
    m_keyword = new QLineEdit(this);
    m_keyword->setObjectName(u"pickerKeyword"_s);
    m_keyword->setFont(theme::font(10));
    m_keyword->setFixedWidth(theme::chars_wide(32, m_keyword->font()));
    connect(m_keyword, &QLineEdit::returnPressed, this,
            [this] { guarded(this, {}, [this] { search(); }); });
    bar->addWidget(m_keyword);
    QPushButton* find = button(this, u"pickerSearch"_s, u"查询"_s, theme::BTN_PLAIN);
    connect(find, &QPushButton::clicked, this, [this] { guarded(this, {}, [this] { search(); }); });
    bar->addWidget(find);
    bar->addWidget(theme::plain_label(this, u"\u3000（姓名 / 手机号 / 档案编号，支持模糊匹配）"_s,
                                      u"text_light"_s, theme::font(8)));
    bar->addStretch(1);
    body->addLayout(bar);

    widgets::TableOptions options;
    options.height = 12;
    // The double-clicked row is handed over directly, so this way does not depend on the table's
    // selection as the button does.
    options.on_double = [this](const db::Row& row) { choose(row); };
    options.name = u"患者列表"_s;
    // The id is not among the displayed columns, yet choose() reads it from the row, so the search
    // result has to carry it.
    m_table = new widgets::DataTable(this,
                                     {
                                         {u"archive_no"_s, u"档案编号"_s, 110, "center"},
                                         {u"name"_s, u"姓名"_s, 90, "w"},
                                         {u"gender"_s, u"性别"_s, 50, "center"},
                                         {u"age"_s, u"年龄"_s, 50, "center"},
                                         {u"phone"_s, u"手机号"_s, 120, "center"},
                                         {u"last_visit"_s, u"最近就诊"_s, 100, "center"},
                                         {u"visit_count"_s, u"就诊次数"_s, 76, "center"},
                                     },
                                     options);
    m_table->setObjectName(u"pickerTable"_s);
    body->addWidget(m_table, 1);

    auto* footer = new QHBoxLayout;
    footer->setSpacing(8);
    footer->addStretch(1);
    QPushButton* ok = button(this, u"pickerChoose"_s, u"确定选择"_s, theme::BTN_PRIMARY);
    connect(ok, &QPushButton::clicked, this,
            [this] { guarded(this, {}, [this] { choose_selected(); }); });
    footer->addWidget(ok);
    QPushButton* cancel = button(this, u"pickerCancel"_s, u"取消"_s, theme::BTN_PLAIN);
    // Cancelling never touches m_chosen, which is still empty then, so the caller gets nothing.
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    footer->addWidget(cancel);
    body->addLayout(footer);

    // Has to come last: search() uses both m_keyword and m_table. The keyword is still empty at
    // this point.
    guarded(this, {}, [this] { search(); });
}

PatientPicker::~PatientPicker() = default;

void PatientPicker::search() {
    // At most SEARCH_LIMIT rows are requested, so with more than 300 matches a patient may be
    // missing until the keyword is narrowed.
    m_table->set_data(dao::search_patients({.keyword = m_keyword->text().trimmed()}, SEARCH_LIMIT));
}

void PatientPicker::choose_selected() {
    if (const auto row = m_table->selected_row())
        choose(*row);
}

void PatientPicker::choose(const db::Row& row) {
    // The listed row may be out of date by now, so only its id is used and the rest is read again.
    auto patient = dao::get_patient(row.integer(u"id"_s));
    if (!patient) {
        search(); // gone meanwhile: the stale row goes, nothing is chosen
        return;
    }
    // Stored before accept(), because pick_patient() reads it as soon as the dialog has ended.
    m_chosen = std::move(patient);
    accept();
}

std::optional<db::Row> pick_patient(QWidget* parent, const QString& title) {
    PatientPicker picker(parent, title);
    if (script().on) {
        if (script().drivers.empty())
            return std::nullopt;
        // Taken out of the queue before it runs, so a driver that opens another picker gets the
        // next driver and not itself again.
        const picker_testing::Driver driver = std::move(script().drivers.front());
        script().drivers.pop_front();
        driver(picker);
        return picker.chosen();
    }
    // The keyword takes the focus once the window is up, so typing starts at once.
    QPointer<QLineEdit> keyword(picker.keyword_input());
    // The timer fires inside the event loop of exec() below. With the picker as its context, the
    // call is dropped if the dialog is destroyed before the 120 ms are over.
    QTimer::singleShot(120, &picker, [keyword] {
        if (keyword)
            keyword->setFocus(Qt::OtherFocusReason);
    });
    picker.exec();
    // Returns a copy, as the picker and its m_chosen end with this function.
    return picker.chosen();
}

namespace picker_testing {

// Only flips the switch; drivers already queued stay queued.
void set_scripted(bool scripted) {
    script().on = scripted;
}

void push_driver(Driver driver) {
    script().drivers.push_back(std::move(driver));
}

// Empties the queue but leaves scripted mode as it is, so a later pick_patient() in that mode
// chooses nothing until a driver is pushed.
void reset() {
    script().drivers.clear();
}

} // namespace picker_testing

} // namespace ui
