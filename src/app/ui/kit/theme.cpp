/*
 * Turns the colour, font and size constants into one application-wide look made of a Fusion-based
 * style, a palette and a generated style sheet. apply_theme() installs these once per application,
 * and the named styles then work through dynamic properties: a setter normalises the name, stores
 * it on the widget and polishes it again so that the matching sheet rule takes hold. Colour
 * arguments are looked up by key, with literal "#" values passed through. The remaining helpers
 * build labels and frames, and report the usable screen area, which a test can override.
 */
#include "theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QFrame>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>

// The arrow images live in a resource of this static library, which the linker would drop
// without a reference from code.
static void init_theme_resources() {
    // The macro declares a function with a global name, so it has to be used outside any
    // namespace; that is why this wrapper stands above namespace theme.
    Q_INIT_RESOURCE(theme);
}

namespace theme {

namespace {

// Built from COLORS on the first call and kept, so later lookups cost one hash access. Should a
// key occur twice in COLORS, the later value wins.
const QHash<QString, QString>& color_table() {
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> t;
        for (const auto& [key, value] : COLORS)
            t.insert(key, value);
        return t;
    }();
    return table;
}

// The member pointer chooses which text of a level becomes the value, so one loop serves the
// label, background and foreground tables, all keyed by level.key.
QHash<QString, QString> level_lookup(QString FollowupLevel::*field) {
    QHash<QString, QString> out;
    for (const FollowupLevel& level : FOLLOWUP_LEVELS)
        out.insert(level.key, level.*field);
    return out;
}

// Fusion underneath the style sheet; also gives every table its row height, which a style
// sheet cannot express.
class ThemeStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it wraps.
    ThemeStyle()
        : QProxyStyle(QStyleFactory::create(u"Fusion"_s)) {}

    // Qt calls this for a widget before it is first shown, and repolish() calls it again. The
    // minimum is set along with the default so that rows cannot be made lower than
    // TABLE_ROW_HEIGHT. The using declaration keeps the palette and application overloads visible,
    // which this override would otherwise hide.
    void polish(QWidget* widget) override {
        QProxyStyle::polish(widget);
        if (auto* table = qobject_cast<QTableView*>(widget)) {
            table->verticalHeader()->setMinimumSectionSize(TABLE_ROW_HEIGHT);
            table->verticalHeader()->setDefaultSectionSize(TABLE_ROW_HEIGHT);
        }
    }
    using QProxyStyle::polish;
};

// Filled by position in stylesheet(), so the order of the fields is part of the contract: swapping
// pad_x with pad_y or bg with fg would compile and silently change the buttons.
struct ButtonLook {
    QString name;
    int size;
    bool bold;
    int pad_x, pad_y;
    QString bg, fg;
    QString active_bg;                // hover and pressed
    QString disabled_bg, disabled_fg; // empty: the plain button's disabled look
    bool compact;                     // no minimum width
    bool focus_ring;
};

// The selector of one button style in one state. The plain look is also every push
// button's default, so message boxes and button boxes match without being told.
QString button_selector(const QString& name, const QString& state) {
    // For a name X and the state ":hover" the result is QPushButton[btnStyle="X"]:hover,
    // QToolButton[btnStyle="X"]:hover. The state has to follow each selector in the list, so it is
    // passed in here rather than appended by the caller.
    const QString prop = u"[btnStyle=\"%1\"]"_s.arg(name);
    QString sel = u"QPushButton%1%2, QToolButton%1%2"_s.arg(prop, state);
    // The bare QPushButton selector is less specific than one with a property, so a button with a
    // named style still gets its own colours over this default. Tool buttons get no bare selector
    // and look plain only when told to.
    if (name == BTN_PLAIN)
        sel = u"QPushButton%1, "_s.arg(state) + sel;
    return sel;
}

