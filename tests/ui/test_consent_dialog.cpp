// The signing dialog and its signature pad: strokes and dots in the stored picture, the PNG
// that is written (RGB, never blank, never overwriting), the stored record with its text,
// operator and signature path, the checks before saving, and a stored record that stays
// saved when its audit entry fails.
#include "config.h"
#include "dao/consents.h"
#include "treatment_fixture.h"
#include "ui/windows/consent_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;
namespace mt = ui::msg::testing;

namespace {

const QString LASER = u"激光光电治疗知情同意书"_s;

// Counts pixels with a grey value below 100 on a scale of 0 to 255, so ink counts while white
// paper and the pale fringe of a smoothed line do not.
int dark_pixels(const QImage& image) {
    int dark = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 100)
                ++dark;
    return dark;
}

// Draws with real mouse events: a press, five moves and a release, in canvas coordinates.
// Multiplying before dividing keeps rounding from adding up, and the fifth move lands exactly on
// the end point. From (21, 21) to (301, 101) the first move goes to (77, 37).
void stroke(ui::SignaturePad* pad, QPoint from, QPoint to) {
    QWidget* canvas = pad->canvas();
    QTest::mousePress(canvas, Qt::LeftButton, {}, from);
    for (int i = 1; i <= 5; ++i)
        QTest::mouseMove(canvas, from + (to - from) * i / 5);
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to);
}

// The colour type byte of a PNG's IHDR chunk: 2 is RGB, 6 RGB with alpha.
int png_colour_type(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    // The byte sits at offset 25: 8 bytes of PNG signature, 4 of chunk length, 4 of chunk type, 4
    // each for width and height, and 1 for bit depth. A file that is shorter or cannot be opened
    // gives -1, which matches no colour type.
    const QByteArray head = file.read(26);
    return head.size() == 26 ? static_cast<unsigned char>(head.at(25)) : -1;
}

qint64 consent_count() {
    return count(u"consents"_s);
}

} // namespace

// The cases drive the dialog as a user would, by mouse strokes and button clicks, or call save()
// to get its result. They then compare three places that must agree: the stored consent rows, the
// files in the signature folder and the recorded message boxes.
class TestConsentDialog : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { shell_fixture::flush(); }

    void pad_draws_strokes_and_dots();
    void pad_save_writes_rgb_png_without_overwriting();
    void sign_with_signature();
    void save_without_signature_asks_data();
    void save_without_signature_asks();
    void minimum_length_in_code_points_data();
    void minimum_length_in_code_points();
    void project_prefill_data();
    void project_prefill();
    void template_choice_regenerates();
    void audit_failure_stores_nothing();
    void geometry_data();
    void geometry();
};

void TestConsentDialog::pad_draws_strokes_and_dots() {
    Clinic clinic;
    ui::SignaturePad pad(nullptr);
    QVERIFY(!pad.has_content());
    QCOMPARE(pad.picture().size(), QSize(620, 150));
    QCOMPARE(dark_pixels(pad.picture()), 0);

    // A click alone marks the picture where it was made.
    QTest::mouseClick(pad.canvas(), Qt::LeftButton, {}, QPoint(101, 51));
    QVERIFY(pad.has_content());
    QVERIFY(dark_pixels(pad.picture()) > 0);
    // The picture is read one pixel up and left of the click, at the spot where the mark is
    // expected; the check on the middle of the stroke below uses the same shift.
    QVERIFY(qGray(pad.picture().pixel(100, 50)) < 100);

    pad.clear();
    QVERIFY(!pad.has_content());
    QCOMPARE(dark_pixels(pad.picture()), 0);

    stroke(&pad, QPoint(21, 21), QPoint(301, 101));
    const int after_stroke = dark_pixels(pad.picture());
    // The stroke covers 280 px across, so a joined line has to darken more than 250 pixels, which
    // six separate dots would be unlikely to reach.
    QVERIFY(after_stroke > 250); // a line, not a dot
    QVERIFY(qGray(pad.picture().pixel(160, 60)) < 100);
    // Moving without the button held draws nothing more.
    QTest::mouseMove(pad.canvas(), QPoint(500, 140));
    QCOMPARE(dark_pixels(pad.picture()), after_stroke);

    // The clear button is the pad's own.
    pad.clear_button()->click();
    QVERIFY(!pad.has_content());
}

