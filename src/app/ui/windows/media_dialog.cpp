/*
 * Archives a patient's photos and documents and shows them as a grid of thumbnails with a category
 * filter. The upload path asks for files, then for their shared details, hands both to the dao and
 * reports failures before calling back. The grid starts empty and is filled by reload(), which
 * queries the rows and builds one cell per row; a change from the upload or the viewer comes back
 * through after_change() into the same reload. Cells share the ThumbLoader singleton and ask it
 * for a picture only when first painted, so scrolled-off photos cost no decoding. Whatever
 * replaces or destroys a cell also withdraws its waiting request.
 */
#include "ui/windows/media_dialog.h"

#include "ui/windows/media_viewer.h"

#include "auth.h"
#include "caches.h"
#include "dao/audit.h"
#include "dao/media.h"
#include "dao/patients.h"
#include "dao/refusal.h"
#include "images.h"
#include "ui/kit/base.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/widgets/pressable.h"
#include "ui/kit/widgets/values.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace ui {

namespace {

// Serves both as the first filter entry and as the value reload() compares against, so the two
// cannot drift apart.
const QString ALL = u"全部"_s;
const QString MISSING_TEXT = u"图片缺失"_s;
const QString NO_PREVIEW_TEXT = u"📄\n非图片预览"_s;

} // namespace

// True only when the name counts as an image and the installed Qt image plugins can read its
// suffix. The check goes by name alone and never opens the file.
bool can_preview(const QString& path) {
    if (!is_image_file(path))
        return false;
    // Built once, as the set of plugins is asked only on the first call. Qt lists formats in lower
    // case, hence the toLower() below: "A.JPG" is looked up as "jpg".
    static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    return formats.contains(QFileInfo(path).suffix().toLower().toLatin1());
}

QString upload_filter() {
    QStringList patterns;
    // Each entry is put straight after the asterisk, so it has to bring its own leading dot.
    for (const QString& ext : IMAGE_EXT)
        patterns << u"*"_s + ext;
    return u"图片 / PDF (%1 *.pdf);;所有文件 (*.*)"_s.arg(patterns.join(u' '));
}

// ---- upload ----

int open_media_upload(QWidget* parent, const db::Row& patient, const QString& default_category,
                      const std::function<void()>& on_saved) {
    const QStringList chosen =
        files::open_files(parent, u"选择要归档的影像文件（可多选）"_s, upload_filter());
    // Cancelling the file picker or the form below returns 0 before anything is archived, and
    // on_saved is not called.
    if (chosen.isEmpty())
        return 0;

    using widgets::Field;
    using widgets::Kind;
    // The two keys with leading underscores only feed the read-only lines of the form; they are
    // not passed on to the upload.
    db::Row data;
    data.append(u"__patient"_s,
                u"%1（%2）"_s.arg(patient.text(u"name"_s), patient.text(u"archive_no"_s)));
    data.append(u"__count"_s, u"%1 个文件"_s.arg(chosen.size()));
    data.append(u"category"_s, default_category);
    widgets::FormDialog form(
        parent, u"影像资料归档"_s,
        {
            {u"__patient"_s, u"归属患者"_s, Kind::Readonly, {.colspan = 2}},
            {u"__count"_s, u"待归档文件数"_s, Kind::Readonly, {.colspan = 2}},
            {u"category"_s,
             u"影像分类"_s,
             Kind::Combo,
             {.values = widgets::ValueSpec(u"dict:media_category"_s), .autofirst = true}},
            {u"media_type"_s,
             u"资料类型"_s,
             Kind::Combo,
             {.values = widgets::ValueSpec(u"dict:media_type"_s), .autofirst = true}},
            {u"capture_date"_s, u"拍摄 / 出具日期"_s, Kind::Date, {.today = true}},
            {u"description"_s,
             u"描述"_s,
             Kind::Text,
             {.colspan = 2, .hint = u"可记录拍摄部位、仪器报告要点等"_s, .height = 3}},
        },
        {.data = data, .cols = 2, .width = 700});
    const auto values = form.run();
    if (!values)
        return 0;

    // One set of details applies to all chosen files. Files can fail singly: with five chosen and
    // two failures, the user sees two error boxes and the other three still count as archived.
    const dao::UploadResult result =
        dao::upload_media(patient.integer(u"id"_s), chosen,
                          {.category = values->text(u"category"_s),
                           .media_type = values->text(u"media_type"_s),
                           .capture_date = values->text(u"capture_date"_s),
                           .description = values->text(u"description"_s)});
    for (const auto& [src, why] : result.failures)
        msg::error(parent, u"归档失败"_s, u"%1\n%2"_s.arg(src, why));
    const int archived = result.archived;
    // Runs even when no file was archived, so a caller must not take the call as proof of a new
    // row; the return value tells that.
    if (on_saved)
        on_saved();
    if (archived > 0)
        msg::info(parent, u"归档完成"_s, u"已归档 %1 个影像文件。"_s.arg(archived));
    return archived;
}

