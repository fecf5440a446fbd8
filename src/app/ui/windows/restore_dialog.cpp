/*
 * Lists database and full backups, lets the user choose one and replaces the live data with it.
 * refresh() turns backup records into table rows; a row with no known check result is marked
 * pending, checked on a worker thread and rebuilt by apply_probe when its result arrives. Results
 * live in a process-wide cache stamped with file size and modification time, which the workers
 * never touch. restore_selected() takes a row with a good result, checks the right, asks for
 * confirmation and follows the database or the full-backup path; both end in finish_restore(),
 * which closes the window before the done action runs.
 */
#include "ui/windows/restore_dialog.h"

#include "auth.h"
#include "backup_manifest.h"
#include "backup_schedule.h"
#include "caches.h"
#include "config.h"
#include "dao/audit.h"
#include "dao/audit_chain.h"
#include "dao/rights.h"
#include "dao/users.h"
#include "db_probe.h"
#include "full_restore.h"
#include "ui/kit/base.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_kit.h"
#include "ui/kit/window_registry.h"
#include "ui/windows/full_backup_dialog.h"

#include <QDir>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentMap>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Column;

namespace {

// Stands in for a count, or for the size of a full backup whose manifest cannot be read.
const QString DASH = u"—"_s;
const QString PROBING = u"检查中…"_s;
// make_row pairs these keys by index with its counts array, so a key added or moved here needs the
// same change there.
const QStringList COUNT_KEYS = {u"patients"_s,  u"visits"_s,   u"treatments"_s, u"media"_s,
                                u"followups"_s, u"consents"_s, u"users"_s};

// Each key names a field that make_row appends. The size column also names "bytes", the plain
// number behind the formatted size text.
const QList<Column>& backup_columns() {
    static const QList<Column> columns = {
        {u"time"_s, u"备份时间"_s, 152, "w"},  {u"size"_s, u"文件大小"_s, 86, "e", {}, u"bytes"_s},
        {u"patients"_s, u"患者"_s, 56, "e"},   {u"visits"_s, u"就诊"_s, 56, "e"},
        {u"treatments"_s, u"治疗"_s, 56, "e"}, {u"media"_s, u"影像"_s, 56, "e"},
        {u"users"_s, u"账号"_s, 56, "e"},      {u"file"_s, u"文件名"_s, 250, "w"},
    };
    return columns;
}

// "%s 患者 / %s 就诊 / … / %s 个账号" of a usable row.
QString counts_text(const db::Row& row) {
    // The multi-argument arg() fills all seven places in one pass, so their order must follow the
    // placeholders. A row that is pending or unusable would print its dashes or dots here, hence
    // the need for a usable one.
    return u"%1 患者 / %2 就诊 / %3 治疗 / %4 影像 / %5 随访 / %6 同意书 / %7 个账号"_s.arg(
        row.text(u"patients"_s), row.text(u"visits"_s), row.text(u"treatments"_s),
        row.text(u"media"_s), row.text(u"followups"_s), row.text(u"consents"_s),
        row.text(u"users"_s));
}

// Probe results by file, valid while the file's size and modification time stay: a backup is
// never written again after it is made, and checking every page of a large one takes seconds,
// so "刷新" and the next opening only check what is new. A restore reuses the probe of an
// unchanged file and probes any other one itself.
QHash<QString, db::ProbeStamp>& probe_cache() {
    // There is no lock: the worker functions call the probes without touching this hash, and their
    // results are stored by apply_probe on the window's own thread. Code run on a worker must keep
    // to that.
    static QHash<QString, db::ProbeStamp> cache;
    return cache;
}

// True for files directly in the backup folder; a file in a subfolder has a different
// absolutePath() and counts as outside. Both sides are cleaned and compared as text, without
// resolving links.
bool in_backup_dir(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absolutePath()) ==
           QDir::cleanPath(QFileInfo(config::BACKUP_DIR()).absoluteFilePath());
}