// Writes three rules per look: normal, hover with pressed, and disabled. The disabled rule comes
// last because, between equally specific rules, the later one wins, and a disabled button should
// keep its grey under the mouse.
QString button_rules(const ButtonLook& b) {
    const QString disabled_bg = b.disabled_bg.isEmpty() ? u"#F2F4F7"_s : b.disabled_bg;
    const QString disabled_fg = b.disabled_fg.isEmpty() ? u"#A9B1BD"_s : b.disabled_fg;
    // Room for 11 digits in the button's own font, so short captions still give buttons of equal
    // width. The sheet's min-width covers the contents alone, and the padding is added outside it.
    const QString min_width =
        b.compact ? u"0px"_s : u"%1px"_s.arg(theme::chars_wide(11, font(b.size, b.bold)));
    QString out;
    // The nine values are filled in by a single arg() call, which does not search inserted text
    // for further markers. Padding is written vertical first, as style sheets expect, hence pad_y
    // before pad_x.
    out += u"%1 {\n  font-size: %2pt; font-weight: %3; padding: %4px %5px; border: 0;\n"
           u"  background: %6; color: %7; min-width: %8;%9\n}\n"_s.arg(
               button_selector(b.name, {}), QString::number(b.size),
               b.bold ? u"bold"_s : u"normal"_s, QString::number(b.pad_y), QString::number(b.pad_x),
               b.bg, b.fg, min_width, b.focus_ring ? QString() : u" outline: none;"_s);
    out += u"%1, %2 { background: %3; }\n"_s.arg(
        button_selector(b.name, u":hover"_s), button_selector(b.name, u":pressed"_s), b.active_bg);
    out += u"%1 { background: %2; color: %3; }\n"_s.arg(button_selector(b.name, u":disabled"_s),
                                                        disabled_bg, disabled_fg);
    return out;
}

QString label_rule(const QString& name, int size, bool bold, const QString& bg, const QString& fg) {
    return u"QLabel[lblStyle=\"%1\"] { font-size: %2pt; font-weight: %3; background: %4; "
           u"color: %5; }\n"_s.arg(name, QString::number(size), bold ? u"bold"_s : u"normal"_s, bg,
                                   fg);
}

// For any code that changes btnStyle, lblStyle or frmStyle: setting the property alone leaves the
// old look on screen.
void repolish(QWidget* w) {
    // A dynamic property is read by the style sheet only when the widget is polished again.
    w->style()->unpolish(w);
    w->style()->polish(w);
    w->update();
}

} // namespace

// Measures the digit 0, so the result is exact for figures in fonts with equal digit widths and an
// estimate for other text. With a digit 8 pixels wide, n = 11 gives 88.
int chars_wide(int n, const QFont& font) {
    return n * QFontMetrics(font).horizontalAdvance(u'0');
}

QColor chart_color(int index) {
    const auto n = CHART_PALETTE.size();
    // Wraps in both directions: with 8 colours, index 10 ends at 2 and index -1 at 7. The palette
    // must not be empty, since n is the divisor.
    const auto i = ((index % n) + n) % n;
    return QColor(CHART_PALETTE.at(i));
}

// This table and the two below are each built at the first call and live as long as the program,
// so callers may keep the reference.
const QHash<QString, QString>& FOLLOWUP_LEVEL_LABEL() {
    static const auto table = level_lookup(&FollowupLevel::label);
    return table;
}
const QHash<QString, QString>& FOLLOWUP_LEVEL_BG() {
    static const auto table = level_lookup(&FollowupLevel::bg);
    return table;
}
const QHash<QString, QString>& FOLLOWUP_LEVEL_FG() {
    static const auto table = level_lookup(&FollowupLevel::fg);
    return table;
}

// Accepts a colour key or a literal: "#EDF1F7" comes back unchanged, while a key missing from the
// table gives an empty string. label_css() relies on that empty result to recognise text that is
// not a key.
QString hex(const QString& key) {
    if (key.startsWith(u'#'))
        return key;
    return color_table().value(key);
}

// An unknown key gives an invalid QColor instead of black, so a caller can test it with isValid().
QColor color(const QString& key) {
    const QString h = hex(key);
    return h.isEmpty() ? QColor() : QColor(h);
}

