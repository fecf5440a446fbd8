// The media archive's file side and its widgets: where a stored path points, the copy of an
// imported file into the patient's folder, the upload flow, the thumbnail grid of one patient
// and the viewer. The thumbnails themselves come from ui/kit/thumbnails.h.
#pragma once

#include "db.h"
#include "ui/kit/thumbnails.h"

#include <QDateTime>
#include <QFrame>
#include <QList>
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

namespace ui {

using namespace Qt::Literals::StringLiterals;

class BasePage;
class ScrollableFrame;

// Extensions (lower case, dot included) shown as pictures; every other file is opened with
// the desktop's application.
// ".heic" / ".heif" are what phones take by default; where the platform has no decoder for
// them they are still photos, shown with a placeholder (can_preview).
inline const QStringList IMAGE_EXT = {u".jpg"_s,  u".jpeg"_s, u".png"_s, u".bmp"_s,  u".tif"_s,
                                      u".tiff"_s, u".webp"_s, u".gif"_s, u".heic"_s, u".heif"_s};
// The upload dialog's filter: the pictures of IMAGE_EXT and PDF documents, then every file.
QString upload_filter();
// The placeholder of a photo the platform cannot decode.
inline const QString UNDECODABLE_TEXT = u"📷\n无法预览此格式"_s;
inline constexpr QSize VIEWER_BOX{940, 600};

// Whether the file's extension, in lower case, is one of IMAGE_EXT.
bool is_image_file(const QString& path);
// Whether the file is a picture of IMAGE_EXT that this platform's image reader can decode.
bool can_preview(const QString& path);

// The absolute path of a stored path: empty for an empty one, an absolute one unchanged,
// anything else inside MEDIA_DIR ("/" and "\" both separate).
QString abs_media_path(const QString& rel);
// Whether `path` lies inside MEDIA_DIR once "..", links and the like are resolved.
bool inside_media_dir(const QString& path);

// Where a stored path leads. Inside: into MEDIA_DIR. Outside: a file named by an absolute
// path that older data stored, with no ".." and no link on the way: shown and opened, but
// never deleted. Refused: anything else (empty, a relative path leaving the folder, ".."
// anywhere, a link), never opened.
enum class MediaPlace { Inside, Outside, Refused };
MediaPlace media_place(const QString& stored);

// The extension a stored copy of `src` gets: the source's, in lower case, with its dot, when
// it is 1 to 10 letters a-z or digits; nothing otherwise.
QString stored_extension(const QString& src);

struct [[nodiscard]] StoredFile {
    QString rel_path;  // relative to MEDIA_DIR, with the platform's separator
    QString file_name; // base name of the source
};
// Copies `src` into MEDIA_DIR/<patient id>/ under a new twenty-digit time name (never over an
// existing file), keeping the source's modification time; the copy is always writable.
// Throws dao::Refusal naming the file when it is refused or cannot be read or written.
StoredFile _store_file(const QString& src, qint64 patient_id);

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

// One media file shown large, with "打开原图" and, with media.delete, "删除".
class MediaViewer : public QWidget {
    Q_OBJECT
public:
    MediaViewer(QWidget* parent, const db::Row& media, std::optional<db::Row> session_user = {},
                std::function<void()> on_deleted = {});
    ~MediaViewer() override;

    const db::Row& media() const { return m_media; }
    QString file_path() const { return m_path; }
    QLabel* picture() const { return m_picture; }
    QPushButton* open_button() const { return m_open; }
    QPushButton* delete_button() const { return m_delete; } // nullptr without media.delete
    // Waits until the picture has been made (for tests and tools).
    void wait_for_picture();

    void open_original();
    void delete_media();

private:
    void show_picture();

    db::Row m_media;
    std::optional<db::Row> m_user;
    std::function<void()> m_on_deleted;
    QString m_path;
    MediaPlace m_place = MediaPlace::Inside;
    QLabel* m_picture = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_delete = nullptr;
    QPointer<QObject> m_watcher;
};

} // namespace ui
