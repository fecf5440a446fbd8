#include "ui/kit/printing.h"

#include "ui/kit/seams.h"

#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>

namespace ui::printing {

using namespace Qt::Literals::StringLiterals;

namespace {

struct Script {
    bool on = false;
    QList<testing::Preview> previews;
};
Script& script() {
    static Script s;
    return s;
}

// The report's own page: A4 from the paper's corner at the report's resolution, so the
// paginator lays out the same lines and pages as in the file.
void prepare(QPrinter& printer, const exporter::PdfReport& report) {
    printer.setResolution(exporter::pdf_resolution());
    printer.setFullPage(true);
    printer.setPageLayout(exporter::pdf_page_layout(report.options));
    printer.setDocName(report.title);
}

} // namespace

void print_report(QWidget* parent, const exporter::PdfReport& report) {
    QPrinter printer(QPrinter::HighResolution);
    prepare(printer, report);
    QPrintPreviewDialog dialog(&printer, parent);
    dialog.setObjectName(u"printPreview"_s);
    dialog.setWindowTitle(u"打印预览 - %1"_s.arg(report.title));
    QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog,
                     [&dialog, &report](QPrinter* target) {
                         guarded(&dialog, u"打印失败"_s, [&] {
                             // The system's print dialog may have changed the paper.
                             target->setResolution(exporter::pdf_resolution());
                             target->setFullPage(true);
                             exporter::paint_pdf_report(*target, report);
                         });
                     });
    if (!script().on) {
        dialog.resize(900, 700);
        dialog.exec();
        return;
    }
    auto* preview = dialog.findChild<QPrintPreviewWidget*>();
    if (preview)
        preview->updatePreview();
    script().previews.append({report.title, preview ? preview->pageCount() : 0});
}

namespace testing {
void set_scripted(bool scripted) {
    script().on = scripted;
}
const QList<Preview>& previews() {
    return script().previews;
}
void reset() {
    script().previews.clear();
}
} // namespace testing

} // namespace ui::printing
