/*
 * Works out where the program keeps its data and answers what each role may do and how keys are
 * labelled. load_paths fills one process-wide Paths object, and the path getters return references
 * into it; they throw until it has run. Called without a folder, it asks the running application
 * for its directory, so the QCoreApplication has to exist by then. The role and label functions
 * are look-ups in fixed tables and do not depend on the paths.
 */
#include "config.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <algorithm>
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

// Turns a use before load_paths() into an exception; an empty path would otherwise act as the
// current folder. The reference points into the shared object, so a later load_paths() changes
// what it shows.
const QString& checked(const QString& value) {
    if (value.isEmpty())
        throw std::logic_error("config::load_paths() has not run");
    return value;
}

// Compares cleaned text without resolving links. The added slash keeps "/a/build2" from counting
// as inside "/a/build"; the folder itself does count.
bool is_inside(const QString& path, const QString& folder) {
    if (folder.isEmpty())
        return false;
    const QString p = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QString f = QDir::cleanPath(QFileInfo(folder).absoluteFilePath());
    return p == f || p.startsWith(f + u'/');
}

// Actually creates and removes a file, since permission flags alone do not tell reliably whether a
// write will succeed, least of all on Windows. Failing to remove it also counts as not writable.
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

// A year equal to or before COMPANY_SINCE, as from a wrong clock, shows the single year and not a
// backward range.
QString rights_line(int current_year) {
    const QString years =
        current_year > COMPANY_SINCE
            ? u"%1–%2"_s.arg(QString::number(COMPANY_SINCE), QString::number(current_year))
            : QString::number(COMPANY_SINCE);
    return u"© %1 %2 版权所有"_s.arg(years, COMPANY_NAME);
}

// Data stays beside the program where that folder is writable, otherwise it goes to an APP_NAME
// folder under the user's local data, or under the home folder when LOCALAPPDATA is not set. As
// the answer depends on a write test, a change in the folder's rights changes where data is looked
// for.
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

// An empty base_dir means the place is worked out here. With "/srv/app" the database is
// "/srv/app/data/patients.db" and the media folder "/srv/app/data/media".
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
    // mkpath also succeeds for a folder that exists. The backup folder is not in the list, so its
    // path is set but the folder is not created here.
    for (const QString& dir : {p.data, p.media, p.exports, p.sign}) {
        if (!QDir().mkpath(dir))
            throw std::runtime_error("cannot create data folder: " + dir.toStdString());
    }
    // Assigned only once every folder is there: if one cannot be made, the exception leaves the
    // earlier paths in force.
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
// A key for comparing paths, not for opening or showing them. Windows ignores case in names by
// default; elsewhere two names differing in case are two files and must stay distinct.
QString path_key(const QString& path) {
#ifdef Q_OS_WIN
    return path.toLower();
#else
    return path;
#endif
}

namespace {

// The path with every link resolved; for a file not there (yet), its folder's.
QString canonical_or_clean(const QString& path) {
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    // canonicalFilePath() is empty for a file that does not exist, so the folder is resolved and
    // the name put back. This lets a target be tested before it is written.
    const QFileInfo dir(info.absolutePath());
    if (dir.exists())
        return dir.canonicalFilePath() + u'/' + info.fileName();
    return QDir::cleanPath(info.absoluteFilePath());
}

} // namespace

// Resolves links and ".." on both sides before comparing: for "/d/media", the path
// "/d/media/../patients.db" becomes "/d/patients.db" and is refused. The slash after the base
// excludes "/d/media2" and also the folder itself. A relative path is taken from the current
// working directory.
bool inside_folder(const QString& folder, const QString& path) {
    if (path.isEmpty() || folder.isEmpty())
        return false;
    const QString base = canonical_or_clean(folder);
    const QString target = canonical_or_clean(QDir::fromNativeSeparators(path));
    return path_key(target).startsWith(path_key(base) + u'/');
}

const QString& DB_PATH() {
    return checked(paths().db);
}
const QString& BACKUP_DIR() {
    return checked(paths().backup);
}

