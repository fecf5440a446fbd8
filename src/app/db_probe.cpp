/*
 * Splits SQLite's integrity check of one file into separate statements, which several threads take
 * from a shared counter, and runs one undivided check only when a part fails or the tables cannot
 * be listed. The outcome of a probe can be kept as JSON in a sidecar, tied to the database by size
 * and modification time. The path that probes and then records takes its stamp before probing; the
 * write step compares the file with that stamp, so a change in between leaves no new record.
 * Reading a record compares the same two values.
 */
#include "db_probe.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QUrl>
#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace db {

using namespace Qt::Literals::StringLiterals;

namespace {

std::string read_only_uri(const QString& path) {
    // Full encoding keeps a '?', '#' or '%' in the path from being read as URI syntax. With
    // immutable=1 SQLite takes no locks and looks for no changes, so nothing may write to the file
    // meanwhile.
    const QString absolute = QDir::fromNativeSeparators(QFileInfo(path).absoluteFilePath());
    return (QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded) + u"?mode=ro&immutable=1"_s)
        .toStdString();
}

SQLite::Database open_read_only(const QString& path) {
    SQLite::Database d(read_only_uri(path), SQLite::OPEN_READONLY | SQLite::OPEN_URI);
    d.setBusyTimeout(5000);
    return d;
}

QStringList pragma_rows(SQLite::Database& d, const std::string& sql) {
    QStringList rows;
    SQLite::Statement st(d, sql);
    while (st.executeStep())
        rows.append(QString::fromUtf8(st.getColumn(0).getText()));
    return rows;
}

QStringList whole_check(const QString& path) {
    SQLite::Database d = open_read_only(path);
    return pragma_rows(d, "PRAGMA integrity_check");
}

std::string quoted(const std::string& name) {
    // Doubles each single quote, as an SQL string literal needs: a table named o'k becomes 'o''k'.
    std::string out = "'";
    for (char c : name) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// One statement per part: each table with its indexes, and the checks of the whole file
// that a check restricted to tables leaves out.
std::vector<std::string> check_parts(const QString& path) {
    SQLite::Database d = open_read_only(path);
    std::vector<std::string> parts{"PRAGMA quick_check"};
    // Only tables are listed, because integrity_check with a table name also covers that table's
    // indexes.
    SQLite::Statement tables(d, "SELECT name FROM sqlite_schema WHERE type = 'table'");
    while (tables.executeStep())
        parts.push_back("PRAGMA integrity_check(" + quoted(tables.getColumn(0).getString()) + ")");
    return parts;
}

// Runs every part on its own connection, as many at once as there are cores; true when
// each says "ok".
bool parts_intact(const QString& path, const std::vector<std::string>& parts) {
    // Each next++ hands one index to one worker, so no part runs twice; an index past the end
    // stops the loop.
    std::atomic<size_t> next{0};
    std::atomic<bool> intact{true};
    const auto work = [&] {
        // An exception that left a thread function would end the program, so here it counts as a
        // failed part.
        try {
            SQLite::Database d = open_read_only(path);
            // Once `intact` is false no worker starts another part, though a statement already
            // running still finishes.
            for (size_t i = next++; i < parts.size() && intact; i = next++) {
                const QStringList rows = pragma_rows(d, parts[i]);
                if (rows != QStringList{u"ok"_s})
                    intact = false;
            }
        } catch (const std::exception&) {
            intact = false;
        }
    };
    // hardware_concurrency() may return 0 when the number is unknown; one worker is then used.
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t count = std::min(parts.size(), cores);
    std::vector<std::thread> threads;
    threads.reserve(count);
    // Starts at 1 because the calling thread works too: six parts on four cores give three new
    // threads plus this one.
    for (size_t i = 1; i < count; ++i)
        threads.emplace_back(work);
    work();
    // The workers hold references to locals of this function, so they must end before it returns.
    for (std::thread& t : threads)
        t.join();
    return intact;
}

QJsonObject info_json(const ProbeInfo& info) {
    return {{u"patients"_s, info.patients},
            {u"visits"_s, info.visits},
            {u"treatments"_s, info.treatments},
            {u"media"_s, info.media},
            {u"followups"_s, info.followups},
            {u"consents"_s, info.consents},
            {u"users"_s, info.users},
            {u"last_audit"_s, info.last_audit},
            {u"audit_count"_s, info.audit_count},
            {u"audit_head"_s, info.audit_head}};
}

ProbeInfo info_from_json(const QJsonObject& o) {
    ProbeInfo info;
    // A missing or non-numeric count reads as -1, which keeps it apart from a real 0. The keys
    // must match those in info_json.
    const auto n = [&o](const char* key) { return o.value(QLatin1StringView(key)).toInteger(-1); };
    info.patients = n("patients");
    info.visits = n("visits");
    info.treatments = n("treatments");
    info.media = n("media");
    info.followups = n("followups");
    info.consents = n("consents");
    info.users = n("users");
    info.last_audit = o.value(u"last_audit"_s).toString();
    info.audit_count = n("audit_count");
    info.audit_head = o.value(u"audit_head"_s).toString();
    return info;
}

} // namespace

