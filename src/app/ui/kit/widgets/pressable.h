// What a button has, for a label or frame that acts as one (sidebar rows, shortcuts, to-do
// items, level chips, links): a place in the Tab order, Return and Space press it, and the
// accessibility tree shows it as a button named by its text with a press action.
#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace ui {

// Call it in the widget's constructor, before anything asks for its accessible interface.
// `press` runs for Return, Enter and Space while the widget has the focus and for the
// accessible press action; the widget's own mouse handling stays as it is. The accessible
// name is the widget's accessibleName, else `name`, else the label's text.
void make_pressable(QWidget* widget, std::function<void()> press, const QString& name = {});

// Whether `widget` was made pressable.
bool is_pressable(const QWidget* widget);

} // namespace ui
