// Two photos of a before/after comparison on one stage: side by side, the second over the first
// at an opacity, or split by a divider the user drags. The second photo is always drawn as it
// lies on the first (the alignment, a transform from its pixels into the first's), and one view
// (zoom and the first photo's point at the centre) serves every pane, so zooming and panning
// keep both photos in step. In marking mode a click on a photo of the side-by-side view marks a
// point on it (in the photo's own pixels).
#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QTransform>
#include <QWidget>
#include <optional>

namespace ui {

enum class CompareMode { Side, Overlay, Split };

class CompareCanvas : public QWidget {
    Q_OBJECT
public:
    explicit CompareCanvas(QWidget* parent);
    ~CompareCanvas() override;

    // Each photo as its halvings (levels.first() is the photo itself, see halvings()).
    void set_photos(const QList<QImage>& first, const QList<QImage>& second);
    // A text in place of the photos (loading, a failure); the photos are dropped.
    void show_message(const QString& text);
    bool has_photos() const { return !m_levels[0].isEmpty() && !m_levels[1].isEmpty(); }
    const QImage& photo(int index) const;
    QString message() const { return m_message; }
    // The line shown on each photo ("术前 · 2024-03-01").
    void set_labels(const QString& first, const QString& second);

    void set_mode(CompareMode mode);
    CompareMode mode() const { return m_mode; }
    void set_opacity(double opacity); // 0–1
    double opacity() const { return m_opacity; }
    void set_divider(double divider); // 0–1 of the width, from the left
    double divider() const { return m_divider; }

    // Second photo's pixels -> first photo's pixels.
    void set_alignment(const QTransform& second_to_first);
    const QTransform& alignment() const { return m_alignment; }

    // The points marked on a photo (0: first, 1: second), at most two each.
    void set_marks(int photo, const QList<QPointF>& points);
    const QList<QPointF>& marks(int photo) const { return m_marks[photo]; }
    // Marking mode shows the photos side by side; a click marks.
    void set_marking(bool on);
    bool marking() const { return m_marking; }

    // The view: zoom as a multiple of the fitted size, and the first photo's point at the
    // centre of each pane.
    void zoom_by(double factor, std::optional<QPointF> anchor = std::nullopt);
    void zoom_in();
    void zoom_out();
    void fit();
    void pan_by(QPointF delta);
    double zoom() const { return m_zoom; }
    QPointF centre() const { return m_centre; }

    // The panes of the current mode: two side by side, otherwise the whole stage.
    QList<QRectF> panes() const;
    // Where a pixel of a photo shows in a pane.
    QPointF to_screen(int photo, QPointF pixel, int pane) const;
    // The photo and its pixel under a point of the side-by-side view, when a photo is there.
    std::optional<std::pair<int, QPointF>> photo_at(QPointF screen) const;
    // The divider's place on the stage in split view.
    double divider_x() const { return width() * m_divider; }

    static constexpr double MIN_ZOOM = 0.2;
    static constexpr double MAX_ZOOM = 24.0;
    static constexpr int PANE_GAP = 8;

signals:
    // A click in marking mode marked a point on `photo`.
    void marked(int photo, QPointF pixel);
    // The user dragged the divider.
    void divider_moved(double divider);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // First photo's pixels -> stage, for a pane.
    QTransform view(const QRectF& pane) const;
    double scale_in(const QRectF& pane) const;
    QTransform photo_to_screen(int photo, const QRectF& pane) const;
    // The photo in the view of `pane`, clipped to `clip`.
    void draw_photo(QPainter& p, int photo, const QRectF& pane, const QRectF& clip,
                    double opacity) const;
    void draw_marks(QPainter& p, int photo, const QRectF& pane) const;
    void draw_label(QPainter& p, const QString& text, const QRectF& pane, bool right) const;
    void draw_divider(QPainter& p) const;
    bool near_divider(QPointF at) const;
    void update_cursor();

    QList<QImage> m_levels[2];
    QString m_labels[2];
    QList<QPointF> m_marks[2];
    QString m_message;
    CompareMode m_mode = CompareMode::Side;
    double m_opacity = 0.5;
    double m_divider = 0.5;
    QTransform m_alignment;
    bool m_marking = false;
    double m_zoom = 1.0;
    QPointF m_centre;
    std::optional<QPointF> m_press;
    std::optional<QPointF> m_drag;
    bool m_dragging_divider = false;
};

} // namespace ui
