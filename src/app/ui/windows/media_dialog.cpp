#include "ui/windows/media_dialog.h"

#include "auth.h"
#include "caches.h"
#include "config.h"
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
#include <QDir>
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

const QString MODULE = u"影像资料"_s;
const QString ALL = u"全部"_s;
const QString MISSING_TEXT = u"图片缺失"_s;
const QString NO_PREVIEW_TEXT = u"📄\n非图片预览"_s;

// The name after its last dot, unless that dot only starts the name (".profile").
QString raw_suffix(const QString& file_name) {
    qsizetype first = 0;
    while (first < file_name.size() && file_name[first] == u'.')
        ++first;
    const qsizetype dot = file_name.lastIndexOf(u'.');
    if (dot <= first)
        return {};
    return file_name.mid(dot + 1);
}

} // namespace

bool can_preview(const QString& path) {
    if (!is_image_file(path))
        return false;
    static const QList<QByteArray> formats = QImageReader::supportedImageFormats();
    return formats.contains(QFileInfo(path).suffix().toLower().toLatin1());
}

QString upload_filter() {
    QStringList patterns;
    for (const QString& ext : IMAGE_EXT)
        patterns << u"*"_s + ext;
    return u"图片 / PDF (%1 *.pdf);;所有文件 (*.*)"_s.arg(patterns.join(u' '));
}

bool is_image_file(const QString& path) {
    const QString suffix = raw_suffix(QFileInfo(path).fileName()).toLower();
    return !suffix.isEmpty() && IMAGE_EXT.contains(u'.' + suffix);
}

QString abs_media_path(const QString& rel) {
    if (rel.isEmpty())
        return {};
    const QString normal = QDir::fromNativeSeparators(QString(rel).replace(u'\\', u'/'));
    if (QDir::isAbsolutePath(normal))
        return rel;
    return QDir(config::MEDIA_DIR()).filePath(normal);
}

bool inside_media_dir(const QString& path) {
    return config::inside_folder(config::MEDIA_DIR(), path);
}

MediaPlace media_place(const QString& stored) {
    const QString normal = QDir::fromNativeSeparators(QString(stored).replace(u'\\', u'/'));
    if (normal.isEmpty() || normal.split(u'/').contains(u".."_s))
        return MediaPlace::Refused;
    const QString path = abs_media_path(stored);
    if (inside_media_dir(path))
        return MediaPlace::Inside;
    if (!QDir::isAbsolutePath(normal))
        return MediaPlace::Refused;
    // A link anywhere on the way makes the resolved path differ from the written one.
    const QFileInfo info(normal);
    if (info.exists() && config::path_key(info.canonicalFilePath()) !=
                             config::path_key(QDir::cleanPath(info.absoluteFilePath())))
        return MediaPlace::Refused;
    return MediaPlace::Outside;
}

QString stored_extension(const QString& src) {
    static const QRegularExpression allowed(u"^[a-z0-9]{1,10}$"_s);
    const QString suffix = raw_suffix(QFileInfo(src).fileName()).toLower();
    return allowed.match(suffix).hasMatch() ? u'.' + suffix : QString();
}

StoredFile _store_file(const QString& src, qint64 patient_id) {
    const QFileInfo source(src);
    if (dao::is_refused_media_type(source.fileName()))
        throw dao::Refusal(
            u"「%1」是可执行文件、脚本或快捷方式，不能归档。"_s.arg(source.fileName()));
    if (!source.isFile())
        throw dao::Refusal(u"文件不存在或不是普通文件：%1"_s.arg(source.fileName()));
    QFile in(src);
    if (!in.open(QIODevice::ReadOnly))
        throw dao::Refusal(u"无法读取文件：%1"_s.arg(in.errorString()));
    const QDateTime mtime = source.lastModified();

    const QString folder = QDir(config::MEDIA_DIR()).filePath(QString::number(patient_id));
    if (!QDir().mkpath(folder))
        throw dao::Refusal(u"无法创建目录：%1"_s.arg(QDir::toNativeSeparators(folder)));

    // The time name to the microsecond; a name already taken (two copies within one tick of
    // the clock) moves on by one microsecond, so names stay twenty digits and in time order.
    const QString ext = stored_extension(src);
    QDateTime stamp = db::current_time();
    qint64 micro = qint64(stamp.time().msec()) * 1000;
    stamp = stamp.addMSecs(-stamp.time().msec());
    QFile out;
    QString name;
    for (int attempt = 0;; ++attempt) {
        if (micro >= 1000000) {
            stamp = stamp.addSecs(1);
            micro = 0;
        }
        name = stamp.toString(u"yyyyMMddHHmmss"_s) + u"%1"_s.arg(micro, 6, 10, QChar(u'0')) + ext;
        out.setFileName(QDir(folder).filePath(name));
        if (out.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!out.exists() || attempt > 100000)
            throw dao::Refusal(u"无法写入影像目录：%1"_s.arg(out.errorString()));
        ++micro;
    }

    const auto fail = [&out](const QString& why) {
        out.close();
        out.remove();
        throw dao::Refusal(why);
    };
    QByteArray chunk;
    while (true) {
        chunk = in.read(1 << 20);
        if (chunk.isEmpty()) {
            if (in.error() != QFileDevice::NoError || !in.atEnd())
                fail(u"读取文件失败：%1"_s.arg(in.errorString()));
            break;
        }
        if (out.write(chunk) != chunk.size())
            fail(u"写入文件失败：%1"_s.arg(out.errorString()));
    }
    if (!out.flush())
        fail(u"写入文件失败：%1"_s.arg(out.errorString()));
    out.setFileTime(mtime, QFileDevice::FileModificationTime);
    // Never the source's read-only bit: a read-only copy could not be deleted later.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                       QFileDevice::WriteUser | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    out.close();
    if (out.error() != QFileDevice::NoError) {
        out.remove();
        throw dao::Refusal(u"写入文件失败：%1"_s.arg(out.errorString()));
    }
    return {QString::number(patient_id) + QDir::separator() + name, source.fileName()};
}