void TestConsentDialog::pad_save_writes_rgb_png_without_overwriting() {
    Clinic clinic;
    // The file name is built from the clock, so the time is set to make the expected name below
    // predictable.
    test_support::set_now(u"2024-05-20 10:00:07"_s);
    ui::SignaturePad pad(nullptr);
    // An untouched pad gives no path and leaves no trace on disk, not even the patient's folder.
    QVERIFY(!pad.save(7));
    QVERIFY(!QDir(config::SIGN_DIR()).exists(u"7"_s));

    stroke(&pad, QPoint(11, 11), QPoint(200, 80));
    const auto first = pad.save(7);
    // Both saves fall in the same second and would get the same time-based name, so the second has
    // to choose another one for the first picture to survive.
    const auto second = pad.save(7);
    QVERIFY(first && second);
    QCOMPARE(*first, QDir::toNativeSeparators(u"7/20240520100007.png"_s));
    QVERIFY(*second != *first);

    for (const QString& relative : {*first, *second}) {
        // The returned path uses the platform's separators and is turned back before it is joined
        // to the folder.
        const QString path =
            QDir(config::SIGN_DIR()).filePath(QDir::fromNativeSeparators(relative));
        // The type is read from the file's own bytes, since QImage may convert the format while
        // loading.
        QCOMPARE(png_colour_type(path), 2);
        const QImage image(path);
        QCOMPARE(image.size(), QSize(620, 150));
        QVERIFY(!image.hasAlphaChannel());
        // The untouched corner must be white paper; a picture saved without a filled background
        // would show black or random pixels there.
        QCOMPARE(image.pixel(0, 0), qRgb(255, 255, 255));
        QVERIFY(dark_pixels(image) > 100);
    }
}

void TestConsentDialog::sign_with_signature() {
    Clinic clinic(u"doctor"_s);
    const db::Row patient = patient_row(make_patient(u"王丽"_s));
    // Counts the calls of the saved callback. It is captured by reference and therefore has to
    // outlive the dialog.
    int saved = 0;
    QPointer<ui::ConsentDialog> dialog = ui::open_consent_form(
        nullptr, patient, [&] { ++saved; }, u"皮秒祛斑"_s);
    QCOMPARE(dialog->windowTitle(), u"签署知情同意书 - 王丽"_s);
    QVERIFY(dialog->isModal() || dialog->windowModality() == Qt::ApplicationModal);
    QCOMPARE(dialog->template_box()->currentText(), LASER);
    // The text is taken now, because the dialog is gone by the time the stored record is compared
    // with it.
    const QString body = dialog->body()->toPlainText();
    QVERIFY(body.contains(u"患者姓名：王丽"_s));
    QVERIFY(body.contains(u"拟行项目：皮秒祛斑"_s));

    stroke(dialog->pad(), QPoint(30, 30), QPoint(250, 120));
    dialog->findChild<QPushButton*>(u"saveButton"_s)->click();

    QCOMPARE(saved, 1);
    QVERIFY(dialog->saved_id());
    // The id is copied before the flush below, which lets the closed dialog be destroyed.
    const qint64 id = *dialog->saved_id();
    QCOMPARE(mt::last().title, u"保存成功"_s);
    QCOMPARE(mt::last().text, u"知情同意书已签署并留档（编号 %1）。"_s.arg(id));
    shell_fixture::flush();
    QVERIFY(!dialog); // closed and gone

    const db::Row record = dao::get_consent(id).value();
    const QString operator_name = auth::session().operator_name();
    QVERIFY(!operator_name.isEmpty());
    // The operator and the creator both come from the logged-in session, not from anything typed
    // in the dialog.
    QCOMPARE(record.text(u"operator"_s), operator_name);
    QCOMPARE(record.text(u"created_by"_s), operator_name);
    QCOMPARE(record.text(u"template_name"_s), LASER);
    QCOMPARE(record.text(u"project_name"_s), u"皮秒祛斑"_s);
    QCOMPARE(record.text(u"signed_date"_s), u"2024-05-20"_s);
    QCOMPARE(record.text(u"content"_s), body.trimmed());
    const QString relative = record.text(u"signature_path"_s);
    // The stored path is relative to the signature folder, so records stay valid when the data
    // folder is moved.
    QVERIFY(QDir::isRelativePath(relative));
    QVERIFY(QFile::exists(QDir(config::SIGN_DIR()).filePath(relative)));
    QCOMPARE(shell_fixture::audit_count(u"签署同意书"_s), 1);
    // Target and detail are joined so that one comparison covers both: the patient's name, then
    // the template's name.
    QCOMPARE(db::scalar(u"SELECT target || '|' || detail FROM audit_logs WHERE action = ?"_s,
                        {u"签署同意书"_s})
                 .toString(),
             u"王丽|%1"_s.arg(LASER));
}

