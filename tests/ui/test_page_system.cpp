// The system page: account actions and their protections, the audit trail's filters, count
// and export, and the data facts.
#include "dao/deleted_patients.h"
#include "dao/patients.h"
#include "dao/users.h"
#include "shell_fixture.h"
#include "test_support/read_back.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/pages/deleted_archives_tab.h"
#include "ui/pages/page_system.h"
#include "ui/shell/page_window.h"

#include <QComboBox>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace shell_fixture;
namespace mt = ui::msg::testing;
namespace ft = widgets::form_testing;

namespace {

// Gives null both when the shell opens no window and when the window holds another kind of page,
// so a null alone does not tell which of the two happened.
ui::SystemPage* open_page(Shell& shell) {
    ui::PageWindow* window = shell.main()->open_page_window(u"system"_s);
    return window ? qobject_cast<ui::SystemPage*>(window->page()) : nullptr;
}

// Looks only through the rows the table holds now, so an account written straight to the database
// has to be loaded by the page before it can be found here. QFAIL leaves this helper alone; the
// calling test runs on.
void select_user(ui::SystemPage* page, const QString& username) {
    const db::Rows& rows = page->user_table()->current_rows();
    for (int i = 0; i < rows.size(); ++i) {
        if (rows.at(i).text(u"username"_s) == username) {
            page->user_table()->select_row(i);
            return;
        }
    }
    QFAIL("account not listed");
}

// Writes through the DAO and not through the page's form, so a page that is already open does not
// learn of it. Every account made here gets the same password, which protections() uses to sign
// in.
qint64 add_account(const QString& username, const QString& role) {
    return dao::create_user({username, username + u"名"_s, u"pw123456"_s, role, {}});
}

// Reads the stored row afresh on each call, so a check sees what was written and not what the
// table happens to display.
std::optional<db::Row> account(const QString& username) {
    return db::query_one(u"SELECT * FROM users WHERE username = ?"_s, {username});
}

// The highest id wins, so older records of the same action do not disturb a check made right after
// a page action.
QString last_detail(const QString& action) {
    return db::scalar(u"SELECT detail FROM audit_logs WHERE action = ? ORDER BY id DESC LIMIT 1"_s,
                      {action})
        .toString();
}

QJsonArray xlsx_rows(const QString& path) {
    return test_support::xlsx_rows(path, test_support::EmptyCells::Blank);
}

} // namespace

// Dialogs run inside the page call that opens them. Each test therefore queues its answers and
// form drivers first, calls the action next, and looks at the messages, the database and the audit
// trail last.
class TestPageSystem : public QObject {
    Q_OBJECT

private slots:
    // Qt Test runs this before every test function and before each data row of protections(), so
    // the scripted mode is in place before a page action can open a dialog.
    void init() {
        ui::script_all_seams();
        ft::set_scripted(true);
        ft::reset();
    }

    // Calls the shell directly because a null from open_page() could also mean a page of another
    // type. Here the shell must hand back no window and leave its reason as the last message.
    void only_user_managers_open_it() {
        Shell shell(u"nurse"_s, false);
        QVERIFY(!shell.main()->open_page_window(u"system"_s));
        QCOMPARE(mt::last().text, u"当前账号无权访问该模块。"_s);
    }

