/*
 * Maps stored paths to files and writes new files into patient folders of the media and signature
 * stores. Both writers pick a name from the clock and create the file with NewOnly, so a taken
 * name leads to another try instead of an overwrite. A write that fails midway removes its partial
 * file before throwing. Paths go out relative to their store, and the readers accept either slash,
 * so a stored path resolves on each platform.
 */
#include "media_store.h"

#include "config.h"
#include "dao/media.h"
#include "dao/refusal.h"
#include "db.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <stdexcept>

namespace media_store {

namespace {

// The name after its last dot, unless that dot only starts the name (".profile").
QString raw_suffix(const QString& file_name) {
    // Leading dots are skipped first: ".profile" gives first = 1 and dot = 0, so no suffix, while
    // "scan.tar.gz" gives "gz". A name without a dot has dot = -1 and also ends empty.
    qsizetype first = 0;
    while (first < file_name.size() && file_name[first] == u'.')
        ++first;
    const qsizetype dot = file_name.lastIndexOf(u'.');
    if (dot <= first)
        return {};
    return file_name.mid(dot + 1);
}

} // namespace

bool is_image_file(const QString& path) {
    const QString suffix = raw_suffix(QFileInfo(path).fileName()).toLower();
    return !suffix.isEmpty() && IMAGE_EXT.contains(u'.' + suffix);
}

QString abs_media_path(const QString& rel) {
    if (rel.isEmpty())
        return {};
    // Backslashes are replaced by hand because fromNativeSeparators changes them only on Windows.
    const QString normal = QDir::fromNativeSeparators(QString(rel).replace(u'\\', u'/'));
    if (QDir::isAbsolutePath(normal))
        return rel;
    return QDir(config::MEDIA_DIR()).filePath(normal);
}

bool inside_media_dir(const QString& path) {
    return config::inside_folder(config::MEDIA_DIR(), path);
}

MediaPlace media_place(const QString& stored) {
    // ".." is refused by its text, before the path is resolved, so "12/../12/a.jpg" is refused
    // although it would end inside the folder.
    const QString normal = QDir::fromNativeSeparators(QString(stored).replace(u'\\', u'/'));
    if (normal.isEmpty() || normal.split(u'/').contains(u".."_s))
        return MediaPlace::Refused;
    const QString path = abs_media_path(stored);
    if (inside_media_dir(path))
        return MediaPlace::Inside;
    // A relative path gets here when it resolves outside the folder without "..", for example
    // through a link.
    if (!QDir::isAbsolutePath(normal))
        return MediaPlace::Refused;
    // A link anywhere on the way makes the resolved path differ from the written one.
    const QFileInfo info(normal);
    // Only an existing file can be compared, since canonicalFilePath is empty for a missing one. A
    // missing absolute path therefore counts as Outside.
    if (info.exists() && config::path_key(info.canonicalFilePath()) !=
                             config::path_key(QDir::cleanPath(info.absoluteFilePath())))
        return MediaPlace::Refused;
    return MediaPlace::Outside;
}

QString stored_extension(const QString& src) {
    // "Photo.JPG" gives ".jpg"; a suffix with other characters or more than ten gives none, and
    // the copy's name is then digits only.
    static const QRegularExpression allowed(u"^[a-z0-9]{1,10}$"_s);
    const QString suffix = raw_suffix(QFileInfo(src).fileName()).toLower();
    return allowed.match(suffix).hasMatch() ? u'.' + suffix : QString();
}

bool is_refused_type(const QString& src) {
    return dao::is_refused_media_type(QFileInfo(src).fileName());
}

// The checks on the source come before the folder is made, so a refused file leaves no empty
// patient folder behind.
StoredFile store_file(const QString& src, qint64 patient_id) {
    const QFileInfo source(src);
    if (is_refused_type(src))
        throw dao::Refusal(
            u"「%1」是可执行文件、脚本或快捷方式，不能归档。"_s.arg(source.fileName()));
    if (!source.isFile())
        throw dao::Refusal(u"文件不存在或不是普通文件：%1"_s.arg(source.fileName()));
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        throw dao::Refusal(u"无法读取文件：%1"_s.arg(in.errorString()));
    const QDateTime mtime = source.lastModified();

    const QString folder = QDir(config::MEDIA_DIR()).filePath(QString::number(patient_id));
    if (!QDir().mkpath(folder))
        throw dao::Refusal(u"无法创建目录：%1"_s.arg(QDir::toNativeSeparators(folder)));

    // The time name to the microsecond; a name already taken (two copies within one tick of
    // the clock) moves on by one microsecond, so names stay twenty digits and in time order.
    const QString ext = stored_extension(src);
    // The time is split into whole seconds and microseconds: 14:05:09.123 becomes 14:05:09 and
    // 123000, and the name ends in 140509123000. The clock gives milliseconds, so the last three
    // digits start at zero and change only by the steps below.
    QDateTime stamp = db::current_time();
    qint64 micro = qint64(stamp.time().msec()) * 1000;
    stamp = stamp.addMSecs(-stamp.time().msec());
    QFile out;
    QString name;
    for (int attempt = 0;; ++attempt) {
        // Past 999999 the count would need a seventh digit, so it carries into the next second and
        // restarts at 000000.
        if (micro >= 1000000) {
            stamp = stamp.addSecs(1);
            micro = 0;
        }
        name = stamp.toString(u"yyyyMMddHHmmss"_s) + u"%1"_s.arg(micro, 6, 10, QChar(u'0')) + ext;
        out.setFileName(QDir(folder).filePath(name));
        // NewOnly checks and creates in one step, so two writers cannot both get the same name.
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        // A failed open with no file there means the folder cannot be written, and another name
        // would not help. Otherwise the name is taken and the next is tried, up to a limit that
        // ends the loop.
        if (!out.exists() || attempt > 100000)
            throw dao::Refusal(u"无法写入影像目录：%1"_s.arg(out.errorString()));
        ++micro;
    }

    // For failures while the copy is open: it is closed and deleted before the throw, so no
    // half-written file stays under a valid name.
    const auto fail = [&out](const QString& why) {
        out.close();
        out.remove();
        throw dao::Refusal(why);
    };
    QByteArray chunk;
    while (true) {
        chunk = in.read(1 << 20);
        // An empty read means either the end of the file or an error. Without telling them apart,
        // a source that fails midway would be stored cut short as if whole.
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError || !in.atEnd())
                fail(u"读取文件失败：%1"_s.arg(in.errorString()));
            break;
        }
        if (out.write(chunk) != chunk.size())
            fail(u"写入文件失败：%1"_s.arg(out.errorString()));
    }
    // Buffered bytes must reach the file before its time is set, because a later write would move
    // the modification time to now. The time can be set only while the file is open.
    if (!out.flush())
        fail(u"写入文件失败：%1"_s.arg(out.errorString()));
    out.setFileTime(mtime, QFileDevice::FileModificationTime);
    // Never the source's read-only bit: a read-only copy could not be deleted later.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                       QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    out.close();
    if (out.error() != QFileDevice::NoError) {
        out.remove();
        throw dao::Refusal(u"写入文件失败：%1"_s.arg(out.errorString()));
    }
    return {QString::number(patient_id) + QDir::separator() + name, source.fileName()};
}

