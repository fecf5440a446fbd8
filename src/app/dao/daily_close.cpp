/*
 * Reduces the stored-value ledger to one day's report and freezes that report when the day is
 * closed. daily_figures sorts the day's rows into tallies, flattens them into lines and adds the
 * day's net change to the value carried in from earlier rows. close_day runs that computation
 * inside a transaction and stores the result as JSON, which daily_close_of later reads back
 * without touching the ledger. Sums are kept in whole cents throughout, and yuan appear only in
 * the ledger rows and in the audit text.
 */
#include "dao/daily_close.h"

#include "auth.h"
#include "config.h"
#include "dao/audit.h"
#include "dao/balance.h"
#include "dao/refusal.h"
#include "format.h"

#include <QDate>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <cmath>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

// Month and day need two digits. The padding matters because dates are compared as text, both in
// SQL and in close_day, and "2-9" would sort after "2-10".
bool valid_day(const QString& day) {
    return QDate::fromString(day, u"yyyy-MM-dd"_s).isValid();
}

// The day's ledger rows with the kind of the row a reversal undoes, in booking order.
db::Rows day_rows(const QString& day) {
    return db::query(u"SELECT b.kind, b.amount, b.method, b.project_name, b.operator, "
                     "r.kind AS reversed_kind FROM balance_logs b "
                     "LEFT JOIN balance_logs r ON r.id = b.reverses_id "
                     "WHERE b.op_date = ? ORDER BY b.id"_s,
                     {day});
}

// Every patient's stored value from the rows dated before `day`, in cents.
qint64 stored_value_before(const QString& day) {
    // Each row is rounded to cents before summing, so no fraction builds up over a long ledger. A
    // reversal takes the opposite sign of the row it undoes: recharge 100, deduct 30 and a
    // reversal of that deduction give 10000 - 3000 + 3000 = 10000. These signs must agree with
    // balance_direction, or a day's closing would differ from the next day's opening.
    return db::scalar(u"SELECT COALESCE(SUM(CAST(ROUND(b.amount * 100) AS INTEGER) * "
                      "CASE b.kind WHEN ?1 THEN 1 WHEN ?2 THEN -1 WHEN ?3 THEN -1 "
                      "WHEN ?4 THEN CASE r.kind WHEN ?1 THEN -1 WHEN ?2 THEN 1 WHEN ?3 THEN 1 "
                      "ELSE 0 END ELSE 0 END), 0) FROM balance_logs b "
                      "LEFT JOIN balance_logs r ON r.id = b.reverses_id WHERE b.op_date < ?5"_s,
                      {config::BALANCE_RECHARGE, config::BALANCE_DEDUCT, config::BALANCE_REFUND,
                       config::BALANCE_REVERSE, day})
        .toLongLong();
}

// Rounds instead of truncating: 19.99 * 100 is slightly below 1999 in binary, and a plain cast
// would lose a cent.
qint64 cents(double yuan) {
    return std::llround(yuan * 100.0);
}

// Trimming also merges labels that differ only in surrounding blanks into one tally entry.
QString or_unnamed(const QString& text, const QString& fallback) {
    return text.trimmed().isEmpty() ? fallback : text.trimmed();
}

// Sums (count, cents) per label, in label order.
using Tally = QMap<QString, std::pair<qint64, qint64>>;

void add(Tally& tally, const QString& label, qint64 amount) {
    // A label seen for the first time starts at {0, 0}, because operator[] inserts a zeroed pair.
    auto& [count, sum] = tally[label];
    ++count;
    sum += amount;
}

// Writes the total first, even for an empty tally, so these sections have at least one line.
// Labels of 10000 and 5000 cents give a total of 15000 followed by the two lines; adding up a
// whole section would therefore count everything twice.
void append(QList<CloseLine>& lines, const QString& section, const Tally& tally) {
    qint64 count = 0, sum = 0;
    for (auto it = tally.cbegin(); it != tally.cend(); ++it) {
        count += it->first;
        sum += it->second;
    }
    lines.append({section, u"%1合计"_s.arg(section), count, sum});
    for (auto it = tally.cbegin(); it != tally.cend(); ++it)
        lines.append({section, it.key(), it->first, it->second});
}

} // namespace

qint64 DailyFigures::cents_of(const QString& section, const QString& label) const {
    for (const CloseLine& line : lines)
        if (line.section == section && line.label == label)
            return line.cents;
    return 0;
}

QJsonObject DailyFigures::to_json() const {
    QJsonArray rows;
    for (const CloseLine& line : lines)
        rows.append(QJsonObject{{u"section"_s, line.section},
                                {u"label"_s, line.label},
                                {u"count"_s, line.count},
                                {u"cents"_s, line.cents}});
    return {{u"day"_s, day}, {u"opening"_s, opening}, {u"closing"_s, closing}, {u"lines"_s, rows}};
}