    // The signed-in administrator "boss" and the built-in "admin" are both protected.
    void protections_data() {
        // The action picks the branch in protections(): "toggle" and "delete" are matched by name,
        // and everything else, here "demote", goes through the edit form.
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("text");
        QTest::newRow("disable self") << u"toggle"_s << u"boss"_s << u"不能停用当前登录账号。"_s;
        QTest::newRow("disable admin")
            << u"toggle"_s << u"admin"_s << u"内置管理员账号不可停用。"_s;
        QTest::newRow("delete self")
            << u"delete"_s << u"boss"_s << u"内置管理员与当前登录账号不可删除。"_s;
        QTest::newRow("delete admin")
            << u"delete"_s << u"admin"_s << u"内置管理员与当前登录账号不可删除。"_s;
        QTest::newRow("demote self")
            << u"demote"_s << u"boss"_s << u"不能修改当前登录账号的自身角色。"_s;
    }
    void protections() {
        QFETCH(QString, action);
        QFETCH(QString, target);
        QFETCH(QString, text);
        // The shell starts as reception and the session then moves to "boss", so the signed-in
        // account and the built-in "admin" are two different rows. Signed in as "admin", a test
        // could not tell which of the two protections had refused.
        Shell shell(u"reception"_s, false);
        add_account(u"boss"_s, u"admin"_s);
        auth::session().logout();
        QVERIFY(auth::session().login(u"boss"_s, u"pw123456"_s).first);
        ui::SystemPage* page = open_page(shell);
        QVERIFY(page);
        select_user(page, target);
        // A copy of the whole row taken before the action. The last check compares every column
        // with it, so a refusal that still changed something would fail.
        const db::Row before = *account(target);
        // Yes is queued so that an action which asks first is not stopped by the answer. Only the
        // protection itself may stand in the way.
        mt::push_answer(true);
        if (action == u"toggle"_s) {
            page->toggle_active();
        } else if (action == u"delete"_s) {
            page->delete_user();
        } else {
            ft::push_driver([](widgets::FormDialog& form) {
                form.set_value(u"role"_s, u"医生"_s);
                form.save();
            });
            page->edit_user();
        }
        QCOMPARE(mt::last().title, u"不允许"_s);
        QCOMPARE(mt::last().text, text);
        QCOMPARE(account(target)->values(), before.values());
    }

