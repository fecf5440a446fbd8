// The help window: a scrolling manual of six sections (quick start, header and menus, the
// follow-up colours, the roles' permissions built from the factory tables, questions and
// answers, about).
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>

class QVBoxLayout;

namespace ui {

// The permissions line of a role: everything for "admin"; otherwise the display names of its
// permissions in code-point order joined by "、", or "无".
QString role_permission_text(const QString& role);

// min(800, sw − 48) × min(640, sh − 100).
QSize help_window_size(QSize screen);

class HelpWindow : public QDialog {
    Q_OBJECT
public:
    explicit HelpWindow(QWidget* parent);
    ~HelpWindow() override;

private:
    QVBoxLayout* m_sections = nullptr;
};

// Shows the help window (modal) and returns when it is closed.
void open_help(QWidget* parent);

} // namespace ui
