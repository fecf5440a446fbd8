// The factory consent templates: the frame every printed form relies on (title, patient
// fields, numbered sections, signature lines) and the placeholders the filler knows.
#include "consent_defaults.h"

#include <QRegularExpression>
#include <QSet>
#include <QTest>

using namespace Qt::Literals::StringLiterals;
using consent_defaults::DEFAULT_CONSENT_TEMPLATES;

namespace {

// Heading and number of items; 0 items means the section is one paragraph.
struct Section {
    QString heading;
    // Counts the item lines without the heading, so a section with 6 items is a block of 7 lines.
    int items;
};

// Compared as whole lines, so the wide spaces (U+3000) and the order of the fields count as much
// as the words.
const QStringList FIELD_LINES = {
    u"患者姓名：{name}\u3000\u3000性别：{gender}\u3000\u3000年龄：{age}"_s,
    u"档案编号：{archive_no}\u3000\u3000联系电话：{phone}"_s,
    u"拟行项目：{project}\u3000\u3000治疗日期：{date}"_s,
};
// Follows the three field lines in the same block, and only where a row sets product_line.
const QString PRODUCT_LINE =
    u"使用产品：__________（品牌）\u3000批号：__________\u3000剂量：__________"_s;
const QString PATIENT_SIGNATURE =
    u"患者（或监护人）签字：________________\u3000\u3000日期：______年____月____日"_s;
const QString DOCTOR_SIGNATURE = u"医师签字：________________"
                                 u"\u3000\u3000\u3000\u3000\u3000\u3000\u3000\u3000"
                                 u"日期：______年____月____日"_s;

// Cuts a template into blocks at the empty lines and each block into lines. The final line break
// is dropped first, or the last block would end in an empty line: "T\n\nA\nB\n" gives {T} and {A,
// B}. The content must not be empty, since chopped needs a character to remove.
QList<QStringList> blocks_of(const QString& content) {
    QList<QStringList> blocks;
    for (const QString& block : content.chopped(1).split(u"\n\n"_s))
        blocks << block.split(u'\n');
    return blocks;
}

} // namespace

// Lets a list of sections be a column of test data, for addColumn and QFETCH. The macro
// specializes a Qt template and so stands outside the unnamed namespace.
Q_DECLARE_METATYPE(QList<Section>)

class TestConsentDefaults : public QObject {
    Q_OBJECT

private slots:
    void names_and_remarks_in_seeding_order();
    void frame_data();
    void frame();
    void placeholders_data();
    void placeholders();
};

void TestConsentDefaults::names_and_remarks_in_seeding_order() {
    // The order matters beyond this test: the data rows below pick their template by position.
    const auto& templates = DEFAULT_CONSENT_TEMPLATES();
    QCOMPARE(templates.size(), 3);
    QCOMPARE(templates[0].name, u"激光光电治疗知情同意书"_s);
    QCOMPARE(templates[0].remark, u"激光、强脉冲光等光电类治疗项目通用"_s);
    QCOMPARE(templates[1].name, u"注射填充治疗知情同意书"_s);
    QCOMPARE(templates[1].remark, u"玻尿酸 / 肉毒素等注射类项目通用"_s);
    QCOMPARE(templates[2].name, u"皮肤治疗项目知情同意书"_s);
    QCOMPARE(templates[2].remark, u"刷酸、微针等非光电类项目通用"_s);
}

void TestConsentDefaults::frame_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("product_line");
    QTest::addColumn<bool>("salutation");
    QTest::addColumn<QList<Section>>("sections");
    QTest::addColumn<bool>("declaration");

    // Makes 12 blocks: title, fields, salutation, 6 sections, declaration and 2 signatures.
    QTest::newRow("laser") << 0 << u"激光 / 光电治疗知情同意书"_s << false << true
                           << QList<Section>{{u"一、治疗原理与预期效果"_s, 0},
                                             {u"二、适应证"_s, 0},
                                             {u"三、禁忌证（如有以下情况请务必告知医生）"_s, 6},
                                             {u"四、可能出现的风险与并发症"_s, 4},
                                             {u"五、术后注意事项"_s, 5},
                                             {u"六、其他说明"_s, 3}}
                           << true;
    // The only row with a product line, so its field block has 4 lines instead of 3.
    QTest::newRow("injection") << 1 << u"注射填充治疗知情同意书"_s << true << true
                               << QList<Section>{{u"一、治疗目的"_s, 0},
                                                 {u"二、禁忌证"_s, 5},
                                                 {u"三、可能出现的风险与并发症"_s, 5},
                                                 {u"四、治疗后注意事项"_s, 4},
                                                 {u"五、产品与资质说明"_s, 0}}
                               << true;
    // Has neither salutation nor declaration, which leaves 8 blocks: title, fields, 4 sections and
    // 2 signatures.
    QTest::newRow("skin") << 2 << u"皮肤治疗项目知情同意书"_s << false << false
                          << QList<Section>{{u"一、治疗目的"_s, 0},
                                            {u"二、风险告知"_s, 0},
                                            {u"三、注意事项"_s, 3},
                                            {u"四、其他"_s, 0}}
                          << false;
}

