/*
 * Resolves the session's user to a freshly loaded account, checks its role, and ties that account
 * to the transaction and audit record of one action.
 */
#include "dao/rights.h"

#include "auth.h"
#include "dao/refusal.h"

namespace dao {

using namespace Qt::Literals::StringLiterals;

db::Row require_account() {
    // The account and its active mark are read again: an administrator may have changed them
    // since this session signed in.
    const std::optional<db::Row>& held = auth::session().user();
    const std::optional<db::Row> account =
        held ? auth::load_user(held->integer(u"id"_s)) : std::nullopt;
    if (!account || account->integer(u"is_active"_s, 1) == 0)
        throw Refusal(NO_RIGHT);
    return *account;
}

db::Row require(config::Permission permission) {
    db::Row account = require_account();
    if (!config::role_can(account.text(u"role"_s), permission))
        throw Refusal(NO_RIGHT);
    return account;
}

// Replaces the text of every refusal, also that of a missing or inactive account; a database error
// passes through unchanged.
db::Row require(config::Permission permission, const QString& refusal) {
    try {
        return require(permission);
    } catch (const Refusal&) {
        throw Refusal(refusal);
    }
}

// Only a refusal means false; a database error still reaches the caller.
bool holds(config::Permission permission) {
    try {
        require(permission);
        return true;
    } catch (const Refusal&) {
        return false;
    }
}

// m_actor is declared before m_tx, so it is initialised first and a refusal throws before a
// transaction exists; keep that member order.
Action::Action(config::Permission permission)
    : m_actor(require(permission)) {}

Action::Action()
    : m_actor(require_account()) {}

// If the account can no longer be loaded, the earlier copy stays as the actor.
void Action::reread_actor() {
    if (std::optional<db::Row> account = auth::load_user(m_actor.integer(u"id"_s)))
        m_actor = std::move(*account);
}

void Action::commit(const AuditEntry& record) {
    add_audit(m_actor, record);
    m_tx.commit();
}

} // namespace dao
