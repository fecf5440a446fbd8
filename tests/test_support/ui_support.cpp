#include "test_support/ui_support.h"

#include <QTest>

namespace test_support {

void type_text(QWidget* widget, const QString& text) {
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

} // namespace test_support