// ---- grid ----

MediaGrid::MediaGrid(QWidget* parent, BasePage* page, const db::Row& patient,
                     std::function<void()> on_changed, int columns, bool scrollable)
    : QFrame(parent)
    , m_page(page)
    , m_patient(patient)
    , m_on_changed(std::move(on_changed))
    , m_columns(std::max(1, columns)) {
    // Builds the frame only; no rows are queried until reload() is called. The column count is
    // raised to at least 1 above because reload() divides by it.
    setObjectName(u"mediaGrid"_s);
    theme::paint_background(this, u"bg"_s);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto* tools = new QHBoxLayout;
    tools->setContentsMargins(0, 0, 0, 0);
    tools->setSpacing(0);
    auto* label = theme::plain_label(this, u"分类："_s, u"text_muted"_s, 9);
    label->setObjectName(u"filterLabel"_s);
    tools->addWidget(label);
    m_filter = new QComboBox(this);
    m_filter->setObjectName(u"categoryFilter"_s);
    m_filter->setAccessibleName(u"分类"_s);
    m_filter->setFont(theme::font(9));
    m_filter->addItem(ALL);
    m_filter->addItems(widgets::resolve_values(widgets::ValueSpec(u"dict:media_category"_s)));
    m_filter->setFixedWidth(theme::chars_wide(10, theme::font(9)) + 28);
    tools->addWidget(m_filter);
    // Connected only after the items are added: the first addItem() changes the current index,
    // which would otherwise run reload() before m_layout exists.
    connect(m_filter, &QComboBox::currentIndexChanged, this,
            [this] { guarded(this, u"加载失败"_s, [this] { reload(); }); });
    if (auth::session().can(Permission::MEDIA_UPLOAD)) {
        tools->addSpacing(8);
        m_upload = action_button(
            this, u"uploadButton"_s, u"＋ 上传影像"_s, theme::BTN_PRIMARY, [this] { upload(); },
            u"上传影像"_s);
        tools->addWidget(m_upload);
    }
    tools->addStretch(1);
    m_count = theme::plain_label(this, {}, u"text_muted"_s, 9);
    m_count->setObjectName(u"countLabel"_s);
    tools->addWidget(m_count);
    outer->addLayout(tools);
    outer->addSpacing(8);

    QWidget* holder = nullptr;
    if (scrollable) {
        m_scroll = new ScrollableFrame(this, u"bg"_s);
        m_scroll->setObjectName(u"gridScroll"_s);
        outer->addWidget(m_scroll, 1);
        holder = m_scroll->inner();
        m_area = new QWidget(holder);
        m_scroll->inner_layout()->addWidget(m_area);
        // The stretch below the area takes the spare height, so a few cells stay at the top
        // instead of being spread out.
        m_scroll->inner_layout()->addStretch(1);
    } else {
        m_area = new QWidget(this);
        outer->addWidget(m_area, 1);
    }
    m_area->setObjectName(u"cellArea"_s);
    m_layout = new QGridLayout(m_area);
    m_layout->setContentsMargins(6, 6, 6, 6);
    m_layout->setSpacing(12);
}

MediaGrid::~MediaGrid() {
    ThumbLoader::instance().drop_waiting(this);
}

qint64 MediaGrid::patient_id() const {
    return m_patient.integer(u"id"_s);
}

