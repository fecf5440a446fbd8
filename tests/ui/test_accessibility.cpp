// Every control reachable by name and by keyboard, as a screen reader sees it: walking the
// accessibility tree of every page, the shell, the detail window, the login window and every
// form dialog and the photo comparison in each of its modes finds no input, table or clickable
// label without a name, and every clickable
// label offers a press action and a place in the Tab order. The calendar popup is driven by
// the arrow keys and Return.
#include "dao/followups.h"
#include "media_fixture.h"
#include "treatment_fixture.h"
#include "ui/kit/widgets/calendar_popup.h"
#include "ui/kit/widgets/pressable.h"
#include "ui/shell/login.h"
#include "ui/shell/page_routes.h"
#include "ui/shell/page_window.h"
#include "ui/shell/password_change_dialog.h"
#include "ui/windows/balance_dialog.h"
#include "ui/windows/compare_canvas.h"
#include "ui/windows/followup_dialog.h"
#include "ui/windows/media_compare.h"
#include "ui/windows/patient_detail.h"
#include "ui/windows/patient_form.h"
#include "ui/windows/treatment_form.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;

namespace {

// Roles a user fills in, picks from or reads as a list: each needs a name.
bool needs_name(QAccessible::Role role) {
    switch (role) {
    case QAccessible::EditableText:
    case QAccessible::ComboBox:
    case QAccessible::SpinBox:
    case QAccessible::CheckBox:
    case QAccessible::RadioButton:
    case QAccessible::Table:
    case QAccessible::List:
    case QAccessible::Tree:
    case QAccessible::Slider:
    case QAccessible::Button:
        return true;
    default:
        return false;
    }
}

QString describe(QAccessibleInterface* iface) {
    const QObject* object = iface->object();
    return u"%1 \"%2\" (role %3)"_s.arg(
        object ? QString::fromLatin1(object->metaObject()->className()) : u"?"_s,
        object ? object->objectName() : QString(), QString::number(int(iface->role())));
}

// Walks the accessible tree below `iface`: every shown control that needs a name has one.
void walk(QAccessibleInterface* iface, QStringList& unnamed, int depth = 0) {
    if (!iface || !iface->isValid() || depth > 60)
        return;
    if (iface->state().invisible)
        return;
    const QAccessible::Role role = iface->role();
    if (depth > 0 && needs_name(role) && iface->text(QAccessible::Name).trimmed().isEmpty())
        unnamed << describe(iface);
    // The cells of a table or list are its rows, not controls of the window.
    if (role == QAccessible::Table || role == QAccessible::List || role == QAccessible::Tree)
        return;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        // Separate windows (an open form over a page) are walked on their own.
        if (child && child->object() && child->object()->isWidgetType() &&
            static_cast<QWidget*>(child->object())->isWindow())
            continue;
        walk(child, unnamed, depth + 1);
    }
}

// A widget that looks clickable (a hand pointer) but is not a button of the toolkit must be
// pressable from the keyboard and through its accessible press action.
QStringList unreachable_clickables(QWidget* window) {
    QStringList out;
    for (QWidget* w : window->findChildren<QWidget*>()) {
        if (w->window() != window || !w->isVisible() || qobject_cast<QAbstractButton*>(w))
            continue;
        if (!w->testAttribute(Qt::WA_SetCursor) || w->cursor().shape() != Qt::PointingHandCursor)
            continue;
        if (qobject_cast<QAbstractItemView*>(w->parentWidget()) ||
            qobject_cast<QAbstractItemView*>(w))
            continue; // a list's viewport: its rows are reached with the arrow keys
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
        const bool presses = iface && iface->actionInterface() &&
                             iface->actionInterface()->actionNames().contains(
                                 QAccessibleActionInterface::pressAction());
        const bool named = iface && !iface->text(QAccessible::Name).trimmed().isEmpty();
        const bool tab = (w->focusPolicy() & Qt::TabFocus) != 0;
        if (!presses || !named || !tab)
            out << u"%1 \"%2\"%3%4%5"_s.arg(QString::fromLatin1(w->metaObject()->className()),
                                            w->objectName(), presses ? u""_s : u" no press"_s,
                                            named ? u""_s : u" no name"_s,
                                            tab ? u""_s : u" no Tab"_s);
    }
    return out;
}

QStringList findings(QWidget* window) {
    QStringList out;
    walk(QAccessible::queryAccessibleInterface(window), out);
    out << unreachable_clickables(window);
    return out;
}

#define VERIFY_ALL_REACHABLE(window, where)                                                        \
    do {                                                                                           \
        const QStringList found = findings(window);                                                \
        QVERIFY2(found.isEmpty(), qPrintable(QString(where) + u": "_s + found.join(u"; "_s)));     \
    } while (false)

