// The consent detail window and its PDF: the patient in the title and the facts, the
// signature picture only where its file really is inside the signature folder, and a PDF whose
// text reads back line for line, named safely whatever the patient is called.
#include "config.h"
#include "test_support/read_back.h"
#include "treatment_fixture.h"
#include "ui/windows/detail_views.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;
namespace mt = ui::msg::testing;

namespace {

// Builds the row in memory with the columns the window and the PDF read, so no consent has to be
// stored first. A null signature stands for a form saved without one.
db::Row consent_row(const QString& content, const QVariant& signature,
                    const QString& patient = u"王丽"_s) {
    db::Row row;
    row.append(u"template_name"_s, u"激光光电治疗知情同意书"_s);
    row.append(u"content"_s, content);
    row.append(u"signature_path"_s, signature);
    row.append(u"signed_date"_s, u"2024-05-18"_s);
    row.append(u"operator"_s, u"林医生"_s);
    row.append(u"patient_name"_s, patient);
    return row;
}

// The relative path may climb out with "../", which is how a picture beside the signature folder
// is made. Missing folders are created first, because QImage::save does not create them.
QString write_signature(const QString& relative) {
    const QString path = QDir(config::SIGN_DIR()).filePath(relative);
    QDir().mkpath(QFileInfo(path).path());
    QImage image(620, 150, QImage::Format_RGB888);
    image.fill(Qt::white);
    image.setPixel(10, 10, qRgb(17, 17, 17));
    image.save(path, "PNG");
    return path;
}

// Collects the labels by their shared object name, in the order of the window's children, so the
// comparison also covers their sequence.
QStringList facts(QWidget* window) {
    QStringList out;
    for (QLabel* label : window->findChildren<QLabel*>(u"consentFact"_s))
        out << label->text();
    return out;
}

} // namespace

// Each case sets up its own Clinic, hands a consent row to the window or the PDF export, and reads
// the result back through object names, recorded message boxes or the text of the file.
class TestConsentDetail : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { shell_fixture::flush(); }

    void shows_the_signed_form_data();
    void shows_the_signed_form();
    void pdf_reads_back_line_for_line();
    void pdf_name_is_safe_for_windows();
};

void TestConsentDetail::shows_the_signed_form_data() {
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<bool>("picture");
    QTest::newRow("signed") << QVariant(u"5/20240518100000.png"_s) << true;
    // A path stored with Windows separators has to find the same file on every platform.
    QTest::newRow("backslash form") << QVariant(u"5\\20240518100000.png"_s) << true;
    QTest::newRow("none") << QVariant() << false;
    QTest::newRow("file missing") << QVariant(u"5/20990101000000.png"_s) << false;
    // This file does exist, written by the case itself, so the missing picture comes from its
    // location and not from a failed load.
    QTest::newRow("outside the folder") << QVariant(u"../outside.png"_s) << false;
    // Links resolved: the cleaned path text alone would take both for files of the folder.
    QTest::newRow("link to a file outside") << QVariant(u"5/link.png"_s) << false;
    QTest::newRow("linked folder") << QVariant(u"linked/outside.png"_s) << false;
#ifdef Q_OS_WIN
    // There a link is a shortcut file, which is no picture and is not followed.
    QTest::newRow("link inside the folder") << QVariant(u"5/inner.png"_s) << false;
#else
    // A link is judged by where it leads: this one ends at a file within the folder, so its
    // picture is shown.
    QTest::newRow("link inside the folder") << QVariant(u"5/inner.png"_s) << true;
#endif
}