// The remembered probe of a backup, while the file is unchanged: the window's own, or the
// record a backup of the backup folder keeps beside it.
std::optional<db::ProbeResult> known_probe(const db::BackupRecord& backup) {
    // Both stamps must match: a file replaced under the same name differs in size or time, and its
    // old result is then passed over.
    const auto it = probe_cache().constFind(backup.path);
    if (it != probe_cache().constEnd() && it->size == backup.size && it->mtime == backup.ts)
        return it->result;
    // Manifests and files from other places have no record to look up here, so without a cache
    // entry they count as unknown and go to a probe.
    if (full_restore::is_manifest(backup.path) || !in_backup_dir(backup.path))
        return std::nullopt;
    std::optional<db::ProbeResult> recorded = db::recorded_probe(backup.path);
    // Keeping the record in the cache spares the next call for this file from reading it again.
    if (recorded)
        probe_cache().insert(backup.path, {backup.size, backup.ts, *recorded});
    return recorded;
}

// The stamp is taken from the listing's record, not read from the file again. If the file changed
// during the check, the next listing sees a different size or time and checks it anew.
void remember(const db::BackupRecord& backup, const db::ProbeResult& result) {
    probe_cache().insert(backup.path, {backup.size, backup.ts, result});
}

// Builds the row in one of three states: no probe means pending, a probe that is not ok carries
// its message, and a good one carries counts and the audit data. The other methods tell the states
// apart by "probing" and "ok".
db::Row make_row(const db::BackupRecord& backup, const std::optional<db::ProbeResult>& probe) {
    db::Row row;
    row.append(u"time"_s, backup.mtime);
    row.append(u"size"_s, backup.size_text);
    row.append(u"bytes"_s, backup.size);
    row.append(u"file"_s, backup.name);
    row.append(u"path"_s, backup.path);
    row.append(u"kind"_s, full_restore::is_manifest(backup.path) ? u"full"_s : u"db"_s);
    // A pending row also has ok = false, so readers must test "probing" before they take a false
    // "ok" for a damaged file.
    row.append(u"probing"_s, !probe.has_value());
    row.append(u"ok"_s, probe && probe->ok);
    row.append(u"msg"_s, probe ? probe->message : QString());
    // The counts need the info as well as ok; without it the default ProbeInfo is not shown as
    // zeros but replaced by dashes.
    const bool usable = probe && probe->ok && probe->info;
    const db::ProbeInfo info = usable ? *probe->info : db::ProbeInfo{};
    const qint64 counts[] = {info.patients,  info.visits,   info.treatments, info.media,
                             info.followups, info.consents, info.users};
    for (int i = 0; i < COUNT_KEYS.size(); ++i) {
        QVariant shown = usable ? QVariant(counts[i]) : QVariant(DASH);
        // A pending row shows the checking text once, in the patients column, and dots in the
        // other count columns.
        if (!probe)
            shown = i == 0 ? QVariant(PROBING) : QVariant(u"…"_s);
        row.append(COUNT_KEYS.at(i), shown);
    }
    row.append(u"last_audit"_s, usable ? info.last_audit : QString());
    // -1 marks that no chain count is known, which chain_text answers with an empty text; 0 is a
    // real count and is shown.
    row.append(u"audit_count"_s, usable ? info.audit_count : -1);
    row.append(u"audit_head"_s, usable ? info.audit_head : QString());
    return row;
}

// A full backup as a list entry: the manifest's folder, time and size.
db::BackupRecord full_record(const QString& manifest_path) {
    // The manifest has the same file name in each full backup, so the folder's name identifies it:
    // for /b/one/manifest.json the list shows "one".
    const QFileInfo fi(manifest_path);
    db::BackupRecord r;
    r.path = fi.absoluteFilePath();
    r.name = QFileInfo(fi.absolutePath()).fileName();
    // Time and size of the manifest file itself form the cache stamp. What the user sees is set
    // separately below: the creation time from the manifest, and the database size plus the file
    // bytes.
    r.ts = fi.lastModified().toMSecsSinceEpoch();
    r.size = fi.size();
    r.mtime = fi.lastModified().toString(u"yyyy-MM-dd HH:mm:ss"_s);
    if (const auto m = backup_manifest::read(manifest_path, nullptr)) {
        r.mtime = m->created_at;
        r.size_text = db::human_size(m->db_size + m->file_bytes());
    } else {
        // A manifest that cannot be read still gets an entry, with the file's time and a dash as
        // size; the probe then decides whether it can be used.
        r.size_text = DASH;
    }
    return r;
}