// A driver that checks the open form and cancels it.
widgets::form_testing::Driver check_form(QStringList& titles) {
    return [&titles](widgets::FormDialog& form) {
        titles << form.windowTitle();
        VERIFY_ALL_REACHABLE(&form, form.windowTitle());
        // Every input carries its label as its name.
        for (const widgets::Field& field : form.fields()) {
            if (field.kind == widgets::Kind::Section || field.kind == widgets::Kind::Readonly)
                continue;
            QWidget* input = form.widgets().value(field.key).widget;
            QVERIFY(input);
            // A drop-down reads out its current value as its name on Linux (its label through
            // the label relation); Windows reads the accessible name.
            QCOMPARE(input->accessibleName(), field.label);
            if (field.kind != widgets::Kind::Combo && field.kind != widgets::Kind::ComboEdit)
                QCOMPARE(QAccessible::queryAccessibleInterface(input)->text(QAccessible::Name),
                         field.label);
        }
    };
}

qint64 seed_clinic() {
    const qint64 pid = make_patient(u"王丽"_s, 2, 800);
    make_treatment(pid, u"皮秒祛斑"_s, 680);
    dao::create_followup({{u"patient_id"_s, pid},
                          {u"node_name"_s, u"术后回访"_s},
                          {u"plan_date"_s, u"2024-05-20"_s},
                          {u"status"_s, u"待随访"_s}});
    return pid;
}

} // namespace

