// The steps after the patient timeline: sample plans, stored-value accounts, the back-dated
// audit history, the organisation's contact settings, the dictionary sync; and the figures
// of a run (summary, JSON).
#include "config.h"
#include "dao/announcements.h"
#include "dao/audit_chain.h"
#include "dao/balance.h"
#include "dao/dictionary.h"
#include "dao/refusal.h"
#include "dao/stats.h"
#include "db.h"
#include "demo_data/demo_data.h"
#include "demo_data/random.h"
#include "format.h"
#include "settings.h"

#include <QDate>
#include <QDirIterator>
#include <cmath>

namespace demo_data {

namespace {

// The result depends on db::today() giving its text as yyyy-MM-dd; text in another form would
// yield an invalid QDate.
QDate run_day() {
    return QDate::fromString(db::today(), u"yyyy-MM-dd"_s);
}

// Sums and comparisons of money run in whole cents, free of binary fractions. The rounding
// matters: 19.99 * 100.0 comes out just under 1999, and a plain cast would cut it to 1998.
qint64 cents(double yuan) {
    return std::llround(yuan * 100.0);
}

// A table name cannot be bound as a parameter, so it is pasted in between quotes without escaping;
// pass fixed names only. A database error, such as a missing table, counts as 0, so one absent
// table does not stop the summary.
qint64 count_rows(const QString& table) {
    try {
        return db::scalar(u"SELECT COUNT(*) FROM \"%1\""_s.arg(table)).toLongLong();
    } catch (const db::Error&) {
        return 0;
    }
}

// Files anywhere below the folder; links to folders are not entered.
qint64 count_files(const QString& folder) {
    qint64 n = 0;
    // Hidden and system files count too. A folder that does not exist yields no entries, so the
    // result is 0.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        ++n;
    }
    return n;
}

// Returns the text with its quotes. Characters from 0x20 up, Chinese included, pass through
// unescaped apart from the quote and the backslash, so the result has to be written in an encoding
// that can hold them.
QString json_string(const QString& text) {
    QString out = u"\""_s;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case u'"':
            out += u"\\\""_s;
            break;
        case u'\\':
            out += u"\\\\"_s;
            break;
        case u'\n':
            out += u"\\n"_s;
            break;
        case u'\r':
            out += u"\\r"_s;
            break;
        case u'\t':
            out += u"\\t"_s;
            break;
        default:
            if (c.unicode() < 0x20)
                out += u"\\u%1"_s.arg(c.unicode(), 4, 16, QChar(u'0'));
            else
                out += c;
        }
    }
    return out + u'"';
}

// The type stored in the variant picks the JSON form, so a number held as a string comes out
// quoted.
QString json_value(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return format::repr_double(value.toDouble());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QString::number(value.toLongLong());
    case QMetaType::Bool:
        return value.toBool() ? u"true"_s : u"false"_s;
    default:
        // Only this branch tests for null: an empty variant or a null string gives null, and other
        // types are written as their text.
        return value.isNull() ? u"null"_s : json_string(value.toString());
    }
}

using JsonMembers = QList<std::pair<QString, QString>>; // key -> already written value

// An object in the layout of an indent of 2: one member per line.
QString json_object(const JsonMembers& members, int depth = 0) {
    // Values are inserted exactly as given, which is what lets one object nest in another; text
    // must have gone through json_string first. Keys are quoted here.
    if (members.isEmpty())
        return u"{}"_s;
    // With depth 0 the members get two spaces and the closing brace none; with depth 1 it is four
    // and two. The opening brace is never indented, because a nested object starts on the line of
    // its key.
    const QString inner(2 * (depth + 1), u' ');
    QStringList lines;
    for (const auto& [key, value] : members)
        lines.append(inner + json_string(key) + u": "_s + value);
    return u"{\n"_s + lines.join(u",\n"_s) + u'\n' + QString(2 * depth, u' ') + u'}';
}

} // namespace

