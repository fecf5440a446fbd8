// The keyword index of the patient search: the five keyword columns of every patient, in the
// order of the patient list, held in memory as one lower-cased text, so that a keyword search
// scans a few megabytes instead of walking the table and stops once it has its page.
//
// It answers what the SQL filter "name, phone, archive number, identity number or project
// needs LIKE %keyword%" (ASCII letters without case, everything else literal) would, in the
// list's order, and besides finds a name by its pinyin: a keyword of letters (spaces and
// apostrophes dropped) that starts the initials ("lxc" for 李小春, "xc") or the full readings
// ("lixiaochun", "li xiao", "xiaochun") from one of its characters, the surname read by its
// own reading too (单 as "shan" and "dan"). A keyword of punctuation alone matches nobody. It
// notices its own connection's patient writes through temporary triggers, other connections' writes
// through the data version, and a reopened connection through the triggers' absence; any of them
// rebuilds it on the next search.
#pragma once

#include "db.h"

#include <QList>
#include <QString>
#include <optional>

namespace dao {

// Ids of the patients whose keyword columns contain `keyword` (already trimmed, not empty),
// in list order, after skipping `offset`, at most `limit` (std::nullopt: all). Nothing when
// the index cannot answer (a keyword holding a NUL character): the caller asks SQL instead.
std::optional<QList<qint64>> keyword_matches(const QString& keyword, std::optional<int> limit,
                                             int offset);

// Drops the index; the next search rebuilds it.
void invalidate_patient_index();

} // namespace dao
