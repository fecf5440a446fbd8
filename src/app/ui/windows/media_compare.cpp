/*
 * Shows two photos of one patient side by side, overlaid or split, and remembers for each pair how
 * they were viewed. A new pair runs through set_pair(), show_pair() and load_photos(), which
 * decodes on a worker thread; photos_loaded() then hands the pictures to the canvas and lays the
 * second on the first. The canvas holds the marks, mode, divider and alignment, the slider holds
 * the opacity, and view() collects them for storing. Mode, opacity and divider changes start a
 * timer, while finished or cleared marks are stored at once; store_view() writes when something
 * differs from the stored view.
 */
#include "ui/windows/media_compare.h"

#include "auth.h"
#include "dao/refusal.h"
#include "export/export.h"
#include "export/export_compare.h"
#include "format.h"
#include "images.h"
#include "images_compare.h"
#include "ui/kit/base.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/windows/compare_canvas.h"
#include "ui/windows/image_canvas.h"
#include "ui/windows/media_dialog.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <QtMath>
#include <cmath>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString TITLE = u"前后对比"_s;
const QString MODULE = u"影像资料"_s;
// Large enough that no photo is scaled down: the marked points are pixels of the whole photo.
// The long side of the photos the sheet is made from.
constexpr int SHEET_PHOTO_MAX = 1400;
const QColor SHEET_FILL(0xF4, 0xF6, 0xFA);
// A change of mode, opacity or divider is stored once the user has paused this long, so one
// record stands for a burst of changes.
constexpr int STORE_PAUSE_MS = 1200;

// `name` is the object name of the mode's button and `text` its caption.
struct ModeInfo {
    CompareMode mode;
    QString key; // as stored
    QString name;
    QString text;
};
// The order here is the order of the buttons and the index into m_modes, so a new mode needs a row
// here and a place in that array.
const QList<ModeInfo>& MODES() {
    static const QList<ModeInfo> modes = {
        {CompareMode::Side, dao::COMPARE_SIDE, u"sideBySideButton"_s, u"并排"_s},
        {CompareMode::Overlay, dao::COMPARE_OVERLAY, u"overlayButton"_s, u"叠加"_s},
        {CompareMode::Split, dao::COMPARE_SPLIT, u"splitButton"_s, u"分割"_s},
    };
    return modes;
}
// Needs a row for `mode` in MODES(): the search result is dereferenced as it is.
const ModeInfo& mode_info(CompareMode mode) {
    return *std::find_if(MODES().cbegin(), MODES().cend(),
                         [mode](const ModeInfo& m) { return m.mode == mode; });
}
// A key that matches no row, such as one stored under another set of modes, falls back to side by
// side.
CompareMode mode_of(const QString& key) {
    for (const ModeInfo& m : MODES())
        if (m.key == key)
            return m.mode;
    return CompareMode::Side;
}

QString or_dash(const QString& text) {
    return text.isEmpty() ? u"-"_s : text;
}

// "2024-03-01 · 术前 · 光子嫩肤" (the file's name when no treatment is linked).
QString picker_text(const db::Row& photo) {
    const QString what = photo.text(u"project_name"_s).isEmpty() ? photo.text(u"file_name"_s)
                                                                 : photo.text(u"project_name"_s);
    return u"%1 · %2 · %3"_s.arg(or_dash(photo.text(u"capture_date"_s)),
                                 or_dash(photo.text(u"category"_s)), or_dash(what));
}

QString label_of(const db::Row& photo) {
    return u"%1 · %2"_s.arg(or_dash(photo.text(u"category"_s)),
                            or_dash(photo.text(u"capture_date"_s)));
}

// Why a photo cannot be shown, or nothing.
std::optional<QString> unshowable(const db::Row& media) {
    // The checks run from the kind of file to its place to its presence, and the first that fails
    // gives the message. A path that media_place() refuses is therefore turned down before
    // isFile() asks the disk.
    const QString path = abs_media_path(media.text(u"file_path"_s));
    if (!images::HAS_IMAGING() || !can_preview(path))
        return u"「%1」不是可预览的图片，无法对比。"_s.arg(media.text(u"file_name"_s));
    if (media_place(media.text(u"file_path"_s)) == MediaPlace::Refused)
        return u"该文件位于影像目录之外，为安全起见不予显示。"_s;
    if (!QFileInfo(path).isFile())
        return u"图片加载失败或文件不存在。"_s;
    return std::nullopt;
}

