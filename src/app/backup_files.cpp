/*
 * Walks folders, copies and hashes files in fixed blocks, and spreads such work over threads.
 * copy_hashed and hash_file share one pattern: check the cancel flag, read a block, feed Sha256,
 * report the bytes. Failure and cancellation both come back as an Outcome with an empty hash, told
 * apart by whether its error text is filled. Nothing is kept between calls, so separate calls can
 * run side by side under parallel_for as long as their targets differ.
 */
#include "backup_files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <algorithm>
#include <thread>
#include <vector>
#ifdef LUMERIS_HAVE_OPENSSL
#include <openssl/evp.h>
#endif
#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace backup_files {

using namespace Qt::Literals::StringLiterals;

namespace {

// 4 MiB per read: a 10 MiB file takes reads of 4, 4 and 2 MiB, then one of 0 bytes that ends the
// loop.
constexpr qint64 BLOCK = 4 << 20;

// SHA-256 of a stream: OpenSSL's (with the processor's SHA instructions, several times
// faster on the gigabytes of a photo archive) where the build has it, else Qt's.
class Sha256 {
public:
#ifdef LUMERIS_HAVE_OPENSSL
    Sha256()
        : m_ctx(EVP_MD_CTX_new()) {
        EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr);
    }
    ~Sha256() {
        EVP_MD_CTX_free(m_ctx);
    }
    void add(const char* data, qint64 n) {
        EVP_DigestUpdate(m_ctx, data, static_cast<size_t>(n));
    }
    // Finalises the context, so it may be called once per object and no add() may follow it.
    QString hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_ctx, digest, &length);
        return QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(digest), static_cast<int>(length)).toHex());
    }

private:
    EVP_MD_CTX* m_ctx;
#else
    Sha256() = default;
    void add(const char* data, qint64 n) {
        m_hash.addData(QByteArrayView(data, n));
    }
    QString hex() {
        return QString::fromLatin1(m_hash.result().toHex());
    }

private:
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
#endif
public:
    // The OpenSSL variant owns a raw context; a copy would free it twice.
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
};

// A null flag means the work cannot be cancelled. Relaxed order is enough because the flag
// announces no other data.
bool cancelled(const std::atomic<bool>* cancel) {
    return cancel && cancel->load(std::memory_order_relaxed);
}

bool sync_handle(int handle) {
#ifdef Q_OS_WIN
    return _commit(handle) == 0;
#else
    return ::fsync(handle) == 0;
#endif
}

} // namespace

QList<Found> scan(const QString& folder, const QString& prefix) {
    QList<Found> found;
    const QDir base(folder);
    // Without FollowSymlinks the iterator does not descend into linked folders, and NoSymLinks
    // leaves out linked files, so nothing outside the folder is listed through a link.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (!fi.isFile())
            continue;
        found.append({prefix + u'/' + base.relativeFilePath(fi.absoluteFilePath()),
                      fi.absoluteFilePath(), fi.size(), fi.lastModified().toMSecsSinceEpoch()});
    }
    // Directory order depends on the file system; sorting by path gives the same list for the same
    // files.
    std::sort(found.begin(), found.end(),
              [](const Found& a, const Found& b) { return a.path < b.path; });
    return found;
}

