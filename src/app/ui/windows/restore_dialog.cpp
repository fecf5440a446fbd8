#include "ui/windows/restore_dialog.h"

#include "auth.h"
#include "caches.h"
#include "config.h"
#include "dao/audit.h"
#include "dao/users.h"
#include "ui/kit/base.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/data_table.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_kit.h"
#include "ui/kit/window_registry.h"

#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QShortcut>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentMap>
#include <algorithm>

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Column;

namespace {

const QString DASH = u"—"_s;
const QStringList COUNT_KEYS = {u"patients"_s,  u"visits"_s,   u"treatments"_s, u"media"_s,
                                u"followups"_s, u"consents"_s, u"users"_s};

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
    return u"%1 患者 / %2 就诊 / %3 治疗 / %4 影像 / %5 随访 / %6 同意书 / %7 个账号"_s.arg(
        row.text(u"patients"_s), row.text(u"visits"_s), row.text(u"treatments"_s),
        row.text(u"media"_s), row.text(u"followups"_s), row.text(u"consents"_s),
        row.text(u"users"_s));
}

// Probe results by file, valid while the file's size and modification time stay: a backup is
// never written again after it is made, and checking every page of a large one takes seconds,
// so "刷新" and the next opening only check what is new. A restore probes its file again
// itself, whatever the list showed.
struct CachedProbe {
    qint64 size = -1;
    qint64 ts = -1;
    db::ProbeResult result;
};

QHash<QString, CachedProbe>& probe_cache() {
    static QHash<QString, CachedProbe> cache;
    return cache;
}

// The remembered probe of a backup, while the file is unchanged.
const CachedProbe* known_probe(const db::BackupRecord& backup) {
    const auto it = probe_cache().constFind(backup.path);
    if (it == probe_cache().constEnd() || it->size != backup.size || it->ts != backup.ts)
        return nullptr;
    return &*it;
}

db::ProbeResult probe_cached(const db::BackupRecord& backup) {
    if (const CachedProbe* known = known_probe(backup))
        return known->result;
    const db::ProbeResult result = db::probe_db(backup.path);
    probe_cache().insert(backup.path, {backup.size, backup.ts, result});
    return result;
}

// Probes the backups the cache does not know yet, side by side: each probe opens its own file
// read-only on a connection of its own and never touches the live database, and checking
// every page of a large backup takes seconds.
void probe_new(const QList<db::BackupRecord>& backups) {
    QList<db::BackupRecord> todo;
    for (const db::BackupRecord& backup : backups)
        if (!known_probe(backup))
            todo.append(backup);
    if (todo.size() < 2)
        return;
    const QList<db::ProbeResult> results = QtConcurrent::blockingMapped(
        todo, [](const db::BackupRecord& backup) { return db::probe_db(backup.path); });
    for (qsizetype i = 0; i < todo.size(); ++i)
        probe_cache().insert(todo[i].path, {todo[i].size, todo[i].ts, results[i]});
}

} // namespace

void clear_probe_cache() {
    probe_cache().clear();
}

QRect restore_window_geometry(QSize screen, std::optional<QRect> parent) {
    const int sw = screen.width();
    const int sh = screen.height();
    const int w = std::max(RESTORE_WINDOW_MIN_WIDTH, std::min(RESTORE_WINDOW_WIDTH, sw - 80));
    const int h = std::max(RESTORE_WINDOW_MIN_HEIGHT, std::min(RESTORE_WINDOW_HEIGHT, sh - 120));
    if (!parent)
        return {centre_offset(sw, w), centre_offset(sh, h) - 20, w, h};
    const int x = std::max(0, std::min(sw - w, parent->x() + centre_offset(parent->width(), w)));
    const int y =
        std::max(0, std::min(sh - h - 40, parent->y() + centre_offset(parent->height(), h)));
    return {x, y, w, h};
}

