/*
 * Keeps a lock file on the data folder in one process-wide slot and explains a failed start to the
 * user. hold_data_folder fills the slot, or returns who holds the folder or why locking failed,
 * and start_refusal turns that result into a message. The user's name lives in a second file
 * beside the lock, written after the lock is taken and removed before it is given up.
 */
#include "instance.h"

#include "config.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSysInfo>
#include <memory>

namespace instance {

using namespace Qt::Literals::StringLiterals;

namespace {

struct Held {
    std::unique_ptr<QLockFile> lock;
    QString path;
};

// The lock must outlive the call that takes it, because destroying a QLockFile unlocks it. This
// static keeps it until release_data_folder or the end of the process.
Held& held() {
    static Held h;
    return h;
}

QString user_name() {
#ifdef Q_OS_WIN
    return qEnvironmentVariable("USERNAME");
#else
    QString name = qEnvironmentVariable("USER");
    return name.isEmpty() ? qEnvironmentVariable("LOGNAME") : name;
#endif
}

// The computer's name as the lock file records it: on Windows its NetBIOS name, which the
// system keeps in upper case, so it is compared without regard to case there.
bool is_this_host(const QString& host) {
    // An unknown host counts as this one, so start_refusal does not name a computer with an empty
    // text.
    if (host.isEmpty())
        return true;
#ifdef Q_OS_WIN
    return host.compare(qEnvironmentVariable("COMPUTERNAME"), Qt::CaseInsensitive) == 0;
#else
    return host == QSysInfo::machineHostName();
#endif
}

// The lock file records the process, the program and the computer; the user is kept beside it.
QString user_path(const QString& lock) {
    return lock + u".user"_s;
}

// A failed write is ignored: the name only serves the message, and the folder is held without it.
void write_user(const QString& lock) {
    QSaveFile file(user_path(lock));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(user_name().toUtf8());
        file.commit();
    }
}

Holder read_holder(const QLockFile& lock, const QString& path) {
    Holder h;
    qint64 pid = 0;
    // When the lock cannot be read, this_host keeps its default of true and the message falls back
    // to the local wording.
    if (lock.getLockInfo(&pid, &h.host, &h.program))
        h.this_host = is_this_host(h.host);
    QFile file(user_path(path));
    if (file.open(QIODevice::ReadOnly))
        h.user = QString::fromUtf8(file.readAll()).trimmed();
#ifdef Q_OS_WIN
    h.this_user = h.user.isEmpty() || h.user.compare(user_name(), Qt::CaseInsensitive) == 0;
#else
    h.this_user = h.user.isEmpty() || h.user == user_name();
#endif
    return h;
}

} // namespace

QString lock_path() {
    return QDir(config::DATA_DIR()).filePath(u"lumeris.lock"_s);
}

Hold hold_data_folder() {
    const QString path = lock_path();
    Held& h = held();
    if (h.lock && h.path == path)
        return {Hold::TAKEN, {}, {}};
    // The slot holds one lock, so the old folder is released first. If the new one then cannot be
    // taken, this process holds none.
    release_data_folder();
    auto lock = std::make_unique<QLockFile>(path);
    // Held for the whole run: never stale by age, only when its process is gone.
    lock->setStaleLockTime(0);
    // Zero means one try without waiting, so a start is answered at once when another program has
    // the folder.
    if (lock->tryLock(0)) {
        write_user(path);
        h.lock = std::move(lock);
        h.path = path;
        return {Hold::TAKEN, {}, {}};
    }
    // LockFailedError means someone else holds the lock; the other errors mean the file itself
    // could not be made.
    if (lock->error() == QLockFile::LockFailedError)
        return {Hold::HELD, read_holder(*lock, path), {}};
    const QString why =
        lock->error() == QLockFile::PermissionError ? u"没有写入权限"_s : u"无法创建文件"_s;
    return {Hold::FAILED, {}, why};
}

void release_data_folder() {
    Held& h = held();
    if (!h.lock)
        return;
    // Removed while the lock is still held. After unlock another process could already have
    // written its own name there, and this would delete it.
    QFile::remove(user_path(h.path));
    h.lock->unlock();
    h.lock.reset();
    h.path.clear();
}

bool holds_data_folder() {
    return static_cast<bool>(held().lock);
}

// Meant for a HELD or FAILED result. The tests run from the farthest holder to the nearest:
// another computer, another user here, the demo generator, and last this user's own running copy.
QString start_refusal(const Hold& hold) {
    if (hold.outcome == Hold::FAILED)
        return u"无法锁定数据文件夹（%1）：%2\n请检查该文件夹的写入权限后重新启动程序。"_s.arg(
            hold.error, QDir::toNativeSeparators(config::DATA_DIR()));
    const Holder& h = hold.holder;
    if (!h.this_host)
        return h.user.isEmpty()
                   ? u"本系统已在电脑“%1”上打开这个数据文件夹，请先在那台电脑上退出本系统。"_s.arg(
                         h.host)
                   : u"本系统已在电脑“%1”上由用户“%2”打开这个数据文件夹，请先在那台电脑上退出本系统。"_s
                         .arg(h.host, h.user);
    if (!h.this_user)
        return u"本系统已由这台电脑上的用户“%1”打开，请该用户先退出本系统。"_s.arg(h.user);
    if (h.program.contains(u"demo"_s, Qt::CaseInsensitive))
        return u"演示数据正在生成，请等它结束后再打开本系统。"_s;
    return u"本系统已在这台电脑上运行，请切换到已打开的窗口。"_s;
}

} // namespace instance