Outcome copy_hashed(const QString& src, const QString& dst, bool sync,
                    const std::atomic<bool>* cancel, const OnBytes& on_bytes) {
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        return {{}, u"无法读取 %1：%2"_s.arg(src, in.errorString())};
    QFile out(dst);
    // NewOnly makes the open fail when dst exists. This return must not go through fail(), which
    // would delete that existing file.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
        return {{}, u"无法写入 %1：%2"_s.arg(dst, out.errorString())};
    // Closes before removing, since Windows does not delete a file that is still open. The message
    // is built by the caller beforehand, while the error string is still that of the failed step.
    const auto fail = [&](const QString& why) {
        out.close();
        QFile::remove(dst);
        return Outcome{{}, why};
    };
    Sha256 hash;
    QByteArray block(BLOCK, Qt::Uninitialized);
    for (;;) {
        // Checked once per block, so a cancel takes effect after at most one more block; the empty
        // reason marks it as cancelled.
        if (cancelled(cancel))
            return fail({});
        const qint64 n = in.read(block.data(), BLOCK);
        if (n < 0)
            return fail(u"无法读取 %1：%2"_s.arg(src, in.errorString()));
        if (n == 0)
            break;
        hash.add(block.constData(), n);
        if (out.write(block.constData(), n) != n)
            return fail(u"无法写入 %1：%2"_s.arg(dst, out.errorString()));
        // Passes the size of this block, not a running total; the receiver adds them up.
        if (on_bytes)
            on_bytes(n);
    }
    // flush() only hands Qt's buffer to the system, so it has to come before the sync that sends
    // the data to the disk.
    if (!out.flush() || (sync && !sync_handle(out.handle())))
        return fail(u"无法写入 %1：%2"_s.arg(dst, out.errorString()));
    out.close();
    return {hash.hex(), {}};
}

// An empty file is a success: it yields the hash of zero bytes, which is not an empty string.
Outcome hash_file(const QString& path, const std::atomic<bool>* cancel, const OnBytes& on_bytes) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return {{}, u"无法读取 %1：%2"_s.arg(path, in.errorString())};
    Sha256 hash;
    QByteArray block(BLOCK, Qt::Uninitialized);
    for (;;) {
        if (cancelled(cancel))
            return {};
        const qint64 n = in.read(block.data(), BLOCK);
        if (n < 0)
            return {{}, u"无法读取 %1：%2"_s.arg(path, in.errorString())};
        if (n == 0)
            break;
        hash.add(block.constData(), n);
        if (on_bytes)
            on_bytes(n);
    }
    return {hash.hex(), {}};
}

bool sync_path(const QString& path) {
#ifdef Q_OS_WIN
    if (QFileInfo(path).isDir())
        return true; // the system keeps a folder's entries itself
    // Opened for writing although nothing is written, because _commit needs a handle with write
    // access.
    QFile file(path);
    return file.open(QIODevice::ReadWrite) && sync_handle(file.handle());
#else
    // A read-only descriptor is enough for fsync and is the only kind a folder can be opened with.
    // Syncing the folder makes the names of new files in it durable.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
#endif
}

std::optional<qint64> free_bytes(const QString& path) {
    const QStorageInfo storage(path);
    if (!storage.isValid() || !storage.isReady())
        return std::nullopt;
    // The space this user may fill, which can be less than the total free space.
    return storage.bytesAvailable();
}

// Threads draw the next index from a shared counter, so each index runs once, in no fixed order,
// and a slow file does not hold up the others. fn must cope with concurrent calls and must not
// throw, as an exception leaving a pool thread ends the program.
void parallel_for(qsizetype count, int threads, const std::function<void(qsizetype)>& fn) {
    std::atomic<qsizetype> next{0};
    const auto work = [&] {
        for (qsizetype i = next++; i < count; i = next++)
            fn(i);
    };
    // The caller takes one share itself: 3 items with 8 threads give n = 3, so two threads are
    // started. With count 0 none is, and work() returns at once.
    const qsizetype n = std::min<qsizetype>(std::max(1, threads), count);
    std::vector<std::thread> pool;
    for (qsizetype i = 1; i < n; ++i)
        pool.emplace_back(work);
    work();
    // The threads use next and fn by reference, so all must have ended before this returns.
    for (std::thread& t : pool)
        t.join();
}

int worker_threads(int cap) {
    // hardware_concurrency() may return 0 when unknown, which becomes 1; cap must be at least 1.
    return std::clamp(static_cast<int>(std::thread::hardware_concurrency()), 1, cap);
}

} // namespace backup_files
