#include "ui/windows/media_viewer.h"

#include "auth.h"
#include "dao/audit.h"
#include "dao/media.h"
#include "dao/patients.h"
#include "images.h"
#include "ui/kit/base.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/windows/image_canvas.h"
#include "ui/windows/media_compare.h"
#include "ui/windows/media_dialog.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

const QString MODULE = u"影像资料"_s;
// Large enough that no photo is scaled down: the decode keeps the full resolution.

QString or_dash(const QString& text) {
    return text.isEmpty() ? u"-"_s : text;
}

// The patient's pictures in list order; the one shown when it is none of them.
db::Rows pictures_of(const db::Row& media) {
    db::Rows pictures;
    for (const db::Row& row : dao::list_media(media.integer(u"patient_id"_s)))
        if (is_image_file(abs_media_path(row.text(u"file_path"_s))))
            pictures.append(row);
    const qint64 id = media.integer(u"id"_s);
    // A PDF, or a record the list does not hold, is shown on its own: the result is then a list of
    // one, the counter reads "1 / 1" and step() has nowhere to go. The result is therefore never
    // empty and always holds the record being opened.
    if (std::none_of(pictures.cbegin(), pictures.cend(),
                     [id](const db::Row& r) { return r.integer(u"id"_s) == id; }))
        return {media};
    return pictures;
}

} // namespace

MediaViewer::MediaViewer(QWidget* parent, const db::Row& media, std::function<void()> on_deleted)
    : QWidget(parent)
    , m_on_deleted(std::move(on_deleted)) {
    setObjectName(u"mediaViewer"_s);
    make_tool_window(this, parent);
    resize(980, 760);
    theme::paint_background(this, u"bg"_s);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(build_head());
    layout->addWidget(hline(this));
    layout->addWidget(build_tools());

    auto* stage = new QFrame(this);
    stage->setObjectName(u"viewerStage"_s);
    theme::paint_background(stage, theme::VIEWER_STAGE);
    m_stage = new QStackedLayout(stage);
    m_stage->setContentsMargins(6, 6, 6, 6);
    m_picture = new QLabel(stage);
    m_picture->setObjectName(u"viewerPicture"_s);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setTextFormat(Qt::PlainText);
    m_picture->setFont(theme::font(10));
    m_picture->setStyleSheet(theme::label_css(theme::VIEWER_TEXT));
    // With the size ignored, a long message cannot force a minimum width on the stage or the
    // window.
    m_picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    m_canvas = new ImageCanvas(stage);
    m_canvas->setAccessibleName(u"影像"_s);
    m_stage->addWidget(m_picture);
    m_stage->addWidget(m_canvas);
    layout->addWidget(stage, 1);

    auto* foot = new QFrame(this);
    foot->setObjectName(u"viewerFoot"_s);
    theme::paint_background(foot, u"card"_s);
    auto* foot_row = new QHBoxLayout(foot);
    foot_row->setContentsMargins(16, 8, 16, 8);
    m_description = theme::plain_label(foot, QString(), u"text_muted"_s, 9);
    m_description->setObjectName(u"viewerDescription"_s);
    m_description->setWordWrap(true);
    foot_row->addWidget(m_description, 1);
    layout->addWidget(foot);

    // Needs the finished widgets above and must precede show_media(), which looks up its position
    // in m_siblings and writes to the labels and the stage. The list is not read again while the
    // window lives, so pictures added later do not join it.
    m_siblings = pictures_of(media);
    show_media(media);
    show();
    m_canvas->setFocus();
}

MediaViewer::~MediaViewer() = default;

