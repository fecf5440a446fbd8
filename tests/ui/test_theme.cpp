// The theme: named colours, chart and follow-up colours, the font rule, and what the
// installed styles look like on real widgets (buttons in each state, labels, inputs, tables).
#include "config.h"
#include "ui/kit/theme.h"

#include <QApplication>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableWidget>
#include <QTest>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

// Sum of the differences in red, green and blue, from 0 to 765; alpha is ignored. White against
// #1F2937 gives 224 + 214 + 200 = 638. The tests accept a text colour up to 60 away.
int distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
           std::abs(a.blue() - b.blue());
}

// The pixel of `rect` that differs most from `bg`: the core of the text strokes.
QColor strongest(const QImage& img, QRect rect, QColor bg) {
    // Starting from the background means that an area without text returns bg itself. Glyph edges
    // are blends of text and ground, so the pixel farthest from the ground is the closest to the
    // real text colour.
    QColor best = bg;
    // bottom() and right() are the last row and column inside the rectangle, hence <=.
    for (int y = rect.top(); y <= rect.bottom(); ++y) {
        for (int x = rect.left(); x <= rect.right(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (distance(c, bg) > distance(best, bg))
                best = c;
        }
    }
    return best;
}

// Grabs the widget only once it is really on screen, with its styles applied; otherwise the image
// is null. The tests use widget coordinates directly as pixel positions, which holds at a device
// pixel ratio of 1.
QImage shot(QWidget* w) {
    w->show();
    if (!QTest::qWaitForWindowExposed(w))
        return {};
    return w->grab().toImage();
}

} // namespace

class TestTheme : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void colours_data();
    void colours();
    void named_colours_are_valid();
    void chart_palette_repeats_in_order();
    void followup_levels();
    void font_rule();

    void apply_theme_installs_once_and_paints_the_root();
    void style_names_data();
    void style_names();
    void buttons_data();
    void buttons();
    void compact_buttons_have_no_minimum_width();
    void label_styles_data();
    void label_styles();
    void group_box_title_only_is_bold();
    void selected_row_overrides_row_colours();
    void text_input_border_turns_primary_on_focus();

private:
    // The style returned by the first apply_theme, kept so that a later test can show that a
    // second call returns the same one.
    QStyle* m_style = nullptr;
    // A QWidget may only be created once the application exists; QTEST_MAIN creates that before
    // the test object, so a member is possible.
    QWidget m_root;
};

void TestTheme::initTestCase() {
    // Runs before all tests, which rely on the styles being installed and never install them on
    // their own.
    m_style = theme::apply_theme(&m_root);
}

void TestTheme::colours_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("hex");
    // The values are written out again here and not taken from the theme, so that an accidental
    // change of a colour there fails a row.
    const QList<std::pair<QString, QString>> expected = {
        {u"primary"_s, u"#1E6FD9"_s},
        {u"primary_dark"_s, u"#1656AC"_s},
        {u"primary_light"_s, u"#E8F1FD"_s},
        {u"accent"_s, u"#F2811D"_s},
        {u"sidebar"_s, u"#16263F"_s},
        {u"sidebar_hover"_s, u"#22395C"_s},
        {u"sidebar_active"_s, u"#1E6FD9"_s},
        {u"sidebar_text"_s, u"#C7D3E3"_s},
        {u"bg"_s, u"#F4F6FA"_s},
        {u"card"_s, u"#FFFFFF"_s},
        {u"border"_s, u"#E2E7F0"_s},
        {u"text"_s, u"#1F2937"_s},
        {u"text_muted"_s, u"#6B7280"_s},
        {u"text_light"_s, u"#9AA4B2"_s},
        {u"success"_s, u"#12A150"_s},
        {u"success_bg"_s, u"#E7F6EE"_s},
        {u"warning"_s, u"#E8A33D"_s},
        {u"warning_bg"_s, u"#FDF3E3"_s},
        {u"danger"_s, u"#E5484D"_s},
        {u"danger_bg"_s, u"#FDEAEA"_s},
        {u"info"_s, u"#1E6FD9"_s},
        {u"money"_s, u"#8B5CF6"_s},
    };
    for (const auto& [key, hex] : expected)
        QTest::newRow(qPrintable(key)) << key << hex;
    // A value that is already a colour is passed through, so callers can give either a key or a
    // hex value.
    QTest::newRow("a colour stands for itself") << u"#BF2C2C"_s << u"#BF2C2C"_s;
    QTest::newRow("unknown key") << u"purple"_s << QString();
}

