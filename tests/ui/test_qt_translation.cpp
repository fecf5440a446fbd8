// Qt's own texts: the Chinese translation is found in the program's folder first, then in the
// Qt installation, and turns the text fields' menu and the standard buttons into Chinese.
#include "ui/shell/qt_translation.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace Qt::Literals::StringLiterals;

class TestQtTranslation : public QObject {
    Q_OBJECT

private slots:
    void cleanup() {
        // Each case installs its own; the translators are children of the application.
        for (QTranslator* t : qApp->findChildren<QTranslator*>())
            delete t;
    }

    void qt_texts_turn_chinese() {
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Copy"), u"&Copy"_s);
        const QString loaded = ui::qt_translation::install(qApp);
        QVERIFY2(!loaded.isEmpty(), "qtbase_zh_CN.qm not found (qt6-translations-l10n)");
        QVERIFY(loaded.endsWith(u"qtbase_zh_CN.qm"_s));
        QVERIFY(QCoreApplication::translate("QLineEdit", "&Copy").contains(u"复制"_s));
        QVERIFY(QCoreApplication::translate("QLineEdit", "&Paste").contains(u"粘贴"_s));
        QVERIFY(QCoreApplication::translate("QFileDialog", "File &name:").contains(u"文件名"_s));
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"取消"_s);
    }

    void the_programs_own_folder_comes_first() {
        const QStringList system = ui::qt_translation::search_folders();
        QCOMPARE(system.size(), 2);
        QVERIFY(system.first().endsWith(u"/translations"_s));
        QString source;
        for (const QString& folder : system) {
            if (QFile::exists(folder + u"/qtbase_zh_CN.qm"_s))
                source = folder + u"/qtbase_zh_CN.qm"_s;
        }
        QVERIFY(!source.isEmpty());
        QTemporaryDir own;
        QVERIFY(QFile::copy(source, own.filePath(u"qtbase_zh_CN.qm"_s)));
        QCOMPARE(ui::qt_translation::install(qApp, {own.path(), system.last()}),
                 own.filePath(u"qtbase_zh_CN.qm"_s));
    }

    void nothing_found_keeps_the_english_texts() {
        QTemporaryDir empty;
        QVERIFY(ui::qt_translation::install(qApp, {empty.path()}).isEmpty());
        QCOMPARE(QCoreApplication::translate("QLineEdit", "&Copy"), u"&Copy"_s);
    }
};

QTEST_MAIN(TestQtTranslation)
#include "test_qt_translation.moc"
