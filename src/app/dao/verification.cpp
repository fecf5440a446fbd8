#include "dao/verification.h"

#include "dao/audit.h"

#include <QStringList>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString CHECK_ACTION = u"数据核验"_s;

// Maps a step's (done, total) onto its share [from, to] of the whole.
std::function<void(qint64, qint64)> share(const std::function<void(int)>& progress, int from,
                                          int to) {
    if (!progress)
        return {};
    return [progress, from, to](qint64 done, qint64 total) {
        progress(total > 0 ? from + int((to - from) * done / total) : to);
    };
}

QString scope_text(RecordsScope scope) {
    switch (scope) {
    case RecordsScope::Chain:
        return u"审计链"_s;
    case RecordsScope::Ledger:
        return u"储值账目"_s;
    case RecordsScope::All:
        break;
    }
    return u"全部"_s;
}

} // namespace

QString RecordsCheck::summary() const {
    QStringList lines;
    if (chain)
        lines.append(chain->summary());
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
    const bool both = scope == RecordsScope::All;
    if (scope != RecordsScope::Ledger)
        check.chain = verify_audit_chain(share(progress, 0, both ? 60 : 100), cancel);
    if (scope != RecordsScope::Chain && !(cancel && cancel->load()))
        check.ledger = reconcile_ledger(share(progress, both ? 60 : 0, 100), cancel);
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