// ---- upload ----

int open_media_upload(QWidget* parent, const db::Row& patient, const QString& default_category,
                      const std::function<void()>& on_saved) {
    const QStringList chosen =
        files::open_files(parent, u"选择要归档的影像文件（可多选）"_s, upload_filter());
    if (chosen.isEmpty())
        return 0;

    using widgets::Field;
    using widgets::Kind;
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

    const QString category = values->text(u"category"_s);
    const QString media_type = values->text(u"media_type"_s);
    const QString capture_date = values->text(u"capture_date"_s);
    const QString description = values->text(u"description"_s);
    const qint64 patient_id = patient.integer(u"id"_s);
    const QString op = auth::session().operator_name();

    int archived = 0;
    for (const QString& src : chosen) {
        StoredFile stored;
        try {
            stored = _store_file(src, patient_id);
        } catch (...) {
            msg::error(parent, u"归档失败"_s, u"%1\n%2"_s.arg(src, current_error_text()));
            continue;
        }
        try {
            dao::create_media(
                {{u"patient_id"_s, patient_id},
                 {u"category"_s, category.isEmpty() ? u"术前"_s : category},
                 {u"media_type"_s, media_type.isEmpty() ? u"照片"_s : media_type},
                 {u"file_path"_s, stored.rel_path},
                 {u"file_name"_s, stored.file_name},
                 {u"description"_s, description},
                 {u"capture_date"_s, capture_date.isEmpty() ? db::today() : capture_date}},
                op);
        } catch (...) {
            // Without its row the copy would be an orphan nobody can see or delete.
            const QString why = current_error_text();
            QFile::remove(abs_media_path(stored.rel_path));
            msg::error(parent, u"归档失败"_s, u"%1\n%2"_s.arg(src, why));
            continue;
        }
        ++archived;
    }
    dao::add_audit(auth::session().user(),
                   {.action = u"上传影像"_s,
                    .module = MODULE,
                    .target = patient.text(u"name"_s),
                    .detail = u"归档 %1 个文件（%2）"_s.arg(QString::number(archived), category)});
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
    connect(m_filter, &QComboBox::currentIndexChanged, this,
            [this] { guarded(this, u"加载失败"_s, [this] { reload(); }); });
    if (auth::session().can(u"media.upload"_s)) {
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
    for (int r = 0; r < m_layout->rowCount(); ++r)
        m_layout->setRowStretch(r, 0);

    const QString choice = m_filter->currentText();
    const db::Rows rows = dao::list_media(patient_id(), choice == ALL ? QString() : choice);
    m_count->setText(u"共 %1 项影像资料"_s.arg(rows.size()));

    if (rows.isEmpty()) {
        m_empty = theme::plain_label(m_area, u"暂无影像资料，点击「上传影像」开始归档"_s,
                                     u"text_light"_s, 10);
        m_empty->setObjectName(u"emptyHint"_s);
        m_empty->setAlignment(Qt::AlignCenter);
        m_empty->setContentsMargins(0, 40, 0, 40);
        m_layout->addWidget(m_empty, 0, 0, 1, m_columns);
        m_layout->setRowStretch(1, 1);
    } else {
        for (qsizetype i = 0; i < rows.size(); ++i) {
            auto* cell = new MediaCell(m_area, rows[i], [this](const db::Row& row) {
                guarded(this, u"打开失败"_s, [this, &row] { open_row(row); });
            });
            m_layout->addWidget(cell, int(i / m_columns), int(i % m_columns));
            m_cells.append(cell);
        }
        m_layout->setRowStretch(int((rows.size() + m_columns - 1) / m_columns), 1);
    }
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
    new MediaViewer(window(), row, auth::session().user(), tied(this, &MediaGrid::after_change));
}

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
    setStyleSheet(u"#mediaCell { background: %1; border: 1px solid %2; }"_s.arg(
        theme::hex(u"card"_s), theme::hex(u"border"_s)));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 1);
    layout->setSpacing(0);

    m_thumb = new QLabel(this);
    m_thumb->setObjectName(u"thumb"_s);
    m_thumb->setFixedHeight(124);
    m_thumb->setMinimumWidth(1);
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
    auto* name = theme::plain_label(this, row.text(u"file_name"_s).left(18), u"text_muted"_s, 8);
    name->setObjectName(u"cellName"_s);
    text->addWidget(name);
    auto* date = theme::plain_label(this, row.text(u"capture_date"_s), u"text_light"_s, 8);
    date->setObjectName(u"cellDate"_s);
    text->addWidget(date);
    layout->addLayout(text);

    const QString stored = row.text(u"file_path"_s);
    m_path = abs_media_path(stored);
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