class TestAccessibility : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        widgets::form_testing::reset();
        shell_fixture::flush();
    }

    void every_page_and_the_shell() {
        shell_fixture::Shell shell(u"admin"_s, false);
        test_support::set_now(u"2024-05-20 10:00:00"_s);
        seed_clinic();
        ui::MainWindow* main = shell.main();
        QVERIFY(main);
        int pages = 0;
        for (const ui::PageRoute& route : ui::PAGE_ROUTES()) {
            if (!route.factory)
                continue;
            QWidget* window = nullptr;
            if (ui::WINDOW_PAGES.contains(route.key)) {
                window = main->open_page_window(route.key);
            } else {
                QVERIFY2(main->open_page(route.key), qPrintable(route.key));
                window = shell.root();
            }
            QVERIFY2(window, qPrintable(route.key));
            shell_fixture::flush();
            VERIFY_ALL_REACHABLE(window, route.key);
            ++pages;
        }
        QCOMPARE(pages, 12);
        // The sidebar entries press from the keyboard.
        ui::NavItem* entry = main->nav_item(u"patients"_s);
        QVERIFY(entry && ui::is_pressable(entry));
        shell.root()->activateWindow();
        entry->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(entry->hasFocus());
        QVERIFY(entry->findChild<QWidget*>(u"focusFrame"_s)->isVisible()); // where the focus is
        QTest::keyClick(entry, Qt::Key_Return);
        QCOMPARE(main->current_key(), u"patients"_s);
        QAccessibleInterface* iface =
            QAccessible::queryAccessibleInterface(main->nav_item(u"stats"_s));
        QCOMPARE(iface->role(), QAccessible::Button);
        QVERIFY(!iface->text(QAccessible::Name).isEmpty());
        iface->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(main->current_key(), u"stats"_s);
    }

    void the_patient_detail_window() {
        Clinic clinic;
        const qint64 pid = seed_clinic();
        auto window = std::make_unique<ui::PatientDetailWindow>(nullptr, patient_row(pid));
        window->resize(1240, 820);
        window->show();
        VERIFY_ALL_REACHABLE(window.get(), u"patient detail"_s);
    }

    void the_comparison_window() {
        Clinic clinic;
        const db::Row patient = patient_row(seed_clinic());
        const qint64 before = media_fixture::stored_media(patient, u"a.jpg"_s, u"2024-05-01"_s);
        const qint64 after =
            media_fixture::stored_media(patient, u"b.jpg"_s, u"2024-05-20"_s, u"术后"_s);
        QWidget host;
        ui::MediaCompareWindow* window = ui::open_media_compare_pair(&host, before, after);
        QVERIFY(window);
        window->wait_for_photos();
        for (const ui::CompareMode mode :
             {ui::CompareMode::Side, ui::CompareMode::Overlay, ui::CompareMode::Split}) {
            window->set_mode(mode);
            VERIFY_ALL_REACHABLE(window, u"comparison, mode %1"_s.arg(int(mode)));
        }
        // The opacity was walked with the overlay only: elsewhere it is hidden.
        QVERIFY(!window->opacity_slider()->isVisibleTo(window));
    }

    void the_login_window() {
        test_support::TempDataDir data;
        auto* master = new QWidget;
        auto* login = new ui::LoginWindow(master, [] {});
        login->open();
        VERIFY_ALL_REACHABLE(login, u"login"_s);
        QCOMPARE(
            QAccessible::queryAccessibleInterface(login->username_edit())->text(QAccessible::Name),
            u"用户名"_s);
        QCOMPARE(
            QAccessible::queryAccessibleInterface(login->password_edit())->text(QAccessible::Name),
            u"密码"_s);
        delete master;
    }

    void every_form_dialog() {
        Clinic clinic;
        const qint64 pid = seed_clinic();
        const db::Row patient = patient_row(pid);
        QStringList titles;
        const auto queue = [&] { widgets::form_testing::push_driver(check_form(titles)); };

        queue();
        ui::open_patient_form(nullptr);
        queue();
        ui::open_treatment_form(nullptr, patient);
        queue();
        ui::open_followup_generate(nullptr, patient);
        queue();
        ui::open_followup_form(nullptr, patient);
        queue();
        ui::open_recharge_dialog(nullptr, patient);
        queue();
        ui::open_deduct_dialog(nullptr, patient);
        queue();
        ui::open_password_change(nullptr, u"admin123"_s);
        QCOMPARE(widgets::form_testing::pending(), 0);
        QCOMPARE(titles, (QStringList{u"新建患者档案"_s, u"新增治疗记录"_s, u"生成智能随访计划"_s,
                                      u"新增随访任务"_s, u"患者储值充值"_s,
                                      u"治疗费用划扣（储值）"_s, u"修改密码"_s}));
    }

    // Every kind of field the form knows is named by its label, the date's calendar button too.
    void every_kind_of_field_is_named() {
        Clinic clinic;
        using widgets::Kind;
        widgets::FormDialog form(
            nullptr, u"全部字段"_s,
            {
                widgets::Field::section(u"分组"_s),
                {u"a"_s, u"文本"_s, Kind::Entry, {.required = true}},
                {u"b"_s, u"口令"_s, Kind::Pass},
                {u"c"_s, u"下拉"_s, Kind::Combo, {.values = {QStringList{u"甲"_s}}}},
                {u"d"_s, u"可输下拉"_s, Kind::ComboEdit},
                {u"e"_s, u"多行"_s, Kind::Text},
                {u"f"_s, u"日期"_s, Kind::Date},
                {u"g"_s, u"数字"_s, Kind::Spin},
                {u"h"_s, u"勾选"_s, Kind::Check},
                {u"i"_s, u"只读"_s, Kind::Readonly},
            });
        form.show();
        VERIFY_ALL_REACHABLE(&form, u"all kinds"_s);
        QCOMPARE(QAccessible::queryAccessibleInterface(form.date_button(u"f"_s))
                     ->text(QAccessible::Name),
                 u"选择日期"_s);
        QVERIFY(form.date_button(u"f"_s)->focusPolicy() & Qt::TabFocus);
    }

    void calendar_follows_the_keyboard() {
        test_support::TempDataDir data;
        test_support::set_now(u"2024-05-20 10:00:00"_s);
        QString picked;
        auto* calendar = new widgets::CalendarPopup(nullptr, u"2024-02-27"_s,
                                                    [&](const QString& d) { picked = d; });
        calendar->show();
        QCOMPARE(calendar->current_day(), 27);
        QTest::keyClick(calendar, Qt::Key_Right);
        QTest::keyClick(calendar, Qt::Key_Right);
        QTest::keyClick(calendar, Qt::Key_Right); // past the 29th of a leap February
        QCOMPARE(calendar->title_text(), u"2024 年 3 月"_s);
        QCOMPARE(calendar->current_day(), 1);
        QVERIFY(calendar->day_button(1)->property("calCurrent").toBool());
        QTest::keyClick(calendar, Qt::Key_Up); // a week back
        QCOMPARE(calendar->title_text(), u"2024 年 2 月"_s);
        QCOMPARE(calendar->current_day(), 23);
        QTest::keyClick(calendar, Qt::Key_Down);
        QTest::keyClick(calendar, Qt::Key_Left);
        QCOMPARE(calendar->current_day(), 29);
        QTest::keyClick(calendar, Qt::Key_PageDown);
        QCOMPARE(calendar->title_text(), u"2024 年 3 月"_s);
        QPointer<widgets::CalendarPopup> guard(calendar);
        QTest::keyClick(calendar, Qt::Key_Return);
        QCOMPARE(picked, u"2024-03-29"_s);
        shell_fixture::flush();
        QVERIFY(!guard); // closed with the pick
    }
};

QTEST_MAIN(TestAccessibility)
#include "test_accessibility.moc"
