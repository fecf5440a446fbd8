// Helpers for widget tests: typing any text (the toolkit's own key helper aborts on Chinese
// characters) and finding the top-level window a flow has just opened.
#pragma once

#include <QApplication>
#include <QString>
#include <QWidget>

namespace test_support {

// Sends `text` to `widget` one character at a time, as a keyboard would.
void type_text(QWidget* widget, const QString& text);

// Answers the next "修改密码" form (the step after signing in with a factory password) with
// `password` in both fields; puts forms into scripted mode.
void queue_new_password(const QString& password);

// The visible top-level widget of type T opened most recently, or nullptr.
template <class T> T* top_level() {
    T* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
        if (auto* t = qobject_cast<T*>(w); t && t->isVisible())
            found = t;
    }
    return found;
}

} // namespace test_support