// Inverse of to_json, keeping the line order so that stored and fresh lines can be compared one by
// one. Absent keys read as empty text or 0, not as an error.
DailyFigures DailyFigures::from_json(const QJsonObject& json) {
    DailyFigures f;
    f.day = json.value(u"day"_s).toString();
    f.opening = json.value(u"opening"_s).toInteger();
    f.closing = json.value(u"closing"_s).toInteger();
    for (const QJsonValue& v : json.value(u"lines"_s).toArray()) {
        const QJsonObject o = v.toObject();
        f.lines.append({o.value(u"section"_s).toString(), o.value(u"label"_s).toString(),
                        o.value(u"count"_s).toInteger(), o.value(u"cents"_s).toInteger()});
    }
    return f;
}

DailyFigures daily_figures(const QString& day) {
    DailyFigures f;
    f.day = day;
    Tally recharges, deductions, refunds, reversals, operators;
    qint64 change = 0;
    for (const db::Row& r : day_rows(day)) {
        const QString kind = r.text(u"kind"_s);
        const qint64 amount = cents(r.real(u"amount"_s));
        // Only this running change carries a sign. The tallies below take the amount as booked, so
        // refunds and deductions are not negated in the report.
        change += balance_direction(kind, r.text(u"reversed_kind"_s)) * amount;
        if (kind == config::BALANCE_RECHARGE)
            add(recharges, or_unnamed(r.text(u"method"_s), u"未注明渠道"_s), amount);
        else if (kind == config::BALANCE_DEDUCT)
            add(deductions, or_unnamed(r.text(u"project_name"_s), u"未注明项目"_s), amount);
        else if (kind == config::BALANCE_REFUND)
            add(refunds, or_unnamed(r.text(u"method"_s), u"未注明渠道"_s), amount);
        else if (kind == config::BALANCE_REVERSE)
            add(reversals, u"冲正%1"_s.arg(r.text(u"reversed_kind"_s)), amount);
        // Each row is counted a second time here, under operator and kind together, whatever its
        // kind.
        add(operators, u"%1 · %2"_s.arg(or_unnamed(r.text(u"operator"_s), u"未注明"_s), kind),
            amount);
    }
    append(f.lines, config::BALANCE_RECHARGE, recharges);
    append(f.lines, config::BALANCE_DEDUCT, deductions);
    append(f.lines, config::BALANCE_REFUND, refunds);
    append(f.lines, config::BALANCE_REVERSE, reversals);
    // Operators get no total line, since their labels mix kinds and a sum would add recharges to
    // deductions.
    for (auto it = operators.cbegin(); it != operators.cend(); ++it)
        f.lines.append({u"操作员"_s, it.key(), it->first, it->second});
    f.opening = stored_value_before(day);
    f.closing = f.opening + change;
    return f;
}

std::optional<DailyClose> daily_close_of(const QString& day) {
    const auto row = db::query_one(u"SELECT * FROM daily_closes WHERE day = ?"_s, {day});
    if (!row)
        return std::nullopt;
    // The figures come from the saved JSON, not from the ledger. Text that does not parse gives an
    // empty object and so figures without lines.
    return DailyClose{row->text(u"day"_s), row->text(u"closed_at"_s), row->text(u"closed_by"_s),
                      DailyFigures::from_json(
                          QJsonDocument::fromJson(row->text(u"figures"_s).toUtf8()).object())};
}

bool day_closed(const QString& day) {
    return db::query_one(u"SELECT 1 FROM daily_closes WHERE day = ?"_s, {day}).has_value();
}

DailyClose close_day(const QString& day) {
    if (!valid_day(day))
        throw Refusal(u"日期格式不正确"_s);
    if (!auth::session().is_admin())
        throw Refusal(u"只有系统管理员可以日结"_s);
    // A text comparison, which follows the calendar only because valid_day has already fixed the
    // format. Today itself may be closed.
    if (day > db::today())
        throw Refusal(u"不能日结未来的日期"_s);
    db::Transaction tx;
    // Tested inside the transaction, so that this check, the figures and the insert belong to one
    // unit of work.
    if (day_closed(day))
        throw Refusal(u"%1 已日结"_s.arg(day));
    DailyClose close{day, db::now(), auth::session().operator_name(), daily_figures(day)};
    db::execute(
        u"INSERT INTO daily_closes (day, figures, closed_at, closed_by) "
        "VALUES (?, ?, ?, ?)"_s,
        {day,
         QString::fromUtf8(QJsonDocument(close.figures.to_json()).toJson(QJsonDocument::Compact)),
         close.closed_at, close.closed_by});
    add_audit(auth::session().user(), {.action = u"日结"_s,
                                       .module = u"患者储值"_s,
                                       .target = day,
                                       .detail = u"期初 %1，期末 %2"_s.arg(
                                           format::money(double(close.figures.opening) / 100.0),
                                           format::money(double(close.figures.closing) / 100.0))});
    tx.commit();
    return close;
}

void refuse_closed_day(const QString& op_date) {
    // An empty date passes. The match is on exact text, so op_date has to be spelled as the closed
    // day was stored.
    if (!op_date.isEmpty() && day_closed(op_date))
        throw Refusal(u"%1 已日结，不能再记入该日的流水。"_s.arg(op_date));
}

} // namespace dao
