/*
 * Runs the audit chain, consent seal and ledger checks that a scope selects, one after another,
 * and gathers their outcomes in one RecordsCheck. A check outside the scope or skipped after a
 * cancel leaves its optional empty, and the summary then has no part for it. Storing the result is
 * a separate step: record_records_check writes the summary as an audit row, which
 * last_records_check finds again by its action text.
 */
#include "dao/verification.h"

#include "dao/audit.h"
#include "dao/consents.h"

#include <QStringList>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

// Written with each record and searched for by last_records_check; a changed text would no longer
// match the rows stored before.
const QString CHECK_ACTION = u"数据核验"_s;

// Maps a step's (done, total) onto its share [from, to] of the whole.
std::function<void(qint64, qint64)> share(const std::function<void(int)>& progress, int from,
                                          int to) {
    if (!progress)
        return {};
    return [progress, from, to](qint64 done, qint64 total) {
        // Multiplied before dividing, in whole numbers: 1 of 4 done in the share 60 to 100 gives
        // 60 + 40 * 1 / 4 = 70. A total of 0 counts as finished and reports the end of the share.
        progress(total > 0 ? from + int((to - from) * done / total) : to);
    };
}

QString scope_text(RecordsScope scope) {
    switch (scope) {
    case RecordsScope::Chain:
        return u"审计链"_s;
    case RecordsScope::Ledger:
        return u"储值账目"_s;
    case RecordsScope::Consents:
        return u"同意书"_s;
    case RecordsScope::All:
        break;
    }
    return u"全部"_s;
}

} // namespace

QString ConsentCheck::summary() const {
    if (!ok())
        return u"发现 %1 份同意书内容已变更"_s.arg(changed.size());
    return u"同意书完整（%1 份，其中 %2 份为封存前的旧记录）"_s.arg(
        QString::number(intact + unsealed), QString::number(unsealed));
}

ConsentCheck check_consent_seals() {
    ConsentCheck check;
    // The LEFT JOIN keeps consents whose patient row is gone; they are checked too, with an empty
    // name.
    for (const db::Row& row :
         db::query(u"SELECT c.*, p.name AS patient_name FROM consents c "
                   "LEFT JOIN patients p ON p.id = c.patient_id ORDER BY c.id"_s)) {
        switch (consent_seal_state(row)) {
        case SealState::Intact:
            ++check.intact;
            break;
        case SealState::Unsealed:
            ++check.unsealed;
            break;
        case SealState::Changed:
            // One arg() call fills all the places in a single pass, so a "%1" inside a name is not
            // replaced in turn.
            check.changed.append(u"同意书 #%1（%2，%3，%4）内容已变更"_s.arg(
                QString::number(row.integer(u"id"_s)), row.text(u"patient_name"_s),
                row.text(u"template_name"_s), row.text(u"signed_date"_s)));
            break;
        }
    }
    return check;
}

QString RecordsCheck::summary() const {
    QStringList lines;
    if (chain)
        lines.append(chain->summary());
    if (consents)
        lines.append(consents->summary());
    if (ledger)
        lines.append(ledger->summary());
    if (cancelled)
        lines.append(u"核验已取消"_s);
    if (!error.isEmpty())
        lines.append(u"核验未能完成：%1"_s.arg(error));
    return lines.join(u"；"_s);
}

RecordsCheck verify_records(RecordsScope scope, const std::function<void(int)>& progress,
                            const std::atomic_bool* cancel) {
    RecordsCheck check;
    check.scope = scope;
    // In a full run the chain reports 0 to 50 and the ledger 60 to 100; the consent check between
    // them reports nothing.
    const bool both = scope == RecordsScope::All;
    if (scope == RecordsScope::All || scope == RecordsScope::Chain)
        check.chain = verify_audit_chain(share(progress, 0, both ? 50 : 100), cancel);
    if ((scope == RecordsScope::All || scope == RecordsScope::Consents) &&
        !(cancel && cancel->load()))
        check.consents = check_consent_seals();
    if ((scope == RecordsScope::All || scope == RecordsScope::Ledger) &&
        !(cancel && cancel->load()))
        check.ledger = reconcile_ledger(share(progress, both ? 60 : 0, 100), cancel);
    // Read once more at the end, so a cancel raised during the last check marks the run as
    // cancelled too.
    check.cancelled = cancel && cancel->load();
    check.finished_at = db::now();
    if (progress)
        progress(100);
    return check;
}

void record_records_check(const RecordsCheck& check, const std::optional<db::Row>& user) {
    add_audit(user, {.action = CHECK_ACTION,
                     .module = u"系统设置"_s,
                     .target = scope_text(check.scope),
                     .detail = check.summary()});
}

std::optional<db::Row> last_records_check() {
    return db::query_one(u"SELECT created_at, detail FROM audit_logs WHERE action = ? "
                         "ORDER BY id DESC LIMIT 1"_s,
                         {CHECK_ACTION});
}

} // namespace dao