// Gives a picked path the same kind of record that db::list_backups gives for the backup folder,
// so both go through one listing. The path is made absolute because it serves as cache key and row
// identity.
db::BackupRecord file_record(const QString& path) {
    if (full_restore::is_manifest(path))
        return full_record(path);
    const QFileInfo fi(path);
    db::BackupRecord r;
    r.path = fi.absoluteFilePath();
    r.name = fi.fileName();
    r.size = fi.size();
    r.size_text = db::human_size(r.size);
    r.ts = fi.lastModified().toMSecsSinceEpoch();
    r.mtime = fi.lastModified().toString(u"yyyy-MM-dd HH:mm:ss"_s);
    return r;
}

} // namespace

// The next listing then falls back on the records kept in the backup folder and probes whatever
// has none.
void clear_probe_cache() {
    probe_cache().clear();
}

QRect restore_window_geometry(QSize screen, std::optional<QRect> parent) {
    const int sw = screen.width();
    const int sh = screen.height();
    // The screen limits the wished size, but the minimum wins over the screen. On 1024 x 600 the
    // width is min(980, 944) = 944, and the height is min(640, 480) = 480, raised to 520.
    const int w = std::max(RESTORE_WINDOW_MIN_WIDTH, std::min(RESTORE_WINDOW_WIDTH, sw - 80));
    const int h = std::max(RESTORE_WINDOW_MIN_HEIGHT, std::min(RESTORE_WINDOW_HEIGHT, sh - 120));
    if (!parent)
        return {centre_offset(sw, w), centre_offset(sh, h) - 20, w, h};
    // The window is kept on the screen, with 40 px left free below it. For a 944 x 520 window on
    // 1024 x 600, x stays within 0 to 80 and y within 0 to 40. The outer max with 0 comes last, so
    // on a screen smaller than the window the title bar stays reachable at the top left.
    const int x = std::max(0, std::min(sw - w, parent->x() + centre_offset(parent->width(), w)));
    const int y =
        std::max(0, std::min(sh - h - 40, parent->y() + centre_offset(parent->height(), h)));
    return {x, y, w, h};
}

// Called on worker threads as well as from restore_rows, so it returns its result without storing
// it in the cache. A file outside the backup folder is checked without the recorded variant, so no
// record is asked for in a foreign place.
db::ProbeResult probe_backup(const QString& path) {
    if (full_restore::is_manifest(path))
        return full_restore::probe(path);
    return in_backup_dir(path) ? db::probe_db_recorded(path) : db::probe_db(path);
}

// Runs no page check itself, so the window can appear at once; an unknown backup becomes a pending
// row.
db::Rows listing_rows(const QList<db::BackupRecord>& backups) {
    db::Rows rows;
    rows.reserve(backups.size());
    for (const db::BackupRecord& backup : backups)
        rows.append(make_row(backup, known_probe(backup)));
    return rows;
}

// Checks unknown backups one after another on the calling thread and returns rows that are all
// decided. With large files this blocks for the sum of the checks, which is why the window uses
// listing_rows.
db::Rows restore_rows(const QList<db::BackupRecord>& backups) {
    db::Rows rows;
    rows.reserve(backups.size());
    for (const db::BackupRecord& backup : backups) {
        std::optional<db::ProbeResult> probe = known_probe(backup);
        if (!probe) {
            probe = probe_backup(backup.path);
            remember(backup, *probe);
        }
        rows.append(make_row(backup, probe));
    }
    return rows;
}

void record_probe_in_background(const QString& path) {
    // The worker's lambda copies the path because it outlives this call; the outer one may hold a
    // reference since it runs before the function returns. The future is dropped, so nobody waits
    // for the result or hears of a failure.
    swallow("a backup without its record is checked at its first listing",
            [&path] { (void)QtConcurrent::run([path] { (void)db::probe_db_recorded(path); }); });
}

// The backup's audit chain head beside the live one: "审计链 N 条（末条 abcdef123456），当前 M
// 条（…）".
QString chain_text(const db::Row& row) {
    const qint64 count = row.integer(u"audit_count"_s, -1);
    // Also covers a row without the field, through the default of -1.
    if (count < 0)
        return {};
    const auto head = [](const QString& hash) {
        return hash.isEmpty() ? u"未链接"_s : u"末条 %1"_s.arg(hash.left(12));
    };
    // Stays empty when reading the live chain fails; the line then ends after the backup's own
    // part.
    QString live;
    swallow("the live head is only shown beside the backup's", [&] {
        const dao::AuditChainHead now = dao::audit_chain_head();
        live = u"，当前 %1 条（%2）"_s.arg(QString::number(now.count), head(now.last_hash));
    });
    return u"\n审计链：备份 %1 条（%2）%3"_s.arg(QString::number(count),
                                                 head(row.text(u"audit_head"_s)), live);
}