db::Rows restore_rows(const QList<db::BackupRecord>& backups) {
    probe_new(backups);
    db::Rows rows;
    rows.reserve(backups.size());
    for (const db::BackupRecord& backup : backups) {
        const db::ProbeResult probe = probe_cached(backup);
        db::Row row;
        row.append(u"time"_s, backup.mtime);
        row.append(u"size"_s, backup.size_text);
        row.append(u"bytes"_s, backup.size);
        row.append(u"file"_s, backup.name);
        row.append(u"path"_s, backup.path);
        row.append(u"ok"_s, probe.ok);
        row.append(u"msg"_s, probe.message);
        const bool usable = probe.ok && probe.info;
        const db::ProbeInfo info = usable ? *probe.info : db::ProbeInfo{};
        const qint64 counts[] = {info.patients,  info.visits,   info.treatments, info.media,
                                 info.followups, info.consents, info.users};
        for (int i = 0; i < COUNT_KEYS.size(); ++i)
            row.append(COUNT_KEYS.at(i), usable ? QVariant(counts[i]) : QVariant(DASH));
        row.append(u"last_audit"_s, usable ? info.last_audit : QString());
        rows.append(row);
    }
    return rows;
}

QString restore_detail(const db::Row& row) {
    if (!row.value(u"ok"_s).toBool()) {
        const QString why = row.text(u"msg"_s);
        return u"⚠ 该文件不能用于恢复：%1"_s.arg(why.isEmpty() ? u"无法读取"_s : why);
    }
    const QString last = row.text(u"last_audit"_s);
    return u"已选中：%1\u3000·\u3000%2%3"_s.arg(
        row.text(u"time"_s), counts_text(row),
        last.isEmpty() ? QString() : u"\u3000·\u3000最后一条操作 %1"_s.arg(last));
}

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
    tools->addWidget(action_button(this, u"refreshButton"_s, u"刷新"_s, theme::BTN_COMPACT,
                                   [this] { refresh(); }));
    tools->addWidget(action_button(this, u"openBackupDirButton"_s, u"打开备份目录"_s,
                                   theme::BTN_COMPACT, [this] { open_backup_dir(); }));
    body->addLayout(tools);
    body->addSpacing(6);

    widgets::TableOptions options;
    options.height = 10;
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
    m_restore->setEnabled(false);
    foot->addWidget(m_restore);
    foot->addSpacing(8);
    foot->addWidget(
        action_button(this, u"closeButton"_s, u"关闭"_s, theme::BTN_PLAIN, [this] { close(); }));

    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    const QRect screen = theme::screen_area(parent);
    std::optional<QRect> over;
    if (QWidget* owner = parent ? parent->window() : nullptr; owner && owner->isVisible())
        over = owner->frameGeometry().translated(-screen.topLeft());
    const QRect g = restore_window_geometry(screen.size(), over);
    setMinimumSize(RESTORE_WINDOW_MIN_WIDTH, RESTORE_WINDOW_MIN_HEIGHT);
    resize(g.size());
    move(screen.topLeft() + g.topLeft());
}

RestoreWindow::~RestoreWindow() = default;

void RestoreWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_note->setMaximumWidth(std::max(320, event->size().width() - 62));
}

void RestoreWindow::refresh() {
    db::Rows rows;
    {
        // Every backup is checked page by page; on a large clinic that takes seconds.
        BusyCursor busy;
        rows = restore_rows(db::list_backups());
    }
    const auto usable = std::count_if(rows.cbegin(), rows.cend(),
                                      [](const db::Row& r) { return r.value(u"ok"_s).toBool(); });
    m_table->set_data(rows);
    m_count->setText(u"共 %1 份备份（%2 份可用）\u3000·\u3000备份目录：%3"_s.arg(
        QString::number(rows.size()), QString::number(usable),
        QDir::toNativeSeparators(config::BACKUP_DIR())));
    m_table->select_row(0);
    show_selection();
}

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
    const bool usable = row->value(u"ok"_s).toBool();
    paint(restore_detail(*row), usable ? u"text"_s : u"danger"_s);
    m_restore->setEnabled(usable);
}

void RestoreWindow::open_backup_dir() {
    swallow("a folder that cannot be opened is no reason to interrupt the user", [] {
        QDir().mkpath(config::BACKUP_DIR());
        desktop::open_path(config::BACKUP_DIR());
    });
}