bool MediaCell::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_thumb && event->type() == QEvent::Paint && !m_requested) {
        m_requested = true;
        QMetaObject::invokeMethod(this, &MediaCell::request, Qt::QueuedConnection);
    }
    return QFrame::eventFilter(watched, event);
}

void MediaCell::request() {
    ThumbLoader& loader = ThumbLoader::instance();
    connect(&loader, &ThumbLoader::ready, this,
            [this](const QString& path, QSize box, const QImage& image) {
                if (path == m_path && box == GRID_THUMB_BOX)
                    show_image(image);
            });
    const auto result = loader.request(m_path, GRID_THUMB_BOX, this);
    if (result.state != ThumbLoader::State::Pending)
        show_image(result.image);
}

void MediaCell::show_image(const QImage& image) {
    disconnect(&ThumbLoader::instance(), &ThumbLoader::ready, this, nullptr);
    if (image.isNull()) {
        m_thumb->setText(MISSING_TEXT);
        return;
    }
    m_thumb->setPixmap(QPixmap::fromImage(image));
}

void MediaCell::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        event->accept();
        if (m_on_open)
            m_on_open(m_row);
        return;
    }
    QFrame::mouseReleaseEvent(event);
}

// ---- viewer ----

MediaViewer::MediaViewer(QWidget* parent, const db::Row& media, std::optional<db::Row> session_user,
                         std::function<void()> on_deleted)
    : QWidget(parent)
    , m_media(media)
    , m_user(std::move(session_user))
    , m_on_deleted(std::move(on_deleted)) {
    setObjectName(u"mediaViewer"_s);
    make_tool_window(this, parent);
    setWindowTitle(u"影像查看 - %1"_s.arg(media.text(u"file_name"_s)));
    resize(980, 720);
    theme::paint_background(this, u"bg"_s);
    m_path = abs_media_path(media.text(u"file_path"_s));
    m_place = media_place(media.text(u"file_path"_s));

    const auto patient = dao::get_patient(media.integer(u"patient_id"_s));
    const auto or_dash = [](const QString& text) { return text.isEmpty() ? u"-"_s : text; };

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* head = new QFrame(this);
    head->setObjectName(u"viewerHead"_s);
    theme::paint_background(head, u"card"_s);
    auto* head_row = new QHBoxLayout(head);
    head_row->setContentsMargins(16, 12, 16, 12);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    auto* kind = theme::plain_label(
        head, u"%1 · %2"_s.arg(media.text(u"category"_s), media.text(u"media_type"_s)),
        u"primary"_s, 12, true);
    kind->setObjectName(u"viewerKind"_s);
    titles->addWidget(kind);
    auto* who =
        theme::plain_label(head,
                           u"患者：%1（%2）\u3000拍摄日期：%3"_s.arg(
                               or_dash(patient ? patient->text(u"name"_s) : QString()),
                               or_dash(patient ? patient->text(u"archive_no"_s) : QString()),
                               or_dash(media.text(u"capture_date"_s))),
                           u"text_muted"_s, 9);
    who->setObjectName(u"viewerPatient"_s);
    titles->addWidget(who);
    head_row->addLayout(titles);
    head_row->addStretch(1);
    m_open = action_button(
        head, u"openOriginalButton"_s, u"打开原图"_s, theme::BTN_PLAIN, [this] { open_original(); },
        u"打开失败"_s);
    head_row->addWidget(m_open);
    if (auth::session().can(u"media.delete"_s)) {
        head_row->addSpacing(4);
        m_delete = action_button(
            head, u"deleteButton"_s, u"删除"_s, theme::BTN_DANGER, [this] { delete_media(); },
            u"删除失败"_s);
        head_row->addWidget(m_delete);
    }
    layout->addWidget(head);
    layout->addWidget(hline(this));

    auto* stage = new QFrame(this);
    stage->setObjectName(u"viewerStage"_s);
    theme::paint_background(stage, theme::VIEWER_STAGE);
    auto* stage_layout = new QVBoxLayout(stage);
    stage_layout->setContentsMargins(6, 6, 6, 6);
    m_picture = new QLabel(stage);
    m_picture->setObjectName(u"viewerPicture"_s);
    m_picture->setAlignment(Qt::AlignCenter);
    m_picture->setTextFormat(Qt::PlainText);
    m_picture->setFont(theme::font(10));
    m_picture->setStyleSheet(theme::label_css(theme::VIEWER_TEXT));
    m_picture->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    stage_layout->addWidget(m_picture);
    layout->addWidget(stage, 1);

    auto* foot = new QFrame(this);
    foot->setObjectName(u"viewerFoot"_s);
    theme::paint_background(foot, u"card"_s);
    auto* foot_row = new QHBoxLayout(foot);
    foot_row->setContentsMargins(16, 8, 16, 8);
    const QString description = media.text(u"description"_s);
    auto* desc = theme::plain_label(foot, description.isEmpty() ? u"（无描述）"_s : description,
                                    u"text_muted"_s, 9);
    desc->setObjectName(u"viewerDescription"_s);
    desc->setWordWrap(true);
    foot_row->addWidget(desc, 1);
    layout->addWidget(foot);

    show_picture();
    show();
}

