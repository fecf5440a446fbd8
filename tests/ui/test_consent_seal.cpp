// Sealed consents: a signed record keeps the hashes of its text and signature picture and a
// seal over them; each kind of later change (the text, the picture file, the stored picture,
// a sealed field) shows as changed, a record from before the seal as unsealed, and the PDF
// carries the signature picture and the short seal.
#include "dao/consents.h"
#include "test_support/read_back.h"
#include "treatment_fixture.h"
#include "ui/pages/page_consent.h"
#include "ui/windows/detail_views.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;

namespace {

// Has to match a template that a fresh Clinic already holds: the tests look it up by this name and
// use the result without checking for a missing one.
const QString TEMPLATE = u"激光光电治疗知情同意书"_s;

// Returns the PNG bytes of a white picture with one horizontal line in the given ink. Pictures
// that differ only in ink keep the same size, so a swapped signature differs in content alone. The
// default 600 by 150 is the size the PDF test looks for again.
QByteArray picture(QColor ink, QSize size = {600, 150}) {
    QImage image(size, QImage::Format_RGB888);
    image.fill(Qt::white);
    for (int x = 20; x < size.width() - 20; ++x)
        image.setPixelColor(x, size.height() / 2, ink);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

qint64 sign(qint64 patient) {
    return dao::sign_consent({{u"patient_id"_s, patient},
                              {u"template_name"_s, TEMPLATE},
                              {u"content"_s, u"本人已知悉治疗风险。\n第二段"_s},
                              {u"signed_date"_s, u"2024-05-20"_s},
                              {u"operator"_s, u"林医生"_s}},
                             picture(Qt::black));
}

// Reads the record anew on each call, so a change made by direct SQL is seen. The patient name is
// set on the returned row alone; nothing is written back.
db::Row consent_of(qint64 id) {
    db::Row row = dao::get_consent(id).value();
    row.set(u"patient_name"_s, u"王丽"_s);
    return row;
}

enum class Tamper { None, Text, File, StoredPng, SealedField, Unsealed, Renamed };

} // namespace

// QFETCH and addColumn carry the values as Qt metatypes. The macro specialises a Qt template,
// which has to happen outside the unnamed namespace.
Q_DECLARE_METATYPE(Tamper)
Q_DECLARE_METATYPE(dao::SealState)

class TestConsentSeal : public QObject {
    Q_OBJECT

private slots:
    void cleanup() { shell_fixture::flush(); }

