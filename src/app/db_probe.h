// The page-by-page check of a database file on every core, and the record of a probe kept
// beside a backup file so that the next listing reads it instead of checking again.
#pragma once

#include "db.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace db {

// The rows "PRAGMA integrity_check" gives for the file (opened read-only and immutable):
// each table with its indexes is checked on a connection of its own, side by side, and the
// checks of the whole file (every b-tree, the free list, pages used twice or never) run once
// beside them. When any part finds a fault, the whole check runs once more by itself, so
// the text is the one a single check gives. Throws SQLite's error when the file cannot be
// read as a database at all.
QStringList integrity_check_rows(const QString& path);
// The first row of it ("ok" for an intact file).
QString integrity_verdict(const QString& path);

// The sidecar of a backup file, "<file>.check": the probe's result with the size and
// modification time of the file it was made on.
QString probe_record_path(const QString& path);
// The recorded probe, when there is one and the file still has that size and time.
std::optional<ProbeResult> recorded_probe(const QString& path);
// Stores the probe of the file beside it; a folder that cannot be written keeps none.
void record_probe(const QString& path, const ProbeResult& result);
// The recorded probe, or a new probe that is then recorded.
ProbeResult probe_db_recorded(const QString& path);

ProbeStamp stamp_probe(const QString& path, const ProbeResult& result);
// The result of `known` while the file is unchanged since, else the recorded probe beside
// it, else a new probe.
ProbeResult fresh_probe(const QString& path, const std::optional<ProbeStamp>& known);

} // namespace db