// The families are tried in the order of FONT_FAMILIES. The size is in points, matching the pt
// sizes in the style sheet, so widths measured with this font fit what the sheet draws.
QFont font(int size, bool bold) {
    QFont f;
    f.setFamilies(FONT_FAMILIES);
    f.setPointSize(size);
    f.setBold(bold);
    return f;
}

// Brings different spellings to the one form used in the sheet's selectors. "PrimaryButton"
// becomes "Primary_Button", then "primary_button", then "primary"; " Card Muted " becomes
// "card_muted" and from there LBL_MUTED_CARD. All three style setters go through here, so the
// sheet needs a single spelling per style.
QString normalize_style(const QString& style) {
    static const QRegularExpression camel(u"([a-z0-9])([A-Z])"_s);
    static const QRegularExpression separators(u"[^a-z0-9]+"_s);
    static const QRegularExpression role_word(u"_(button|label|frame)$"_s);
    QString s = style.trimmed();
    // Has to run before toLower(), because the boundary between a small and a capital letter is
    // the only trace of the word break.
    s.replace(camel, u"\\1_\\2"_s);
    s = s.toLower();
    // A whole run of other characters becomes one underscore, so "card - title" gives
    // "card_title". Letters outside a to z count as separators too.
    s.replace(separators, u"_"_s);
    while (s.startsWith(u'_'))
        s.remove(0, 1);
    while (s.endsWith(u'_'))
        s.chop(1);
    // Drops one trailing role word, as in "accent_label" to "accent". A lone "button" has no
    // underscore, survives this step and is mapped to the plain style by the next test.
    if (s.contains(u'_'))
        s.remove(role_word);
    if (s.isEmpty() || s == u"button"_s || s == u"default"_s)
        return BTN_PLAIN;
    if (s == u"card_muted"_s)
        return LBL_MUTED_CARD;
    return s;
}