QString restore_detail(const db::Row& row) {
    // Must come before the test of "ok", which is false for a pending row too; otherwise a backup
    // still being checked would be reported as unreadable.
    if (row.value(u"probing"_s).toBool())
        return u"检查中…\u3000·\u3000正在逐页检查这份备份是否完好，检查完成后才能恢复。"_s;
    if (!row.value(u"ok"_s).toBool()) {
        const QString why = row.text(u"msg"_s);
        return u"⚠ 该文件不能用于恢复：%1"_s.arg(why.isEmpty() ? u"无法读取"_s : why);
    }
    const QString last = row.text(u"last_audit"_s);
    const bool full = row.text(u"kind"_s) == u"full"_s;
    // All five parts are inserted in one pass, so a percent sign inside the last operation's text
    // is not taken for a placeholder.
    return u"%1%2\u3000·\u3000%3%4%5"_s.arg(
        full ? u"已选中完整备份（数据库与影像、签名文件）："_s : u"已选中："_s, row.text(u"time"_s),
        counts_text(row), last.isEmpty() ? QString() : u"\u3000·\u3000最后一条操作 %1"_s.arg(last),
        chain_text(row));
}

// Builds the widgets and places the window but loads nothing: the table stays empty until
// refresh() is called, as open_restore_dialog does right after creating it.
RestoreWindow::RestoreWindow(QWidget* parent, Shell* app, std::function<void()> on_done)
    : QWidget(parent, Qt::Window)
    , m_app(app)
    , m_on_done(std::move(on_done)) {
    setObjectName(u"restoreWindow"_s);
    setWindowTitle(u"从备份恢复数据"_s);
    theme::paint_background(this, u"bg"_s);
    make_tool_window(this, parent);

    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addWidget(
        header_band(this, u"从备份恢复数据"_s, u"选定一份备份，用它覆盖当前的全部数据"_s));

    auto* body = new QVBoxLayout;
    body->setContentsMargins(16, 12, 16, 0);
    body->setSpacing(0);
    m_note = warning_note(
        this, u"⚠ 恢复会用备份文件完整替换当前数据（患者档案、就诊与治疗记录、影像记录、随访计划、"
              "同意书、账号、字典）。系统会在覆盖前把当前数据自动另存一份到备份目录，但请先确认手上"
              "没有正在进行的工作。"_s);
    m_note->setMaximumWidth(620);
    body->addWidget(m_note);
    body->addSpacing(10);

    auto* tools = new QHBoxLayout;
    tools->setSpacing(6);
    m_count = theme::plain_label(this, {}, u"text_muted"_s, 8);
    m_count->setObjectName(u"countLine"_s);
    tools->addWidget(m_count, 1);
    tools->addWidget(action_button(this, u"pickElsewhereButton"_s, u"从其他位置选择…"_s,
                                   theme::BTN_COMPACT, [this] { pick_elsewhere(); }));
    tools->addWidget(action_button(this, u"refreshButton"_s, u"刷新"_s, theme::BTN_COMPACT,
                                   [this] { refresh(); }));
    tools->addWidget(action_button(this, u"openBackupDirButton"_s, u"打开备份目录"_s,
                                   theme::BTN_COMPACT, [this] { open_backup_dir(); }));
    body->addLayout(tools);
    body->addSpacing(6);

    widgets::TableOptions options;
    options.height = 10;
    // The row pointer is ignored because show_selection asks the table itself. It writes to
    // m_detail and m_restore, which are created further down, so no row may be selected before
    // both exist.
    options.on_select = [this](const db::Row*) { show_selection(); };
    m_table = new widgets::DataTable(this, backup_columns(), options);
    m_table->setObjectName(u"backupTable"_s);
    m_table->set_name(u"备份文件列表"_s);
    body->addWidget(m_table, 1);
    body->addSpacing(6);
    m_detail = theme::plain_label(this, {}, u"text"_s, 9);
    m_detail->setObjectName(u"detailLine"_s);
    m_detail->setWordWrap(true);
    m_detail->setMaximumWidth(900);
    body->addWidget(m_detail);
    body->addSpacing(8);
    col->addLayout(body, 1);

    QHBoxLayout* foot = nullptr;
    col->addWidget(footer_strip(this, 18, 11, &foot));
    foot->addWidget(theme::plain_label(
        this, u"恢复后界面会自动重新加载；若当前账号不在备份中，需要重新登录。"_s, u"text_muted"_s,
        8));
    foot->addStretch(1);
    m_restore = action_button(
        this, u"restoreButton"_s, u"恢复此备份"_s, theme::BTN_PRIMARY,
        [this] { restore_selected(); }, u"恢复失败"_s);
    // From here on show_selection alone decides whether the button is enabled.
    m_restore->setEnabled(false);
    foot->addWidget(m_restore);
    foot->addSpacing(8);
    foot->addWidget(
        action_button(this, u"closeButton"_s, u"关闭"_s, theme::BTN_PLAIN, [this] { close(); }));

    // A plain QWidget does not close on Escape as a QDialog does, so the key is bound here.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    // The geometry is worked out relative to the screen's corner and moved back at the end. With a
    // screen starting at x = 1920, an owner at 2000 counts as 80, and 1920 is added again in
    // move(). An owner that is not visible is left out, which centres the window on the screen.
    const QRect screen = theme::screen_area(parent);
    std::optional<QRect> over;
    if (QWidget* owner = parent ? parent->window() : nullptr; owner && owner->isVisible())
        over = owner->frameGeometry().translated(-screen.topLeft());
    const QRect g = restore_window_geometry(screen.size(), over);
    setMinimumSize(RESTORE_WINDOW_MIN_WIDTH, RESTORE_WINDOW_MIN_HEIGHT);
    resize(g.size());
    move(screen.topLeft() + g.topLeft());
}