void TestConsentDialog::save_without_signature_asks_data() {
    QTest::addColumn<bool>("draw_then_clear");
    QTest::addColumn<bool>("answer");
    QTest::newRow("untouched, no") << false << false;
    QTest::newRow("untouched, yes") << false << true;
    // A pad that was drawn on and then cleared counts as unsigned again, so the question comes up
    // as for an untouched pad.
    QTest::newRow("cleared, yes") << true << true;
}

void TestConsentDialog::save_without_signature_asks() {
    QFETCH(bool, draw_then_clear);
    QFETCH(bool, answer);
    Clinic clinic;
    const db::Row patient = patient_row(make_patient(u"王丽"_s));
    QPointer<ui::ConsentDialog> dialog = ui::open_consent_form(nullptr, patient);
    if (draw_then_clear) {
        stroke(dialog->pad(), QPoint(30, 30), QPoint(250, 120));
        dialog->pad()->clear_button()->click();
    }
    mt::push_answer(answer);
    // save() returns whether the record was stored, which here equals the answer given to the
    // question.
    QCOMPARE(dialog->save(), answer);
    // The question is the first box; after a yes another may follow, so looking at the last one
    // would be wrong.
    QCOMPARE(mt::shown().first().title, u"未采集签名"_s);
    QCOMPARE(mt::shown().first().text,
             u"尚未采集患者手写签名（或当前环境无法保存图片）。\n是否仍然保存同意书正文？"_s);
    QCOMPARE(consent_count(), answer ? 1 : 0);
    QVERIFY(!QDir(config::SIGN_DIR()).exists(patient.text(u"id"_s)));
    // A form without a signature stores null, not an empty path, so later readers can tell that
    // there is none.
    if (answer)
        QVERIFY(dao::list_consents().first().is_null(u"signature_path"_s));
    shell_fixture::flush();
    QCOMPARE(dialog.isNull(), answer); // a refused save leaves the dialog open
    // After a yes the pointer is already null, and deleting null does nothing; after a no this
    // removes the dialog that stayed open.
    delete dialog.data();
}

void TestConsentDialog::minimum_length_in_code_points_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    // Characters outside the basic plane take two UTF-16 units each.
    const QString wide = QString::fromUcs4(U"\U00020000");
    // The blanks and line breaks at the ends are trimmed before counting, which leaves 29
    // characters. They are 58 UTF-16 units, so a check on QString::size() would accept them.
    QTest::newRow("29") << u"\n  "_s + wide.repeated(29) + u"  \n"_s << false;
    QTest::newRow("30") << wide.repeated(30) << true;
    // Even with its inner blank counted, 14 + 1 + 14 makes 29, one short of the minimum.
    QTest::newRow("29 with inner blank")
        << u"甲"_s.repeated(14) + u" "_s + u"乙"_s.repeated(14) << false;
}

