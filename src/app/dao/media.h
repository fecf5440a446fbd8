// Media records: one row per clinical photo or document of a patient. The files themselves
// live in the media folder; the rows only say where.
#pragma once

#include "db.h"

#include <optional>

namespace dao {

// The number of media rows of a patient; without a patient (nullopt or 0) of all patients.
qint64 count_media(std::optional<qint64> patient_id = std::nullopt);

} // namespace dao