// The worker function uses no member of the window, so a check still running can outlast it.
RestoreWindow::~RestoreWindow() {
    if (m_probes)
        m_probes->cancel(); // the file being checked finishes; no other is started
}

void RestoreWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Replaces the fixed 620 px of the constructor so that the wrapped note follows the window:
    // 980 px wide gives 918.
    m_note->setMaximumWidth(std::max(320, event->size().width() - 62));
}

void RestoreWindow::refresh() {
    QList<db::BackupRecord> backups;
    // Picked files come first, newest pick on top. One that is gone is skipped but stays in
    // m_elsewhere, so it shows up again if its drive returns.
    for (const QString& path : std::as_const(m_elsewhere))
        if (QFileInfo(path).isFile())
            backups.append(file_record(path));
    // A picked file that also lies in the backup folder must not be listed twice, because rows are
    // identified by their path.
    for (const db::BackupRecord& backup : db::list_backups())
        if (!m_elsewhere.contains(backup.path))
            backups.append(backup);
    m_rows = listing_rows(backups);
    m_table->set_data(m_rows);
    show_count();
    m_table->select_row(0);
    show_selection();
    // Comes last: the results are written into m_rows and the table, which must already hold this
    // listing.
    probe_in_background(backups);
}

bool RestoreWindow::probing() const {
    return std::any_of(m_rows.cbegin(), m_rows.cend(),
                       [](const db::Row& r) { return r.value(u"probing"_s).toBool(); });
}

void RestoreWindow::show_count() {
    const auto usable = std::count_if(m_rows.cbegin(), m_rows.cend(),
                                      [](const db::Row& r) { return r.value(u"ok"_s).toBool(); });
    const auto pending = std::count_if(m_rows.cbegin(), m_rows.cend(), [](const db::Row& r) {
        return r.value(u"probing"_s).toBool();
    });
    const QString folder = QDir::toNativeSeparators(config::BACKUP_DIR());
    if (pending == 0)
        m_count->setText(u"共 %1 份备份（%2 份可用）\u3000·\u3000备份目录：%3"_s.arg(
            QString::number(m_rows.size()), QString::number(usable), folder));
    else
        m_count->setText(u"共 %1 份备份（%2 份可用，%3 份检查中）\u3000·\u3000备份目录：%4"_s.arg(
            QString::number(m_rows.size()), QString::number(usable), QString::number(pending),
            folder));
}

