// The before/after comparison window: two photos of one patient (by default the earliest "术前"
// and the latest "术后" of one treatment project or body area; either can be changed) side by
// side, as an overlay with an opacity, or split by a divider; aligned by two points marked on
// each photo, zoomed and panned in step. "导出对比图" writes the sheet as a JPEG and a PDF. The
// view of the pair (points, mode, opacity, divider) is stored, so the pair reopens as it was:
// at once when an alignment is made or cleared, after a pause for the other settings, and when
// the window closes.
#pragma once

#include "dao/media_compare.h"

#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>
#include <optional>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QTimer;

namespace ui {

class CompareCanvas;
enum class CompareMode;

class MediaCompareWindow : public QWidget {
    Q_OBJECT
public:
    // Opens on `pair` (as dao::comparison_pair gives it) with its stored view.
    MediaCompareWindow(QWidget* parent, const dao::ComparisonPair& pair);
    ~MediaCompareWindow() override;

    qint64 first_id() const;
    qint64 second_id() const;
    // The view as it would be stored now.
    dao::ComparisonView view() const;

    CompareCanvas* canvas() const { return m_canvas; }
    QComboBox* first_picker() const { return m_pickers[0]; }
    QComboBox* second_picker() const { return m_pickers[1]; }
    QSlider* opacity_slider() const { return m_opacity; }
    QPushButton* mode_button(CompareMode mode) const;
    QPushButton* mark_button() const { return m_mark; }
    QLabel* status() const { return m_status; }
    // Waits until both photos have been decoded and shown (for tests and tools).
    void wait_for_photos();

    // Another pair of the patient's photos; the view of the pair left is stored first.
    void set_pair(qint64 first_id, qint64 second_id);
    void swap_photos();
    void set_mode(CompareMode mode);
    void set_opacity_percent(int percent);
    // Marks a point on a photo (0: first, 1: second), as a click in marking mode does; with two
    // points on each photo the second is aligned onto the first, or the refusal is shown.
    void mark(int photo, QPointF pixel);
    void clear_marks();
    void set_marking(bool on);
    // "导出对比图": the JPEG and the PDF sheet; the PDF's path, empty when nothing was written.
    QString export_sheet();

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QWidget* build_head();
    QWidget* build_pickers();
    QWidget* build_tools();
    QWidget* build_stage();
    void fill_pickers();
    void sync_pickers();
    void pick(int side, int index);
    void show_pair();
    void load_photos();
    void photos_loaded(const QList<QImage>& first, const QList<QImage>& second);
    void apply_alignment(bool announce);
    void update_modes();
    void update_status();
    // Stores the view when it differs from the stored one (and the account may store it).
    void store_view();
    bool can_store() const;
    db::Row with_treatment(const db::Row& media) const;

    dao::ComparisonPair m_pair;
    db::Rows m_photos;
    std::optional<dao::ComparisonView> m_stored;
    bool m_aligned = false;
    QString m_alignment_note;
    quint64 m_generation = 0;
    QPointer<QObject> m_watcher;
    QLabel* m_who = nullptr;
    QComboBox* m_pickers[2] = {nullptr, nullptr};
    QPushButton* m_modes[3] = {nullptr, nullptr, nullptr};
    QLabel* m_opacity_label = nullptr;
    QSlider* m_opacity = nullptr;
    QLabel* m_opacity_value = nullptr;
    QPushButton* m_mark = nullptr;
    CompareCanvas* m_canvas = nullptr;
    QLabel* m_status = nullptr;
    QTimer* m_store_timer = nullptr;
};

// Opens the comparison of a patient's default pair (holding `anchor`, a photo of the patient,
// when given). Needs media.view. An information box and nullptr when the patient has fewer than
// two photos; refusals in a box titled "前后对比".
MediaCompareWindow* open_media_compare(QWidget* parent, qint64 patient_id,
                                       std::optional<qint64> anchor = std::nullopt);
// Opens the comparison of two given photos; a refusal (another patient's photo) in a box and
// nullptr.
MediaCompareWindow* open_media_compare_pair(QWidget* parent, qint64 first_id, qint64 second_id);

} // namespace ui