// A single mark cannot align anything, so a half-finished set counts as none. Views built with
// this hold either no points or two for a photo.
QList<QPointF> complete(const QList<QPointF>& marks) {
    return marks.size() == 2 ? marks : QList<QPointF>{};
}

// Needs exactly the two marks that the caller has counted.
images::MarkedPoints pair_of(const QList<QPointF>& marks) {
    return {marks[0], marks[1]};
}

// The photo shrunk to the sheet's size, and the transform that follows it.
QImage for_sheet(const QImage& image, QTransform* follow) {
    // A photo that already fits is returned as it is and `follow` is left alone, so the caller has
    // to pass in an identity transform.
    const int longest = std::max(image.width(), image.height());
    if (longest <= SHEET_PHOTO_MAX)
        return image;
    // 4000×3000 becomes 1400×1050, a factor of 0.35 both ways. The two factors are worked out
    // separately because whole-pixel sizes can make them differ a little.
    const QImage small = image.scaled(SHEET_PHOTO_MAX, SHEET_PHOTO_MAX, Qt::KeepAspectRatio,
                                      Qt::SmoothTransformation);
    *follow = QTransform::fromScale(double(small.width()) / image.width(),
                                    double(small.height()) / image.height());
    return small;
}

} // namespace

// The order matters: the build functions create the canvas, slider and labels, and the status
// label and timer follow, all before show_pair() uses them. The callbacks made in build_tools()
// read m_canvas when clicked, so they may be set up before build_stage() creates it.
MediaCompareWindow::MediaCompareWindow(QWidget* parent, const dao::ComparisonPair& pair)
    : QWidget(parent)
    , m_pair(pair) {
    setObjectName(u"mediaCompare"_s);
    make_tool_window(this, parent);
    resize(1280, 860);
    theme::paint_background(this, u"bg"_s);
    setWindowTitle(u"%1 - %2（%3）"_s.arg(TITLE, m_pair.patient.text(u"name"_s),
                                          m_pair.patient.text(u"archive_no"_s)));

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build_head());
    layout->addWidget(hline(this));
    layout->addWidget(build_pickers());
    layout->addWidget(hline(this));
    layout->addWidget(build_tools());
    layout->addWidget(build_stage(), 1);

    auto* foot = new QFrame(this);
    foot->setObjectName(u"compareFoot"_s);
    theme::paint_background(foot, u"card"_s);
    auto* foot_row = new QHBoxLayout(foot);
    foot_row->setContentsMargins(16, 8, 16, 8);
    m_status = theme::plain_label(foot, {}, u"text_muted"_s, 9);
    m_status->setObjectName(u"compareStatus"_s);
    m_status->setWordWrap(true);
    foot_row->addWidget(m_status, 1);
    layout->addWidget(foot);

    m_store_timer = new QTimer(this);
    m_store_timer->setSingleShot(true);
    m_store_timer->setInterval(STORE_PAUSE_MS);
    // Restarted by each change, so it fires once, 1.2 seconds after the last of them.
    connect(m_store_timer, &QTimer::timeout, this,
            [this] { guarded(this, u"保存失败"_s, [this] { store_view(); }); });

    // The pickers are filled first, as show_pair() selects the pair's photos among their entries.
    fill_pickers();
    show_pair();
    show();
    // Keys the canvas does not take go up to this window, where keyPressEvent() turns them into
    // zoom.
    m_canvas->setFocus();
}

// An active timer means a change is still unwritten; closeEvent() stops it, so a window closed by
// the user does not store here again. The canvas and slider are child widgets and still exist at
// this point, as the QWidget base destroys them later. No exception may leave a destructor, hence
// swallow().
MediaCompareWindow::~MediaCompareWindow() {
    // Closed with its owner (the page left, the session ended) while a change waited.
    if (m_store_timer->isActive())
        swallow("the view is a convenience; the photos and their records are untouched",
                [this] { store_view(); });
}

qint64 MediaCompareWindow::first_id() const {
    return m_pair.first.integer(u"id"_s);
}

qint64 MediaCompareWindow::second_id() const {
    return m_pair.second.integer(u"id"_s);
}