// Workers of the shared pool check the rows still unknown, side by side, and hand each result
// to the window as it arrives; a cancelled listing starts no further check.
void RestoreWindow::probe_in_background(const QList<db::BackupRecord>& backups) {
    // The old watcher must be disconnected as well as cancelled. A result of the old listing still
    // on its way would otherwise reach a lambda holding the old list but reading m_probes, by then
    // the new watcher, and pair a file with another file's result.
    if (m_probes) {
        m_probes->cancel();
        m_probes->disconnect(this);
        m_probes->deleteLater();
        m_probes = nullptr;
    }
    QList<db::BackupRecord> todo;
    for (const db::BackupRecord& backup : backups)
        if (!known_probe(backup))
            todo.append(backup);
    if (todo.isEmpty())
        return;
    m_probes = new QFutureWatcher<db::ProbeResult>(this);
    connect(m_probes, &QFutureWatcherBase::resultReadyAt, this, [this, todo](int i) {
        if (m_probes && i < todo.size())
            apply_probe(todo.at(i), m_probes->resultAt(i));
    });
    // The future is set after the connection, so that no early result is missed.
    m_probes->setFuture(QtConcurrent::mapped(
        todo, [](const db::BackupRecord& backup) { return probe_backup(backup.path); }));
}

// Runs once per finished check, possibly while the user is choosing, so it must leave the
// selection on the same backup.
void RestoreWindow::apply_probe(const db::BackupRecord& backup, const db::ProbeResult& result) {
    remember(backup, result);
    const std::optional<db::Row> selected = m_table->selected_row();
    // Saved before set_data replaces the rows; the path survives the exchange, while a row index
    // might not.
    const QString selected_path = selected ? selected->text(u"path"_s) : QString();
    for (db::Row& row : m_rows)
        if (row.text(u"path"_s) == backup.path)
            row = make_row(backup, result);
    m_table->set_data(m_rows);
    // The index is looked up in the table's own rows, since their order need not be that of
    // m_rows.
    const db::Rows& shown = m_table->current_rows();
    for (int i = 0; i < shown.size(); ++i)
        if (shown.at(i).text(u"path"_s) == selected_path)
            m_table->select_row(i);
    show_count();
    show_selection();
}

void RestoreWindow::pick_elsewhere() {
    const QString path =
        files::open_file(this, u"选择备份文件"_s,
                         u"数据库备份或完整备份清单 (*.db *.DB manifest.json);;所有文件 (*)"_s);
    if (path.isEmpty())
        return;
    const QString absolute = QFileInfo(path).absoluteFilePath();
    // Picking a file again moves it to the front instead of adding it twice.
    m_elsewhere.removeAll(absolute);
    m_elsewhere.prepend(absolute);
    refresh();
    // refresh() selects the first row, which need not be the picked file in the table's order, so
    // it is searched by path.
    const db::Rows& shown = m_table->current_rows();
    for (int i = 0; i < shown.size(); ++i)
        if (shown.at(i).text(u"path"_s) == absolute)
            m_table->select_row(i);
    show_selection();
}

// Keeps the detail line and the button in step with the selection. It is called after each change
// of the rows too, since a finished check can turn the selected row from pending into usable
// without a new selection.
void RestoreWindow::show_selection() {
    const std::optional<db::Row> row = m_table->selected_row();
    const auto paint = [this](const QString& text, const QString& color) {
        m_detail->setText(text);
        m_detail->setStyleSheet(
            u"QLabel { color: %1; background: transparent; }"_s.arg(theme::hex(color)));
    };
    if (!row) {
        paint(
            u"备份目录里还没有可恢复的文件。可点「打开备份目录」把外部备份（patients_*.db）复制进来"
            "后点「刷新」。"_s,
            u"text_muted"_s);
        m_restore->setEnabled(false);
        return;
    }
    const bool probing = row->value(u"probing"_s).toBool();
    const bool usable = !probing && row->value(u"ok"_s).toBool();
    paint(restore_detail(*row), probing ? u"text_muted"_s : usable ? u"text"_s : u"danger"_s);
    m_restore->setEnabled(usable);
}

void RestoreWindow::open_backup_dir() {
    swallow("a folder that cannot be opened is no reason to interrupt the user", [] {
        // A missing folder is created first, so that there is something to open before the first
        // backup is made.
        QDir().mkpath(config::BACKUP_DIR());
        desktop::open_path(config::BACKUP_DIR());
    });
}

