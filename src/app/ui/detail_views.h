// Read-only detail windows of single records: a treatment grouped by topic, leaving out
// what is empty.
#pragma once

#include "db.h"

#include <QList>
#include <QString>
#include <optional>

class QWidget;

namespace ui {

struct DetailField {
    QString key;
    QString label;
};
struct DetailGroup {
    QString title;
    QList<DetailField> fields;
};

// The groups of the treatment detail view, in display order.
const QList<DetailGroup>& TREATMENT_DETAIL_GROUPS();

// Opens the treatment detail as a tool window of `parent` (destroyed when closed) and
// returns it. Without a patient row, the treatment row's own `patient_name` (and
// `archive_no`, when present) name the patient.
QWidget* show_treatment_detail(QWidget* parent, const db::Row& treatment,
                               const std::optional<db::Row>& patient = std::nullopt);

} // namespace ui