void TestConsentDialog::minimum_length_in_code_points() {
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    Clinic clinic;
    const db::Row patient = patient_row(make_patient(u"王丽"_s));
    QPointer<ui::ConsentDialog> dialog = ui::open_consent_form(nullptr, patient);
    dialog->body()->setPlainText(text);
    // A mark on the pad keeps the question about a missing signature from appearing, so the length
    // of the text alone decides.
    QTest::mouseClick(dialog->pad()->canvas(), Qt::LeftButton, {}, QPoint(40, 40));
    QCOMPARE(dialog->save(), accepted);
    QCOMPARE(consent_count(), accepted ? 1 : 0);
    if (!accepted) {
        QCOMPARE(mt::last().title, u"内容过短"_s);
        QCOMPARE(mt::last().text, u"同意书正文内容不完整。"_s);
        // A refused text stays in the editor exactly as typed, blanks included, for the user to
        // complete.
        QCOMPARE(dialog->body()->toPlainText(), text);
        // The length is checked before the picture is written, so a refusal leaves no stray
        // signature file.
        QVERIFY(!QDir(config::SIGN_DIR()).exists(patient.text(u"id"_s)));
    } else {
        QCOMPARE(dao::list_consents().first().text(u"content"_s), text.trimmed());
    }
    delete dialog.data();
}

// The project line takes the project passed by the caller, then the patient's own needs, and
// finally a placeholder to be filled in.
void TestConsentDialog::project_prefill_data() {
    QTest::addColumn<QString>("default_project");
    QTest::addColumn<QString>("needs");
    QTest::addColumn<QString>("line");
    QTest::newRow("default first") << u"光子嫩肤"_s << u"祛痘"_s << u"拟行项目：光子嫩肤"_s;
    QTest::newRow("project needs") << QString() << u"祛痘"_s << u"拟行项目：祛痘"_s;
    QTest::newRow("neither") << QString() << QString() << u"拟行项目：（待填写）"_s;
}

void TestConsentDialog::project_prefill() {
    QFETCH(QString, default_project);
    QFETCH(QString, needs);
    QFETCH(QString, line);
    Clinic clinic;
    const qint64 pid = make_patient(u"王丽"_s);
    dao::update_patient(pid, {{u"project_needs"_s, needs}});
    QPointer<ui::ConsentDialog> dialog =
        ui::open_consent_form(nullptr, patient_row(pid), {}, default_project);
    QVERIFY(dialog->body()->toPlainText().contains(line));
    delete dialog.data();
}

void TestConsentDialog::template_choice_regenerates() {
    Clinic clinic;
    const db::Row patient = patient_row(make_patient(u"王丽"_s));
    // Stopped templates are not offered; with none active the factory names are.
    const qint64 skin =
        dao::get_consent_template_by_name(u"皮肤治疗项目知情同意书"_s)->integer(u"id"_s);
    // One of the three templates is switched off, so two remain on offer.
    dao::update_consent_template(skin, {.is_active = false});
    QPointer<ui::ConsentDialog> dialog = ui::open_consent_form(nullptr, patient);
    QCOMPARE(dialog->template_box()->count(), 2);

    dialog->body()->setPlainText(u"改过的正文"_s);
    dialog->project_box()->setCurrentText(u"水光注射"_s);
    QCOMPARE(dialog->body()->toPlainText(), u"改过的正文"_s); // typing a project changes nothing
    // Choosing another template rebuilds the whole text and drops the manual edits. The project
    // typed earlier, which had changed nothing until now, is picked up by the new text.
    dialog->template_box()->setCurrentIndex(1);
    QVERIFY(dialog->body()->toPlainText().startsWith(u"注射填充"_s));
    QVERIFY(dialog->body()->toPlainText().contains(u"拟行项目：水光注射"_s));
    // The preview shows the body as it stands, edits included.
    dialog->body()->setPlainText(u"预览中的正文"_s);
    QWidget* preview = dialog->preview();
    QCOMPARE(preview->windowTitle(), u"同意书预览"_s);
    QCOMPARE(preview->findChild<QTextEdit*>(u"previewText"_s)->toPlainText(), u"预览中的正文"_s);
    delete dialog.data();

    // With every template switched off the list would be empty and nothing could be signed; the
    // three built-in names step in and still fill the patient's data into the text.
    db::execute(u"UPDATE consent_templates SET is_active = 0"_s);
    dialog = ui::open_consent_form(nullptr, patient);
    QCOMPARE(dialog->template_box()->count(), 3);
    QVERIFY(dialog->body()->toPlainText().contains(u"患者姓名：王丽"_s));
    delete dialog.data();
}

