// Shared pieces of the media tests: picture and document files made on the fly, media rows
// pointing at stored files, and a signed-in account of any role (also "readonly", which has
// no seeded account).
#pragma once

#include "auth.h"
#include "config.h"
#include "dao/media.h"
#include "followup_fixture.h"
#include "ui/windows/media_dialog.h"
#include "ui/windows/media_viewer.h"

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QString>

namespace media_fixture {

using namespace Qt::Literals::StringLiterals;
using followup_fixture::audit_count;
using followup_fixture::Clinic;
using followup_fixture::last_audit;
using followup_fixture::patient;

// A JPEG of w x h in one colour at `path`.
inline QString make_photo(const QString& path, int w = 320, int h = 240,
                          QColor color = QColor(200, 120, 90)) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(color);
    image.save(path, "JPG");
    return path;
}

inline QString make_file(const QString& path, const QByteArray& content) {
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(content);
    return path;
}

// A media row whose file lies in the patient's folder of the store (made when `content`
// is given: "photo" for a picture).
inline qint64 stored_media(const db::Row& patient, const QString& name, const QString& date,
                           const QString& category = u"术前"_s, bool make = true) {
    const qint64 pid = patient.integer(u"id"_s);
    const QString rel = u"%1/%2"_s.arg(pid).arg(name);
    const QString abs = QDir(config::MEDIA_DIR()).filePath(rel);
    if (make) {
        if (media_store::is_image_file(name))
            make_photo(abs);
        else
            make_file(abs, "%PDF-1.4\n%%EOF\n");
    }
    return dao::create_media(
        {{u"patient_id"_s, pid},
         {u"category"_s, category},
         {u"media_type"_s, media_store::is_image_file(name) ? u"照片"_s : u"报告"_s},
         {u"file_path"_s, rel},
         {u"file_name"_s, name},
         {u"capture_date"_s, date}},
        u"测试"_s);
}

// Replaces the signed-in account's role (for roles without a seeded account).
inline void act_as_role(const QString& role) {
    auto user = auth::session().user();
    user->set(u"role"_s, role);
    auth::session().set_user(user);
}

} // namespace media_fixture