void MediaGrid::reload() {
    ThumbLoader::instance().drop_waiting(this);
    // Deletion is deferred, so a cell lives on until the event loop runs. It is therefore taken
    // out of the layout, stripped of its waiting request and hidden now; otherwise it would still
    // show beneath the new cells.
    for (MediaCell* cell : std::as_const(m_cells)) {
        m_layout->removeWidget(cell);
        ThumbLoader::instance().drop_waiting(cell);
        cell->hide();
        cell->deleteLater();
    }
    m_cells.clear();
    if (m_empty) {
        m_layout->removeWidget(m_empty);
        delete m_empty;
        m_empty = nullptr;
    }
    // A QGridLayout never shrinks its row count, and a stretch from the previous fill would stay
    // on a row that may now hold cells.
    for (int r = 0; r < m_layout->rowCount(); ++r)
        m_layout->setRowStretch(r, 0);

    const QString choice = m_filter->currentText();
    // The "all" entry is a label, not a category, so it is turned into an empty string before the
    // query.
    const db::Rows rows = dao::list_media(patient_id(), choice == ALL ? QString() : choice);
    m_count->setText(u"共 %1 项影像资料"_s.arg(rows.size()));

    if (rows.isEmpty()) {
        m_empty = theme::plain_label(m_area, u"暂无影像资料，点击「上传影像」开始归档"_s,
                                     u"text_light"_s, 10);
        m_empty->setObjectName(u"emptyHint"_s);
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setContentsMargins(0, 40, 0, 40);
        m_layout->addWidget(m_empty, 0, 0, 1, m_columns);
        // Stretching the unused row below keeps the hint near the top.
        m_layout->setRowStretch(1, 1);
    } else {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            auto* cell = new MediaCell(m_area, rows[i], [this](const db::Row& row) {
                guarded(this, u"打开失败"_s, [this, &row] { open_row(row); });
            });
            // Fills row by row: with 4 columns, index 5 lands in row 1, column 1.
            m_layout->addWidget(cell, int(i / m_columns), int(i % m_columns));
            m_cells.append(cell);
        }
        // Rounds up to the first row after the last cell, which takes the spare height. With 4
        // columns, 9 rows of data give (9 + 3) / 4 = 3, and cells fill grid rows 0 to 2.
        m_layout->setRowStretch(int((rows.size() + m_columns - 1) / m_columns), 1);
    }
    // Columns share the width equally even when no cell is in them, so a single photo keeps its
    // normal width.
    for (int c = 0; c < m_columns; ++c)
        m_layout->setColumnStretch(c, 1);
    if (m_scroll)
        m_scroll->scroll_to(0);
}

int MediaGrid::upload() {
    QWidget* host = m_page ? static_cast<QWidget*>(m_page) : this;
    return open_media_upload(host, m_patient, u"术前"_s, tied(this, &MediaGrid::after_change));
}

void MediaGrid::open_row(const db::Row& row) {
    new MediaViewer(window(), row, tied(this, &MediaGrid::after_change));
}

// The grid is refreshed before the owner is told. If reload() throws, the owner's callback is not
// run.
void MediaGrid::after_change() {
    reload();
    if (m_on_changed)
        m_on_changed();
}

// ---- cell ----