// Passes the whole fixed list to the dao on each call, without looking for entries from an earlier
// run. The generator is local, so its draws do not shift those of the other steps.
qint64 seed_announcements() {
    Random rng(SEED + 7);
    const QStringList staff = staff_names();
    qint64 created = 0;
    for (qsizetype k = 0; k < ANNOUNCEMENTS().size(); ++k) {
        const Plan& plan = ANNOUNCEMENTS().at(k);
        // Only odd positions draw a name; even ones take the administrator and leave the stream
        // where it was.
        const QString creator = k % 2 == 0 ? u"系统管理员"_s : rng.choice(staff);
        dao::create_announcement({{u"title"_s, plan.title},
                                  {u"content"_s, plan.content},
                                  {u"channel"_s, plan.channel},
                                  {u"target"_s, plan.target},
                                  {u"status"_s, plan.status}},
                                 creator);
        ++created;
    }
    return created;
}

// Works in two passes: first it draws the account holders, then it books one recharge per holder
// and deducts the treatments from it in date order. The running balance is the one the dao returns
// after each booking, not one kept separately here.
BalanceStats seed_balance_logs(bool verbose) {
    BalanceStats stats;
    Random rng(SEED + 991);
    const QString today = db::today();
    QStringList methods;
    for (const QString& v : dao::get_option_values(u"payment_channel"_s))
        if (v != u"医保 / 商保结算"_s && v != u"其他"_s)
            methods.append(v);
    // Keeps the later draw of a method from facing an empty list when the dictionary offers no
    // usable channel.
    if (methods.isEmpty())
        methods.append(u"微信"_s);

    db::Row user;
    user.append(u"username"_s, u"admin"_s);
    user.append(u"real_name"_s, DEMO_OWNER);
    user.append(u"role"_s, u"admin"_s);

    QList<qint64> holders;
    // A patient qualifies by the exact payment method or by a budget level that contains the word.
    // The order by id ties each draw to the same patient for the same data.
    for (const db::Row& c : db::query(u"SELECT id FROM patients WHERE pay_method = ? "
                                      "OR instr(budget_level, ?) > 0 ORDER BY id"_s,
                                      {u"储值客户"_s, u"储值"_s})) {
        const qint64 pid = c.integer(u"id"_s);
        // Patients who already have balance entries are left out, so a repeated run does not
        // recharge them. They are skipped before the draw and use up no random number.
        if (db::scalar(u"SELECT COUNT(*) FROM balance_logs WHERE patient_id = ?"_s, {pid})
                .toLongLong() > 0)
            continue;
        if (rng.random() < 0.72)
            holders.append(pid);
    }
    stats.holders = holders.size();

    for (const qint64 pid : holders) {
        const db::Rows treatments =
            db::query(u"SELECT id, project_name, treat_date, cost FROM treatments "
                      "WHERE patient_id = ? ORDER BY treat_date, id"_s,
                      {pid});
        qint64 need = 0;
        for (const db::Row& t : treatments)
            need += cents(t.real(u"cost"_s));
        // With no treatments or no cost there is nothing to size a recharge by, so the account
        // gets no bookings.
        if (treatments.isEmpty() || need <= 0)
            continue;
        // The recharge aims 15 to 55 % above the total cost, but rounding can undo the margin: a
        // need of 2100 with a draw of 0.15 gives 2415, which rounds to 2000. The loop below must
        // therefore cope with a balance that runs out.
        const double target = double(need) / 100.0 * (1.0 + rng.uniform(0.15, 0.55));
        // Whole thousands, halves to even (the default rounding mode), at least 1000.
        const double amount = std::max(1000.0, std::nearbyint(target / 1000.0) * 1000.0);
        const QString method = rng.choice(methods);
        const QString note = rng.choice(RECHARGE_NOTES);
        // When the first treatment has a date, the recharge takes it, and as the rows are sorted
        // by date no deduction is dated before it.
        QString first_date = treatments.first().text(u"treat_date"_s);
        if (first_date.isEmpty())
            first_date = today;
        qint64 balance = 0;
        try {
            balance = cents(dao::recharge_balance(pid, amount,
                                                  {.method = method,
                                                   .op_date = first_date,
                                                   .note = note,
                                                   .operator_name = DEMO_OWNER,
                                                   .user = user})
                                .balance);
            // Reached only when the dao did not throw, so refused recharges are not counted. Only
            // a Refusal is caught; other errors leave the function.
            ++stats.recharges;
        } catch (const dao::Refusal&) {
            continue;
        }
        for (const db::Row& t : treatments) {
            const qint64 cost = cents(t.real(u"cost"_s));
            if (cost <= 0)
                continue;
            // Ends at the first treatment the balance cannot cover, without trying cheaper later
            // ones: with 300 left and costs of 500 and then 200, neither is deducted.
            if (cost > balance)
                break;
            // About one affordable treatment in ten is left undeducted.
            if (rng.random() < 0.1)
                continue;
            QString date = t.text(u"treat_date"_s);
            if (date.isEmpty())
                date = today;
            try {
                balance = cents(dao::deduct_balance(pid, double(cost) / 100.0,
                                                    {.treatment_id = t.integer(u"id"_s),
                                                     .project_name = t.text(u"project_name"_s),
                                                     .op_date = date,
                                                     .note = u"治疗划扣"_s,
                                                     .operator_name = DEMO_OWNER,
                                                     .user = user})
                                    .balance);
                ++stats.deducts;
            } catch (const dao::Refusal&) {
                // A refusal ends the deductions for this patient only; those booked before it
                // remain counted.
                break;
            }
        }
    }
    // This figure comes from the dao's totals, not from the counters of this run. The trip through
    // cents rounds it to two decimals.
    stats.balance = double(cents(dao::balance_totals().balance)) / 100.0;
    if (verbose)
        print_line(u"[储值] %1 位患者建账：充值 %2 笔、划扣 %3 笔，未消费余额合计 %4 元"_s.arg(
            QString::number(stats.holders), QString::number(stats.recharges),
            QString::number(stats.deducts), format::fixed(stats.balance, 2)));
    return stats;
}

