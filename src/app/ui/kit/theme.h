// The one look of the program: the named colours every window uses, the chart colours, the
// colours of the follow-up urgency levels, the font rule, and the widget styles installed once
// at start. Widgets pick a named style through a dynamic property that the generated style
// sheet keys on, so a style is a word in code, never a colour.
#pragma once

#include "config.h"

#include <QColor>
#include <QFont>
#include <QHash>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <optional>
#include <utility>

class QAbstractButton;
class QFrame;
class QLabel;
class QStyle;
class QWidget;

namespace theme {

using namespace Qt::Literals::StringLiterals;

// Key -> hexadecimal RGB, in this order.
inline const QList<std::pair<QString, QString>> COLORS = {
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

// Series and slice colours of the charts, repeated from the start when a chart has more.
inline const QStringList CHART_PALETTE = {
    u"#1E6FD9"_s, u"#12A150"_s, u"#E8A33D"_s, u"#E5484D"_s, u"#8B5CF6"_s,
    u"#0EA5E9"_s, u"#F2811D"_s, u"#14B8A6"_s, u"#EC4899"_s, u"#64748B"_s,
};
// The colour of the index-th series (0-based); wraps around the palette.
QColor chart_color(int index);

struct FollowupLevel {
    QString key;
    QString label;
    QString bg; // row background
    QString fg; // row text
};

// The look of the six follow-up urgency levels, in display order.
inline const QList<FollowupLevel> FOLLOWUP_LEVELS = {
    {u"over"_s, u"已逾期"_s, u"#FDECEC"_s, u"#BF2C2C"_s},
    {u"today"_s, u"今日到期"_s, u"#FEF3E4"_s, u"#A9640A"_s},
    {u"soon"_s, u"3 日内"_s, u"#FFFAE6"_s, u"#806B12"_s},
    {u"todo"_s, u"待随访"_s, u"#FFFFFF"_s, u"#1F2937"_s},
    {u"done"_s, u"已完成"_s, u"#EAF7EE"_s, u"#1B7F3B"_s},
    {u"lost"_s, u"已失联"_s, u"#F2F4F7"_s, u"#6B7684"_s},
};

// Level key -> label / background / text colour, derived from FOLLOWUP_LEVELS.
const QHash<QString, QString>& FOLLOWUP_LEVEL_LABEL();
const QHash<QString, QString>& FOLLOWUP_LEVEL_BG();
const QHash<QString, QString>& FOLLOWUP_LEVEL_FG();

// The colour of a COLORS key. A text starting with "#" is taken as a colour itself, so callers
// can pass a level colour where a key is expected. Anything else gives an invalid QColor.
QColor color(const QString& key);
// The "#RRGGBB" text of a COLORS key (or of a "#..." colour); empty for an unknown key.
QString hex(const QString& key);

// The UI font at `size` points: config::FONT, bold when asked. The family chain behind it is
// set explicitly: left to its own fallback the toolkit picks an arbitrary CJK font where FONT
// is not installed, and screens would differ from machine to machine.
inline const QStringList FONT_FAMILIES = {config::FONT, config::FONT_FALLBACK,
                                          u"Noto Sans CJK SC"_s, u"WenQuanYi Micro Hei"_s};
QFont font(int size = 10, bool bold = false);
// "n characters wide": n times the width of "0" in `font`.
int chars_wide(int n, const QFont& font);

// The dark header band of the main window and of the separate windows: its height, its
// lighter text (the bell, the quit button), its muted text (clock, subtitles), the brand's
// subtitle, secondary lines (roles, captions), the rules between its groups, and white for
// text on any dark ground.
inline constexpr int HEADER_HEIGHT = 58;
inline const QString ON_DARK = u"#FFFFFF"_s;
inline const QString HEADER_ROLE = u"#7D90AB"_s;
inline const QString HEADER_TEXT = u"#C9D6E8"_s;
inline const QString HEADER_MUTED = u"#8FA3BE"_s;
inline const QString HEADER_SUBTITLE = u"#6C82A3"_s;
inline const QString HEADER_RULE = u"#22395C"_s;
inline const QString HEADER_HOVER = u"#2E4A73"_s;
// The second line on the blue title band of dialogs and detail windows.
inline const QString BAND_SUBTITLE = u"#D7E6FB"_s;
// Further text on the dark grounds (the header band, the sign-in brand panel, a patient's
// header): detail lines (feature list, a patient's particulars), the faint version line, a
// figure that must stand out (the balance), and the pale text of a patient's tag chips.
inline const QString HEADER_DETAIL = u"#9FB0C7"_s;
inline const QString HEADER_FAINT = u"#5A6E8C"_s;
inline const QString HEADER_HIGHLIGHT = u"#FFD9A0"_s;
inline const QString HEADER_TAG = u"#B9CBE4"_s;
// A sidebar row's icon tile under the pointer (at rest it is "sidebar_hover").
inline const QString SIDEBAR_ICON_HOVER = u"#2C4A70"_s;

// Pale grounds on the light side: the sunken fill of empty or read-only places (picture
// placeholders, chart tracks, read-only fields), the grid lines of charts, every other table
// row, the panels of a patient's record, its balance figures, the sign-in hint box, and a
// "primary_light" tile under the pointer.
inline const QString SUNKEN = u"#F2F5FA"_s;
inline const QString CHART_GRID = u"#EDF1F7"_s;
inline const QString ROW_ALT = u"#FAFBFD"_s;
inline const QString PANEL_BG = u"#FBFCFE"_s;
inline const QString FIGURE_BG = u"#F2F7FF"_s;
inline const QString HINT_BG = u"#F7F9FC"_s;
inline const QString PRIMARY_LIGHT_HOVER = u"#D6E6FB"_s;
// The faint prompt drawn inside an empty area the user fills (the signature pad).
inline const QString PROMPT_TEXT = u"#C9D2DF"_s;
// The amber text of warning notes on "warning_bg".
inline const QString WARNING_TEXT = u"#8A5A00"_s;
// The dark stage of the picture viewer and the text shown on it.
inline const QString VIEWER_STAGE = u"#111820"_s;
inline const QString VIEWER_TEXT = u"#8899AA"_s;

// The available area (without the task bar) of the screen a widget is on; the primary screen
// for none, and 1920 × 1080 where there is no screen at all.
QRect screen_area(const QWidget* widget);

namespace testing {
// Makes screen_area answer `area` for every widget (a small screen in a test); nothing
// restores the real screens.
void set_screen_area(const std::optional<QRect>& area);
} // namespace testing

// Rows of every table view.
inline constexpr int TABLE_ROW_HEIGHT = 30;

// Button styles (dynamic property "btnStyle").
inline const QString BTN_PLAIN = u"plain"_s;
inline const QString BTN_PRIMARY = u"primary"_s;
inline const QString BTN_ACCENT = u"accent"_s;
inline const QString BTN_DANGER = u"danger"_s;
inline const QString BTN_GHOST = u"ghost"_s;
inline const QString BTN_COMPACT = u"compact"_s;
inline const QString BTN_COMPACT_PRIMARY = u"compact_primary"_s;
inline const QString BTN_COMPACT_DANGER = u"compact_danger"_s;
inline const QString BTN_COMPACT_ACCENT = u"compact_accent"_s;
inline const QStringList BUTTON_STYLES = {
    BTN_PLAIN,   BTN_PRIMARY,         BTN_ACCENT,         BTN_DANGER,         BTN_GHOST,
    BTN_COMPACT, BTN_COMPACT_PRIMARY, BTN_COMPACT_DANGER, BTN_COMPACT_ACCENT,
};

// Label styles (dynamic property "lblStyle").
inline const QString LBL_H1 = u"h1"_s;                 // page titles
inline const QString LBL_H2 = u"h2"_s;                 // section titles
inline const QString LBL_MUTED = u"muted"_s;           // hints on the background
inline const QString LBL_CARD = u"card"_s;             // labels on cards
inline const QString LBL_MUTED_CARD = u"muted_card"_s; // secondary labels on cards
inline const QString LBL_CARD_TITLE = u"card_title"_s; // titles of cards
inline const QString LBL_STAT = u"stat"_s;             // big figures on cards
inline const QString LBL_STAT_CAPTION = u"stat_caption"_s;
inline const QStringList LABEL_STYLES = {LBL_H1,   LBL_H2,          LBL_MUTED,
                                         LBL_CARD, LBL_MUTED_CARD,  LBL_CARD_TITLE,
                                         LBL_STAT, LBL_STAT_CAPTION};

// Frame styles (dynamic property "frmStyle").
inline const QString FRM_CARD = u"card"_s; // frames on cards: card background, no border
inline const QStringList FRAME_STYLES = {FRM_CARD};

// Reduces the ways a style is spelled in code to its canonical name: "compact primary",
// "Compact-Primary", "CompactPrimary" and "compact_primary" all give "compact_primary"; a
// trailing "button"/"label"/"frame" word is dropped ("plain button" is "plain"); an empty
// name is "plain".
QString normalize_style(const QString& style);

// Switches the toolkit to the flat Fusion base, installs the generated style sheet and the
// palette and font behind every unstyled widget on the application (once: later calls only
// paint the root), and gives the root window the page background. Returns the installed
// style (nullptr without a QApplication).
QStyle* apply_theme(QWidget* root);
// The style sheet apply_theme installs.
QString stylesheet();

// "color: …; background: …;" for a widget's own style sheet; either side a COLORS key, a
// "#RRGGBB" colour or a style sheet word ("transparent").
QString label_css(const QString& fg, const QString& bg = u"transparent"_s);

// A label showing `text` as typed (never as markup) in the colour of a key or "#RRGGBB" on a
// transparent background, or on `bg` when given.
QLabel* plain_label(QWidget* parent, const QString& text, const QString& color, const QFont& font,
                    const QString& bg = {});
QLabel* plain_label(QWidget* parent, const QString& text, const QString& color, int size,
                    bool bold = false);

// A borderless frame filled with a colour: accent bars and rules.
QFrame* solid(QWidget* parent, const QString& color);

void set_button_style(QAbstractButton* button, const QString& style);
void set_label_style(QLabel* label, const QString& style);
void set_frame_style(QFrame* frame, const QString& style);

// Paints a plain widget's own background (and optionally its text colour) from the palette:
// for widgets that windows build themselves rather than through a named style.
void paint_background(QWidget* widget, const QString& bg_key, const QString& fg_key = {});

} // namespace theme