MediaCell::MediaCell(QWidget* parent, const db::Row& row,
                     std::function<void(const db::Row&)> on_open)
    : QFrame(parent)
    , m_row(row)
    , m_on_open(std::move(on_open)) {
    setObjectName(u"mediaCell"_s);
    setAccessibleName(row.text(u"file_name"_s));
    setCursor(Qt::PointingHandCursor);
    make_pressable(this, [this] {
        if (m_on_open)
            m_on_open(m_row);
    });
    // The id selector keeps the border on the cell itself; a bare rule would be inherited by the
    // labels inside.
    setStyleSheet(u"#mediaCell { background: %1; border: 1px solid %2; }"_s.arg(
        theme::hex(u"card"_s), theme::hex(u"border"_s)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    m_thumb = new QLabel(this);
    m_thumb->setObjectName(u"thumb"_s);
    m_thumb->setFixedHeight(124);
    m_thumb->setMinimumWidth(1);
    // The width hint of the label is ignored, so a wide picture cannot push its column wider than
    // the others.
    m_thumb->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_thumb->setAlignment(Qt::AlignCenter);
    m_thumb->setTextFormat(Qt::PlainText);
    m_thumb->setFont(theme::font(9));
    m_thumb->setStyleSheet(
        u"background: %1; color: %2;"_s.arg(theme::SUNKEN, theme::hex(u"text_light"_s)));
    layout->addWidget(m_thumb);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(8, 6, 8, 6);
    text->setSpacing(0);
    const QString category = row.text(u"category"_s);
    auto* cat =
        theme::plain_label(this, category.isEmpty() ? u"-"_s : category, u"primary"_s, 9, true);
    cat->setObjectName(u"cellCategory"_s);
    text->addWidget(cat);
    // Cut to 18 characters for space; the full name remains in the accessible name set above.
    auto* name = theme::plain_label(this, row.text(u"file_name"_s).left(18), u"text_muted"_s, 8);
    name->setObjectName(u"cellName"_s);
    text->addWidget(name);
    auto* date = theme::plain_label(this, row.text(u"capture_date"_s), u"text_light"_s, 8);
    date->setObjectName(u"cellDate"_s);
    text->addWidget(date);
    layout->addLayout(text);

    const QString stored = row.text(u"file_path"_s);
    m_path = abs_media_path(stored);
    // The order decides the text: first files that are not images, then images Qt cannot decode,
    // then refused or absent files. Setting m_requested in these cases means no thumbnail is ever
    // asked for. A refused path is caught before the disk is looked at.
    if (!is_image_file(stored)) {
        m_thumb->setText(NO_PREVIEW_TEXT);
        m_requested = true;
    } else if (!can_preview(stored)) {
        m_thumb->setText(UNDECODABLE_TEXT);
        m_requested = true;
    } else if (media_place(stored) == MediaPlace::Refused || !QFileInfo(m_path).isFile()) {
        m_thumb->setText(MISSING_TEXT);
        m_requested = true;
    } else {
        // Decoded only once the cell is first painted, that is, shown on screen.
        m_thumb->installEventFilter(this);
    }
}

MediaCell::~MediaCell() {
    ThumbLoader::instance().drop_waiting(this);
}

QString MediaCell::placeholder() const {
    return m_thumb->text();
}

bool MediaCell::has_picture() const {
    return !m_thumb->pixmap().isNull();
}

// Watches the label for its first paint, then lets the event through so that painting goes on as
// usual.
bool MediaCell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_thumb && event->type() == QEvent::Paint && !m_requested) {
        // Set before the call is queued, so further paints in between do not queue a second one.
        // The call is queued because request() may change the label at once, which must not happen
        // during its own paint event.
        m_requested = true;
        QMetaObject::invokeMethod(this, &MediaCell::request, Qt::QueuedConnection);
    }
    return QFrame::eventFilter(watched, event);
}

void MediaCell::request() {
    ThumbLoader& loader = ThumbLoader::instance();
    // Connected before asking, so an answer cannot slip by in between. The signal goes to every
    // listening cell, hence the check of both path and size.
    connect(&loader, &ThumbLoader::ready, this,
            [this](const QString& path, QSize box, const QImage& image) {
                if (path == m_path && box == GRID_THUMB_BOX)
                    show_image(image);
            });
    const auto result = loader.request(m_path, GRID_THUMB_BOX, this);
    // Any state but Pending is final and is shown straight away; a pending one arrives through the
    // signal.
    if (result.state != ThumbLoader::State::Pending)
        show_image(result.image);
}

// Ends the request: the cell stops listening first, so it takes one answer only. A null image
// becomes the "missing" text; a real one replaces the text, after which placeholder() is empty and
// has_picture() is true.
void MediaCell::show_image(const QImage& image) {
    disconnect(&ThumbLoader::instance(), &ThumbLoader::ready, this, nullptr);
    if (image.isNull()) {
        m_thumb->setText(MISSING_TEXT);
        return;
    }
    m_thumb->setPixmap(QPixmap::fromImage(image));
}

void MediaCell::mouseReleaseEvent(QMouseEvent* event) {
    // Opens on release inside the cell, so dragging off before letting go cancels the click.
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        if (m_on_open)
            m_on_open(m_row);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

} // namespace ui