    // Follows one account through creation, a refused second creation, a change of role and
    // disabling. The steps build on each other: the last login fails only because of the toggle
    // before it.
    void add_edit_and_toggle_accounts() {
        Shell shell(u"admin"_s, false);
        ui::SystemPage* page = open_page(shell);
        // The role left at its first option is the administrator's.
        ft::push_driver([](widgets::FormDialog& form) {
            QCOMPARE(form.get_values().text(u"role"_s), u"系统管理员"_s);
            form.set_value(u"username"_s, u"Doctor"_s);
            form.set_value(u"real_name"_s, u"王医生"_s);
            form.set_value(u"password"_s, u"secret1"_s);
            form.save();
        });
        page->add_user();
        QCOMPARE(account(u"Doctor"_s)->text(u"role"_s), u"admin"_s);
        QCOMPARE(last_detail(u"新增账号"_s), u"角色 系统管理员"_s);
        // A separate Session object tries the new password, so the application's own session stays
        // signed in as the administrator for the steps that follow.
        QVERIFY(auth::Session().login(u"Doctor"_s, u"secret1"_s).first);

        // Exactly the same name, as typed, is taken.
        ft::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"username"_s, u"doctor"_s);
            form.set_value(u"real_name"_s, u"重名"_s);
            form.set_value(u"password"_s, u"x"_s);
            form.save();
        });
        // "doctor" differs from the account just made only in the case of its first letter, and
        // the page turns it down. The message quotes the name as typed, and the count of creation
        // records stays at one, so the refused attempt is not audited as a creation.
        page->add_user();
        QCOMPARE(mt::last().title, u"账号已存在"_s);
        QCOMPARE(mt::last().text, u"登录账号 doctor 已存在"_s);
        QCOMPARE(audit_count(u"新增账号"_s), 1);

        select_user(page, u"Doctor"_s);
        ft::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"role"_s, u"医生"_s);
            form.save();
        });
        page->edit_user();
        QCOMPARE(account(u"Doctor"_s)->text(u"role"_s), u"doctor"_s);
        // An edit is recorded with the stored code of the role, while the creation above was
        // recorded with its displayed label.
        QCOMPARE(last_detail(u"编辑账号"_s), u"角色 doctor"_s);

        select_user(page, u"Doctor"_s);
        page->toggle_active();
        QCOMPARE(account(u"Doctor"_s)->integer(u"is_active"_s), 0);
        QCOMPARE(last_detail(u"启停账号"_s), u"设为 停用"_s);
        // The password is still the right one. The login must fail on the disabled state and give
        // that as its reason.
        QCOMPARE(auth::Session().login(u"Doctor"_s, u"secret1"_s).second,
                 u"该账号已被停用，请联系管理员"_s);
    }

    // A new name for oneself has to reach three places at once: the live session, the greeting in
    // the main window and the audit trail. The newest record already carries the new name, so the
    // session must be renamed before that record is written.
    void editing_oneself_renames_the_session() {
        Shell shell(u"admin"_s, false);
        ui::SystemPage* page = open_page(shell);
        select_user(page, u"admin"_s);
        ft::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"real_name"_s, u"李主任"_s);
            form.save();
        });
        page->edit_user();
        QCOMPARE(auth::session().operator_name(), u"李主任"_s);
        QVERIFY(shell.main()->greeting_label()->text().endsWith(u"，李主任"_s));
        QCOMPARE(
            db::scalar(u"SELECT real_name FROM audit_logs ORDER BY id DESC LIMIT 1"_s).toString(),
            u"李主任"_s);
    }

    void reset_password_and_vanished_account() {
        Shell shell(u"admin"_s, false);
        add_account(u"temp"_s, u"nurse"_s);
        ui::SystemPage* page = open_page(shell);
        page->reload_users();
        select_user(page, u"temp"_s);
        // The two entries differ in their last character only, so the save must be turned down as
        // a mismatch. The second attempt repeats the entry exactly and goes through.
        ft::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"pwd"_s, u"abc123"_s);
            form.set_value(u"pwd2"_s, u"abc124"_s);
            form.save();
        });
        page->reset_password();
        QCOMPARE(mt::last().title, u"不一致"_s);
        ft::push_driver([](widgets::FormDialog& form) {
            form.set_value(u"pwd"_s, u"abc123"_s);
            form.set_value(u"pwd2"_s, u"abc123"_s);
            form.save();
        });
        page->reset_password();
        QCOMPARE(mt::last().text, u"账号 temp 的密码已重置。"_s);
        QVERIFY(auth::Session().login(u"temp"_s, u"abc123"_s).first);

        // Deleted in another window while still selected here: reported, nothing written.
        dao::delete_user(account(u"temp"_s)->integer(u"id"_s));
        // Counted after the deletion, so a record that the deletion itself might write is not
        // blamed on the toggle.
        const qint64 records = db::scalar(u"SELECT COUNT(*) FROM audit_logs"_s).toLongLong();
        page->toggle_active();
        QVERIFY(mt::last().text.contains(u"已不存在"_s));
        QCOMPARE(db::scalar(u"SELECT COUNT(*) FROM audit_logs"_s).toLongLong(), records);
        // The selection must be gone as well, so that a further click cannot act on the vanished
        // account again.
        QVERIFY(!page->user_table()->selected_row());
    }

    void deleted_archives_restore_and_purge() {
        Shell shell(u"admin"_s, false);
        const qint64 kept = dao::create_patient({{u"name"_s, u"林晓雯"_s}});
        const qint64 gone = dao::create_patient({{u"name"_s, u"陈志远"_s}});
        // The returned folder is kept because the audit record of the restore has to mention it.
        const QString kept_folder = dao::delete_patient(kept);
        dao::delete_patient(gone);
        ui::SystemPage* page = open_page(shell);
        QVERIFY(page);
        ui::DeletedArchivesTab* tab = page->deleted_tab();
        QCOMPARE(page->tabs()->tabText(page->tabs()->indexOf(tab)), u"已删除档案"_s);
        widgets::DataTable* table = tab->table();
        QCOMPARE(table->row_count(), 2);
        QCOMPARE(tab->findChild<QLabel*>(u"deletedCount"_s)->text(), u"共 2 份已删除档案"_s);
        // Reads the table's rows afresh on each call, since restoring and purging shorten the
        // list. A name that is not listed leaves the selection as it was.
        const auto select = [table](const QString& name) {
            for (int i = 0; i < table->row_count(); ++i)
                if (table->current_rows().at(i).text(u"name"_s) == name)
                    table->select_row(i);
        };

        // Restore, after one question.
        select(u"林晓雯"_s);
        // Cleared before the click, so that the first message shown is this restore's question and
        // not an earlier box.
        mt::reset();
        mt::push_answer(true);
        tab->findChild<QPushButton*>(u"restoreDeletedButton"_s)->click();
        QCOMPARE(mt::shown().first().title, u"恢复档案"_s);
        QCOMPARE(mt::last().title, u"已恢复"_s);
        QCOMPARE(mt::last().text, u"患者「林晓雯」的档案已恢复。"_s);
        // The patient must be readable again under the id it had before the deletion.
        QVERIFY(dao::get_patient(kept));
        QCOMPARE(table->row_count(), 1);
        QCOMPARE(db::scalar(u"SELECT detail FROM audit_logs WHERE action = '恢复档案'"_s)
                     .toString()
                     .contains(kept_folder),
                 true);

        // Purge: the second question answered No keeps it; two Yes remove it.
        select(u"陈志远"_s);
        mt::reset();
        mt::push_answer(true);
        mt::push_answer(false);
        tab->purge_selected();
        // Exactly the two questions and nothing after them: a No to the second ends the purge
        // without a closing message.
        QCOMPARE(mt::shown().size(), 2);
        QCOMPARE(mt::shown().at(1).title, u"再次确认"_s);
        QCOMPARE(table->row_count(), 1);
        mt::reset();
        mt::push_answer(true);
        mt::push_answer(true);
        // The row is not selected again before this call, so the abandoned purge must have left
        // the selection in place.
        tab->purge_selected();
        QCOMPARE(mt::last().title, u"已删除"_s);
        QCOMPARE(table->row_count(), 0);
        QVERIFY(dao::list_deleted_patients().isEmpty());
        // One record for two attempts: the purge that was answered No must not be audited.
        QCOMPARE(
            db::scalar(u"SELECT COUNT(*) FROM audit_logs WHERE action = '彻底删除档案'"_s).toInt(),
            1);
        QVERIFY(!dao::get_patient(gone));
    }

    void audit_filters_count_and_export() {
        Shell shell(u"admin"_s, false);
        {
            db::Transaction tx;
            // The first 10 rows carry the last second of 15 March and the other 990 the first
            // second of 16 March. A filter up to 15 March must take in that whole day and stop at
            // midnight, which leaves 10.
            for (int i = 0; i < 1000; ++i)
                db::execute(u"INSERT INTO audit_logs (username, action, module, created_at) "
                            "VALUES ('x', '查看档案', '患者档案', ?)"_s,
                            {i < 10 ? u"2026-03-15 23:59:59"_s : u"2026-03-16 00:00:00"_s});
            tx.commit();
        }
        ui::SystemPage* page = open_page(shell);
        // The table stops at 800 rows although more than 1000 are stored, while the data fact
        // below must give the full count.
        QCOMPARE(page->audit_table()->row_count(), 800);
        // Counted from the table instead of assumed to be 1000, because other audit records may
        // stand beside the inserted ones.
        const qint64 total = db::scalar(u"SELECT COUNT(*) FROM audit_logs"_s).toLongLong();
        QCOMPARE(page->info_value(u"操作留痕条数"_s)->text(), u"%1 条"_s.arg(total));
        // findText() gives -1 for a missing entry, so this asks that the module is offered and is
        // not the first choice.
        QVERIFY(page->module_combo()->findText(u"患者档案"_s) > 0);

        page->date_to_edit()->setText(u"2026/03/15"_s);
        page->query_audit();
        QCOMPARE(mt::last().title, u"日期格式错误"_s);
        // A date that cannot be read must leave the earlier result standing; no query runs with
        // half of the filters.
        QCOMPARE(page->audit_table()->row_count(), 800);

        page->date_to_edit()->setText(u"2026-03-15"_s);
        page->module_combo()->setCurrentText(u"患者档案"_s);
        page->query_audit();
        QCOMPARE(page->audit_table()->row_count(), 10);

        // The export asks a question at its end. The file must exist even when the answer is No.
        mt::push_answer(false);
        const QString path = page->export_audit();
        QVERIFY(QFileInfo::exists(path));
        QCOMPARE(QFileInfo(path).fileName().left(5), u"操作留痕_"_s);
        const QJsonArray rows = xlsx_rows(path);
        QCOMPARE(rows.at(0).toArray().at(0).toString(), u"系统操作留痕记录"_s);
        QCOMPARE(rows.at(1).toArray().at(1).toString(), u"操作人"_s);
        // A title row, a heading row and the 10 filtered rows, 12 in all: the export follows the
        // filters and not the whole trail.
        QCOMPARE(rows.size(), 2 + 10);

        page->reset_audit();
        QCOMPARE(page->module_combo()->currentText(), u"全部"_s);
        QVERIFY(page->date_to_edit()->text().isEmpty());
        // The full list is back without a call to query_audit(), so the reset has to run the query
        // itself.
        QCOMPARE(page->audit_table()->row_count(), 800);
    }
};

QTEST_MAIN(TestPageSystem)
#include "test_page_system.moc"