// Existence is tested first, so a path outside the folder that no longer exists is reported as
// Missing, not Outside.
Removal remove_media_file(const QString& rel) {
    const QString path = abs_media_path(rel);
    if (path.isEmpty() || !QFileInfo::exists(path))
        return Removal::Missing;
    if (!inside_media_dir(path))
        return Removal::Outside;
    return QFile::remove(path) ? Removal::Removed : Removal::Failed;
}

namespace {

// The first free name for a signature written at `stamp` in `folder`, created empty so that
// no other writer can take it in between.
QString reserve_signature_file(const QDir& folder, const QString& stamp, QFile& file) {
    // There is no limit on the number: the loop ends with a free name, or throws when the open
    // fails although no such file exists.
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? stamp + u".png"_s : u"%1_%2.png"_s.arg(stamp).arg(n);
        file.setFileName(folder.filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return name;
        if (!file.exists())
            throw std::runtime_error(
                u"无法写入签名图片：%1"_s.arg(file.errorString()).toStdString());
    }
}

} // namespace

QString store_signature(qint64 patient_id, const QByteArray& png) {
    const QString folder_name = QString::number(patient_id);
    QDir folder(config::SIGN_DIR());
    if (!folder.mkpath(folder_name))
        throw std::runtime_error(
            u"无法创建签名目录：%1"_s.arg(folder.filePath(folder_name)).toStdString());
    folder.cd(folder_name);
    // The stamp has whole seconds only, so two signatures of one patient in the same second share
    // it, and the second gets "_2".
    const QString stamp = db::current_time().toString(u"yyyyMMddHHmmss"_s);
    QFile file;
    const QString name = reserve_signature_file(folder, stamp, file);
    // The flush brings a full disk to light here, while the file can still be removed and the
    // caller told.
    if (file.write(png) != png.size() || !file.flush()) {
        file.close();
        file.remove();
        throw std::runtime_error(u"无法写入签名图片：%1"_s.arg(file.fileName()).toStdString());
    }
    file.close();
    return QDir::toNativeSeparators(folder_name + u'/' + name);
}

void remove_signature(const QString& rel) {
    // Joined to SIGN_DIR, an empty path would name the folder itself.
    if (rel.isEmpty())
        return;
    const QString normal = QDir::fromNativeSeparators(QString(rel).replace(u'\\', u'/'));
    QFile::remove(QDir(config::SIGN_DIR()).filePath(normal));
}

} // namespace media_store
