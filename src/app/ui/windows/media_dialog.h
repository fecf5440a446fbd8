// The media archive's widgets: the upload flow, the thumbnail grid of one patient and the
// viewer. The files themselves (paths, confinement, the copy) are the media store's
// (media_store.h); the upload and the deletion are services (dao::upload_media,
// dao::remove_media); the thumbnails come from ui/kit/thumbnails.h.
#pragma once

#include "db.h"
#include "media_store.h"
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

inline constexpr QSize VIEWER_BOX{940, 600};

// The store's file rules, as the widgets here use them.
using media_store::abs_media_path;
using media_store::IMAGE_EXT;
using media_store::inside_media_dir;
using media_store::is_image_file;
using media_store::media_place;
using media_store::MediaPlace;

// The upload dialog's filter: the pictures of IMAGE_EXT and PDF documents, then every file.
QString upload_filter();
// The placeholder of a photo the platform cannot decode.
inline const QString UNDECODABLE_TEXT = u"📷\n无法预览此格式"_s;
// Whether the file is a picture of IMAGE_EXT that this platform's image reader can decode.
bool can_preview(const QString& path);

// ---- upload, grid and viewer ----

// Picks files, asks once for their description and archives them (dao::upload_media: copies,
// then the rows and one audit record for the batch). Returns the number archived; 0 when
// cancelled.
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