void TestConsentDetail::shows_the_signed_form() {
    QFETCH(QVariant, stored);
    QFETCH(bool, picture);
    Clinic clinic;
    const QString inside = write_signature(u"5/20240518100000.png"_s);
    const QString outside = write_signature(u"../outside.png"_s);
    const QDir folder(config::SIGN_DIR());
    // All three links are made for every row, so the rows differ in nothing but the stored path.
    QVERIFY(QFile::link(outside, folder.filePath(u"5/link.png"_s)));
    QVERIFY(QFile::link(QFileInfo(outside).path(), folder.filePath(u"linked"_s)));
    QVERIFY(QFile::link(inside, folder.filePath(u"5/inner.png"_s)));

    // The QPointer turns null if the window deletes itself, where a plain pointer would dangle.
    QPointer<QWidget> window =
        ui::show_consent_detail(nullptr, consent_row(u"第一行\n第二行"_s, stored));
    QCOMPARE(window->windowTitle(), u"知情同意书 - 王丽"_s);
    QCOMPARE(window->findChild<QLabel*>(u"detailTitle"_s)->text(), u"激光光电治疗知情同意书"_s);
    QCOMPARE(window->findChild<QTextEdit*>(u"consentText"_s)->toPlainText(), u"第一行\n第二行"_s);
    QCOMPARE(facts(window),
             (QStringList{u"签署日期：2024-05-18"_s, u"经办人：林医生"_s, u"患者：王丽"_s}));
    QCOMPARE(window->findChild<QLabel*>(u"signatureImage"_s) != nullptr, picture);
    window->close();
}

void TestConsentDetail::pdf_reads_back_line_for_line() {
    Clinic clinic;
    QStringList lines;
    // Every tenth line is blanks only, which leaves 36 of the 40 lines to be found again.
    for (int i = 1; i <= 40; ++i)
        lines << (i % 10 == 0 ? u"   "_s : u"第%1行：治疗后请注意防晒与保湿"_s.arg(i));
    const QString path = ui::export_consent_pdf(consent_row(lines.join(u'\n'), QVariant()));
    QVERIFY(path.endsWith(u".pdf"_s));

    QStringList read;
    // Keeps the numbered body lines and drops the heading and the facts. A body line broken in two
    // on the page would come back shortened and fail the comparison, as would a lost or swapped
    // line at a page break.
    for (const QString& line : test_support::pdf_text(path).split(u'\n')) {
        if (line.startsWith(u"第"_s) && line.contains(u"行："_s))
            read << line.trimmed();
    }
    QStringList expected;
    for (const QString& line : std::as_const(lines))
        if (!line.trimmed().isEmpty())
            expected << line;
    QCOMPARE(read, expected);
    const QString text = test_support::pdf_text(path);
    QVERIFY(text.contains(u"激光光电治疗知情同意书"_s));
    QVERIFY(text.contains(u"患者：王丽"_s));
}

void TestConsentDetail::pdf_name_is_safe_for_windows() {
    Clinic clinic;
    // The name holds the characters Windows forbids in file names. Its slash matters elsewhere
    // too, since it would split the name into a folder and a file.
    QPointer<QWidget> window =
        ui::show_consent_detail(nullptr, consent_row(u"正文"_s, QVariant(), u"王/丽:*?\"<>|\\"_s));
    // The answer has to be queued before the click, because the message box is answered while the
    // click is being handled.
    mt::push_answer(false);
    window->findChild<QPushButton*>(u"exportPdfButton"_s)->click();
    QCOMPARE(mt::last().title, u"导出完成"_s);
    // The message carries the path on its second line, which is section 1 when counting from zero.
    const QString path = mt::last().text.section(u'\n', 1, 1);
    const QString name = QFileInfo(path).fileName();
    QVERIFY2(name.startsWith(u"知情同意书_王_丽_______"_s), qPrintable(name));
    QVERIFY(QFileInfo::exists(path));
    // The file lies directly in the export folder, so the slash in the name opened no subfolder.
    QCOMPARE(QFileInfo(path).absolutePath(), QDir(config::EXPORT_DIR()).absolutePath());
    window->close();

    // A 300-character name made a file name the file system refuses.
    const QString long_name(300, u'王');
    // In UTF-8 the name alone takes 900 bytes, while common file systems allow 255 bytes or
    // characters, so the export must shorten it and still produce a file.
    QVERIFY(
        QFileInfo::exists(ui::export_consent_pdf(consent_row(u"正文"_s, QVariant(), long_name))));
}

QTEST_MAIN(TestConsentDetail)
#include "test_consent_detail.moc"