// Built at the first call and constant afterwards, so the reference stays valid for the whole run.
const QHash<QString, QSet<Permission>>& ROLE_PERMISSIONS() {
    static const QHash<QString, QSet<Permission>> table = [] {
        using P = Permission;
        // The administrator's set is gathered from PERMISSIONS, so a new entry there reaches it by
        // itself; the other roles list theirs and need it added by hand.
        QSet<Permission> all;
        for (const PermissionInfo& info : PERMISSIONS)
            all.insert(info.permission);
        return QHash<QString, QSet<Permission>>{
            {u"admin"_s, all},
            {u"doctor"_s,
             {P::PATIENT_VIEW, P::PATIENT_CREATE, P::PATIENT_EDIT, P::TREATMENT_VIEW,
              P::TREATMENT_CREATE, P::TREATMENT_EDIT, P::MEDIA_VIEW, P::MEDIA_UPLOAD,
              P::MEDIA_DELETE, P::FOLLOWUP_VIEW, P::FOLLOWUP_MANAGE, P::STATS_VIEW,
              P::CONSENT_MANAGE, P::BALANCE_VIEW, P::BALANCE_DEDUCT, P::DICT_MANAGE,
              P::APPOINTMENT_VIEW, P::APPOINTMENT_MANAGE}},
            {u"nurse"_s,
             {P::PATIENT_VIEW, P::PATIENT_EDIT, P::TREATMENT_VIEW, P::TREATMENT_CREATE,
              P::TREATMENT_EDIT, P::MEDIA_VIEW, P::MEDIA_UPLOAD, P::FOLLOWUP_VIEW,
              P::FOLLOWUP_MANAGE, P::CONSENT_MANAGE, P::BALANCE_VIEW, P::BALANCE_DEDUCT,
              P::APPOINTMENT_VIEW, P::APPOINTMENT_MANAGE}},
            {u"reception"_s,
             {P::PATIENT_VIEW, P::PATIENT_CREATE, P::PATIENT_EDIT, P::TREATMENT_VIEW, P::MEDIA_VIEW,
              P::MEDIA_UPLOAD, P::FOLLOWUP_VIEW, P::CONSENT_MANAGE, P::BALANCE_VIEW,
              P::BALANCE_RECHARGE, P::BALANCE_DEDUCT, P::APPOINTMENT_VIEW, P::APPOINTMENT_MANAGE}},
            {u"readonly"_s,
             {P::PATIENT_VIEW, P::TREATMENT_VIEW, P::MEDIA_VIEW, P::FOLLOWUP_VIEW, P::BALANCE_VIEW,
              P::STATS_VIEW, P::APPOINTMENT_VIEW}},
        };
    }();
    return table;
}

// An unknown or empty role is in no row and so has no permission at all.
bool role_can(const QString& role, Permission permission) {
    const auto& table = ROLE_PERMISSIONS();
    const auto it = table.constFind(role);
    return it != table.constEnd() && it->contains(permission);
}

namespace {
// A key without a label is returned as it is, so an unknown role or table still shows something.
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
namespace {
const PermissionInfo& info_of(Permission permission) {
    const auto it = std::find_if(
        PERMISSIONS.cbegin(), PERMISSIONS.cend(),
        [permission](const PermissionInfo& info) { return info.permission == permission; });
    // The table lists every constant (a test checks it).
    Q_ASSERT(it != PERMISSIONS.cend());
    return *it;
}
} // namespace

QString permission_key(Permission permission) {
    return info_of(permission).key;
}
QString permission_label(Permission permission) {
    return info_of(permission).label;
}
QString table_label(const QString& table) {
    return label_of(TABLE_LABELS, table);
}

QList<DictMeta> dict_categories() {
    return DICT_CATEGORIES;
}

// The pointer leads into the fixed table and is not to be deleted; an unknown key gives nullptr,
// which callers must test for.
const DictMeta* find_category(const QString& key) {
    for (const DictMeta& meta : DICT_CATEGORIES)
        if (meta.key == key)
            return &meta;
    return nullptr;
}

// Empty when the category names no table that uses it; otherwise the table's label and the
// category's name.
QString dict_location(const DictMeta& meta) {
    if (meta.usage.table.isEmpty())
        return {};
    return u"%1 · %2"_s.arg(table_label(meta.usage.table), meta.name);
}

} // namespace config