void TestTheme::colours() {
    QFETCH(QString, key);
    QFETCH(QString, hex);
    QCOMPARE(theme::hex(key), hex);
    // An unknown key gives an empty hex text and an invalid colour, not some default colour that
    // would hide the mistake.
    QCOMPARE(theme::color(key).isValid(), !hex.isEmpty());
    if (!hex.isEmpty())
        QCOMPARE(theme::color(key), QColor(hex));
    // Only real keys are looked up in COLORS; a hex value and the unknown key are rightly absent
    // from it.
    if (!key.startsWith(u'#') && !hex.isEmpty()) {
        const auto found = std::find_if(theme::COLORS.begin(), theme::COLORS.end(),
                                        [&key](const auto& kv) { return kv.first == key; });
        QVERIFY(found != theme::COLORS.end());
    }
}

// The named colours go straight into style sheets and palettes, where a mistyped one is not an
// error but a silently wrong or missing colour.
void TestTheme::named_colours_are_valid() {
    const QList<std::pair<const char*, QString>> named = {
        {"ON_DARK", theme::ON_DARK},
        {"HEADER_ROLE", theme::HEADER_ROLE},
        {"HEADER_TEXT", theme::HEADER_TEXT},
        {"HEADER_MUTED", theme::HEADER_MUTED},
        {"HEADER_SUBTITLE", theme::HEADER_SUBTITLE},
        {"HEADER_RULE", theme::HEADER_RULE},
        {"HEADER_HOVER", theme::HEADER_HOVER},
        {"BAND_SUBTITLE", theme::BAND_SUBTITLE},
        {"HEADER_DETAIL", theme::HEADER_DETAIL},
        {"HEADER_FAINT", theme::HEADER_FAINT},
        {"HEADER_HIGHLIGHT", theme::HEADER_HIGHLIGHT},
        {"HEADER_TAG", theme::HEADER_TAG},
        {"SIDEBAR_ICON_HOVER", theme::SIDEBAR_ICON_HOVER},
        {"SUNKEN", theme::SUNKEN},
        {"CHART_GRID", theme::CHART_GRID},
        {"ROW_ALT", theme::ROW_ALT},
        {"PANEL_BG", theme::PANEL_BG},
        {"FIGURE_BG", theme::FIGURE_BG},
        {"HINT_BG", theme::HINT_BG},
        {"PRIMARY_LIGHT_HOVER", theme::PRIMARY_LIGHT_HOVER},
        {"PROMPT_TEXT", theme::PROMPT_TEXT},
        {"WARNING_TEXT", theme::WARNING_TEXT},
        {"VIEWER_STAGE", theme::VIEWER_STAGE},
        {"VIEWER_TEXT", theme::VIEWER_TEXT},
    };
    // Stricter than QColor, which would also accept #FFF, lower-case digits or a name such as
    // white: exactly six digits in capitals are required.
    const QRegularExpression rrggbb(u"^#[0-9A-F]{6}$"_s);
    for (const auto& [name, value] : named) {
        // All constants are checked in one loop and not as data rows, so the name is passed as the
        // message to tell which one failed.
        QVERIFY2(rrggbb.match(value).hasMatch(), name);
        QVERIFY2(theme::color(value).isValid(), name);
    }
}

void TestTheme::chart_palette_repeats_in_order() {
    const QStringList expected = {u"#1E6FD9"_s, u"#12A150"_s, u"#E8A33D"_s, u"#E5484D"_s,
                                  u"#8B5CF6"_s, u"#0EA5E9"_s, u"#F2811D"_s, u"#14B8A6"_s,
                                  u"#EC4899"_s, u"#64748B"_s};
    QCOMPARE(theme::CHART_PALETTE, expected);
    QCOMPARE(theme::chart_color(0), QColor(u"#1E6FD9"_s));
    QCOMPARE(theme::chart_color(9), QColor(u"#64748B"_s));
    // The palette has ten colours and the index wraps round: 10 gives entry 0 again, and 23 gives
    // entry 3, #E5484D.
    QCOMPARE(theme::chart_color(10), QColor(u"#1E6FD9"_s));
    QCOMPARE(theme::chart_color(23), QColor(u"#E5484D"_s));
}