QWidget* MediaViewer::build_head() {
    auto* head = new QFrame(this);
    head->setObjectName(u"viewerHead"_s);
    theme::paint_background(head, u"card"_s);
    auto* head_row = new QHBoxLayout(head);
    head_row->setContentsMargins(16, 12, 16, 12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    m_kind = theme::plain_label(head, QString(), u"primary"_s, 12, true);
    m_kind->setObjectName(u"viewerKind"_s);
    titles->addWidget(m_kind);
    m_who = theme::plain_label(head, QString(), u"text_muted"_s, 9);
    m_who->setObjectName(u"viewerPatient"_s);
    titles->addWidget(m_who);
    head_row->addLayout(titles);
    head_row->addStretch(1);
    m_open = action_button(
        head, u"openOriginalButton"_s, u"打开原图"_s, theme::BTN_PLAIN, [this] { open_original(); },
        u"打开失败"_s);
    head_row->addWidget(m_open);
    head_row->addSpacing(4);
    m_compare = action_button(
        head, u"compareButton"_s, u"对比"_s, theme::BTN_PLAIN, [this] { compare(); },
        u"前后对比"_s);
    m_compare->setAccessibleName(u"对比"_s);
    head_row->addWidget(m_compare);
    // Decided once, while the head is built: a later sign-in neither adds nor removes the button.
    if (auth::session().can(Permission::MEDIA_DELETE)) {
        head_row->addSpacing(4);
        m_delete = action_button(
            head, u"deleteButton"_s, u"删除"_s, theme::BTN_DANGER, [this] { delete_media(); },
            u"删除失败"_s);
        head_row->addWidget(m_delete);
    }
    return head;
}

// Previous / next with the position, then the zoom and the turn.
QWidget* MediaViewer::build_tools() {
    auto* bar = new QFrame(this);
    bar->setObjectName(u"viewerTools"_s);
    theme::paint_background(bar, u"card"_s);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(16, 6, 16, 6);
    row->setSpacing(6);
    // Captures the local bar and row by reference, so it may only be used inside this function.
    // The actions passed in outlive it and therefore capture nothing but the viewer.
    const auto add = [&](const QString& name, const QString& text, std::function<void()> action) {
        QPushButton* button = action_button(bar, name, text, theme::BTN_COMPACT, std::move(action));
        button->setAccessibleName(text);
        button->setFocusPolicy(Qt::NoFocus); // the arrow keys stay with the picture
        row->addWidget(button);
    };
    add(u"previousButton"_s, u"◀ 上一张"_s, [this] { show_previous(); });
    m_counter = theme::plain_label(bar, QString(), u"text_muted"_s, 9);
    m_counter->setObjectName(u"viewerCounter"_s);
    row->addWidget(m_counter);
    add(u"nextButton"_s, u"下一张 ▶"_s, [this] { show_next(); });
    row->addStretch(1);
    add(u"zoomOutButton"_s, u"缩小"_s, [this] { m_canvas->zoom_out(); });
    add(u"zoomInButton"_s, u"放大"_s, [this] { m_canvas->zoom_in(); });
    add(u"fitButton"_s, u"适应窗口"_s, [this] { m_canvas->fit(); });
    add(u"actualSizeButton"_s, u"100%"_s, [this] { m_canvas->actual_size(); });
    add(u"rotateButton"_s, u"旋转 90°"_s, [this] { m_canvas->rotate_right(); });
    return bar;
}

// The single way to change the shown record: it keeps m_media, m_path, m_place and m_position in
// step, and opening, comparing and deleting all act on these.
void MediaViewer::show_media(const db::Row& media) {
    m_media = media;
    m_path = abs_media_path(media.text(u"file_path"_s));
    m_place = media_place(media.text(u"file_path"_s));
    const qint64 id = media.integer(u"id"_s);
    // pictures_of() guarantees a match, so m_position always ends up pointing at the shown record.
    for (int i = 0; i < m_siblings.size(); ++i)
        if (m_siblings[i].integer(u"id"_s) == id)
            m_position = i;

    // All three texts go into one arg() call, which replaces the markers in a single pass. With
    // chained calls a file named "a%2.jpg" would have its own "%2" replaced by the category.
    setWindowTitle(u"影像查看 - %1（%2 · %3）"_s.arg(media.text(u"file_name"_s),
                                                     or_dash(media.text(u"category"_s)),
                                                     or_dash(media.text(u"capture_date"_s))));
    // The patient may not be found; name and archive number then show as dashes and the picture is
    // still displayed.
    const auto patient = dao::get_patient(media.integer(u"patient_id"_s));
    m_kind->setText(u"%1 · %2"_s.arg(media.text(u"category"_s), media.text(u"media_type"_s)));
    m_who->setText(u"患者：%1（%2）\u3000拍摄日期：%3"_s.arg(
        or_dash(patient ? patient->text(u"name"_s) : QString()),
        or_dash(patient ? patient->text(u"archive_no"_s) : QString()),
        or_dash(media.text(u"capture_date"_s))));
    const QString description = media.text(u"description"_s);
    m_description->setText(description.isEmpty() ? u"（无描述）"_s : description);
    // m_position counts from 0, the label from 1: position 0 of 5 pictures reads "1 / 5".
    m_counter->setText(u"%1 / %2"_s.arg(m_position + 1).arg(m_siblings.size()));
    show_picture();
}

// Clearing the canvas first drops the previous picture, so it cannot come back into view behind
// the message.
void MediaViewer::show_message(const QString& text) {
    m_canvas->clear();
    m_picture->setText(text);
    m_stage->setCurrentWidget(m_picture);
}

void MediaViewer::show_picture() {
    // Raised before the early returns, so that a decode still running for the previous picture
    // cannot replace the message shown for this one. Example: picture A starts as 1, the user
    // moves on to B and the value becomes 2; when A's decode ends, 1 differs from 2 and its result
    // is ignored.
    ++m_generation;
    if (!images::HAS_IMAGING() || !can_preview(m_path)) {
        show_message(u"该文件不是可预览图片，请点击「打开原图」查看。"_s);
        return;
    }
    // Checked before the file is looked at on disk, so a refused path gets this message whether or
    // not the file exists.
    if (!m_path.isEmpty() && m_place == MediaPlace::Refused) {
        show_message(u"该文件位于影像目录之外，为安全起见不予显示。"_s);
        return;
    }
    if (!QFileInfo(m_path).isFile()) {
        show_message(u"图片加载失败或文件不存在。"_s);
        return;
    }
    m_canvas->clear();
    m_picture->clear();
    m_stage->setCurrentWidget(m_canvas);

    // The thumbnail of the lists, at once when they have decoded it.
    const quint64 generation = m_generation;
    ThumbLoader& loader = ThumbLoader::instance();
    const auto stand_in = [this, generation](const QImage& image) {
        if (generation == m_generation && !image.isNull() &&
            (m_canvas->image().isNull() || m_canvas->stand_in()))
            m_canvas->set_levels({image}, true);
    };
    // The loader is shared and reports thumbnails of other files and sizes too, hence the test of
    // path and box. Connecting before the request means that no result can slip through between
    // the two.
    connect(&loader, &ThumbLoader::ready, this,
            [this, stand_in](const QString& path, QSize box, const QImage& image) {
                if (path == m_path && box == GRID_THUMB_BOX)
                    stand_in(image);
            });
    // An image that is ready is handed back directly; otherwise it comes through the signal above.
    if (const auto hit = loader.request(m_path, GRID_THUMB_BOX, this);
        hit.state == ThumbLoader::State::Ready)
        stand_in(hit.image);

    // The full-size photo and its halvings, off the GUI thread, not cached.
    auto* watcher = new QFutureWatcher<QList<QImage>>(this);
    m_watcher = watcher;
    connect(watcher, &QFutureWatcher<QList<QImage>>::finished, this, [this, watcher, generation] {
        // Released before the generation test, so that the watchers of abandoned pictures are
        // freed as well.
        watcher->deleteLater();
        if (generation != m_generation)
            return;
        const QList<QImage> levels = watcher->result();
        // A failed decode also takes away the thumbnail, if one was showing, and leaves the
        // message in its place.
        if (levels.isEmpty() || levels.first().isNull())
            show_message(u"图片加载失败或文件不存在。"_s);
        else
            m_canvas->set_levels(levels, false);
    });
    // The worker gets its own copy of the path and never touches the viewer, whose m_path may
    // change, or which may be gone, before the decode ends.
    const QString path = m_path;
    watcher->setFuture(QtConcurrent::run([path] { return full_size_levels(path); }));
}

// Waiting for the future alone is not enough: the watcher's finished signal is delivered through
// events posted to it, and its handler is what puts the photo on the canvas. Those events are sent
// first, then the remaining ones are processed. Once the watcher has been deleted the QPointer is
// null and the call does nothing.
void MediaViewer::wait_for_picture() {
    if (auto* watcher = qobject_cast<QFutureWatcherBase*>(m_watcher.data())) {
        watcher->waitForFinished();
        QCoreApplication::sendPostedEvents(watcher);
        QCoreApplication::processEvents();
    }
}

void MediaViewer::step(int delta) {
    if (m_siblings.size() < 2)
        return;
    // The ends do not wrap round. At position 0 a step of -1 is clamped back to 0, equals the
    // current position and reloads nothing.
    const int next = std::clamp(m_position + delta, 0, int(m_siblings.size()) - 1);
    if (next != m_position)
        show_media(m_siblings[next]);
}

void MediaViewer::show_previous() {
    step(-1);
}

void MediaViewer::show_next() {
    step(1);
}

void MediaViewer::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Left:
        show_previous();
        break;
    case Qt::Key_Right:
        show_next();
        break;
    case Qt::Key_Plus:
    // On many keyboards plus is the shifted equals key, so zooming in works without Shift.
    case Qt::Key_Equal:
        m_canvas->zoom_in();
        break;
    case Qt::Key_Minus:
        m_canvas->zoom_out();
        break;
    case Qt::Key_0:
        m_canvas->fit();
        break;
    case Qt::Key_1:
        m_canvas->actual_size();
        break;
    case Qt::Key_R:
        m_canvas->rotate_right();
        break;
    default:
        // Other keys go to the base class, and the return skips accept(), so the parent can still
        // handle them.
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

// The tests run from missing file to refused place to file type, each with its own message, and
// only a path that passes all three reaches the desktop.
void MediaViewer::open_original() {
    if (m_path.isEmpty() || !QFileInfo::exists(m_path)) {
        msg::warning(this, u"文件不存在"_s, u"找不到原始文件：\n%1"_s.arg(m_path));
        return;
    }
    if (m_place == MediaPlace::Refused) {
        msg::warning(this, u"打开失败"_s,
                     u"该文件不在影像目录内，为安全起见不予打开：\n%1"_s.arg(m_path));
        return;
    }
    if (!dao::opens_on_desktop(m_path)) {
        msg::info(this, u"打开原图"_s, u"此类型文件不直接打开，可在影像目录中查看。"_s);
        return;
    }
    if (!desktop::open_path(m_path))
        msg::error(this, u"打开失败"_s, u"系统无法用默认程序打开该文件：\n%1"_s.arg(m_path));
}

void MediaViewer::compare() {
    // Owned by the viewer's own owner: the comparison stays when the viewer closes.
    QWidget* owner = parentWidget() ? parentWidget() : this;
    open_media_compare(owner, m_media.integer(u"patient_id"_s), m_media.integer(u"id"_s));
}

void MediaViewer::delete_media() {
    // The right may have changed since the window opened (another sign-in).
    if (!require_permission(this, Permission::MEDIA_DELETE, u"删除影像"_s))
        return;
    if (!msg::ask_yes_no(this, u"删除影像"_s, u"确定删除该影像记录及文件吗？此操作不可恢复。"_s,
                         true))
        return;
    // The record is gone in both cases handled below; they differ only in why the file stayed on
    // disk. The warnings therefore do not stop the callback and the closing that follow.
    const media_store::Removal removal = dao::remove_media(m_media.integer(u"id"_s));
    if (removal == media_store::Removal::Outside)
        msg::warning(this, u"文件未删除"_s,
                     u"影像记录已删除；该文件不在影像目录内，未删除：\n%1"_s.arg(m_path));
    else if (removal == media_store::Removal::Failed)
        msg::warning(this, u"文件未删除"_s,
                     u"影像记录已删除，但文件无法删除，请手动处理：\n%1"_s.arg(m_path));
    // Runs while the window is still open, so the owner can refresh its list before the viewer
    // closes.
    if (m_on_deleted)
        m_on_deleted();
    close();
}

} // namespace ui