QWidget* MediaCompareWindow::build_head() {
    auto* head = new QFrame(this);
    head->setObjectName(u"compareHead"_s);
    theme::paint_background(head, u"card"_s);
    auto* row = new QHBoxLayout(head);
    row->setContentsMargins(16, 12, 16, 12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(theme::plain_label(head, TITLE, u"primary"_s, 12, true));
    // Set once, like the window title: the pickers offer photos of this patient alone, so a change
    // of pair keeps the patient.
    m_who = theme::plain_label(head,
                               u"患者：%1（%2）"_s.arg(m_pair.patient.text(u"name"_s),
                                                       m_pair.patient.text(u"archive_no"_s)),
                               u"text_muted"_s, 9);
    m_who->setObjectName(u"comparePatient"_s);
    titles->addWidget(m_who);
    row->addLayout(titles);
    row->addStretch(1);
    QPushButton* export_button = action_button(
        head, u"exportCompareButton"_s, u"导出对比图"_s, theme::BTN_PRIMARY,
        [this] { export_sheet(); }, u"导出失败"_s);
    export_button->setAccessibleName(u"导出对比图"_s);
    row->addWidget(export_button);
    return head;
}

// The two photos of the pair, each from the patient's photos, and the swap between them.
QWidget* MediaCompareWindow::build_pickers() {
    auto* bar = new QFrame(this);
    bar->setObjectName(u"comparePickers"_s);
    theme::paint_background(bar, u"card"_s);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(6);
    const QString labels[2] = {u"基准照片"_s, u"对比照片"_s};
    const QString names[2] = {u"firstPhotoPicker"_s, u"secondPhotoPicker"_s};
    // The swap button is added at the start of the second round, which puts it between the two
    // pickers.
    for (int side = 0; side < 2; ++side) {
        if (side == 1) {
            QPushButton* swap = action_button(
                bar, u"swapPhotosButton"_s, u"⇄ 交换"_s, theme::BTN_COMPACT,
                [this] { swap_photos(); }, TITLE);
            swap->setAccessibleName(u"交换"_s);
            row->addSpacing(6);
            row->addWidget(swap);
            row->addSpacing(6);
        }
        row->addWidget(theme::plain_label(bar, labels[side] + u"："_s, u"text_muted"_s, 9));
        auto* picker = new QComboBox(bar);
        picker->setObjectName(names[side]);
        picker->setAccessibleName(labels[side]);
        picker->setFont(theme::font(9));
        picker->setMinimumWidth(theme::chars_wide(30, theme::font(9)));
        // activated() comes from the user's choice and not from setCurrentIndex(), so
        // sync_pickers() can move the selection without loading a pair again.
        connect(picker, &QComboBox::activated, this,
                [this, side](int index) { pick(side, index); });
        m_pickers[side] = picker;
        row->addWidget(picker, 1);
    }
    return bar;
}

// The mode, the overlay's opacity, the marking of points and the zoom.
QWidget* MediaCompareWindow::build_tools() {
    auto* bar = new QFrame(this);
    bar->setObjectName(u"compareTools"_s);
    theme::paint_background(bar, u"card"_s);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(6);
    // Gives all the tool buttons one style and the same failure title, and returns the button so
    // that the mode and mark buttons can be kept.
    const auto add = [&](const QString& name, const QString& text, std::function<void()> action) {
        QPushButton* button =
            action_button(bar, name, text, theme::BTN_COMPACT, std::move(action), TITLE);
        button->setAccessibleName(text);
        button->setFocusPolicy(Qt::NoFocus); // the keys stay with the photos
        row->addWidget(button);
        return button;
    };
    row->addWidget(theme::plain_label(bar, u"对比方式："_s, u"text_muted"_s, 9));
    for (int i = 0; i < MODES().size(); ++i) {
        const ModeInfo& m = MODES()[i];
        m_modes[i] = add(m.name, m.text, [this, mode = m.mode] { set_mode(mode); });
        // A click flips a checkable button by itself, even the one of the mode already shown.
        // set_mode() ends in update_modes(), which sets the checks from the canvas again, so
        // exactly one stays down.
        m_modes[i]->setCheckable(true);
    }
    row->addSpacing(12);
    m_opacity_label = theme::plain_label(bar, u"透明度"_s, u"text_muted"_s, 9);
    row->addWidget(m_opacity_label);
    m_opacity = new QSlider(Qt::Horizontal, bar);
    m_opacity->setObjectName(u"opacitySlider"_s);
    m_opacity->setAccessibleName(u"透明度"_s);
    m_opacity->setRange(0, 100);
    m_opacity->setFixedWidth(140);
    m_opacity->setFocusPolicy(Qt::NoFocus);
    // Dragging the slider and setting it from code both arrive here, which set_opacity_percent()
    // relies on.
    connect(m_opacity, &QSlider::valueChanged, this,
            [this](int value) { set_opacity_percent(value); });
    row->addWidget(m_opacity);
    m_opacity_value = theme::plain_label(bar, {}, u"text_muted"_s, 9);
    m_opacity_value->setObjectName(u"opacityValue"_s);
    // Room for "100%", so the row does not shift as the number grows.
    m_opacity_value->setMinimumWidth(theme::chars_wide(4, theme::font(9)));
    row->addWidget(m_opacity_value);
    row->addStretch(1);
    // The button has already flipped when its action runs, so isChecked() is the state the user
    // asked for.
    m_mark =
        add(u"markPointsButton"_s, u"标记对齐点"_s, [this] { set_marking(m_mark->isChecked()); });
    m_mark->setCheckable(true);
    add(u"clearMarksButton"_s, u"清除标记"_s, [this] { clear_marks(); });
    row->addSpacing(12);
    add(u"zoomOutButton"_s, u"缩小"_s, [this] { m_canvas->zoom_out(); });
    add(u"zoomInButton"_s, u"放大"_s, [this] { m_canvas->zoom_in(); });
    add(u"fitButton"_s, u"适应窗口"_s, [this] { m_canvas->fit(); });
    return bar;
}

QWidget* MediaCompareWindow::build_stage() {
    auto* stage = new QFrame(this);
    stage->setObjectName(u"compareStage"_s);
    theme::paint_background(stage, theme::VIEWER_STAGE);
    auto* box = new QVBoxLayout(stage);
    box->setContentsMargins(6, 6, 6, 6);
    m_canvas = new CompareCanvas(stage);
    box->addWidget(m_canvas);
    // Moving the divider needs no redraw from here; it just has to be stored after the pause.
    connect(m_canvas, &CompareCanvas::divider_moved, this, [this] { m_store_timer->start(); });
    // Guarded because the mark that completes both pairs also writes to the database.
    connect(m_canvas, &CompareCanvas::marked, this, [this](int photo, QPointF pixel) {
        guarded(this, TITLE, [&] { mark(photo, pixel); });
    });
    return stage;
}

// Both pickers get the same list, with the photo's id as the entry's data. The rows stay in
// m_photos, where with_treatment() looks them up for the export.
void MediaCompareWindow::fill_pickers() {
    m_photos = dao::comparison_photos(m_pair.patient.integer(u"id"_s));
    for (QComboBox* picker : m_pickers) {
        const QSignalBlocker block(picker);
        picker->clear();
        for (const db::Row& photo : std::as_const(m_photos))
            picker->addItem(picker_text(photo), photo.integer(u"id"_s));
    }
}

void MediaCompareWindow::sync_pickers() {
    const qint64 ids[2] = {first_id(), second_id()};
    for (int side = 0; side < 2; ++side) {
        // Blocked so that moving the selection sends no signals. findData() gives −1 for a photo
        // that is not in the list, which leaves the picker without a selection.
        const QSignalBlocker block(m_pickers[side]);
        m_pickers[side]->setCurrentIndex(m_pickers[side]->findData(ids[side]));
    }
}

void MediaCompareWindow::pick(int side, int index) {
    const qint64 chosen = m_pickers[side]->itemData(index).toLongLong();
    // The picker already shows the new choice when this runs. If the change fails, sync_pickers()
    // puts both pickers back on the photos that m_pair holds.
    const bool done = guarded(this, TITLE, [&] {
        if (side == 0)
            set_pair(chosen, second_id());
        else
            set_pair(first_id(), chosen);
    });
    if (!done)
        sync_pickers();
}

void MediaCompareWindow::set_pair(qint64 first, qint64 second) {
    // The old pair's view is written while m_pair, the canvas and the slider still belong
    // together; after the next line view() would join the new ids with the old marks. Stopping the
    // timer keeps a waiting change from being stored later under the new pair. If storing or
    // reading throws, m_pair stays as it was.
    m_store_timer->stop();
    store_view();
    m_pair = dao::comparison_pair(first, second);
    show_pair();
}

void MediaCompareWindow::swap_photos() {
    // Takes the same way as any new pair: the view of the present order is stored first, then the
    // one for the exchanged order is looked up.
    set_pair(second_id(), first_id());
}

// The pair with its stored view; the photos follow when decoded.
void MediaCompareWindow::show_pair() {
    sync_pickers();
    // Kept for store_view() to compare with. A pair without a stored view starts from the defaults
    // of ComparisonView, the same value store_view() falls back to, so looking at a pair without
    // changing anything need not create a record.
    m_stored = dao::stored_comparison(first_id(), second_id());
    const dao::ComparisonView start =
        m_stored.value_or(dao::ComparisonView{first_id(), second_id()});
    m_canvas->set_labels(label_of(m_pair.first), label_of(m_pair.second));
    m_canvas->set_marking(false);
    m_canvas->set_mode(mode_of(start.mode));
    m_canvas->set_divider(start.divider);
    // The marks go in before the photos are there, because photos_loaded() aligns by whatever
    // marks the canvas then holds.
    m_canvas->set_marks(0, start.first_points);
    m_canvas->set_marks(1, start.second_points);
    {
        // Without the block, setValue() would run set_opacity_percent() and start the store timer
        // for a change nobody made. The canvas and the label are therefore set by hand below.
        const QSignalBlocker block(m_opacity);
        // Rounded, not cut off: 0.29 × 100 comes out just under 29 in floating point and would
        // turn into 28.
        m_opacity->setValue(qRound(start.opacity * 100));
    }
    m_canvas->set_opacity(start.opacity);
    m_opacity_value->setText(u"%1%"_s.arg(m_opacity->value()));
    // Not aligned until the photos arrive, even when the stored view has points for both.
    m_aligned = false;
    m_alignment_note.clear();
    update_modes();
    load_photos();
}

void MediaCompareWindow::load_photos() {
    // Counted up before the checks, so that a decode still running for the former pair is out of
    // date even when the new pair cannot be shown.
    ++m_generation;
    for (const db::Row* media : {&m_pair.first, &m_pair.second})
        if (const auto reason = unshowable(*media)) {
            m_canvas->show_message(*reason);
            update_status();
            return;
        }
    m_canvas->show_message(u"正在加载照片…"_s);
    update_status();
    using Levels = QList<QImage>;
    using Loaded = std::pair<Levels, Levels>;
    // Each load has a watcher of its own, since an earlier one may still be running; m_watcher
    // points to the latest for wait_for_photos().
    auto* watcher = new QFutureWatcher<Loaded>(this);
    m_watcher = watcher;
    const quint64 generation = m_generation;
    // Connected before setFuture(), so a decode that ends at once is not missed. The handler drops
    // the result when another load has begun since: one started as generation 3 is ignored once
    // m_generation is 4. deleteLater() acts after the handler returns, so the result can still be
    // read in it.
    connect(watcher, &QFutureWatcher<Loaded>::finished, this, [this, watcher, generation] {
        watcher->deleteLater();
        if (generation == m_generation)
            guarded(this, TITLE,
                    [&] { photos_loaded(watcher->result().first, watcher->result().second); });
    });
    const QString paths[2] = {abs_media_path(m_pair.first.text(u"file_path"_s)),
                              abs_media_path(m_pair.second.text(u"file_path"_s))};
    // The worker gets copies of the paths and does not touch the window, so it may run on after
    // the window is gone.
    watcher->setFuture(QtConcurrent::run([a = paths[0], b = paths[1]] {
        return Loaded{full_size_levels(a), full_size_levels(b)};
    }));
}

void MediaCompareWindow::photos_loaded(const QList<QImage>& first, const QList<QImage>& second) {
    // Both tests are needed: the list can be empty, and halvings() returns one null image for a
    // picture it could not use. One failed photo is enough to show the message instead of the
    // pair.
    if (first.isEmpty() || first.first().isNull() || second.isEmpty() || second.first().isNull()) {
        m_canvas->show_message(u"图片加载失败或文件不存在。"_s);
        update_status();
        return;
    }
    m_canvas->set_photos(first, second);
    // Uses the points restored by show_pair(). A refusal raises no box here, as the user has not
    // just marked anything; the reason still shows in the status line.
    apply_alignment(false);
}

void MediaCompareWindow::wait_for_photos() {
    // Blocks until the decode is done, then delivers the watcher's finished signal, which waits as
    // a posted event, so that photos_loaded() has run on return. Once the watcher is deleted the
    // pointer is null and there is nothing to wait for.
    if (auto* watcher = qobject_cast<QFutureWatcherBase*>(m_watcher.data())) {
        watcher->waitForFinished();
        QCoreApplication::sendPostedEvents(watcher);
        QCoreApplication::processEvents();
    }
}

// The second photo laid on the first: by the marked points when both photos have two, else
// fitted into the first. A refusal of the points is shown (when `announce`) and clears them.
void MediaCompareWindow::apply_alignment(bool announce) {
    // Cleared first, so each way out below leaves the flag and the note matching the alignment on
    // the canvas.
    m_aligned = false;
    m_alignment_note.clear();
    const QList<QPointF>& a = m_canvas->marks(0);
    const QList<QPointF>& b = m_canvas->marks(1);
    if (a.size() == 2 && b.size() == 2) {
        try {
            const QTransform t = images::align_by_points(pair_of(a), pair_of(b));
            m_canvas->set_alignment(t);
            m_aligned = true;
            // Scale and turn are read from the transform's first row, which is (s·cos, s·sin) for
            // a scaling with a turn. With m11 = 0 and m12 = 2 the scale is 2.00 and the turn
            // 90.0°.
            const double scale = std::hypot(t.m11(), t.m12());
            const double turn = qRadiansToDegrees(std::atan2(t.m12(), t.m11()));
            m_alignment_note = u"已对齐：对比照片缩放 %1 倍、旋转 %2°"_s.arg(
                format::fixed(scale, 2), format::fixed(turn, 1));
            update_status();
            return;
        } catch (const dao::Refusal& refusal) {
            // Points that were refused go from both photos, so the user can mark afresh; mark()
            // would ignore further clicks while two are set. The reason stays in m_alignment_note,
            // and the code goes on to the default placing below.
            m_canvas->set_marks(0, {});
            m_canvas->set_marks(1, {});
            if (announce)
                msg::warning(this, u"无法对齐"_s, refusal.message());
            m_alignment_note = refusal.message();
        }
    }
    m_canvas->set_alignment(
        images::default_alignment(m_canvas->photo(0).size(), m_canvas->photo(1).size()));
    update_status();
}

void MediaCompareWindow::mark(int photo, QPointF pixel) {
    // A third click on a photo is ignored; changing a point means clearing the marks first.
    if (!m_canvas->has_photos() || m_canvas->marks(photo).size() >= 2)
        return;
    QList<QPointF> marks = m_canvas->marks(photo);
    marks.append(pixel);
    m_canvas->set_marks(photo, marks);
    const bool complete_now = m_canvas->marks(0).size() == 2 && m_canvas->marks(1).size() == 2;
    if (!complete_now) {
        update_status();
        return;
    }
    apply_alignment(true);
    // Success ends the marking and stores the points at once, without the timer. After a refusal
    // marking stays on for another try.
    if (m_aligned) {
        set_marking(false);
        store_view();
        update_status();
    }
}

void MediaCompareWindow::clear_marks() {
    m_canvas->set_marks(0, {});
    m_canvas->set_marks(1, {});
    // With no marks left this returns to the default placing and also removes an earlier refusal
    // from the status line.
    apply_alignment(false);
    store_view();
    update_status();
}

void MediaCompareWindow::set_marking(bool on) {
    // The canvas keeps the state; the button and the status text are brought in line from it.
    m_canvas->set_marking(on);
    update_modes();
    update_status();
}

void MediaCompareWindow::set_mode(CompareMode mode) {
    m_canvas->set_mode(mode);
    update_modes();
    update_status();
    // Stored after the pause, so trying out several modes leaves one write.
    m_store_timer->start();
}

void MediaCompareWindow::set_opacity_percent(int percent) {
    // The slider is the master value. A different percentage goes to it first and comes back
    // equal, within its range: 150 moves the slider to 100 and returns here as 100. The canvas is
    // then set from the returned value.
    if (m_opacity->value() != percent) {
        m_opacity->setValue(percent); // comes back here through valueChanged
        return;
    }
    m_canvas->set_opacity(percent / 100.0);
    m_opacity_value->setText(u"%1%"_s.arg(percent));
    m_store_timer->start();
}

// Null when MODES() has no row for the mode.
QPushButton* MediaCompareWindow::mode_button(CompareMode mode) const {
    for (int i = 0; i < MODES().size(); ++i)
        if (MODES()[i].mode == mode)
            return m_modes[i];
    return nullptr;
}

// The button of the shown mode stands out; the opacity shows with the overlay only.
void MediaCompareWindow::update_modes() {
    for (int i = 0; i < MODES().size(); ++i) {
        // Read from the canvas, so the buttons are right whoever set the mode. setChecked() is not
        // a click and does not run set_mode() again.
        const bool on = MODES()[i].mode == m_canvas->mode();
        m_modes[i]->setChecked(on);
        theme::set_button_style(m_modes[i], on ? theme::BTN_COMPACT_PRIMARY : theme::BTN_COMPACT);
    }
    const bool overlay = m_canvas->mode() == CompareMode::Overlay;
    for (QWidget* w : {static_cast<QWidget*>(m_opacity_label), static_cast<QWidget*>(m_opacity),
                       static_cast<QWidget*>(m_opacity_value)})
        w->setVisible(overlay);
    m_mark->setChecked(m_canvas->marking());
    theme::set_button_style(m_mark,
                            m_canvas->marking() ? theme::BTN_COMPACT_ACCENT : theme::BTN_COMPACT);
}

void MediaCompareWindow::update_status() {
    QString text;
    // An alignment that stands needs no instructions, so its note replaces the rest; an account
    // that cannot store is told that the alignment will not be kept.
    if (m_aligned) {
        text = m_alignment_note;
        if (!can_store())
            text += u"（当前账号不能保存对齐）"_s;
        m_status->setText(text);
        return;
    }
    if (m_canvas->marking())
        text = u"标记对齐点：在两张照片上按相同顺序各点两处相同部位（如双眼瞳孔）。基准照片已标 "
               "%1 / 2，对比照片已标 %2 / 2。"_s.arg(m_canvas->marks(0).size())
                   .arg(m_canvas->marks(1).size());
    else
        text = u"未对齐：对比照片按比例缩放后居中叠放。点「标记对齐点」可按两处相同部位对齐。"_s;
    // A refusal of the last points stays in view until the next alignment.
    if (!m_alignment_note.isEmpty())
        text = m_alignment_note + u"\u3000"_s + text;
    m_status->setText(text);
}

bool MediaCompareWindow::can_store() const {
    // Opening the window takes the right to view, storing takes the right to upload. An account
    // with the first alone can use all the tools, and store_view() returns without writing.
    return auth::session().can(Permission::MEDIA_UPLOAD);
}

dao::ComparisonView MediaCompareWindow::view() const {
    // Describes the present state in the form in which it is stored: one lone mark is left out by
    // complete(), and the opacity is a whole percentage over 100, such as 35 → 0.35.
    return {.first_id = first_id(),
            .second_id = second_id(),
            .first_points = complete(m_canvas->marks(0)),
            .second_points = complete(m_canvas->marks(1)),
            .mode = mode_info(m_canvas->mode()).key,
            .opacity = m_opacity->value() / 100.0,
            .divider = m_canvas->divider()};
}

void MediaCompareWindow::store_view() {
    if (!can_store())
        return;
    const dao::ComparisonView now = view();
    // Compared with the stored view, or with the defaults when there is none, so closing or
    // changing the pair without a change writes nothing.
    if (now == m_stored.value_or(dao::ComparisonView{first_id(), second_id()}))
        return;
    dao::save_comparison(now);
    // Updated after the save, so a save that throws leaves the difference in place and the next
    // call tries again.
    m_stored = now;
}

QString MediaCompareWindow::export_sheet() {
    // Without both photos there is nothing to lay on each other; an empty string is returned and
    // no file is made.
    if (!m_canvas->has_photos()) {
        msg::info(this, u"导出对比图"_s, u"照片尚未加载完成，请稍候再导出。"_s);
        return {};
    }
    // Both photos as they lie on each other, at the sheet's size.
    QTransform shrink;
    // `shrink` stays the identity when the first photo is small enough already.
    const QImage first = for_sheet(m_canvas->photo(0), &shrink);
    // The product applies the alignment first and the shrinking second: a point of the second
    // photo that lies at (2000, 1000) on a first photo 4000 wide lands at (700, 350). The copy
    // takes the first photo's size, so both pictures on the sheet match. Mode, opacity and divider
    // have no part in it.
    const QImage laid = images::aligned_copy(m_canvas->photo(1), first.size(),
                                             m_canvas->alignment() * shrink, SHEET_FILL);
    const exporter::CompareSheet sheet{{first, with_treatment(m_pair.first)},
                                       {laid, with_treatment(m_pair.second)},
                                       m_pair.patient.text(u"archive_no"_s)};
    const QString prefix = u"对比图_%1"_s.arg(m_pair.patient.text(u"archive_no"_s));
    return run_export(
        this,
        [&] {
            // One name for both files: the picture beside its sheet.
            const QString pdf = exporter::export_filename(prefix, u"pdf"_s);
            // Cutting three characters takes "pdf" off and leaves the dot, so "a.pdf" gives
            // "a.jpg". The name has to end in a three-letter extension.
            const QString jpeg = exporter::export_compare_jpeg(pdf.chopped(3) + u"jpg"_s, sheet);
            // The PDF's path is what gets returned, so the picture's path is passed on as a note.
            exporter::add_export_note(u"对比图片：%1"_s.arg(jpeg));
            return exporter::export_compare_pdf(pdf, sheet);
        },
        [&] {
            audit_view({.action = u"导出报表"_s,
                        .module = MODULE,
                        .target = u"PDF / JPEG"_s,
                        .detail = u"对比图 %1：%2 与 %3"_s.arg(m_pair.patient.text(u"name"_s),
                                                               label_of(m_pair.first),
                                                               label_of(m_pair.second))});
        });
}

// The photo's row as the pickers hold it: with its treatment's particulars.
db::Row MediaCompareWindow::with_treatment(const db::Row& media) const {
    // Matched by id; a photo that is not in the pickers' list is used with the row it came with.
    for (const db::Row& photo : m_photos)
        if (photo.integer(u"id"_s) == media.integer(u"id"_s))
            return photo;
    return media;
}

void MediaCompareWindow::closeEvent(QCloseEvent* event) {
    // Stopped first, so the change is written here and the destructor finds no waiting timer. The
    // window closes whether or not storing succeeds.
    m_store_timer->stop();
    guarded(this, u"保存失败"_s, [this] { store_view(); });
    QWidget::closeEvent(event);
}

void MediaCompareWindow::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Plus:
    // On many keyboards plus is the shifted equals key, so both zoom in.
    case Qt::Key_Equal:
        m_canvas->zoom_in();
        break;
    case Qt::Key_Minus:
        m_canvas->zoom_out();
        break;
    case Qt::Key_0:
        m_canvas->fit();
        break;
    default:
        // Other keys go on to the base class and return early, so they are not marked as handled
        // here.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

MediaCompareWindow* open_media_compare_pair(QWidget* parent, qint64 first_id, qint64 second_id) {
    if (!require_permission(parent, Permission::MEDIA_VIEW, TITLE))
        return nullptr;
    MediaCompareWindow* window = nullptr;
    guarded(parent, TITLE, [&] {
        // The constructor shows the window itself. If reading the pair or building the window
        // throws, `window` is still null and that is returned.
        window = new MediaCompareWindow(parent, dao::comparison_pair(first_id, second_id));
    });
    return window;
}

MediaCompareWindow* open_media_compare(QWidget* parent, qint64 patient_id,
                                       std::optional<qint64> anchor) {
    // Checked before the photos are read; open_media_compare_pair() checks again because it is
    // also called directly.
    if (!require_permission(parent, Permission::MEDIA_VIEW, TITLE))
        return nullptr;
    std::optional<std::pair<qint64, qint64>> pair;
    if (!guarded(parent, TITLE, [&] {
            pair = dao::pick_default_pair(dao::comparison_photos(patient_id), anchor);
        }))
        return nullptr;
    // Reached when the reading worked but gave no pair; a failed reading has already returned
    // above.
    if (!pair) {
        msg::info(parent, TITLE, u"该患者的照片不足两张，无法进行前后对比。"_s);
        return nullptr;
    }
    return open_media_compare_pair(parent, pair->first, pair->second);
}

} // namespace ui