void RestoreWindow::restore_selected() {
    // A copy of the row: checks that finish while a question is open may replace the table's rows,
    // yet what was confirmed is what gets restored. The button's conditions are tested again
    // because this method can be called directly.
    const std::optional<db::Row> row = m_table->selected_row();
    if (!row || row->value(u"probing"_s).toBool() || !row->value(u"ok"_s).toBool())
        return;
    // The window may have been opened before the account lost the right (or by a page that
    // does not check it): the right is asked again right before anything is replaced.
    if (!dao::holds(Permission::SETTINGS_MANAGE)) {
        msg::warning(this, u"权限不足"_s, u"当前账号无权恢复数据。"_s);
        return;
    }
    if (row->text(u"kind"_s) == u"full"_s) {
        restore_full(*row);
        return;
    }
    // The adjacent literals are joined before _s and arg() apply, so the placeholders in the first
    // piece are filled too.
    const QString question =
        u"确定要用这份备份覆盖当前全部数据吗？\n\n备份时间：%1\n备份内容：%2\n\n"
        "覆盖前系统会自动把当前数据另存一份到备份目录（可回退）。\n此操作会立即生效，界面随后"
        "重新加载。"_s.arg(row->text(u"time"_s), counts_text(*row));
    if (!msg::ask_yes_no(this, u"确认恢复"_s, question, true))
        return;

    const QString path = row->text(u"path"_s);
    db::RestoreResult result;
    {
        // busy lives in this block alone and is gone before a message box opens.
        BusyCursor busy;
        std::optional<db::ProbeStamp> known;
        if (const auto it = probe_cache().constFind(path); it != probe_cache().constEnd())
            known = *it;
        result = db::restore_db(path, true, known);
    }
    if (!result.ok) {
        msg::error(this, u"恢复失败"_s, result.message);
        return;
    }
    // The copy of the former data will be in the next listing; checking it now saves that listing
    // the work.
    if (result.backup_path)
        record_probe_in_background(*result.backup_path);
    finish_restore(
        row->text(u"file"_s),
        result.backup_path ? QFileInfo(*result.backup_path).fileName() : u"无"_s,
        u"已从备份恢复：\n%1\n\n恢复前数据已另存为：\n%2\n\n点击确定后界面重新加载。"_s.arg(
            row->text(u"file"_s),
            result.backup_path ? QDir::toNativeSeparators(*result.backup_path) : u"（未另存）"_s));
}

void RestoreWindow::restore_full(const db::Row& row) {
    const QString manifest = row.text(u"path"_s);
    // The safety copy goes where the clinic keeps its full backups, or else beside the backup
    // being restored.
    QString safety = backup_schedule::choices().destination;
    // Three steps up from the manifest: /mnt/usb/root/one/manifest.json gives /mnt/usb. The
    // question below shows the folder that root_of makes of it.
    if (!full_backup::destination_problem(safety).isEmpty())
        safety =
            QFileInfo(QFileInfo(QFileInfo(manifest).absolutePath()).absolutePath()).absolutePath();
    const QString question =
        u"确定要用这份完整备份覆盖当前全部数据和影像、签名文件吗？\n\n备份时间：%1\n备份内容：%2\n"
        "文件大小：%3\n\n覆盖前系统会先把当前数据和文件完整备份一份到：\n%4\n"
        "全部文件就位后才一次替换，中途失败或取消不会改动当前数据。界面随后重新加载。"_s.arg(
            row.text(u"time"_s), counts_text(row), row.text(u"size"_s),
            QDir::toNativeSeparators(full_backup::root_of(safety)));
    if (!msg::ask_yes_no(this, u"确认恢复"_s, question, true))
        return;
    full_restore::Staged staged;
    // The lambda fills staged by reference and it is read right afterwards, so run_with_progress
    // must not return before the work has ended.
    run_with_progress(
        this, u"恢复完整备份"_s,
        [&](const full_backup::OnProgress& on_progress, const std::atomic<bool>* cancel) {
            staged = full_restore::stage(manifest, safety, on_progress, cancel);
        });
    // Tested before the message, so that a cancelled run is reported as the user's choice and not
    // as an error.
    if (staged.cancelled) {
        msg::info(this, u"恢复完整备份"_s, u"恢复已取消，当前数据没有任何改动。"_s);
        return;
    }
    QString error = staged.message;
    // Staging prepares everything; the live data is exchanged in swap_in, which is reached only
    // after a successful staging. An empty text from it means success.
    if (staged.ok)
        error = full_restore::swap_in();
    if (!error.isEmpty()) {
        msg::error(this, u"恢复失败"_s, error);
        return;
    }
    const QString safety_name = QFileInfo(staged.safety_folder).fileName();
    // The restored database knows only the backups made before it was written; the verified
    // safety copy just made is the clinic's latest full backup.
    swallow("the state line shows the restored clinic's last backup until the next one",
            [&] { backup_schedule::record_outcome(true, safety_name); });
    // Must stay the last step: it closes this window and may rebuild the interface around it.
    finish_restore(row.text(u"file"_s), safety_name,
                   u"已从完整备份恢复：\n%1\n\n恢复前的数据和文件已完整备份至：\n%2\n\n"
                   "点击确定后界面重新加载。"_s.arg(
                       row.text(u"file"_s), QDir::toNativeSeparators(staged.safety_folder)));
}

