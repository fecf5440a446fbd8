#include "ui/windows/media_dialog.h"

#include "ui/windows/media_viewer.h"

#include "auth.h"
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
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QThread>
#include <QThreadPool>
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

QString path_key(const QString& path) {
#ifdef Q_OS_WIN
    return path.toLower();
#else
    return path;
#endif
}

QString canonical_or_clean(const QString& path) {
    const QFileInfo info(path);
    if (info.exists())
        return info.canonicalFilePath();
    const QFileInfo dir(info.absolutePath());
    if (dir.exists())
        return dir.canonicalFilePath() + u'/' + info.fileName();
    return QDir::cleanPath(info.absoluteFilePath());
}

// ---- the cache ----

QString cache_key(const QString& path, const QDateTime& mtime, QSize box) {
    return u"%1|%2|%3x%4"_s.arg(path, QString::number(mtime.toMSecsSinceEpoch()),
                                QString::number(box.width()), QString::number(box.height()));
}

QHash<QString, QImage>& cache() {
    static QHash<QString, QImage> map;
    return map;
}

// Pictures are kept in the format the screen draws without converting.
QImage screen_ready(const QImage& image) {
    if (image.isNull())
        return {};
    return image.convertToFormat(QImage::Format_RGB32);
}

} // namespace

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
    if (path.isEmpty())
        return false;
    const QString base = canonical_or_clean(config::MEDIA_DIR());
    const QString target = canonical_or_clean(QDir::fromNativeSeparators(path));
    return path_key(target).startsWith(path_key(base) + u'/');
}

QString stored_extension(const QString& src) {
    static const QRegularExpression allowed(u"^[a-z0-9]{1,10}$"_s);
    const QString suffix = raw_suffix(QFileInfo(src).fileName()).toLower();
    return allowed.match(suffix).hasMatch() ? u'.' + suffix : QString();
}

bool is_refused_type(const QString& src) {
    // Windows ignores trailing dots and blanks of a name, so "a.exe. " runs as "a.exe".
    QString name = QFileInfo(src).fileName();
    while (!name.isEmpty() && (name.back() == u'.' || name.back() == u' '))
        name.chop(1);
    static const QSet<QString> refused = {
        u"exe"_s, u"bat"_s,  u"cmd"_s,    u"com"_s,     u"msi"_s, u"msp"_s,     u"lnk"_s,
        u"ps1"_s, u"psm1"_s, u"vbs"_s,    u"vbe"_s,     u"js"_s,  u"jse"_s,     u"wsf"_s,
        u"wsh"_s, u"hta"_s,  u"scr"_s,    u"pif"_s,     u"cpl"_s, u"jar"_s,     u"reg"_s,
        u"url"_s, u"sh"_s,   u"bash"_s,   u"command"_s, u"app"_s, u"desktop"_s, u"appimage"_s,
        u"run"_s, u"py"_s,   u"pyw"_s,    u"pl"_s,      u"msc"_s, u"scf"_s,     u"inf"_s,
        u"dll"_s, u"sys"_s,  u"gadget"_s,
    };
    return refused.contains(raw_suffix(name).toLower());
}