// Builds the complete sheet as text, with no caching. It needs a running QApplication, because the
// button rules measure font widths. Numbered markers are local to each block, so %1 is a different
// colour from one block to the next.
QString stylesheet() {
    // A mistyped key is not reported here: it yields an empty string and leaves the declaration in
    // the sheet without a value.
    const auto c = [](const char* key) { return hex(QString::fromLatin1(key)); };
    QString qss;

    // Containers and labels. Unstyled widgets take their colours from the palette that
    // apply_theme installs; only named styles and widget kinds that need it get rules, so a
    // plain label on a card shows the card behind it instead of painting the page colour.
    qss += u"QFrame[frmStyle=\"card\"] { background: %1; border: 0; }\n"_s.arg(c("card"));
    // The group box's own font is only its title's: style-sheet fonts do not reach children.
    qss += u"QGroupBox { background: %1; border: 1px solid %2; margin-top: 1.2em; "
           u"padding-top: 4px; font-size: 10pt; font-weight: bold; }\n"
           u"QGroupBox::title { subcontrol-origin: margin; subcontrol-position: top left; "
           u"left: 8px; padding: 0 4px; background: %1; color: %3; }\n"_s.arg(
               c("card"), c("border"), c("primary"));
    // Each label style paints a solid background, so it must match the surface beneath: the styles
    // filled with "card" belong on cards, those filled with "bg" on the page. The wrong one shows
    // as a coloured box around the text.
    qss += label_rule(LBL_CARD, 10, false, c("card"), c("text"));
    qss += label_rule(LBL_MUTED_CARD, 9, false, c("card"), c("text_muted"));
    qss += label_rule(LBL_CARD_TITLE, 12, true, c("card"), c("text"));
    qss += label_rule(LBL_H1, 17, true, c("bg"), c("text"));
    qss += label_rule(LBL_H2, 13, true, c("bg"), c("text"));
    qss += label_rule(LBL_MUTED, 9, false, c("bg"), c("text_muted"));
    qss += label_rule(LBL_STAT, 22, true, c("card"), c("primary"));
    qss += label_rule(LBL_STAT_CAPTION, 9, false, c("card"), c("text_muted"));

    // Buttons, all without border.
    const QString text = c("text"), white = u"#FFFFFF"_s;
    // Values follow the field order of ButtonLook: name, point size, bold, horizontal and vertical
    // padding, background, text, hover background, the disabled pair, compact, focus ring. An
    // empty disabled pair falls back to the greys in button_rules(); the primary looks bring their
    // own pair, so they stay bluish when disabled.
    const QList<ButtonLook> buttons = {
        {BTN_PLAIN, 10, false, 12, 6, u"#EDF1F7"_s, text, u"#E1E8F2"_s, {}, {}, false, false},
        {BTN_PRIMARY, 10, true, 14, 7, c("primary"), white, c("primary_dark"), u"#9CBEEE"_s,
         u"#F0F4FB"_s, false, true},
        {BTN_ACCENT, 10, true, 14, 7, c("accent"), white, u"#D96F12"_s, {}, {}, false, true},
        {BTN_DANGER,
         10,
         false,
         12,
         6,
         c("danger_bg"),
         c("danger"),
         u"#F8D7D8"_s,
         {},
         {},
         false,
         true},
        {BTN_GHOST,
         9,
         false,
         10,
         5,
         c("card"),
         c("primary"),
         c("primary_light"),
         {},
         {},
         false,
         true},
        {BTN_COMPACT, 9, false, 9, 5, u"#EDF1F7"_s, text, u"#E1E8F2"_s, {}, {}, true, false},
        {BTN_COMPACT_PRIMARY, 9, true, 11, 5, c("primary"), white, c("primary_dark"), u"#9CBEEE"_s,
         u"#F0F4FB"_s, true, true},
        {BTN_COMPACT_DANGER,
         9,
         false,
         9,
         5,
         c("danger_bg"),
         c("danger"),
         u"#F8D7D8"_s,
         {},
         {},
         true,
         true},
        {BTN_COMPACT_ACCENT, 9, true, 11, 5, c("accent"), white, u"#D96F12"_s, {}, {}, true, true},
    };
    for (const ButtonLook& b : buttons)
        qss += button_rules(b);

    // Inputs.
    qss +=
        u"QLineEdit, QTextEdit, QPlainTextEdit { background: #FFFFFF; color: %1; "
        u"border: 1px solid %2; padding: 5px; selection-background-color: %3; "
        u"selection-color: %4; }\n"
        u"QLineEdit:focus, QTextEdit:focus, QPlainTextEdit:focus { border-color: %5; }\n"
        u"QLineEdit:disabled, QTextEdit:disabled, QPlainTextEdit:disabled { color: %6; }\n"_s.arg(
            text, c("border"), c("primary_light"), c("primary_dark"), c("primary"),
            c("text_light"));
    // The right padding of 18 pixels keeps the text clear of the drop-down, which takes 14 pixels
    // of width plus an offset of 2. Widening the button means raising the padding with it.
    qss += u"QComboBox { background: #FFFFFF; color: %1; border: 1px solid %2; padding: 4px; "
           u"padding-right: 18px; }\n"
           u"QComboBox:!editable, QComboBox:!editable:on { background: #FFFFFF; }\n"
           u"QComboBox:focus, QComboBox:on { border-color: %3; }\n"
           u"QComboBox::drop-down { subcontrol-origin: padding; subcontrol-position: center "
           u"right; width: 14px; border: 0; right: 2px; }\n"
           u"QComboBox::down-arrow { image: url(:/theme/arrow_down.png); width: 10px; "
           u"height: 6px; }\n"
           u"QComboBox::down-arrow:disabled { image: url(:/theme/arrow_down_disabled.png); }\n"
           u"QComboBox QAbstractItemView { background: #FFFFFF; color: %1; border: 1px solid "
           u"%2; selection-background-color: %4; selection-color: %5; outline: 0; }\n"_s.arg(
               text, c("border"), c("primary"), c("primary_light"), c("primary_dark"));
    // The :off state of an arrow applies when the value has reached its limit, so the arrow turns
    // grey there although the box is enabled. The 1-pixel margins keep the hover background of the
    // buttons from covering the border.
    qss +=
        u"QAbstractSpinBox { background: #FFFFFF; color: %1; border: 1px solid %2; "
        u"padding: 4px; }\n"
        u"QAbstractSpinBox:focus { border-color: %3; }\n"
        u"QAbstractSpinBox::up-button, QAbstractSpinBox::down-button { "
        u"subcontrol-origin: border; width: 16px; border: 0; background: transparent; }\n"
        u"QAbstractSpinBox::up-button { subcontrol-position: top right; margin: 1px 1px 0 0; }\n"
        u"QAbstractSpinBox::down-button { subcontrol-position: bottom right; "
        u"margin: 0 1px 1px 0; }\n"
        u"QAbstractSpinBox::up-button:hover, QAbstractSpinBox::down-button:hover { "
        u"background: #EDF1F7; }\n"
        u"QAbstractSpinBox::up-arrow { image: url(:/theme/arrow_up.png); width: 8px; "
        u"height: 5px; }\n"
        u"QAbstractSpinBox::down-arrow { image: url(:/theme/arrow_down.png); width: 8px; "
        u"height: 5px; }\n"
        u"QAbstractSpinBox::up-arrow:disabled, QAbstractSpinBox::up-arrow:off { "
        u"image: url(:/theme/arrow_up_disabled.png); }\n"
        u"QAbstractSpinBox::down-arrow:disabled, QAbstractSpinBox::down-arrow:off { "
        u"image: url(:/theme/arrow_down_disabled.png); }\n"_s.arg(text, c("border"), c("primary"));

    // Tables. Rows are selected whole, so the current cell gets no focus frame of its own.
    qss += u"QTableView, QTreeView { background: #FFFFFF; color: %1; border: 0; font-size: 9pt; "
           u"gridline-color: %2; selection-background-color: %3; selection-color: %4; "
           u"outline: 0; }\n"
           u"QTableView::item:selected, QTreeView::item:selected { background: %3; color: %4; "
           u"}\n"_s.arg(text, c("border"), c("primary_light"), c("primary_dark"));
    // The header carries its own font size and weight, as the 9pt set on the table views does not
    // decide how header sections are drawn. The corner button gets the same fill, so the header
    // strip has no gap.
    qss +=
        u"QHeaderView { background: #EEF2F8; border: 0; }\n"
        u"QHeaderView::section { font-size: 9pt; font-weight: bold; background: #EEF2F8; "
        u"color: %1; padding: 6px 6px; border: 0; }\n"
        u"QHeaderView::section:hover { background: #E3EAF4; }\n"
        u"QTableCornerButton::section { background: #EEF2F8; border: 0; }\n"_s.arg(c("text_muted"));

    // Scroll bars, both directions: flat bar on the page colour, 12-px arrow buttons.
    qss += u"QScrollBar:vertical { background: %1; width: 12px; margin: 12px 0 12px 0; "
           u"border: 0; }\n"
           u"QScrollBar:horizontal { background: %1; height: 12px; margin: 0 12px 0 12px; "
           u"border: 0; }\n"
           u"QScrollBar::handle { background: %2; border: 0; }\n"
           u"QScrollBar::handle:vertical { min-height: 24px; }\n"
           u"QScrollBar::handle:horizontal { min-width: 24px; }\n"
           u"QScrollBar::add-page, QScrollBar::sub-page { background: none; }\n"
           u"QScrollBar::add-line, QScrollBar::sub-line { background: %1; border: 0; "
           u"subcontrol-origin: margin; }\n"
           u"QScrollBar::add-line:vertical { height: 12px; subcontrol-position: bottom; }\n"
           u"QScrollBar::sub-line:vertical { height: 12px; subcontrol-position: top; }\n"
           u"QScrollBar::add-line:horizontal { width: 12px; subcontrol-position: right; }\n"
           u"QScrollBar::sub-line:horizontal { width: 12px; subcontrol-position: left; }\n"
           u"QScrollBar::up-arrow { image: url(:/theme/arrow_up.png); width: 8px; height: 5px; }\n"
           u"QScrollBar::down-arrow { image: url(:/theme/arrow_down.png); width: 8px; "
           u"height: 5px; }\n"
           u"QScrollBar::left-arrow { image: url(:/theme/arrow_left.png); width: 5px; "
           u"height: 8px; }\n"
           u"QScrollBar::right-arrow { image: url(:/theme/arrow_right.png); width: 5px; "
           u"height: 8px; }\n"_s.arg(c("bg"), u"#D6DCE6"_s);

    // Tabs and progress.
    qss += u"QTabWidget::pane { background: %1; border: 0; }\n"
           u"QTabBar::tab { font-size: 10pt; padding: 8px 18px; background: #E8EDF5; color: %2; "
           u"border: 0; }\n"
           u"QTabBar::tab:selected { background: %3; color: %4; }\n"_s.arg(c("bg"), c("text_muted"),
                                                                           c("card"), c("primary"));
    qss += u"QProgressBar { background: #E8EDF5; border: 0; text-align: center; color: %1; }\n"
           u"QProgressBar::chunk { background: %2; }\n"_s.arg(text, c("primary"));
    return qss;
}