// Combines random actors, actions, times and targets into a fixed number of records. Names and
// projects are read before the transaction starts, and the seed fixes the result only as long as
// the order of the draws stays the same.
qint64 seed_audit_logs() {
    struct Actor {
        QString name, username, role;
    };
    struct Action {
        QString action, module;
        // True takes the record's target from the patient names, false from the project names.
        bool patient;
        QString detail;
    };
    static const QList<Action> actions = {
        {u"新建患者档案"_s, u"患者档案"_s, true, u"录入基础信息与标签"_s},
        {u"编辑患者档案"_s, u"患者档案"_s, true, u"补充过敏史与既往史"_s},
        {u"新增治疗记录"_s, u"治疗记录"_s, false, u"录入器械参数与术后状态"_s},
        {u"编辑治疗记录"_s, u"治疗记录"_s, false, u"补充术后评估"_s},
        {u"上传影像资料"_s, u"影像资料"_s, false, u"上传术前/术后对比照片"_s},
        {u"生成随访计划"_s, u"随访提醒"_s, false, u"按节点批量生成随访任务"_s},
        {u"完成随访"_s, u"随访提醒"_s, false, u"电话随访，客户反馈良好"_s},
        {u"签署同意书"_s, u"知情同意书"_s, false, u"采集电子签名并留档"_s},
        {u"导出报表"_s, u"统计报表"_s, false, u"导出月度综合统计报表"_s},
        {u"新增推送计划"_s, u"活动推送"_s, false, u"创建活动科普推送内容"_s},
        {u"修改字典项"_s, u"字典管理"_s, false, u"调整选项排序与启用状态"_s},
        {u"备份数据"_s, u"系统设置"_s, false, u"手动备份数据库文件"_s},
    };
    QList<Actor> actors = {{u"系统管理员"_s, u"admin"_s, u"admin"_s}};
    for (const StaffMember& s : STAFF()) {
        QString username = s.username;
        // Staff without a login get one from their role: doctor for doctors, nurse for every other
        // role.
        if (username.isEmpty())
            username = s.role == u"doctor"_s ? u"doctor"_s : u"nurse"_s;
        actors.append({s.display_name, username, s.role});
    }
    QStringList patients;
    for (const db::Row& r : db::query(u"SELECT name FROM patients ORDER BY id"_s))
        patients.append(r.text(u"name"_s));
    const QStringList projects = project_names();
    const QDate today = run_day();

    Random rng(SEED + 11);
    constexpr int RECORDS = 220;
    db::Transaction tx;
    for (int n = 0; n < RECORDS; ++n) {
        const Actor& actor = rng.choice(actors);
        const Action& action = rng.choice(actions);
        // Each day is drawn on its own, up to 175 days back, so the records are appended in no
        // particular date order.
        const QDate day = before_run_day(today.addDays(-rng.randint(0, 175)), today);
        // Separate statements fix the order of the three draws. As arguments of one call they
        // could be evaluated in another order by another compiler, and the same seed would give
        // other times.
        const qint64 h = rng.randint(8, 20);
        const qint64 m = rng.randint(0, 59);
        const qint64 s = rng.randint(0, 59);
        QString target;
        // With no patients a fixed name stands in and nothing is drawn.
        if (!action.patient)
            target = rng.choice(projects);
        else
            target = patients.isEmpty() ? u"演示患者"_s : rng.choice(patients);
        dao::append_audit_record({.username = actor.username,
                                  .real_name = actor.name,
                                  .role = actor.role,
                                  .action = action.action,
                                  .module = action.module,
                                  .target = target,
                                  .detail = action.detail,
                                  .created_at = drawn_stamp(day, int(h), int(m), int(s))});
    }
    tx.commit();
    return RECORDS;
}

