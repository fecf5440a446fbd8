// Thumbnails of the media archive's pictures: the process-wide cache (GUI thread only) and
// the loader whose worker threads fill it. Photos are decoded on the workers only; the cache,
// the queue and every signal live on the GUI thread.
#pragma once

#include <QDateTime>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QSize>
#include <QString>

class QThreadPool;

namespace ui {

// Entries the thumbnail cache holds before it is emptied as a whole.
inline constexpr int THUMB_CACHE_MAX = 600;
inline constexpr QSize GRID_THUMB_BOX{150, 118};
inline constexpr QSize CARD_THUMB_BOX{168, 110};

// ---- the cache (GUI thread only) ----

// The cached thumbnail of the picture at the absolute `path` fitted into `box`, decoding on a
// miss; null when there is no such file or it is no readable picture.
QImage cached_thumb(const QString& path, QSize box);
// Only a cache hit, without decoding; null on a miss.
QImage lookup_thumb(const QString& path, const QDateTime& mtime, QSize box);
// Stores a finished thumbnail under the cache's rule (full emptying at THUMB_CACHE_MAX).
void store_thumb(const QString& path, const QDateTime& mtime, QSize box, const QImage& image);
void clear_thumb_cache();
int thumb_cache_count();
qint64 thumb_cache_bytes();

// ---- the loader ----

// Decodes thumbnails on worker threads. Requests of one owner that are still waiting can be
// dropped (a wall that scrolled on no longer wants them); the newest request runs first.
class ThumbLoader : public QObject {
    Q_OBJECT
public:
    enum class State { Ready, Pending, Missing };
    struct Result {
        State state = State::Missing;
        QImage image;
    };

    static ThumbLoader& instance();
    ~ThumbLoader() override;

    // A hit at once (Ready), a file that is not there (Missing), or a decode queued for `owner`
    // (Pending); ready() follows for a pending one.
    Result request(const QString& path, QSize box, const QObject* owner);
    // Forgets the owner's requests that have not started.
    void drop_waiting(const QObject* owner);
    int waiting() const { return int(m_queue.size()); }
    int running() const { return m_running; }
    QThreadPool* pool() const { return m_pool; }

signals:
    // A decode finished; `image` is null when the file was no readable picture.
    void ready(const QString& path, QSize box, const QImage& image);

private:
    ThumbLoader();
    struct Job {
        QString path;
        QSize box;
        const QObject* owner = nullptr;
    };
    void start_next();
    void finished(const Job& job, const QDateTime& mtime, const QImage& image);

    QThreadPool* m_pool = nullptr;
    QList<Job> m_queue; // newest last
    QHash<QString, int> m_in_flight;
    int m_running = 0;
};

} // namespace ui
