// Read-only detail windows of single records: a treatment grouped by topic, leaving out
// what is empty; a signed consent with its signature and its PDF.
#pragma once

#include "export/export.h"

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

// The signature image of a consent record as an absolute path, or empty when the record has
// none, the file is missing or the stored path leads outside the signature folder. Both
// separators are accepted.
QString consent_signature_file(const db::Row& consent);

// Writes the consent as a portrait PDF (one table row per line of its text) into the exports
// folder and returns the path. Reads `template_name`, `content`, `signed_date` and
// `patient_name`.
QString export_consent_pdf(const db::Row& consent);
// The pages of that PDF, for the file and for the printer alike.
exporter::PdfReport consent_report(const db::Row& consent);

// Opens the signed form (`template_name`, `content`, `signature_path`, `signed_date`,
// `operator`, `patient_name`) as a tool window of `parent` and returns it.
QWidget* show_consent_detail(QWidget* parent, const db::Row& consent);

} // namespace ui
