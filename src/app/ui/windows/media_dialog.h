// The media archive's file side and its widgets: where a stored path points, the copy of an
// imported file into the patient's folder, the process-wide thumbnail cache with the worker
// threads that fill it, the upload flow, the thumbnail grid of one patient and the viewer.
//
// Photos are decoded on worker threads only (ThumbLoader); everything that touches the
// database or the cache runs on the GUI thread.
#pragma once

#include "db.h"

#include <QDateTime>
#include <QFrame>
#include <QHash>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>

class QComboBox;
class QGridLayout;
class QLabel;
class QPushButton;
class QThreadPool;

namespace ui {

using namespace Qt::Literals::StringLiterals;

class BasePage;
class ScrollableFrame;

// Extensions (lower case, dot included) shown as pictures; every other file is opened with
// the desktop's application.
inline const QStringList IMAGE_EXT = {u".jpg"_s, u".jpeg"_s, u".png"_s,  u".bmp"_s,
                                      u".tif"_s, u".tiff"_s, u".webp"_s, u".gif"_s};
// Entries the thumbnail cache holds before it is emptied as a whole.
inline constexpr int THUMB_CACHE_MAX = 600;
inline constexpr QSize GRID_THUMB_BOX{150, 118};
inline constexpr QSize CARD_THUMB_BOX{168, 110};
inline constexpr QSize VIEWER_BOX{940, 600};

// Whether the file's extension, in lower case, is one of IMAGE_EXT.
bool is_image_file(const QString& path);

// The absolute path of a stored path: empty for an empty one, an absolute one unchanged,
// anything else inside MEDIA_DIR ("/" and "\" both separate).
QString abs_media_path(const QString& rel);
// Whether `path` lies inside MEDIA_DIR once "..", links and the like are resolved.
bool inside_media_dir(const QString& path);

// The extension a stored copy of `src` gets: the source's, in lower case, with its dot, when
// it is 1 to 10 letters a-z or digits; nothing otherwise.
QString stored_extension(const QString& src);
// Whether the desktop would run `src` (programs, scripts, shortcuts): such files are refused.
bool is_refused_type(const QString& src);

struct [[nodiscard]] StoredFile {
    QString rel_path;  // relative to MEDIA_DIR, with the platform's separator
    QString file_name; // base name of the source
};
// Copies `src` into MEDIA_DIR/<patient id>/ under a new twenty-digit time name (never over an
// existing file), keeping the source's modification time; the copy is always writable.
// Throws dao::Refusal naming the file when it is refused or cannot be read or written.
StoredFile _store_file(const QString& src, qint64 patient_id);

// ---- thumbnail cache (GUI thread only) ----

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

// ---- upload, grid and viewer ----

// Picks files, asks once for their description and archives each one (copy, then row), with
// one audit record for the batch. Returns the number archived; 0 when cancelled.
// `parent` (the host page) owns the dialogs.
int open_media_upload(QWidget* parent, const db::Row& patient,
                      const QString& default_category = u"术前"_s,
                      const std::function<void()>& on_saved = {});

class MediaCell;

// One patient's media as thumbnail cells with a category filter and an upload button. Shows
// nothing until reload(). `page` may be null; the program's session is used then.
class MediaGrid : public QFrame {
    Q_OBJECT
public:
    MediaGrid(QWidget* parent, BasePage* page, const db::Row& patient,
              std::function<void()> on_changed = {}, int columns = 5, bool scrollable = false);
    ~MediaGrid() override;

    void reload();
    // The upload flow for this patient; reloads and calls on_changed afterwards.
    int upload();

    qint64 patient_id() const;
    const db::Row& patient() const { return m_patient; }
    QComboBox* filter() const { return m_filter; }
    QLabel* count_label() const { return m_count; }
    QPushButton* upload_button() const { return m_upload; } // nullptr without media.upload
    QList<MediaCell*> cells() const { return m_cells; }
    ScrollableFrame* scroller() const { return m_scroll; } // nullptr unless scrollable
    // Opens the viewer of a shown row, as a click on its cell does.
    void open_row(const db::Row& row);

private:
    void after_change();

    BasePage* m_page;
    db::Row m_patient;
    std::function<void()> m_on_changed;
    int m_columns;
    QComboBox* m_filter = nullptr;
    QLabel* m_count = nullptr;
    QPushButton* m_upload = nullptr;
    ScrollableFrame* m_scroll = nullptr;
    QWidget* m_area = nullptr;
    QGridLayout* m_layout = nullptr;
    QLabel* m_empty = nullptr;
    QList<MediaCell*> m_cells;
};

// A cell of the grid: the thumbnail (requested when the cell is first painted), category,
// name and date. A click opens the viewer.
class MediaCell : public QFrame {
    Q_OBJECT
public:
    MediaCell(QWidget* parent, const db::Row& row, std::function<void(const db::Row&)> on_open);
    ~MediaCell() override;

    const db::Row& row() const { return m_row; }
    QLabel* thumb() const { return m_thumb; }
    // The text shown in place of a picture, empty while a picture shows or is being made.
    QString placeholder() const;
    bool has_picture() const;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void request();
    void show_image(const QImage& image);

    db::Row m_row;
    std::function<void(const db::Row&)> m_on_open;
    QLabel* m_thumb = nullptr;
    QString m_path;
    bool m_requested = false;
};

} // namespace ui