// Fills gaps only: a missing row is inserted, a blank value is replaced, and a value someone has
// entered stays as it is.
qint64 seed_settings() {
    const QList<std::pair<QString, QString>> samples = {
        {u"org_phone"_s, u"029-8836 6120"_s},
        {u"org_address"_s, u"陕西省西安市雁塔区科技路 48 号创业广场 B 座 3 层"_s},
        {u"report_sign"_s, config::ORG_NAME + u"\u3000（盖章有效）"_s},
    };
    for (const auto& [key, value] : samples) {
        const auto row = db::query_one(u"SELECT value FROM settings WHERE key = ?"_s, {key});
        if (!row)
            db::execute(u"INSERT INTO settings (key, value, updated_at) VALUES (?, ?, ?)"_s,
                        {key, value, db::now()});
        else if (row->text(u"value"_s).trimmed().isEmpty())
            db::execute(u"UPDATE settings SET value = ?, updated_at = ? WHERE key = ?"_s,
                        {value, db::now(), key});
    }
    // The rows were written straight to the table, past the settings module, so it has to read
    // them again.
    settings::reload();
    // Counts the samples considered, including those whose existing value was kept.
    return samples.size();
}

// Collects the values the data rows actually use in each category's column and hands them to the
// dictionary, so that drawn values also exist as options.
qint64 sync_dict_items(bool verbose) {
    qint64 total = 0;
    QStringList notes;
    for (const config::DictMeta& meta : config::DICT_CATEGORIES) {
        // Categories not tied to a table have no rows to gather values from.
        if (meta.usage.table.isEmpty())
            continue;
        // Table and column come from the fixed category list, never from outside.
        const QString column = u"\"%1\""_s.arg(meta.usage.column);
        // Grouping yields each value once, and MIN(id) sorts by first use: rows B, A, B give B, A.
        // The table needs an id column for this.
        const db::Rows rows =
            db::query(u"SELECT %1 AS v FROM \"%2\" WHERE %1 IS NOT NULL AND %1 <> '' GROUP BY %1 "
                      "ORDER BY MIN(id)"_s.arg(column, meta.usage.table));
        QStringList values;
        for (const db::Row& r : rows)
            values.append(r.text(u"v"_s));
        const int added = dao::register_option_values(meta.key, values, u"演示数据自动登记"_s);
        if (added > 0) {
            notes.append(u"%1 %2 项"_s.arg(meta.name, QString::number(added)));
            total += added;
        }
    }
    if (verbose)
        print_line(u"[字典] 自动补登记 %1 项：%2"_s.arg(QString::number(total),
                                                        notes.isEmpty() ? u"无（已全部在字典中）"_s
                                                                        : notes.join(u"、"_s)));
    return total;
}