// May be called for every window: the application-wide part runs once, guarded by a property on
// the application object, while the part for root runs at each call. Without a QApplication the
// first part is skipped and the result is null, but root still gets its palette.
QStyle* apply_theme(QWidget* root) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (app && !app->property("lumerisThemed").toBool()) {
        app->setProperty("lumerisThemed", true);
        // Registers the arrow images before the sheet that names them under :/theme is installed.
        init_theme_resources();
        // The application takes ownership of the style. It is set before the next line so that the
        // palette starts from this style's standard colours and not from those of the platform
        // style.
        QApplication::setStyle(new ThemeStyle);
        QPalette pal = QApplication::style()->standardPalette();
        // Without a colour group, setColor() writes the active, inactive and disabled groups
        // together. The disabled colours further down must therefore come after these calls, or
        // they would be overwritten.
        const auto set = [&pal](QPalette::ColorRole role, const QString& key) {
            pal.setColor(role, color(key));
        };
        set(QPalette::Window, u"bg"_s);
        set(QPalette::WindowText, u"text"_s);
        set(QPalette::Text, u"text"_s);
        set(QPalette::ButtonText, u"text"_s);
        set(QPalette::Base, u"card"_s);
        set(QPalette::AlternateBase, u"bg"_s);
        set(QPalette::Button, u"bg"_s);
        set(QPalette::Highlight, u"primary_light"_s);
        set(QPalette::HighlightedText, u"primary_dark"_s);
        set(QPalette::PlaceholderText, u"text_light"_s);
        set(QPalette::ToolTipBase, u"card"_s);
        set(QPalette::ToolTipText, u"text"_s);
        set(QPalette::Link, u"primary"_s);
        pal.setColor(QPalette::Disabled, QPalette::WindowText, color(u"text_light"_s));
        pal.setColor(QPalette::Disabled, QPalette::Text, color(u"text_light"_s));
        // Menu-bar entries draw their text in ButtonText: without its own disabled colour an
        // entry the account may not use looks like one it may.
        pal.setColor(QPalette::Disabled, QPalette::ButtonText, color(u"text_light"_s));
        QApplication::setPalette(pal);
        QApplication::setFont(font(10));
        app->setStyleSheet(stylesheet());
    }
    // A widget fills its own background from the palette only when autoFillBackground is on, so
    // both settings are needed for the page colour to appear.
    if (root) {
        QPalette pal = root->palette();
        pal.setColor(QPalette::Window, color(u"bg"_s));
        root->setPalette(pal);
        root->setAutoFillBackground(true);
    }
    return app ? QApplication::style() : nullptr;
}