void TestTheme::followup_levels() {
    QStringList keys;
    for (const theme::FollowupLevel& level : theme::FOLLOWUP_LEVELS)
        keys << level.key;
    // The comparison covers the order of the levels as well as their keys.
    QCOMPARE(keys,
             QStringList({u"over"_s, u"today"_s, u"soon"_s, u"todo"_s, u"done"_s, u"lost"_s}));
    QCOMPARE(theme::FOLLOWUP_LEVEL_LABEL().value(u"today"_s), u"今日到期"_s);
    QCOMPARE(theme::FOLLOWUP_LEVEL_LABEL().value(u"soon"_s), u"3 日内"_s);
    QCOMPARE(theme::FOLLOWUP_LEVEL_BG().value(u"over"_s), u"#FDECEC"_s);
    QCOMPARE(theme::FOLLOWUP_LEVEL_FG().value(u"over"_s), u"#BF2C2C"_s);
    QCOMPARE(theme::FOLLOWUP_LEVEL_BG().value(u"lost"_s), u"#F2F4F7"_s);
    QCOMPARE(theme::FOLLOWUP_LEVEL_FG().value(u"done"_s), u"#1B7F3B"_s);
    // Six entries for six levels: no key is missing from the map, and no two levels share one.
    QCOMPARE(theme::FOLLOWUP_LEVEL_LABEL().size(), 6);
}

void TestTheme::font_rule() {
    const QFont regular = theme::font(9);
    QCOMPARE(regular.pointSize(), 9);
    QVERIFY(!regular.bold());
    const QFont bold = theme::font(12, true);
    QCOMPARE(bold.pointSize(), 12);
    QVERIFY(bold.bold());
    // Without arguments the rule gives 10 points, not bold.
    QCOMPARE(theme::font().pointSize(), 10);
    QVERIFY(!theme::font().bold());
    // FONT first, then an explicit chain rather than whatever the toolkit would pick.
    QCOMPARE(regular.families().value(0), config::FONT);
    QCOMPARE(regular.families(), theme::FONT_FAMILIES);
    QVERIFY(theme::FONT_FAMILIES.contains(u"Noto Sans CJK SC"_s));
    // Widgets without a style of their own get the UI font at 10 points.
    QLabel label(u"姓名"_s);
    // A style sheet font reaches a widget when it is polished, which normally waits until it is
    // shown. Without this call the label would still report the font it was created with.
    label.ensurePolished();
    QCOMPARE(label.font().pointSize(), 10);
    QCOMPARE(label.font().families().value(0), config::FONT);
}

void TestTheme::apply_theme_installs_once_and_paints_the_root() {
    QVERIFY(m_style);
    QCOMPARE(m_style, QApplication::style());
    QCOMPARE(qApp->styleSheet(), theme::stylesheet());
    // The palette colour alone is not enough for a widget to paint its ground; autoFillBackground
    // has to be on as well.
    QVERIFY(m_root.autoFillBackground());
    QCOMPARE(m_root.palette().color(QPalette::Window), theme::color(u"bg"_s));

    QWidget other;
    // The second call must still colour the new root although it installs nothing.
    QCOMPARE(theme::apply_theme(&other), m_style); // the styles stay as installed
    QCOMPARE(other.palette().color(QPalette::Window), theme::color(u"bg"_s));
    other.resize(50, 50);
    // The palette only says what should be drawn; the middle pixel of the 50 x 50 widget shows
    // that it really is.
    QCOMPARE(shot(&other).pixelColor(25, 25), theme::color(u"bg"_s));
}

// Spaces, dashes and inner capitals all become one underscore, and the word button at the end is
// dropped. Compact-Danger must not end up with two underscores, although a dash and a capital meet
// there.
void TestTheme::style_names_data() {
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("spaced") << u"compact primary"_s << u"compact_primary"_s;
    QTest::newRow("dashed, capitals") << u"Compact-Danger"_s << u"compact_danger"_s;
    QTest::newRow("camel case") << u"CompactAccent"_s << u"compact_accent"_s;
    QTest::newRow("role word") << u"plain button"_s << u"plain"_s;
    QTest::newRow("empty") << QString() << u"plain"_s;
    QTest::newRow("label") << u"muted card"_s << u"muted_card"_s;
}