QStringList integrity_check_rows(const QString& path) {
    std::vector<std::string> parts;
    try {
        parts = check_parts(path);
    } catch (const std::exception&) {
        // Not readable as a database: the single check reports it in its own words.
        return whole_check(path);
    }
    if (parts_intact(path, parts))
        return {u"ok"_s};
    return whole_check(path);
}

QString integrity_verdict(const QString& path) {
    const QStringList rows = integrity_check_rows(path);
    return rows.isEmpty() ? u"?"_s : rows.first();
}

QString probe_record_path(const QString& path) {
    return path + u".check"_s;
}

std::optional<ProbeResult> recorded_probe(const QString& path) {
    const QFileInfo file(path);
    QFile record(probe_record_path(path));
    if (!file.isFile() || !record.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Damaged JSON yields an empty object; its size then reads as -1, which matches no file, and
    // the record is ignored.
    const QJsonObject o = QJsonDocument::fromJson(record.readAll()).object();
    if (o.value(u"size"_s).toInteger(-1) != file.size() ||
        o.value(u"mtime"_s).toInteger(-1) != file.lastModified().toMSecsSinceEpoch())
        return std::nullopt;
    ProbeResult result;
    result.ok = o.value(u"ok"_s).toBool();
    result.message = o.value(u"message"_s).toString();
    if (result.ok)
        result.info = info_from_json(o.value(u"info"_s).toObject());
    return result;
}

namespace {

// Writes the record only while the file still is what was probed.
void record_stamp(const QString& path, const ProbeStamp& stamp) {
    const QFileInfo file(path);
    if (file.size() != stamp.size || file.lastModified().toMSecsSinceEpoch() != stamp.mtime)
        return;
    const ProbeResult& result = stamp.result;
    QJsonObject o{{u"size"_s, stamp.size},
                  {u"mtime"_s, stamp.mtime},
                  {u"ok"_s, result.ok},
                  {u"message"_s, result.message}};
    if (result.info)
        o.insert(u"info"_s, info_json(*result.info));
    // QSaveFile replaces the record only at commit, so a failed write leaves an earlier record as
    // it was.
    QSaveFile out(probe_record_path(path));
    if (out.open(QIODevice::WriteOnly)) {
        out.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
        if (!out.commit())
            out.cancelWriting();
    }
}

} // namespace

void record_probe(const QString& path, const ProbeResult& result) {
    // The stamp is taken now, so `result` must describe the file as it stands at this call.
    record_stamp(path, stamp_probe(path, result));
}

ProbeResult probe_db_recorded(const QString& path) {
    if (std::optional<ProbeResult> known = recorded_probe(path))
        return *known;
    // Stamped before the probe: a stamp taken afterwards would tie the result to content changed
    // during the check.
    ProbeStamp stamp = stamp_probe(path, {});
    stamp.result = probe_db(path);
    record_stamp(path, stamp);
    return stamp.result;
}

ProbeStamp stamp_probe(const QString& path, const ProbeResult& result) {
    const QFileInfo file(path);
    return {file.size(), file.lastModified().toMSecsSinceEpoch(), result};
}

ProbeResult fresh_probe(const QString& path, const std::optional<ProbeStamp>& known) {
    const QFileInfo file(path);
    if (known && file.isFile() && known->size == file.size() &&
        known->mtime == file.lastModified().toMSecsSinceEpoch())
        return known->result;
    if (std::optional<ProbeResult> recorded = recorded_probe(path))
        return *recorded;
    // Unlike probe_db_recorded, this new probe is returned without being recorded.
    return probe_db(path);
}

} // namespace db