MediaViewer::~MediaViewer() = default;

void MediaViewer::show_picture() {
    if (!images::HAS_IMAGING() || !can_preview(m_path)) {
        m_picture->setText(u"该文件不是可预览图片，请点击「打开原图」查看。"_s);
        return;
    }
    if (!m_path.isEmpty() && m_place == MediaPlace::Refused) {
        m_picture->setText(u"该文件位于影像目录之外，为安全起见不予显示。"_s);
        return;
    }
    if (!QFileInfo(m_path).isFile()) {
        m_picture->setText(u"图片加载失败或文件不存在。"_s);
        return;
    }
    // A full-size photo takes a while to decode: off the GUI thread, not cached.
    auto* watcher = new QFutureWatcher<QImage>(this);
    m_watcher = watcher;
    connect(watcher, &QFutureWatcher<QImage>::finished, this, [this, watcher] {
        const QImage image = watcher->result();
        if (image.isNull())
            m_picture->setText(u"图片加载失败或文件不存在。"_s);
        else
            m_picture->setPixmap(QPixmap::fromImage(image));
        watcher->deleteLater();
    });
    const QString path = m_path;
    watcher->setFuture(
        QtConcurrent::run([path] { return images::load_preview(path, VIEWER_BOX).image; }));
}

void MediaViewer::wait_for_picture() {
    if (auto* watcher = qobject_cast<QFutureWatcherBase*>(m_watcher.data())) {
        watcher->waitForFinished();
        QCoreApplication::sendPostedEvents(watcher);
        QCoreApplication::processEvents();
    }
}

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

void MediaViewer::delete_media() {
    // The right may have changed since the window opened (another sign-in).
    if (!auth::session().can(u"media.delete"_s)) {
        msg::warning(
            this, u"权限不足"_s,
            u"当前账号无「media.delete」权限，无法删除影像。\n如需开通请联系系统管理员。"_s);
        return;
    }
    if (!msg::ask_yes_no(this, u"删除影像"_s, u"确定删除该影像记录及文件吗？此操作不可恢复。"_s,
                         true))
        return;
    // The row goes first: a file without its row is invisible, a row without its file
    // still shows "图片缺失" and can be deleted again.
    dao::delete_media(m_media.integer(u"id"_s));
    if (!m_path.isEmpty() && QFileInfo::exists(m_path)) {
        // Only a file of the store is the program's to delete.
        if (m_place != MediaPlace::Inside)
            msg::warning(this, u"文件未删除"_s,
                         u"影像记录已删除；该文件不在影像目录内，未删除：\n%1"_s.arg(m_path));
        else if (!QFile::remove(m_path))
            msg::warning(this, u"文件未删除"_s,
                         u"影像记录已删除，但文件无法删除，请手动处理：\n%1"_s.arg(m_path));
    }
    swallow("the row and file are gone already; a lost audit line must not keep the window "
            "open on a deleted record",
            [this] {
                dao::add_audit(m_user, {.action = u"删除影像"_s,
                                        .module = MODULE,
                                        .target = m_media.text(u"file_name"_s),
                                        .detail = u"删除影像文件"_s});
            });
    if (m_on_deleted)
        m_on_deleted();
    close();
}

} // namespace ui