// The order of the appends is the order of the output, since summary_json writes the members as
// they come. Integers and doubles keep their type in the variant, which decides how they are
// printed.
Summary summary() {
    Summary s;
    for (const QString& table :
         {u"patients"_s, u"visits"_s, u"treatments"_s, u"media"_s, u"followups"_s, u"consents"_s,
          u"announcements"_s, u"audit_logs"_s, u"users"_s, u"dict_items"_s})
        s.append({table, count_rows(table)});
    // Counted on disk, not from the media table, so this can differ from the media row count
    // above.
    s.append({u"media_files"_s, count_files(config::MEDIA_DIR())});
    s.append({u"sign_files"_s, count_files(config::SIGN_DIR())});
    s.append({u"储值流水"_s, count_rows(u"balance_logs"_s)});
    const dao::BalanceTotals totals = dao::balance_totals();
    s.append({u"储值持卡人"_s, totals.holders});
    s.append({u"储值未消费余额"_s, totals.balance});
    s.append({u"储值累计充值"_s, totals.recharge});
    s.append({u"储值累计扣费"_s, totals.deduct});
    s.append({u"储值扣费笔数"_s, totals.deduct_count});
    const dao::DashboardSummary dashboard = dao::dashboard_summary();
    s.append({u"待随访"_s, dashboard.pending_followups});
    s.append({u"到期未完成"_s, dashboard.due_followups});
    s.append({u"本月营收"_s, dashboard.month_revenue});
    return s;
}

QString stats_json(const Stats& stats) {
    const auto n = [](qint64 v) { return QString::number(v); };
    // Written first and at depth 1, because it is placed as a ready-made value one level inside
    // the outer object.
    const QString balance =
        json_object({{u"holders"_s, n(stats.balance.holders)},
                     {u"recharges"_s, n(stats.balance.recharges)},
                     {u"deducts"_s, n(stats.balance.deducts)},
                     {u"balance"_s, format::repr_double(stats.balance.balance)}},
                    1);
    return json_object({{u"patients"_s, n(stats.patients)},
                        {u"visits"_s, n(stats.visits)},
                        {u"treatments"_s, n(stats.treatments)},
                        {u"followups"_s, n(stats.followups)},
                        {u"consents"_s, n(stats.consents)},
                        {u"photos"_s, n(stats.photos)},
                        {u"signs"_s, n(stats.signs)},
                        {u"announcements"_s, n(stats.announcements)},
                        {u"balance"_s, balance},
                        {u"audits"_s, n(stats.audits)},
                        {u"dict_added"_s, n(stats.dict_added)}});
}

// Keeps the order of the entries and does not merge equal keys; an empty summary gives {}.
QString summary_json(const Summary& summary) {
    JsonMembers members;
    for (const auto& [key, value] : summary)
        members.append({key, json_value(value)});
    return json_object(members);
}

} // namespace demo_data
