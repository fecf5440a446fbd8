// Qt's own texts in Simplified Chinese: the text fields' context menu, the file dialog, the
// standard buttons. The translation travels beside the program on Windows and comes with the
// system's Qt translations elsewhere.
#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

namespace ui::qt_translation {

// The folders searched for "qtbase_zh_CN.qm", first match wins: the program's own
// "translations" folder, then the Qt installation's translations folder.
QStringList search_folders();

// Loads "qtbase_zh_CN.qm" from the first folder of `folders` that holds it and installs it
// into the application. Returns the file loaded, or empty when none was found (Qt's English
// texts stay then).
QString install(QCoreApplication* app, const QStringList& folders = search_folders());

} // namespace ui::qt_translation
