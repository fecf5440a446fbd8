// The main window's right-hand side: the page title bar (title, subtitle, the local-storage
// note) over the content area that holds the current page.
#pragma once

#include "ui/kit/base.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace ui {

class PageArea : public QWidget {
    Q_OBJECT
public:
    explicit PageArea(QWidget* parent);
    ~PageArea() override;

    // Where a new page is built before it is shown.
    QWidget* content() const { return m_content; }
    // Puts `page` (built in content()) in place of the current page under the meta's title and
    // subtitle. The old page may be the caller (a page that opens another one), so it is
    // deleted when control is back in the event loop.
    void show_page(BasePage* page, const PageMeta& meta);

    BasePage* current() const { return m_current.data(); }
    QLabel* title_label() const { return m_title; }

private:
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_content = nullptr;
    QVBoxLayout* m_content_layout = nullptr;
    QPointer<BasePage> m_current;
};

} // namespace ui
