// The daily close (日结): one day's stored-value figures from the ledger — recharges by
// channel, deductions by project, refunds and reversals, each operator's share, and the
// clinic's stored value at the day's opening and close — and the close itself: an
// administrator's mark that keeps the figures as they were, so that a later change to that
// day's rows shows as a difference. A closed day takes no further bookings.
#pragma once

#include "db.h"

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

namespace dao {

// One line of the report: a label with a count of rows and an amount in cents.
struct CloseLine {
    QString section{}; // "充值" / "划扣" / "退款" / "冲正" / "操作员" / "储值"
    QString label{};
    qint64 count = 0;
    qint64 cents = 0;
    bool operator==(const CloseLine&) const = default;
};

struct DailyFigures {
    QString day{};
    QList<CloseLine> lines; // in report order
    qint64 opening = 0;     // cents: every patient's stored value before the day
    qint64 closing = 0;     // cents: after the day's rows
    QJsonObject to_json() const;
    static DailyFigures from_json(const QJsonObject& json);
    // The amount of a line, 0 when the report has no such line.
    qint64 cents_of(const QString& section, const QString& label) const;
};

// The figures of `day` ("YYYY-MM-DD") recomputed from the ledger now.
DailyFigures daily_figures(const QString& day);

struct DailyClose {
    QString day{};
    QString closed_at{};
    QString closed_by{};
    DailyFigures figures; // as they were at the close
};

// The close of `day`, or nothing while the day is open.
std::optional<DailyClose> daily_close_of(const QString& day);
bool day_closed(const QString& day);

// Marks `day` closed with its figures of now and the audit record, in one transaction.
// Administrators only. Refusals: "日期格式不正确", "不能日结未来的日期", "%s 已日结".
DailyClose close_day(const QString& day);

// Refuses a booking dated on a closed day: "%s 已日结，不能再记入该日的流水。"
void refuse_closed_day(const QString& op_date);

} // namespace dao
