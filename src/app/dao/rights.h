// The right check and the record of every action a signed-in account takes on the data. The
// screens hide what a role may not do; the services refuse it themselves, so a direct call or a
// button left enabled cannot write. A service that changes data checks the right first, then
// changes the rows and writes the action's audit record in one transaction (the ledger's way):
// both commit or neither, and a failed record leaves the data as it was.
#pragma once

#include "config.h"
#include "dao/audit.h"
#include "db.h"

#include <QString>

namespace dao {

// The refusal of an action the signed-in account may not take.
inline const QString NO_RIGHT = QStringLiteral("当前账号无此操作权限");

// The signed-in account as the database holds it now (without password_hash and salt), when it
// still exists, is active and its role holds `permission`; otherwise dao::Refusal(NO_RIGHT).
db::Row require(config::Permission permission);
// require(permission), refusing with `refusal` instead of NO_RIGHT.
db::Row require(config::Permission permission, const QString& refusal);
// The same for actions every signed-in account may take: only the account itself is checked.
db::Row require_account();
// Whether require(permission) would pass: the question of a screen before it offers an action.
bool holds(config::Permission permission);

// One action of the signed-in account: constructing it checks the right (require) and only then
// opens the transaction; commit() writes the audit record in it and commits. Leaving the scope
// without commit() (a refusal, a failure) rolls every write of the action back.
class Action {
public:
    explicit Action(config::Permission permission);
    // An action every signed-in account may take (require_account).
    Action();
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    // The acting account as require() read it.
    const db::Row& actor() const { return m_actor; }
    // Reads the actor again inside the transaction (an action that changed its own account
    // names it as it now is).
    void reread_actor();
    // Writes `record` for the actor and commits the action: both or neither.
    void commit(const AuditEntry& record);

private:
    db::Row m_actor;
    db::Transaction m_tx;
};

} // namespace dao
