// Printing: the system's print dialog behind a preview of the pages, painted by the same code
// as the PDF, so paper and file show the same pages. A test seam builds the preview without
// showing it and records its page count.
#pragma once

#include "export/export.h"

#include <QString>

class QWidget;

namespace ui::printing {

// "打印": the print preview of `report` (its print button opens the system's print dialog).
// Painting failures show the box "打印失败"; without a printer Qt says so itself and the
// program goes on.
void print_report(QWidget* parent, const exporter::PdfReport& report);

namespace testing {
// In scripted mode no dialog is shown: the preview is laid out and its page count recorded.
void set_scripted(bool scripted);
struct Preview {
    QString title;
    int pages = 0;
};
// Every preview since the last reset, oldest first.
const QList<Preview>& previews();
void reset();
} // namespace testing

} // namespace ui::printing
