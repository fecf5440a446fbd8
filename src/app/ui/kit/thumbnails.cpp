#include "ui/kit/thumbnails.h"

#include "caches.h"
#include "images.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <QThreadPool>
#include <algorithm>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

QString cache_key(const QString& path, const QDateTime& mtime, QSize box) {
    return u"%1|%2|%3x%4"_s.arg(path, QString::number(mtime.toMSecsSinceEpoch()),
                                QString::number(box.width()), QString::number(box.height()));
}

QHash<QString, QImage>& cache() {
    static QHash<QString, QImage> map;
    // Pictures of another clinic's files must not show after a restore.
    static const bool joined = caches::add([] { map.clear(); });
    Q_UNUSED(joined);
    return map;
}

// How far a decode worker stands back: a worker is ready whenever a picture waits, the GUI
// thread only when there is input or painting to do, and then it must come first.
constexpr int WORKER_NICE = 10;

// Puts the calling worker below normal priority, once per thread. QThread::LowPriority is
// Windows' below-normal class; Linux's normal scheduler ignores QThread priorities, so there
// the thread's own nice value is raised (threads of this program still share its one slot
// against other programs).
void stand_back() {
#ifdef Q_OS_LINUX
    thread_local bool done = false;
    if (!done) {
        setpriority(PRIO_PROCESS, id_t(gettid()), WORKER_NICE);
        done = true;
    }
#endif
}

// Pictures are kept in the format the screen draws without converting.
QImage screen_ready(const QImage& image) {
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

// ---- cache ----

QImage lookup_thumb(const QString& path, const QDateTime& mtime, QSize box) {
    return cache().value(cache_key(path, mtime, box));
}

void store_thumb(const QString& path, const QDateTime& mtime, QSize box, const QImage& image) {
    if (image.isNull())
        return;
    auto& map = cache();
    if (map.size() >= THUMB_CACHE_MAX)
        map.clear();
    map.insert(cache_key(path, mtime, box), image);
}

QImage cached_thumb(const QString& path, QSize box) {
    if (!images::HAS_IMAGING() || path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    const QDateTime mtime = info.lastModified();
    if (!mtime.isValid())
        return {};
    if (QImage hit = lookup_thumb(path, mtime, box); !hit.isNull())
        return hit;
    const QImage image = screen_ready(images::load_preview(path, box).image);
    store_thumb(path, mtime, box, image);
    return image;
}

void clear_thumb_cache() {
    cache().clear();
}

int thumb_cache_count() {
    return int(cache().size());
}

qint64 thumb_cache_bytes() {
    qint64 total = 0;
    for (const QImage& image : std::as_const(cache()))
        total += image.sizeInBytes();
    return total;
}

// ---- loader ----

ThumbLoader& ThumbLoader::instance() {
    static ThumbLoader* loader = new ThumbLoader; // lives until the program ends
    return *loader;
}

ThumbLoader::ThumbLoader()
    : m_pool(new QThreadPool(this)) {
    // One core is left to the GUI thread, and the workers yield to it, so the screen stays
    // responsive while every other core decodes.
    m_pool->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    m_pool->setThreadPriority(QThread::LowPriority);
    images::set_threads_per_image(1);
    // Decodes still waiting when the program ends are not started; running ones finish
    // before the event loop is gone.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            m_queue.clear();
            m_pool->waitForDone();
        });
}

ThumbLoader::~ThumbLoader() {
    m_pool->waitForDone();
}

ThumbLoader::Result ThumbLoader::request(const QString& path, QSize box, const QObject* owner) {
    if (path.isEmpty() || !images::HAS_IMAGING())
        return {State::Missing, {}};
    const QFileInfo info(path);
    if (!info.isFile() || !info.lastModified().isValid())
        return {State::Missing, {}};
    if (QImage hit = lookup_thumb(path, info.lastModified(), box); !hit.isNull())
        return {State::Ready, hit};
    const QString key = cache_key(path, {}, box);
    if (m_in_flight.contains(key))
        return {State::Pending, {}};
    for (qsizetype i = 0; i < m_queue.size(); ++i) {
        const Job& job = m_queue[i];
        if (job.box == box && job.path == path) {
            // Asked again: it is on screen now, so it goes first.
            Job again = m_queue.takeAt(i);
            again.owner = owner;
            m_queue.append(again);
            return {State::Pending, {}};
        }
    }
    m_queue.append({path, box, owner});
    start_next();
    return {State::Pending, {}};
}

void ThumbLoader::drop_waiting(const QObject* owner) {
    m_queue.removeIf([owner](const Job& job) { return job.owner == owner; });
}

void ThumbLoader::start_next() {
    while (m_running < m_pool->maxThreadCount() && !m_queue.isEmpty()) {
        const Job job = m_queue.takeLast();
        ++m_running;
        m_in_flight.insert(cache_key(job.path, {}, job.box), 1);
        m_pool->start([this, job] {
            stand_back();
            const QDateTime mtime = QFileInfo(job.path).lastModified();
            const QImage image = screen_ready(images::load_thumbnail(job.path, job.box));
            QMetaObject::invokeMethod(
                this, [this, job, mtime, image] { finished(job, mtime, image); },
                Qt::QueuedConnection);
        });
    }
}

void ThumbLoader::finished(const Job& job, const QDateTime& mtime, const QImage& image) {
    --m_running;
    m_in_flight.remove(cache_key(job.path, {}, job.box));
    if (mtime.isValid())
        store_thumb(job.path, mtime, job.box, image);
    emit ready(job.path, job.box, image);
    start_next();
}

} // namespace ui
