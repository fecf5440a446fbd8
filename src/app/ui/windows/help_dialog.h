// The help window: a scrolling manual of six sections (quick start, header and menus, the
// follow-up colours, the roles' permissions built from the factory tables, questions and
// answers, about).
#pragma once

#include <QDialog>
#include <QSize>
#include <QString>
#include <utility>

class QVBoxLayout;

namespace ui {

class Card;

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
    QWidget* build_header();
    // The scrolling column the sections stack in.
    QVBoxLayout* build_sections();
    // A section card with its head, at the end of the column; the card and its body's layout.
    std::pair<Card*, QVBoxLayout*> add_section(const QString& title, const QString& description);
    void add_quick_start();
    void add_header_and_menus();
    void add_followup_colours();
    void add_roles();
    void add_questions();
    void add_about();
    QWidget* build_footer();
    // Centred over the parent's window, sized for the screen.
    void place(QWidget* parent);

    QWidget* m_inner = nullptr;
    QVBoxLayout* m_sections = nullptr;
};

// Shows the help window (modal) and returns when it is closed.
void open_help(QWidget* parent);

} // namespace ui
