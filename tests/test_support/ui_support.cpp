/*
 * Feeds widgets input without a person, through synthetic key events and a queued form driver.
 */
#include "test_support/ui_support.h"

#include "ui/kit/widgets/form_dialog.h"

#include <QTest>

namespace test_support {

void type_text(QWidget* widget, const QString& text) {
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

void queue_new_password(const QString& password) {
    widgets::form_testing::set_scripted(true);
    // The driver runs only once a form opens, so it keeps its own copy of the password.
    widgets::form_testing::push_driver([password](widgets::FormDialog& form) {
        form.set_value(QStringLiteral("pwd"), password);
        form.set_value(QStringLiteral("pwd2"), password);
        form.save();
    });
}

} // namespace test_support