void TestTheme::style_names() {
    QFETCH(QString, written);
    QFETCH(QString, canonical);
    QCOMPARE(theme::normalize_style(written), canonical);
    QPushButton b;
    theme::set_button_style(&b, written);
    // The property holds the canonical name whatever spelling was passed in, so code that reads it
    // has one form to compare with.
    QCOMPARE(b.property("btnStyle").toString(), canonical);
}

void TestTheme::buttons_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("bg");
    QTest::addColumn<QString>("fg");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("bold");
    QTest::newRow("plain") << u"plain"_s << true << u"#EDF1F7"_s << u"#1F2937"_s << 10 << false;
    QTest::newRow("plain disabled")
        << u"plain"_s << false << u"#F2F4F7"_s << u"#A9B1BD"_s << 10 << false;
    // The null string makes the test skip set_button_style altogether, so this row checks a button
    // that was never given a style, with the same values as plain.
    QTest::newRow("no style is plain")
        << QString() << true << u"#EDF1F7"_s << u"#1F2937"_s << 10 << false;
    QTest::newRow("primary") << u"primary"_s << true << u"#1E6FD9"_s << u"#FFFFFF"_s << 10 << true;
    QTest::newRow("primary disabled")
        << u"primary"_s << false << u"#9CBEEE"_s << u"#F0F4FB"_s << 10 << true;
    QTest::newRow("accent") << u"accent"_s << true << u"#F2811D"_s << u"#FFFFFF"_s << 10 << true;
    QTest::newRow("danger") << u"danger"_s << true << u"#FDEAEA"_s << u"#E5484D"_s << 10 << false;
    QTest::newRow("ghost") << u"ghost"_s << true << u"#FFFFFF"_s << u"#1E6FD9"_s << 9 << false;
    QTest::newRow("compact") << u"compact"_s << true << u"#EDF1F7"_s << u"#1F2937"_s << 9 << false;
    QTest::newRow("compact primary")
        << u"compact_primary"_s << true << u"#1E6FD9"_s << u"#FFFFFF"_s << 9 << true;
    QTest::newRow("compact danger")
        << u"compact_danger"_s << true << u"#FDEAEA"_s << u"#E5484D"_s << 9 << false;
    QTest::newRow("compact accent")
        << u"compact_accent"_s << true << u"#F2811D"_s << u"#FFFFFF"_s << 9 << true;
}

void TestTheme::buttons() {
    QFETCH(QString, style);
    QFETCH(bool, enabled);
    QFETCH(QString, bg);
    QFETCH(QString, fg);
    QFETCH(int, size);
    QFETCH(bool, bold);
    QWidget holder;
    auto* lay = new QVBoxLayout(&holder);
    auto* button = new QPushButton(u"保存档案"_s);
    lay->addWidget(button);
    // isNull and not isEmpty: only the row with QString() leaves the button untouched.
    if (!style.isNull())
        theme::set_button_style(button, style);
    button->setEnabled(enabled);
    // The holder is grabbed and not the button alone, so the button is drawn in a layout, as it is
    // in a real window.
    const QImage img = shot(&holder);
    QVERIFY(!img.isNull());
    QCOMPARE(button->font().pointSize(), size);
    QCOMPARE(button->font().bold(), bold);

    // The button's place inside the holder's image; all pixel positions below are taken from it.
    const QRect r(button->mapTo(&holder, QPoint(0, 0)), button->size());
    // No border: the corner pixel is already the button's background.
    QCOMPARE(img.pixelColor(r.topLeft()).name(), QColor(bg).name());
    // One pixel below the top edge, in the middle: still above the text, and a border or a
    // gradient would show here.
    QCOMPARE(img.pixelColor(r.center().x(), r.top() + 1).name(), QColor(bg).name());
    // Two pixels are left out on each side so that the button's edge cannot be mistaken for text.
    const QColor text = strongest(img, r.adjusted(2, 2, -2, -2), QColor(bg));
    // Smoothed strokes may not reach the full text colour, hence the margin of 60. It stays
    // telling even for the pale disabled primary, whose text and ground are 84 + 54 + 13 = 151
    // apart: the bare ground would fail.
    QVERIFY2(distance(text, QColor(fg)) <= 60,
             qPrintable(u"text %1, expected %2"_s.arg(text.name(), QColor(fg).name())));
}