    void state_data();
    void state();
    void template_saves_count_the_version();
    void pdf_carries_signature_and_seal();
};

void TestConsentSeal::state_data() {
    QTest::addColumn<Tamper>("tamper");
    QTest::addColumn<dao::SealState>("expected");
    QTest::addColumn<QString>("shown");
    using S = dao::SealState;
    QTest::newRow("intact") << Tamper::None << S::Intact << u"✓ 内容完整"_s;
    QTest::newRow("text edited by SQL") << Tamper::Text << S::Changed << u"⚠ 内容已变更"_s;
    QTest::newRow("signature file replaced") << Tamper::File << S::Changed << u"⚠ 内容已变更"_s;
    QTest::newRow("stored picture changed") << Tamper::StoredPng << S::Changed << u"⚠ 内容已变更"_s;
    QTest::newRow("operator edited by SQL")
        << Tamper::SealedField << S::Changed << u"⚠ 内容已变更"_s;
    QTest::newRow("old record") << Tamper::Unsealed << S::Unsealed << u"未封存"_s;
    // A rename moves the record to the new name and reseals it.
    QTest::newRow("template renamed") << Tamper::Renamed << S::Intact << u"✓ 内容完整"_s;
}

void TestConsentSeal::state() {
    QFETCH(Tamper, tamper);
    QFETCH(dao::SealState, expected);
    QFETCH(QString, shown);
    Clinic clinic;
    const qint64 patient = make_patient(u"王丽"_s);
    // Not const: the unsealed case replaces it with the id of a second record. Both then belong to
    // the patient, which is why the list is searched by id further down.
    qint64 id = sign(patient);
    switch (tamper) {
    case Tamper::None:
        break;
    case Tamper::Text:
        // Direct SQL goes around the dao functions, so the text gains a full stop while the seal
        // stays as it was signed.
        db::execute(u"UPDATE consents SET content = content || '。' WHERE id = ?"_s, {id});
        break;
    case Tamper::File: {
        // Overwrites the picture file and leaves the stored picture as signed. Truncating matters
        // because the new PNG may be shorter than the old one.
        QFile file(dao::consent_signature_path(consent_of(id)));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(picture(Qt::red));
        break;
    }
    case Tamper::StoredPng:
        // The reverse of the file case: the stored picture changes and the file stays, so either
        // copy differing by itself has to show as changed.
        db::execute(u"UPDATE consents SET signature_png = ? WHERE id = ?"_s,
                    {picture(Qt::blue), id});
        break;
    case Tamper::SealedField:
        db::execute(u"UPDATE consents SET operator = '周护士' WHERE id = ?"_s, {id});
        break;
    case Tamper::Unsealed:
        id = dao::create_consent({{u"patient_id"_s, patient},
                                  {u"template_name"_s, TEMPLATE},
                                  {u"content"_s, u"旧记录"_s},
                                  {u"signed_date"_s, u"2020-01-02"_s}},
                                 u"林医生"_s);
        break;
    case Tamper::Renamed: {
        // The id is fetched before the rename, while the template can still be found under the old
        // name.
        const qint64 tpl = dao::get_consent_template_by_name(TEMPLATE)->integer(u"id"_s);
        dao::save_consent_template(tpl, {.name = u"光电治疗同意书"_s});
        QCOMPARE(consent_of(id).text(u"template_name"_s), u"光电治疗同意书"_s);
        break;
    }
    }
    const db::Row consent = consent_of(id);
    QCOMPARE(dao::consent_seal_state(consent), expected);

    const db::Rows listed = ui::consent_table_rows(dao::list_consents(patient));
    const auto row = std::find_if(listed.begin(), listed.end(),
                                  [id](const db::Row& r) { return r.integer(u"id"_s) == id; });
    QVERIFY(row != listed.end());
    QCOMPARE(row->text(u"seal_state"_s), shown);

    QPointer<QWidget> window = ui::show_consent_detail(nullptr, consent);
    QCOMPARE(window->findChild<QLabel*>(u"consentSealState"_s)->text(), shown);
    window->close();
}

void TestConsentSeal::template_saves_count_the_version() {
    Clinic clinic;
    const qint64 patient = make_patient(u"王丽"_s);
    const qint64 tpl = dao::get_consent_template_by_name(TEMPLATE)->integer(u"id"_s);
    QCOMPARE(consent_of(sign(patient)).integer(u"template_version"_s), 1);
    // Each save changes one field and counts the version up by one, 1 to 2 to 3; a remark counts
    // as much as the text. A consent keeps the version in force when it was signed.
    dao::save_consent_template(tpl, {.content = u"新正文"_s});
    dao::save_consent_template(tpl, {.remark = u"备注"_s});
    QCOMPARE(dao::get_consent_template(tpl)->integer(u"version"_s), 3);
    const db::Row later = consent_of(sign(patient));
    QCOMPARE(later.integer(u"template_version"_s), 3);
    QCOMPARE(dao::consent_seal_state(later), dao::SealState::Intact);
}

void TestConsentSeal::pdf_carries_signature_and_seal() {
    Clinic clinic;
    const db::Row consent = consent_of(sign(make_patient(u"王丽"_s)));
    const QString seal = dao::short_seal(consent);
    QCOMPARE(seal.size(), 12);
    const QString path = ui::export_consent_pdf(consent);

    // pdfimages prints two header lines and one line per image, so three lines mean exactly one
    // image. Without SkipEmptyParts the closing newline would add an empty fourth entry.
    QStringList images = test_support::tool_text(u"pdfimages"_s, {u"-list"_s, path})
                             .split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(images.size(), 3); // two header lines and the signature
    QVERIFY2(images.at(2).contains(u"600   150"_s), qPrintable(images.at(2)));

    const QString text = test_support::pdf_text(path);
    QVERIFY2(text.contains(seal), qPrintable(text));
    QVERIFY(text.contains(u"患者签字："_s));
    QVERIFY(text.contains(u"经办人：林医生"_s));
    QVERIFY(text.contains(u"签署时间：2024-05-20 10:00:00"_s));

    // The form's own blank signature line is where the signature goes: it is not printed
    // blank beside it.
    db::Row with_line = consent;
    // The new text is set on the row alone and is not signed again; this part checks the layout,
    // not the seal. The patient's line has to lose its underscores, as the signature goes there,
    // while the doctor's line keeps them.
    with_line.set(u"content"_s,
                  u"本人已知悉治疗风险。\n患者（或监护人）签字：________________\u3000\u3000日期："
                  u"______年____月____日\n医师签字：________________"_s);
    const QString signed_text = test_support::pdf_text(ui::export_consent_pdf(with_line));
    QVERIFY2(signed_text.contains(u"患者（或监护人）签字："_s), qPrintable(signed_text));
    QVERIFY2(!signed_text.contains(u"监护人）签字：____"_s), qPrintable(signed_text));
    QVERIFY(signed_text.contains(u"医师签字：____"_s));
}

// Supplies main() with an application object. The moc file is included after it because a class
// with Q_OBJECT is defined in this source file.
QTEST_MAIN(TestConsentSeal)
#include "test_consent_seal.moc"