// Called once the data has been replaced, so that the trail entry goes into the restored database;
// one written earlier would have been replaced along with the old data.
void RestoreWindow::finish_restore(const QString& file, const QString& auto_name,
                                   const QString& done_text) {
    swallow("the data is restored; a missing trail entry must not undo that", [&] {
        dao::add_audit(auth::session().user(), {.action = u"恢复数据"_s,
                                                .module = u"系统设置"_s,
                                                .target = file,
                                                .detail = u"恢复前自动备份：%1"_s.arg(auto_name)});
    });
    msg::info(this, u"恢复完成"_s, done_text);
    // The done action rebuilds the whole interface, this window included: it is taken out
    // before the window goes.
    const std::function<void()> done = std::move(m_on_done);
    close();
    // No member is used after close(); the local copy of the action remains valid whatever becomes
    // of the window.
    if (done)
        done();
}

QString backup_now(QWidget* parent) {
    QString path;
    try {
        BusyCursor busy;
        path = db::backup_db();
    } catch (...) {
        // current_error_text() describes the exception being handled, so it has to be called
        // inside this block.
        msg::error(parent, u"备份失败"_s, current_error_text());
        return {};
    }
    swallow("the backup is written; a missing trail entry must not report it as failed", [&] {
        dao::add_audit(auth::session().user(), {.action = u"备份数据"_s,
                                                .module = u"系统设置"_s,
                                                .target = u"数据库"_s,
                                                .detail = QFileInfo(path).fileName()});
    });
    // Started after the file is complete; the message does not wait for the check.
    record_probe_in_background(path);
    msg::info(parent, u"备份完成"_s, u"数据库已备份至：\n%1"_s.arg(QDir::toNativeSeparators(path)));
    return path;
}

RestoreWindow* open_restore_dialog(QWidget* parent, Shell* app, std::function<void()> on_done) {
    auto* window = window_registry::find_as<RestoreWindow>(window_registry::RESTORE);
    // A window already open keeps the done action it was created with; the one passed now is
    // dropped.
    if (!window) {
        window = new RestoreWindow(parent, app, std::move(on_done));
        window->show();
        // The window shows the signed-in user's data: it ends with the session.
        window_registry::add(window_registry::RESTORE, window);
    }
    window_registry::bring_to_front(window);
    // Needed in both cases: a new window has no rows yet, and an open one may have missed backups
    // made since. The window is already visible, so pending rows fill in before the user's eyes.
    window->refresh();
    return window;
}

std::optional<QString> reopen_session_after_restore() {
    // Must come before the lookup, so that nothing remembered from the old data mixes with the
    // restored data.
    caches::clear_all();
    auth::Session& session = auth::session();
    const std::optional<db::Row> held = session.user();
    if (!held)
        return std::nullopt;
    // The account is matched by name, since its id in the restored data may differ from the one
    // held in the session.
    const QString username = held->text(u"username"_s);
    const std::optional<db::Row> row = dao::find_user(username);
    // The session is left as it was when a reason is returned; ending it is up to the caller.
    if (!row)
        return u"恢复后的数据里没有当前登录账号「%1」，请重新登录。"_s.arg(username);
    // A row without the field counts as active, through the default of 1.
    if (row->integer(u"is_active"_s, 1) == 0)
        return u"恢复后的数据里当前登录账号「%1」已被停用，请重新登录。"_s.arg(username);
    // Replaces the held row, so role and other fields now come from the restored data.
    session.set_user(row);
    return std::nullopt;
}

} // namespace ui