void TestTheme::compact_buttons_have_no_minimum_width() {
    QPushButton plain(u"删"_s);
    QPushButton compact(u"删"_s);
    theme::set_button_style(&compact, theme::BTN_COMPACT);
    QPushButton compact_primary(u"删"_s);
    theme::set_button_style(&compact_primary, theme::BTN_COMPACT_PRIMARY);
    // Widths are measured in zeros of the same font and not in fixed pixels, so the limits hold
    // with whichever font is installed.
    const int zero9 = QFontMetrics(theme::font(9)).horizontalAdvance(u'0');
    const int zero10 = QFontMetrics(theme::font(10)).horizontalAdvance(u'0');
    const int glyph9 = QFontMetrics(theme::font(9)).horizontalAdvance(u"删"_s);
    // As wide as the text and the padding (9 px or 11 px a side), give or take a pixel or two.
    QVERIFY(compact.sizeHint().width() <= glyph9 + 2 * 9 + 4);
    // This style is bold while glyph9 was measured in the regular font, so 4 px more are allowed
    // for the wider glyph, besides 11 px of padding a side and the usual 4 px of tolerance.
    QVERIFY(compact_primary.sizeHint().width() <= glyph9 + 4 + 2 * 11 + 4);
    // An upper limit in zeros as well: a minimum width taken over from the other styles would
    // break it.
    QVERIFY(compact.sizeHint().width() < 6 * zero9);
    // The other styles keep a minimum width for one-character labels.
    QVERIFY(plain.sizeHint().width() >= 11 * zero10);
}

// The ground tells the two families apart: h1, h2 and muted lie on the page colour #F4F6FA, the
// others on the white of a card. A label with the wrong one would show as a patch.
void TestTheme::label_styles_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("bold");
    QTest::addColumn<QString>("bg");
    QTest::addColumn<QString>("fg");
    QTest::newRow("h1") << u"h1"_s << 17 << true << u"#F4F6FA"_s << u"#1F2937"_s;
    QTest::newRow("h2") << u"h2"_s << 13 << true << u"#F4F6FA"_s << u"#1F2937"_s;
    QTest::newRow("muted") << u"muted"_s << 9 << false << u"#F4F6FA"_s << u"#6B7280"_s;
    QTest::newRow("card") << u"card"_s << 10 << false << u"#FFFFFF"_s << u"#1F2937"_s;
    QTest::newRow("muted card") << u"muted_card"_s << 9 << false << u"#FFFFFF"_s << u"#6B7280"_s;
    QTest::newRow("card title") << u"card_title"_s << 12 << true << u"#FFFFFF"_s << u"#1F2937"_s;
    QTest::newRow("stat") << u"stat"_s << 22 << true << u"#FFFFFF"_s << u"#1E6FD9"_s;
    QTest::newRow("stat caption") << u"stat_caption"_s << 9 << false << u"#FFFFFF"_s
                                  << u"#6B7280"_s;
}

void TestTheme::label_styles() {
    QFETCH(QString, style);
    QFETCH(int, size);
    QFETCH(bool, bold);
    QFETCH(QString, bg);
    QFETCH(QString, fg);
    QLabel label(u"今日就诊 12"_s);
    theme::set_label_style(&label, style);
    const QImage img = shot(&label);
    QCOMPARE(label.font().pointSize(), size);
    QCOMPARE(label.font().bold(), bold);
    // Pixel 1, 1 lies in the corner, clear of the text, and so shows the label's own ground.
    QCOMPARE(img.pixelColor(1, 1).name(), QColor(bg).name());
    // The whole image can be searched, since the label holds nothing but its text and its ground.
    const QColor text = strongest(img, img.rect(), QColor(bg));
    QVERIFY2(distance(text, QColor(fg)) <= 60, qPrintable(text.name()));
}