void TestConsentDialog::audit_failure_stores_nothing() {
    Clinic clinic;
    const db::Row patient = patient_row(make_patient(u"王丽"_s));
    int saved = 0;
    QPointer<ui::ConsentDialog> dialog = ui::open_consent_form(nullptr, patient, [&] { ++saved; });
    // The dot gives the save a picture to write, so the check for leftover files further down has
    // something to catch.
    QTest::mouseClick(dialog->pad()->canvas(), Qt::LeftButton, {}, QPoint(40, 40));
    // The trigger aborts every insert into the audit table, which makes the save fail at its audit
    // entry while the other tables still accept rows.
    db::execute(u"CREATE TRIGGER fail_audit BEFORE INSERT ON audit_logs "
                "BEGIN SELECT RAISE(ABORT, 'disk says no'); END"_s);

    // The record, its signature picture and its audit entry are stored together or not at all:
    // the box names the failure and the dialog stays open for another try.
    dialog->findChild<QPushButton*>(u"saveButton"_s)->click();
    QCOMPARE(consent_count(), 0);
    QCOMPARE(saved, 0);
    QCOMPARE(mt::last().title, u"保存失败"_s);
    // Listing a folder that does not exist also gives an empty list, so this holds whether the
    // folder was removed or was not created.
    QVERIFY(
        QDir(config::SIGN_DIR() + u'/' + patient.text(u"id"_s)).entryList(QDir::Files).isEmpty());
    shell_fixture::flush();
    // A closed dialog would be gone after the flush, so a live pointer means it is still open.
    QVERIFY(dialog);

    db::execute(u"DROP TRIGGER fail_audit"_s);
    // The same dialog is saved again with its text and its mark still in place, so the failed
    // attempt must not have used up or cleared anything.
    dialog->findChild<QPushButton*>(u"saveButton"_s)->click();
    QCOMPARE(consent_count(), 1);
    QCOMPARE(saved, 1);
    QCOMPARE(mt::last().title, u"保存成功"_s);
}

// The wanted size is 1000 × 820, reduced to leave 120 px free in each direction, then centred and
// raised by 20 px. On 1920 × 1080 that gives x = (1920 - 1000) / 2 = 460 and y = (1080 - 820) / 2
// - 20 = 110. On 1366 × 768 the height shrinks to 768 - 120 = 648.
void TestConsentDialog::geometry_data() {
    QTest::addColumn<QSize>("screen");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("1920x1080") << QSize(1920, 1080) << QRect(460, 110, 1000, 820);
    QTest::newRow("1366x768") << QSize(1366, 768) << QRect(183, 40, 1000, 648);
    QTest::newRow("1024x768") << QSize(1024, 768) << QRect(60, 40, 904, 648);
    // Leaving 120 px free would give 680 × 480, but the size does not go below 720 × 520, so the
    // margins shrink instead.
    QTest::newRow("800x600") << QSize(800, 600) << QRect(40, 20, 720, 520);
    // Without a known screen size the result is the one a 1400 × 900 screen would get: 900 - 120 =
    // 780 high, with x = (1400 - 1000) / 2 = 200.
    QTest::newRow("unknown") << QSize(0, 0) << QRect(200, 40, 1000, 780);
}

void TestConsentDialog::geometry() {
    QFETCH(QSize, screen);
    QFETCH(QRect, expected);
    QCOMPARE(ui::consent_dialog_geometry(screen.width(), screen.height()), expected);
}

QTEST_MAIN(TestConsentDialog)
#include "test_consent_dialog.moc"