// The style may be written in any spelling that normalize_style() understands. A name without a
// rule in the sheet raises no error; the button then keeps the general look of its class.
void set_button_style(QAbstractButton* button, const QString& style) {
    if (!button)
        return;
    button->setProperty("btnStyle", normalize_style(style));
    repolish(button);
}

// Each argument may be a colour key, a "#" literal or any other style-sheet colour: "card" is
// replaced by its table value, while "transparent", if it is not a key, passes through as written.
QString label_css(const QString& fg, const QString& bg) {
    return u"color: %1; background: %2;"_s.arg(hex(fg).isEmpty() ? fg : hex(fg),
                                               hex(bg).isEmpty() ? bg : hex(bg));
}

// Plain text format makes Qt show text such as "<b>" literally instead of reading it as markup,
// which matters for labels filled with data. Without bg the label is transparent and takes on
// whatever surface it lies on; with bg it paints its own.
QLabel* plain_label(QWidget* parent, const QString& text, const QString& color, const QFont& font,
                    const QString& bg) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    if (bg.isEmpty())
        label->setStyleSheet(u"QLabel { color: %1; background: transparent; }"_s.arg(hex(color)));
    else
        label->setStyleSheet(label_css(color, bg));
    return label;
}

namespace {
// Empty by default, meaning the real screen is asked. It is a function-local static, so it exists
// whenever screen_area() first needs it, regardless of initialisation order.
std::optional<QRect>& screen_override() {
    static std::optional<QRect> area;
    return area;
}
} // namespace

