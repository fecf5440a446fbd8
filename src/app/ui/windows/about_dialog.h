// The about window: product, organisation, maker, the maker's web address and where the data
// lives. Also the pieces the help window shares with it: the key-value and link rows, opening
// the web address with its fallback box, and the placement of both windows.
#pragma once

#include <QDialog>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>
#include <optional>

class QBoxLayout;
class QLabel;

namespace ui {

// Size and place of an information window of `size` on a screen of `screen` size: centred
// over the parent (or the screen, 30 px higher, when its position is unknown), then x kept
// within [24, sw − w − 24] and y within [24, sh − h − 48].
QRect info_window_geometry(QSize size, QSize screen, std::optional<QRect> parent);
// Resizes and moves `window` to its info_window_geometry over `parent`'s window on its screen.
void place_info_window(QWidget* window, QWidget* parent, QSize size);

// Hands the maker's full web address to the browser through `opener`; when it reports
// failure, the box "打开官网" gives the address to type in.
using UrlOpener = std::function<bool(const QUrl&)>;
void open_company_site(QWidget* parent, const UrlOpener& opener = {});

// Width of the key column: `chars` characters of the size-9 font, or more where one of `keys`
// (with its "：") would not fit, so that every value starts at one line.
int info_key_width(int chars, const QStringList& keys);
// "%s：" in text_muted, `key_width` px wide, then the value in text, wrapping at `wrap` px;
// added to `layout`.
QWidget* info_kv_row(QWidget* parent, QBoxLayout* layout, const QString& key, const QString& value,
                     int key_width, int wrap);
// "官方网站：", the short address as a link, "（点击在浏览器中打开）"; added to `layout`.
QWidget* info_link_row(QWidget* parent, QBoxLayout* layout, int key_width);

class AboutWindow : public QDialog {
    Q_OBJECT
public:
    explicit AboutWindow(QWidget* parent);
    ~AboutWindow() override;

    // "复制网址": the full address on the clipboard and the box "已复制".
    void copy_site();

private:
    QWidget* build_header(const QString& org);
    // The card of facts: product, organisation, maker and where the data lives.
    QWidget* build_card(const QString& org);
    QWidget* build_footer();
    // The size follows the content, at least 600 × 420, placed over the parent.
    void place(QWidget* parent);
};

// Shows the about window (modal) and returns when it is closed.
void open_about(QWidget* parent);

} // namespace ui
