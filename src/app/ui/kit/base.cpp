/*
 * Gives pages their common behaviour: error texts, permission checks, audit records and requests
 * to the program around them. The requests go through shell(), which yields nullptr once a shell
 * that is a QObject has been destroyed, and they then do nothing. Permission checks and audit
 * records use the signed-in session instead and work without a shell.
 */
#include "ui/kit/base.h"

#include "auth.h"
#include "dao/audit.h"
#include "dao/refusal.h"
#include "dao/rights.h"
#include "db.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"

#include <exception>

namespace ui {

using namespace Qt::Literals::StringLiterals;

// Rethrows the current exception to sort it by type; with none being handled, the bare throw ends
// the program. The specific types stand before std::exception, so the general handler cannot take
// them first.
QString current_error_text() {
    try {
        throw;
    } catch (const dao::Refusal& refusal) {
        return refusal.message();
    } catch (const db::Error& failure) {
        return failure.user_message();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return u"发生未知错误"_s;
    }
}

// Shell is not a QObject, so the cast finds out whether its end can be noticed. The flag records
// that result, because a QPointer that is null later could mean either "destroyed" or "was not an
// object".
BasePage::BasePage(QWidget* parent, Shell* shell, const PageArgs& args)
    : QFrame(parent)
    , m_shell(shell)
    , m_shell_object(dynamic_cast<QObject*>(shell))
    , m_shell_is_object(m_shell_object != nullptr)
    , m_args(args) {
    setObjectName(u"page"_s);
    setFrameShape(QFrame::NoFrame);
    theme::paint_background(this, u"bg"_s);
}

BasePage::~BasePage() = default;

bool BasePage::handle_command(const QString& command) {
    Q_UNUSED(command);
    return false;
}

void BasePage::load() {
    // A page whose data cannot be read still opens with its empty widgets: the user sees
    // why in the box and can retry with a refresh.
    guarded(this, u"加载失败"_s, [this] { refresh(); });
}

bool require_permission(QWidget* parent, Permission permission, const QString& action) {
    if (dao::holds(permission))
        return true;
    msg::warning(parent, u"权限不足"_s,
                 u"当前账号无「%1」权限，无法%2。\n如需开通请联系系统管理员。"_s.arg(
                     config::permission_key(permission), action));
    return false;
}

// No permission given means that everyone is allowed.
bool allowed(const std::optional<Permission>& permission) {
    return !permission || auth::session().can(*permission);
}

bool BasePage::require(Permission permission, const QString& action) {
    return require_permission(this, permission, action);
}

void audit_view(const dao::AuditEntry& entry) {
    dao::add_audit(auth::session().user(), entry);
}

void BasePage::audit(const dao::AuditEntry& entry) {
    audit_view(entry);
}

void BasePage::audit_export(const QString& module, const QString& format, const QString& detail) {
    audit({.action = u"导出报表"_s, .module = module, .target = format, .detail = detail});
}

Shell* BasePage::shell() const {
    // A shell that is not a QObject is returned unchecked, so it must outlive the page.
    if (m_shell_is_object && !m_shell_object)
        return nullptr;
    return m_shell;
}

std::function<void()> BasePage::shell_call(void (Shell::*method)()) const {
    // Captures copies of the members and not `this`, so the callback still works after the page is
    // destroyed.
    return [shell = m_shell, object = m_shell_object, is_object = m_shell_is_object, method] {
        if (shell && (!is_object || object))
            (shell->*method)();
    };
}

void BasePage::open_page(const QString& key, const PageArgs& args) {
    if (Shell* s = shell())
        s->open_page(key, args);
}

void BasePage::open_page_window(const QString& key, const PageArgs& args) {
    if (Shell* s = shell())
        s->open_page_window(key, args);
}

void BasePage::refresh_reminders() {
    if (Shell* s = shell())
        s->refresh_reminders();
}

void BasePage::show_user() {
    if (Shell* s = shell())
        s->show_user();
}

auth::Session& BasePage::session() const {
    return auth::session();
}

} // namespace ui