// Sources are tried in turn: the test override, the widget's own screen, the primary screen, and
// last a fixed 1920 × 1080. The available geometry leaves out space reserved by the desktop, such
// as a task bar, and its origin need not be 0, 0 on a second screen.
QRect screen_area(const QWidget* widget) {
    if (screen_override())
        return *screen_override();
    QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect(0, 0, 1920, 1080);
}

namespace testing {
// Passing an empty optional returns to the real screen. The override outlives the test that set
// it, so it has to be cleared afterwards.
void set_screen_area(const std::optional<QRect>& area) {
    screen_override() = area;
}
} // namespace testing

// The colour goes through hex(), so it must be a key or a "#" literal; a colour name such as
// "white" works only if the table has it.
QFrame* solid(QWidget* parent, const QString& color) {
    auto* frame = new QFrame(parent);
    frame->setStyleSheet(u"background: %1; border: 0;"_s.arg(hex(color)));
    return frame;
}

// A shorthand that builds the font from size and weight and leaves bg to its default in the
// overload above.
QLabel* plain_label(QWidget* parent, const QString& text, const QString& color, int size,
                    bool bold) {
    return plain_label(parent, text, color, font(size, bold));
}

// Selects one of the label_rule() entries through the lblStyle property. The rule also sets the
// font size and weight, which replace a font given earlier with setFont().
void set_label_style(QLabel* label, const QString& style) {
    if (!label)
        return;
    label->setProperty("lblStyle", normalize_style(style));
    repolish(label);
}

void set_frame_style(QFrame* frame, const QString& style) {
    if (!frame)
        return;
    frame->setProperty("frmStyle", normalize_style(style));
    repolish(frame);
}

// Colours a single widget through its palette, without a sheet of its own. An empty fg_key keeps
// the present text colours. Both text roles are set because labels draw with WindowText and item
// or input widgets with Text.
void paint_background(QWidget* widget, const QString& bg_key, const QString& fg_key) {
    if (!widget)
        return;
    QPalette pal = widget->palette();
    pal.setColor(QPalette::Window, color(bg_key));
    if (!fg_key.isEmpty()) {
        pal.setColor(QPalette::WindowText, color(fg_key));
        pal.setColor(QPalette::Text, color(fg_key));
    }
    widget->setPalette(pal);
    widget->setAutoFillBackground(true);
}

} // namespace theme