// Walks the blocks in order, so a missing, extra or reordered block fails at its place.
void TestConsentDefaults::frame() {
    QFETCH(int, index);
    QFETCH(QString, title);
    QFETCH(bool, product_line);
    QFETCH(bool, salutation);
    QFETCH(QList<Section>, sections);
    QFETCH(bool, declaration);

    const QString content = DEFAULT_CONSENT_TEMPLATES().at(index).content;
    // These checks come before the split because blocks_of takes the last character for a line
    // break and relies on single empty lines. A third break in a row would give the next block an
    // empty first line.
    QVERIFY(content.endsWith(u'\n'));
    QVERIFY2(!content.endsWith(u"\n\n"_s), "one line break after the last line");
    QVERIFY2(!content.contains(u"\n\n\n"_s), "blocks are separated by exactly one empty line");
    QVERIFY(!content.contains(u'\r'));

    const QList<QStringList> blocks = blocks_of(content);
    qsizetype b = 0;
    // Hands out the blocks one by one. Past the end it returns an empty list, so a template that
    // is too short fails in a comparison instead of reading out of range.
    auto next = [&]() -> QStringList { return b < blocks.size() ? blocks[b++] : QStringList(); };

    QCOMPARE(next(), QStringList{title});

    QStringList fields = FIELD_LINES;
    if (product_line)
        fields << PRODUCT_LINE;
    QCOMPARE(next(), fields);

    if (salutation) {
        const QStringList intro = next();
        // The size is checked before the lines are indexed, since next may have returned nothing.
        QCOMPARE(intro.size(), 2);
        QCOMPARE(intro[0], u"尊敬的顾客："_s);
        QVERIFY(intro[1].endsWith(u'。'));
    }

    // Number, dot, exactly one space, then text: "3. 文" matches, "3.文" and "3.  文" do not. The
    // number and the text are captured separately.
    static const QRegularExpression item_re(u"^(\\d+)\\. (\\S.*)$"_s);
    for (const Section& section : sections) {
        const QStringList lines = next();
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines[0], section.heading);
        if (section.items == 0) {
            QCOMPARE(lines.size(), 2);
            // A lone paragraph must not look like a numbered item, or a section reduced to a
            // single item would pass for it.
            QVERIFY2(!item_re.match(lines[1]).hasMatch(), qPrintable(lines[1]));
            QVERIFY2(lines[1].endsWith(u'。'), qPrintable(lines[1]));
            continue;
        }
        QCOMPARE(lines.size(), 1 + section.items);
        for (int i = 1; i <= section.items; ++i) {
            const QString& line = lines[i];
            const auto m = item_re.match(line);
            QVERIFY2(m.hasMatch(), qPrintable(line));
            // Numbering starts again at 1 in each section, and line i must carry the number i, so
            // a skipped or repeated number fails.
            QCOMPARE(m.captured(1).toInt(), i);
            const QString text = m.captured(2);
            // Items form one sentence: in a section of 6, items 1 to 5 end with "；" and item 6
            // with "。".
            const QChar end = i == section.items ? u'。' : u'；';
            QVERIFY2(text.endsWith(end), qPrintable(line));
            // One closing mark only, so the rule cannot be met by a stray "；。".
            QVERIFY2(!text.chopped(1).endsWith(u'；') && !text.chopped(1).endsWith(u'。'),
                     qPrintable(line));
        }
    }

    if (declaration) {
        const QStringList lines = next();
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines[0].contains(u"自愿"_s));
        QVERIFY(lines[0].endsWith(u'。'));
    }

    QCOMPARE(next(), QStringList{PATIENT_SIGNATURE});
    QCOMPARE(next(), QStringList{DOCTOR_SIGNATURE});
    // All blocks must be used up; an extra one after the doctor's signature shows only here.
    QCOMPARE(b, blocks.size());

    for (const QString& line : content.chopped(1).split(u'\n')) {
        // Neither leading nor trailing whitespace is allowed on a line; wide spaces may stand only
        // between the parts of a line.
        QVERIFY2(line == line.trimmed(), qPrintable(line));
        QVERIFY2(!line.startsWith(u'\u3000'), qPrintable(line));
    }
}

void TestConsentDefaults::placeholders_data() {
    QTest::addColumn<int>("index");
    QTest::newRow("laser") << 0;
    QTest::newRow("injection") << 1;
    QTest::newRow("skin") << 2;
}

// Every brace must open a known placeholder: "{org}", "{doctor}" or a broken "{name" would
// reach the printed form unfilled.
void TestConsentDefaults::placeholders() {
    QFETCH(int, index);
    const QString content = DEFAULT_CONSENT_TEMPLATES().at(index).content;
    // The complete set of names, used both ways: no other name may occur, and each of these must
    // occur in every template.
    const QSet<QString> allowed = {u"name"_s,  u"gender"_s,  u"age"_s, u"archive_no"_s,
                                   u"phone"_s, u"project"_s, u"date"_s};

    // Captures what stands between a pair of braces with no brace inside. An empty "{}" also
    // matches and fails, because the empty name is not in the set.
    static const QRegularExpression placeholder_re(u"\\{([^{}]*)\\}"_s);
    QSet<QString> used;
    for (const auto& m : placeholder_re.globalMatch(content)) {
        QVERIFY2(allowed.contains(m.captured(1)), qPrintable(m.captured(0)));
        used << m.captured(1);
    }
    // A template that lost one of the seven fields, such as the phone number, fails here although
    // all its other placeholders are valid.
    QCOMPARE(used, allowed);

    QString rest = content;
    // Once the complete pairs are gone, a brace that remains has no partner: "{name" without its
    // end survives the removal.
    rest.remove(placeholder_re);
    QVERIFY2(!rest.contains(u'{') && !rest.contains(u'}'), "unpaired brace");
    QVERIFY(!content.contains(u"{org}"_s));
    QVERIFY(!content.contains(u"{doctor}"_s));
}

// No application object is created; the tests only read text constants.
QTEST_APPLESS_MAIN(TestConsentDefaults)
#include "test_consent_defaults.moc"
