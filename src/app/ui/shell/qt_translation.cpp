/*
 * Looks for Qt's Chinese base translation in a list of folders and installs the first copy that
 * works into the application.
 */
#include "ui/shell/qt_translation.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace ui::qt_translation {

using namespace Qt::Literals::StringLiterals;

QStringList search_folders() {
    return {QDir(QCoreApplication::applicationDirPath()).filePath(u"translations"_s),
            QLibraryInfo::path(QLibraryInfo::TranslationsPath)};
}

QString install(QCoreApplication* app, const QStringList& folders) {
    const QString file = u"qtbase_zh_CN.qm"_s;
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(file);
        if (!QFile::exists(path))
            continue;
        // Owned by the application, so it lives as long as the texts it translates.
        auto* translator = new QTranslator(app);
        // A file that exists but does not load or install is no reason to stop: its translator is
        // deleted and the next folder is tried.
        if (translator->load(path) && QCoreApplication::installTranslator(translator))
            return path;
        delete translator;
    }
    return {};
}

} // namespace ui::qt_translation
