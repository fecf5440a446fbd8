// A photo on screen the way a viewer shows it: fitted to the window or at any zoom, moved by
// dragging, turned by quarter turns for display (the file is never changed). It draws from a
// chain of halved copies, so a 12-megapixel photo paints smoothly at any zoom without scaling
// the whole picture on every paint.
#pragma once

#include <QImage>
#include <QList>
#include <QPointF>
#include <QSize>
#include <QWidget>
#include <optional>

namespace ui {

// The scale that fits `image` (turned by `quarter_turns`) into `view`; at most `limit`.
double fit_scale(QSize image, QSize view, int quarter_turns, double limit);

// The halved copies of `image` down to about `smallest` pixels on the long side, largest
// first (the image itself first). Made off the GUI thread.
QList<QImage> halvings(const QImage& image, int smallest = 256);
// The photo at `path` decoded at full size, with its halvings (empty when it cannot be read).
// Made off the GUI thread.
QList<QImage> full_size_levels(const QString& path);
// Which of `levels` to draw at `scale` (drawn size / full size): the smallest copy still at
// least as large as it is drawn.
qsizetype level_index(const QList<QImage>& levels, double scale);

class ImageCanvas : public QWidget {
    Q_OBJECT
public:
    explicit ImageCanvas(QWidget* parent);
    ~ImageCanvas() override;

    // Shows `levels` (levels.first() is the picture, the rest its halvings). A stand-in (the
    // thumbnail while the photo decodes) is fitted even when that enlarges it; a photo that
    // replaces the stand-in keeps the zoom and position the user set.
    void set_levels(const QList<QImage>& levels, bool stand_in);
    void clear();

    const QImage& image() const;
    bool stand_in() const { return m_stand_in; }
    double scale() const { return m_scale; }
    bool fitted() const { return m_fit; }
    int quarter_turns() const { return m_turns; }
    QPointF offset() const { return m_offset; }

    // Zoom steps keep the point under `anchor` (widget coordinates; the centre by default).
    void zoom_by(double factor, std::optional<QPointF> anchor = std::nullopt);
    void zoom_in();
    void zoom_out();
    void fit();
    void actual_size();
    void rotate_right();
    void pan_by(QPointF delta);

    static constexpr double MIN_SCALE = 0.02;
    static constexpr double MAX_SCALE = 16.0;

signals:
    // The picture that is not a stand-in has been painted for the first time.
    void photo_painted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void refit();
    const QImage& level_for(double scale, double* level_scale) const;

    QList<QImage> m_levels;
    bool m_stand_in = false;
    bool m_announced = false;
    bool m_fit = true;
    double m_scale = 1.0;
    int m_turns = 0;
    QPointF m_offset;
    std::optional<QPointF> m_drag;
};

} // namespace ui