void RestoreWindow::restore_selected() {
    const std::optional<db::Row> row = m_table->selected_row();
    if (!row || !row->value(u"ok"_s).toBool())
        return;
    // The window may have been opened before the account lost the right (or by a page that
    // does not check it): the right is asked again right before anything is replaced.
    if (!auth::session().can(Permission::SETTINGS_MANAGE)) {
        msg::warning(this, u"权限不足"_s, u"当前账号无权恢复数据。"_s);
        return;
    }
    const QString question =
        u"确定要用这份备份覆盖当前全部数据吗？\n\n备份时间：%1\n备份内容：%2\n\n"
        "覆盖前系统会自动把当前数据另存一份到备份目录（可回退）。\n此操作会立即生效，界面随后"
        "重新加载。"_s.arg(row->text(u"time"_s), counts_text(*row));
    if (!msg::ask_yes_no(this, u"确认恢复"_s, question, true))
        return;

    db::RestoreResult result;
    {
        BusyCursor busy;
        result = db::restore_db(row->text(u"path"_s));
    }
    if (!result.ok) {
        msg::error(this, u"恢复失败"_s, result.message);
        return;
    }
    const QString file = row->text(u"file"_s);
    const QString auto_name =
        result.backup_path ? QFileInfo(*result.backup_path).fileName() : u"无"_s;
    swallow("the data is restored; a missing trail entry must not undo that", [&] {
        dao::add_audit(auth::session().user(), {.action = u"恢复数据"_s,
                                                .module = u"系统设置"_s,
                                                .target = file,
                                                .detail = u"恢复前自动备份：%1"_s.arg(auto_name)});
    });
    msg::info(this, u"恢复完成"_s,
              u"已从备份恢复：\n%1\n\n恢复前数据已另存为：\n%2\n\n点击确定后界面重新加载。"_s.arg(
                  file, result.backup_path ? QDir::toNativeSeparators(*result.backup_path)
                                           : u"（未另存）"_s));
    // The done action rebuilds the whole interface, this window included: it is taken out
    // before the window goes.
    const std::function<void()> done = std::move(m_on_done);
    close();
    if (done)
        done();
}

QString backup_now(QWidget* parent) {
    QString path;
    try {
        BusyCursor busy;
        path = db::backup_db();
    } catch (...) {
        msg::error(parent, u"备份失败"_s, current_error_text());
        return {};
    }
    swallow("the backup is written; a missing trail entry must not report it as failed", [&] {
        dao::add_audit(auth::session().user(), {.action = u"备份数据"_s,
                                                .module = u"系统设置"_s,
                                                .target = u"数据库"_s,
                                                .detail = QFileInfo(path).fileName()});
    });
    msg::info(parent, u"备份完成"_s, u"数据库已备份至：\n%1"_s.arg(QDir::toNativeSeparators(path)));
    return path;
}

RestoreWindow* open_restore_dialog(QWidget* parent, Shell* app, std::function<void()> on_done) {
    auto* window = window_registry::find_as<RestoreWindow>(window_registry::RESTORE);
    if (!window) {
        window = new RestoreWindow(parent, app, std::move(on_done));
        window->show();
        // The window shows the signed-in user's data: it ends with the session.
        window_registry::add(window_registry::RESTORE, window);
    }
    window_registry::bring_to_front(window);
    window->refresh();
    return window;
}

std::optional<QString> reopen_session_after_restore() {
    caches::clear_all();
    auth::Session& session = auth::session();
    const std::optional<db::Row> held = session.user();
    if (!held)
        return std::nullopt;
    const QString username = held->text(u"username"_s);
    const std::optional<db::Row> row = dao::find_user(username);
    if (!row)
        return u"恢复后的数据里没有当前登录账号「%1」，请重新登录。"_s.arg(username);
    if (row->integer(u"is_active"_s, 1) == 0)
        return u"恢复后的数据里当前登录账号「%1」已被停用，请重新登录。"_s.arg(username);
    session.set_user(row);
    return std::nullopt;
}

} // namespace ui
