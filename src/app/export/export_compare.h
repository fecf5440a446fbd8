// The before/after comparison sheet: both photos as they lie on each other, with their dates,
// categories, the treatment's project, device and parameters and the clinic's name, written as
// one JPEG picture and as one PDF page (the list report's title block, figures and table).
#pragma once

#include "db.h"

#include <QImage>
#include <QList>
#include <QString>
#include <utility>

namespace exporter {

// One photo of the sheet: the picture as shown (the second already laid onto the first) and its
// row as dao::comparison_photos gives it.
struct ComparePhoto {
    QImage image;
    db::Row row;
};
struct CompareSheet {
    ComparePhoto first;
    ComparePhoto second;
    QString archive_no{}; // of the patient, in the PDF's meta line and the picture's foot
};

// Writes the sheet as a JPEG picture at `path` (an existing file is replaced) and returns
// `path`; exporter::Error on failure. Needs a QGuiApplication (fonts).
QString export_compare_jpeg(const QString& path, const CompareSheet& sheet);
// The same sheet as one A4 landscape PDF page.
QString export_compare_pdf(const QString& path, const CompareSheet& sheet);

} // namespace exporter
