#include "config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <stdexcept>

#ifndef LUMERIS_SOURCE_ROOT
#define LUMERIS_SOURCE_ROOT ""
#endif
#ifndef LUMERIS_BUILD_ROOT
#define LUMERIS_BUILD_ROOT ""
#endif

namespace config {

namespace {

struct Paths {
    QString base, data, media, exports, sign, db, backup;
};

Paths& paths() {
    static Paths p;
    return p;
}

const QString& checked(const QString& value) {
    if (value.isEmpty())
        throw std::logic_error("config::load_paths() has not run");
    return value;
}

bool is_inside(const QString& path, const QString& folder) {
    if (folder.isEmpty())
        return false;
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString f = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    return p == f || p.startsWith(f + u'/');
}

bool probe_writable(const QString& dir) {
    const QString probe = QDir(dir).filePath(u".write_probe"_s);
    QFile f(probe);
    // A probe left behind by a crash is overwritten: it must not move the data elsewhere.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    f.close();
    return QFile::remove(probe);
}

} // namespace

QString rights_line(int current_year) {
    const QString years =
        current_year > COMPANY_SINCE
            ? u"%1–%2"_s.arg(QString::number(COMPANY_SINCE), QString::number(current_year))
            : QString::number(COMPANY_SINCE);
    return u"© %1 %2 版权所有"_s.arg(years, COMPANY_NAME);
}

QString installed_base_dir(const QString& exe_dir) {
    if (!exe_dir.isEmpty() && probe_writable(exe_dir))
        return QDir::cleanPath(QFileInfo(exe_dir).absoluteFilePath());
    QString root = qEnvironmentVariable("LOCALAPPDATA");
    if (root.isEmpty())
        root = QDir::homePath();
    return QDir::cleanPath(QDir(root).absoluteFilePath(APP_NAME));
}

QString resolve_base_dir() {
    const QString exe_dir = QCoreApplication::applicationDirPath();
    const QString build_root = QString::fromUtf8(LUMERIS_BUILD_ROOT);
    const QString source_root = QString::fromUtf8(LUMERIS_SOURCE_ROOT);
    // A program started from its build tree is a development run: data lives in the project.
    if (!source_root.isEmpty() && is_inside(exe_dir, build_root))
        return QDir::cleanPath(source_root);
    return installed_base_dir(exe_dir);
}

void load_paths(const QString& base_dir) {
    Paths p;
    p.base = QDir::cleanPath(
        QFileInfo(base_dir.isEmpty() ? resolve_base_dir() : base_dir).absoluteFilePath());
    const QDir base(p.base);
    p.data = base.filePath(u"data"_s);
    const QDir data(p.data);
    p.media = data.filePath(u"media"_s);
    p.exports = data.filePath(u"exports"_s);
    p.sign = data.filePath(u"signatures"_s);
    p.db = data.filePath(u"patients.db"_s);
    p.backup = data.filePath(u"backup"_s);
    for (const QString& dir : {p.data, p.media, p.exports, p.sign}) {
        if (!QDir().mkpath(dir))
            throw std::runtime_error("cannot create data folder: " + dir.toStdString());
    }
    paths() = p;
}

bool paths_loaded() {
    return !paths().base.isEmpty();
}

const QString& BASE_DIR() {
    return checked(paths().base);
}
const QString& DATA_DIR() {
    return checked(paths().data);
}
const QString& MEDIA_DIR() {
    return checked(paths().media);
}
const QString& EXPORT_DIR() {
    return checked(paths().exports);
}
const QString& SIGN_DIR() {
    return checked(paths().sign);
}
const QString& DB_PATH() {
    return checked(paths().db);
}
const QString& BACKUP_DIR() {
    return checked(paths().backup);
}

const QHash<QString, QSet<QString>>& ROLE_PERMISSIONS() {
    static const QHash<QString, QSet<QString>> table = [] {
        QSet<QString> all;
        for (const auto& [key, label] : PERMISSIONS)
            all.insert(key);
        return QHash<QString, QSet<QString>>{
            {u"admin"_s, all},
            {u"doctor"_s,
             {u"patient.view"_s, u"patient.create"_s, u"patient.edit"_s, u"treatment.view"_s,
              u"treatment.create"_s, u"treatment.edit"_s, u"media.view"_s, u"media.upload"_s,
              u"media.delete"_s, u"followup.view"_s, u"followup.manage"_s, u"stats.view"_s,
              u"consent.manage"_s, u"balance.view"_s, u"balance.deduct"_s, u"dict.manage"_s,
              u"appointment.view"_s, u"appointment.manage"_s}},
            {u"nurse"_s,
             {u"patient.view"_s, u"patient.edit"_s, u"treatment.view"_s, u"treatment.create"_s,
              u"treatment.edit"_s, u"media.view"_s, u"media.upload"_s, u"followup.view"_s,
              u"followup.manage"_s, u"consent.manage"_s, u"balance.view"_s, u"balance.deduct"_s,
              u"appointment.view"_s, u"appointment.manage"_s}},
            {u"reception"_s,
             {u"patient.view"_s, u"patient.create"_s, u"patient.edit"_s, u"treatment.view"_s,
              u"media.view"_s, u"media.upload"_s, u"followup.view"_s, u"consent.manage"_s,
              u"balance.view"_s, u"balance.recharge"_s, u"balance.deduct"_s, u"appointment.view"_s,
              u"appointment.manage"_s}},
            {u"readonly"_s,
             {u"patient.view"_s, u"treatment.view"_s, u"media.view"_s, u"followup.view"_s,
              u"balance.view"_s, u"stats.view"_s, u"appointment.view"_s}},
        };
    }();
    return table;
}

namespace {
QString label_of(const QList<KeyLabel>& table, const QString& key) {
    for (const auto& [k, label] : table)
        if (k == key)
            return label;
    return key;
}
} // namespace

QString role_label(const QString& role) {
    return label_of(ROLES, role);
}
QString permission_label(const QString& permission) {
    return label_of(PERMISSIONS, permission);
}
QString table_label(const QString& table) {
    return label_of(TABLE_LABELS, table);
}

QList<DictMeta> dict_categories() {
    return DICT_CATEGORIES;
}

const DictMeta* find_category(const QString& key) {
    for (const DictMeta& meta : DICT_CATEGORIES)
        if (meta.key == key)
            return &meta;
    return nullptr;
}

QString dict_location(const DictMeta& meta) {
    if (meta.usage.table.isEmpty())
        return {};
    return u"%1 · %2"_s.arg(table_label(meta.usage.table), meta.name);
}

} // namespace config