StoredFile _store_file(const QString& src, qint64 patient_id) {
    const QFileInfo source(src);
    if (is_refused_type(src))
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

// ---- cache ----

QImage lookup_thumb(const QString& path, const QDateTime& mtime, QSize box) {
    return cache().value(cache_key(path, mtime, box));
}

void store_thumb(const QString& path, const QDateTime& mtime, QSize box, const QImage& image) {
    if (image.isNull())
        return;
    auto& map = cache();
    if (map.size() >= THUMB_CACHE_MAX)
        map.clear();
    map.insert(cache_key(path, mtime, box), image);
}

QImage cached_thumb(const QString& path, QSize box) {
    if (!images::HAS_IMAGING() || path.isEmpty())
        return {};
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    const QDateTime mtime = info.lastModified();
    if (!mtime.isValid())
        return {};
    if (QImage hit = lookup_thumb(path, mtime, box); !hit.isNull())
        return hit;
    const QImage image = screen_ready(images::load_preview(path, box).image);
    store_thumb(path, mtime, box, image);
    return image;
}

void clear_thumb_cache() {
    cache().clear();
}

int thumb_cache_count() {
    return int(cache().size());
}

qint64 thumb_cache_bytes() {
    qint64 total = 0;
    for (const QImage& image : std::as_const(cache()))
        total += image.sizeInBytes();
    return total;
}

// ---- loader ----

ThumbLoader& ThumbLoader::instance() {
    static ThumbLoader* loader = new ThumbLoader; // lives until the program ends
    return *loader;
}

ThumbLoader::ThumbLoader()
    : m_pool(new QThreadPool(this)) {
    // One core is left to the GUI thread, and the workers yield to it, so the screen stays
    // responsive while every other core decodes.
    m_pool->setMaxThreadCount(std::max(2, QThread::idealThreadCount() - 1));
    m_pool->setThreadPriority(QThread::LowPriority);
    images::set_threads_per_image(1);
    // Decodes still waiting when the program ends are not started; running ones finish
    // before the event loop is gone.
    if (auto* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            m_queue.clear();
            m_pool->waitForDone();
        });
}

ThumbLoader::~ThumbLoader() {
    m_pool->waitForDone();
}

ThumbLoader::Result ThumbLoader::request(const QString& path, QSize box, const QObject* owner) {
    if (path.isEmpty() || !images::HAS_IMAGING())
        return {State::Missing, {}};
    const QFileInfo info(path);
    if (!info.isFile() || !info.lastModified().isValid())
        return {State::Missing, {}};
    if (QImage hit = lookup_thumb(path, info.lastModified(), box); !hit.isNull())
        return {State::Ready, hit};
    const QString key = cache_key(path, {}, box);
    if (m_in_flight.contains(key))
        return {State::Pending, {}};
    for (qsizetype i = 0; i < m_queue.size(); ++i) {
        const Job& job = m_queue[i];
        if (job.box == box && job.path == path) {
            // Asked again: it is on screen now, so it goes first.
            Job again = m_queue.takeAt(i);
            again.owner = owner;
            m_queue.append(again);
            return {State::Pending, {}};
        }
    }
    m_queue.append({path, box, owner});
    start_next();
    return {State::Pending, {}};
}

void ThumbLoader::drop_waiting(const QObject* owner) {
    m_queue.removeIf([owner](const Job& job) { return job.owner == owner; });
}

void ThumbLoader::start_next() {
    while (m_running < m_pool->maxThreadCount() && !m_queue.isEmpty()) {
        const Job job = m_queue.takeLast();
        ++m_running;
        m_in_flight.insert(cache_key(job.path, {}, job.box), 1);
        m_pool->start([this, job] {
            const QDateTime mtime = QFileInfo(job.path).lastModified();
            const QImage image = screen_ready(images::load_thumbnail(job.path, job.box));
            QMetaObject::invokeMethod(
                this, [this, job, mtime, image] { finished(job, mtime, image); },
                Qt::QueuedConnection);
        });
    }
}

void ThumbLoader::finished(const Job& job, const QDateTime& mtime, const QImage& image) {
    --m_running;
    m_in_flight.remove(cache_key(job.path, {}, job.box));
    if (mtime.isValid())
        store_thumb(job.path, mtime, job.box, image);
    emit ready(job.path, job.box, image);
    start_next();
}

// ---- upload ----

int open_media_upload(QWidget* parent, const db::Row& patient, const QString& default_category,
                      const std::function<void()>& on_saved) {
    const QStringList chosen = files::open_files(
        parent, u"选择要归档的影像文件（可多选）"_s,
        u"图片 / PDF (*.jpg *.jpeg *.png *.bmp *.tif *.tiff *.webp *.gif *.pdf);;所有文件 (*.*)"_s);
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
    } else if (!inside_media_dir(m_path) || !QFileInfo(m_path).isFile()) {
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

} // namespace ui