void TestTheme::group_box_title_only_is_bold() {
    QGroupBox box(u"基本信息"_s);
    auto* lay = new QVBoxLayout(&box);
    auto* child = new QLabel(u"姓名"_s);
    lay->addWidget(child);
    const QImage img = shot(&box);
    QVERIFY(box.font().bold());
    QCOMPARE(box.font().pointSize(), 10);
    // Children normally inherit their parent's font, so the bold title would spread to every field
    // in the box if the styles did not stop it.
    QVERIFY(!child->font().bold());
    // Inside the frame: the card colour.
    QCOMPARE(img.pixelColor(3, box.height() - 3), theme::color(u"card"_s));
    // The title in primary.
    const QColor title = strongest(img, QRect(0, 0, box.width(), child->y()), QColor(u"#FFFFFF"_s));
    // The area searched ends where the child begins, so the dark text of the label cannot be taken
    // for the title.
    QVERIFY2(distance(title, theme::color(u"primary"_s)) <= 60, qPrintable(title.name()));
}

void TestTheme::selected_row_overrides_row_colours() {
    QTableWidget table(3, 2);
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 2; ++c) {
            auto* item = new QTableWidgetItem(u"已逾期"_s);
            // Each item gets its own colours, as an overdue row does. They are stronger than the
            // table's defaults, so the selection has to win against them explicitly.
            item->setBackground(QColor(u"#FDECEC"_s));
            item->setForeground(QColor(u"#BF2C2C"_s));
            table.setItem(r, c, item);
        }
    }
    table.resize(300, 200);
    table.selectRow(1);
    const QImage img = shot(&table);
    // The row height comes from the header's default size; both are checked, because rowHeight
    // shows that rows already inserted follow it.
    QCOMPARE(table.verticalHeader()->defaultSectionSize(), 30);
    QCOMPARE(table.rowHeight(0), 30);
    QCOMPARE(table.font().pointSize(), 9);

    // visualRect counts from the viewport, which is shifted by the headers, while the image covers
    // the whole table. Without the translation the pixels would be read from the wrong place.
    const auto cell = [&table](int row) {
        QRect r = table.visualRect(table.model()->index(row, 0));
        r.translate(table.viewport()->mapTo(&table, QPoint(0, 0)));
        return r;
    };
    const QRect selected = cell(1);
    // Two pixels in from the corner, on the ground of the cell and clear of its text.
    QCOMPARE(img.pixelColor(selected.left() + 2, selected.top() + 2),
             theme::color(u"primary_light"_s));
    const QColor text =
        strongest(img, selected.adjusted(1, 1, -1, -1), theme::color(u"primary_light"_s));
    // The selection replaces the text colour too: the item's red must not remain on the light
    // blue.
    QVERIFY2(distance(text, theme::color(u"primary_dark"_s)) <= 60, qPrintable(text.name()));
    // The rows around it keep their own colours.
    const QRect other = cell(0);
    // Row 0 is not selected, so its own ground must still be there; this rules out a style that
    // recolours the whole table.
    QCOMPARE(img.pixelColor(other.left() + 2, other.top() + 2), QColor(u"#FDECEC"_s));
}

void TestTheme::text_input_border_turns_primary_on_focus() {
    QWidget holder;
    auto* lay = new QVBoxLayout(&holder);
    auto* first = new QLineEdit;
    auto* second = new QLineEdit;
    lay->addWidget(first);
    lay->addWidget(second);
    holder.show();
    QVERIFY(QTest::qWaitForWindowExposed(&holder));
    // A field only gets the focus in an active window, so the window is activated and waited for
    // before setFocus.
    holder.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&holder));
    first->setFocus();
    // The change of focus is waited for, because a grab taken too early would show both fields
    // with the same border.
    QTRY_VERIFY(first->hasFocus());
    const QImage img = holder.grab().toImage();
    // Half-way down the left edge, x = 0 is a border pixel and well away from the corners. The
    // second field is measured at the same place and serves as the comparison without focus.
    const QPoint a = first->mapTo(&holder, QPoint(0, first->height() / 2));
    const QPoint b = second->mapTo(&holder, QPoint(0, second->height() / 2));
    QCOMPARE(img.pixelColor(a), theme::color(u"primary"_s));
    QCOMPARE(img.pixelColor(b), theme::color(u"border"_s));
    // Three pixels further in the border has ended and the white ground of the field begins, so
    // the border is thin and the field is not filled with its colour.
    QCOMPARE(img.pixelColor(b + QPoint(3, 0)), QColor(u"#FFFFFF"_s));
}

QTEST_MAIN(TestTheme)
#include "test_theme.moc"
