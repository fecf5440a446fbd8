// The photo viewer: one media file of a patient shown large, with zoom (wheel, +/-, fit,
// 100 %), panning, a display-only quarter turn, and the previous / next picture of the same
// patient (arrow keys). The thumbnail shows at once; the full-size decode runs off the GUI
// thread and replaces it when it arrives. "打开原图" and, with media.delete, "删除".
#pragma once

#include "db.h"
#include "ui/windows/media_dialog.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QStackedLayout;

namespace ui {

class ImageCanvas;

class MediaViewer : public QWidget {
    Q_OBJECT
public:
    MediaViewer(QWidget* parent, const db::Row& media, std::function<void()> on_deleted = {});
    ~MediaViewer() override;

    const db::Row& media() const { return m_media; }
    QString file_path() const { return m_path; }
    // The line that stands in for a picture that cannot be shown.
    QLabel* picture() const { return m_picture; }
    ImageCanvas* canvas() const { return m_canvas; }
    QPushButton* open_button() const { return m_open; }
    QPushButton* compare_button() const { return m_compare; }
    QPushButton* delete_button() const { return m_delete; } // nullptr without media.delete
    // Position of the shown file among the patient's pictures, and their number.
    int position() const { return m_position; }
    int count() const { return int(m_siblings.size()); }
    // Waits until the full-size picture has been decoded and shown (for tests and tools).
    void wait_for_picture();

    void open_original();
    // "对比": the comparison of the patient's photos holding the one shown.
    void compare();
    void delete_media();
    // The patient's previous / next picture (newest first, as the lists show them).
    void show_previous();
    void show_next();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* build_head();
    QWidget* build_tools();
    void show_media(const db::Row& media);
    void show_message(const QString& text);
    void show_picture();
    void step(int delta);

    db::Row m_media;
    std::function<void()> m_on_deleted;
    QString m_path;
    MediaPlace m_place = MediaPlace::Inside;
    db::Rows m_siblings;
    int m_position = 0;
    quint64 m_generation = 0;
    QLabel* m_kind = nullptr;
    QLabel* m_who = nullptr;
    QLabel* m_description = nullptr;
    QLabel* m_counter = nullptr;
    QLabel* m_picture = nullptr;
    ImageCanvas* m_canvas = nullptr;
    QStackedLayout* m_stage = nullptr;
    QPushButton* m_open = nullptr;
    QPushButton* m_compare = nullptr;
    QPushButton* m_delete = nullptr;
    QPointer<QObject> m_watcher;
};

} // namespace ui
