#include "ui/windows/full_backup_dialog.h"

#include "auth.h"
#include "backup_schedule.h"
#include "dao/audit.h"
#include "dao/rights.h"
#include "db.h"
#include "ui/kit/base.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/form_dialog.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMutex>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QStatusBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Field;
using widgets::Kind;

namespace {

const QStringList SCHEDULE_KEYS = {backup_schedule::DAILY, backup_schedule::ON_EXIT,
                                   backup_schedule::MANUAL};
const QStringList SCHEDULE_LABELS = {u"每天"_s, u"每次退出登录或退出系统时"_s, u"手动"_s};
constexpr int CHECK_EVERY_MS = 5 * 60 * 1000;

std::function<void(BackupProgress&)>& progress_observer() {
    static std::function<void(BackupProgress&)> fn;
    return fn;
}

// Progress from a worker thread, passed on to `target` on its own thread at most every 80 ms
// (and always at the end of a phase).
full_backup::OnProgress relay(QObject* target,
                              std::function<void(const full_backup::Progress&)> show) {
    auto clock = std::make_shared<QElapsedTimer>();
    auto mutex = std::make_shared<QMutex>();
    clock->start();
    return [target, show = std::move(show), clock, mutex](const full_backup::Progress& p) {
        {
            const QMutexLocker lock(mutex.get());
            const bool last = p.files_done == p.files_total;
            if (!last && clock->elapsed() < 80)
                return;
            clock->restart();
        }
        QMetaObject::invokeMethod(
            target, [show, p] { show(p); }, Qt::QueuedConnection);
    };
}

void audit_backup(const full_backup::Result& r) {
    swallow("the backup is written; a missing trail entry must not report it as failed", [&] {
        dao::add_audit(auth::session().user(),
                       {.action = u"完整备份"_s,
                        .module = u"系统设置"_s,
                        .target = u"全部数据"_s,
                        .detail = u"%1（%2 个文件，新复制 %3 个）"_s.arg(
                            r.manifest.name, QString::number(r.manifest.files.size()),
                            QString::number(r.files_copied))});
    });
}

// The thinning after a verified backup; a failure keeps more copies than asked, nothing more.
void thin_after(const QString& destination) {
    const backup_schedule::Choices c = backup_schedule::choices();
    swallow("a backup that cannot be thinned keeps its older copies",
            [&] { full_backup::thin(destination, c.keep_daily, c.keep_monthly); });
}

QString notes_of(const backup_manifest::Check& check) {
    const QStringList lines = check.problems();
    if (lines.isEmpty())
        return {};
    QStringList shown = lines.mid(0, 12);
    if (lines.size() > shown.size())
        shown.append(u"……共 %1 项"_s.arg(QString::number(lines.size())));
    return u"\n\n请注意：\n%1"_s.arg(shown.join(u'\n'));
}

// Every state line on screen (the dashboard's, the system page's), shown again after each
// backup or change of the choices.
QList<QPointer<QLabel>>& state_labels() {
    static QList<QPointer<QLabel>> labels;
    return labels;
}

void refresh_backup_states() {
    QList<QPointer<QLabel>>& labels = state_labels();
    labels.removeAll(nullptr);
    for (const QPointer<QLabel>& label : std::as_const(labels))
        show_backup_state(label);
}

void record(const full_backup::Result& r) {
    swallow("the state line shows the previous outcome until the next backup", [&] {
        if (!r.cancelled)
            backup_schedule::record_outcome(r.ok, r.message);
    });
    refresh_backup_states();
}

} // namespace

QString progress_text(const full_backup::Progress& p) {
    return u"%1：%2 / %3 个文件，%4 / %5"_s.arg(
        p.phase, QString::number(p.files_done), QString::number(p.files_total),
        db::human_size(p.bytes_done), db::human_size(p.bytes_total));
}

BackupProgress::BackupProgress(QWidget* parent, const QString& title)
    : QDialog(parent) {
    setObjectName(u"backupProgress"_s);
    setWindowTitle(title);
    setWindowModality(Qt::ApplicationModal);
    theme::paint_background(this, u"bg"_s);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(20, 18, 20, 16);
    col->setSpacing(10);
    col->addWidget(theme::plain_label(this, title, u"text"_s, 11, true));
    m_line = theme::plain_label(this, u"正在准备…"_s, u"text_muted"_s, 9);
    m_line->setObjectName(u"progressLine"_s);
    col->addWidget(m_line);
    m_bar = new QProgressBar(this);
    m_bar->setObjectName(u"progressBar"_s);
    m_bar->setAccessibleName(title);
    m_bar->setRange(0, 1000);
    m_bar->setValue(0);
    m_bar->setTextVisible(false);
    m_bar->setMinimumWidth(460);
    col->addWidget(m_bar);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    m_cancel_button = action_button(this, u"cancelButton"_s, u"取消"_s, theme::BTN_PLAIN,
                                    [this] { request_cancel(); });
    row->addWidget(m_cancel_button);
    col->addLayout(row);
}

BackupProgress::~BackupProgress() = default;

void BackupProgress::set_progress(const full_backup::Progress& p) {
    m_line->setText(progress_text(p));
    const qint64 total = std::max<qint64>(1, p.bytes_total);
    m_bar->setValue(static_cast<int>(std::min<qint64>(1000, p.bytes_done * 1000 / total)));
}

void BackupProgress::request_cancel() {
    m_cancel = true;
    m_cancel_button->setEnabled(false);
    m_line->setText(u"正在取消，已写入的部分会被移除…"_s);
}

void BackupProgress::reject() {
    request_cancel(); // the window goes when the work has stopped
}

void set_progress_observer(std::function<void(BackupProgress&)> on_open) {
    progress_observer() = std::move(on_open);
}

void run_with_progress(QWidget* parent, const QString& title, const Work& work) {
    BackupProgress dialog(parent, title);
    dialog.show();
    const full_backup::OnProgress on_progress =
        relay(&dialog, [&dialog](const full_backup::Progress& p) { dialog.set_progress(p); });
    QFutureWatcher<void> watcher;
    QEventLoop loop;
    QObject::connect(&watcher, &QFutureWatcherBase::finished, &loop, &QEventLoop::quit);
    watcher.setFuture(QtConcurrent::run(
        [&work, &on_progress, &dialog] { work(on_progress, dialog.cancel_flag()); }));
    if (progress_observer())
        progress_observer()(dialog);
    if (!watcher.isFinished())
        loop.exec();
    watcher.waitForFinished();
    // Progress still queued for the window is dropped with it.
    dialog.hide();
}

bool edit_backup_settings(QWidget* parent) {
    if (!dao::holds(Permission::SETTINGS_MANAGE)) {
        msg::warning(parent, u"权限不足"_s, u"当前账号无权修改备份设置。"_s);
        return false;
    }
    const backup_schedule::Choices now = backup_schedule::choices();
    const QList<Field> fields = {
        {u"destination"_s,
         u"备份位置"_s,
         Kind::Entry,
         {.required = true,
          .colspan = 2,
          .hint =
              u"请选择另一块磁盘、移动硬盘或网络位置上的文件夹；备份存放在其中的 LumerisBackup 文件夹"_s}},
        {u"schedule"_s,
         u"自动备份"_s,
         Kind::Combo,
         {.colspan = 2, .values = widgets::ValueSpec(SCHEDULE_LABELS)}},
        {u"keep_daily"_s, u"保留每日备份（份）"_s, Kind::Spin, {.from = 1, .to = 365}},
        {u"keep_monthly"_s, u"保留每月备份（份）"_s, Kind::Spin, {.from = 0, .to = 120}},
    };
    widgets::FormDialog* self = nullptr;
    const auto pick = [&self, parent] {
        const QString dir = files::pick_folder(parent, u"选择完整备份的位置"_s);
        if (!dir.isEmpty() && self)
            self->set_value(u"destination"_s, QDir::toNativeSeparators(dir));
    };
    widgets::FormDialog form(
        parent, u"完整备份设置"_s, fields,
        {.data = widgets::record(
             {{u"destination"_s, QDir::toNativeSeparators(now.destination)},
              {u"schedule"_s, SCHEDULE_LABELS.value(SCHEDULE_KEYS.indexOf(now.schedule))},
              {u"keep_daily"_s, QString::number(now.keep_daily)},
              {u"keep_monthly"_s, QString::number(now.keep_monthly)}}),
         .cols = 2,
         .width = 640,
         .extra_buttons = {{u"选择位置…"_s, pick}}});
    self = &form;
    for (;;) {
        const std::optional<db::Row> values = form.run();
        if (!values)
            return false;
        backup_schedule::Choices c;
        c.destination = QDir::fromNativeSeparators(values->text(u"destination"_s));
        c.schedule = SCHEDULE_KEYS.value(SCHEDULE_LABELS.indexOf(values->text(u"schedule"_s)),
                                         backup_schedule::DAILY);
        c.keep_daily = std::max(1, values->text(u"keep_daily"_s).toInt());
        c.keep_monthly = std::max(0, values->text(u"keep_monthly"_s).toInt());
        if (const QString problem = full_backup::destination_problem(c.destination);
            !problem.isEmpty()) {
            msg::warning(parent, u"完整备份设置"_s, problem);
            continue;
        }
        backup_schedule::save_choices(c);
        refresh_backup_states();
        return true;
    }
}

bool full_backup_now(QWidget* parent) {
    if (!dao::holds(Permission::SETTINGS_MANAGE)) {
        msg::warning(parent, u"权限不足"_s, u"当前账号无权备份数据。"_s);
        return false;
    }
    if (backup_schedule::choices().destination.isEmpty() && !edit_backup_settings(parent))
        return false;
    const QString destination = backup_schedule::choices().destination;
    full_backup::Result result;
    run_with_progress(
        parent, u"完整备份"_s,
        [&](const full_backup::OnProgress& on_progress, const std::atomic<bool>* cancel) {
            result = full_backup::run(destination, {}, on_progress, cancel);
        });
    record(result);
    if (result.cancelled) {
        msg::info(parent, u"完整备份"_s, u"备份已取消，没有留下不完整的备份。"_s);
        return false;
    }
    if (!result.folder.isEmpty())
        audit_backup(result);
    if (!result.ok) {
        msg::error(parent, result.folder.isEmpty() ? u"备份失败"_s : u"备份未通过校验"_s,
                   result.message);
        return false;
    }
    thin_after(destination);
    msg::info(parent, u"备份已校验"_s,
              full_backup::summary(result) + notes_of(result.manifest.check));
    return true;
}

QLabel* backup_state_label(QWidget* parent, int size) {
    auto* label = theme::plain_label(parent, {}, u"text_muted"_s, size);
    label->setObjectName(u"backupStateLabel"_s);
    show_backup_state(label);
    state_labels().append(label);
    return label;
}

void show_backup_state(QLabel* label) {
    backup_schedule::State state;
    try {
        state = backup_schedule::state(db::current_time());
    } catch (...) {
        state = {u"上次完整备份：无法读取"_s, true};
    }
    label->setText(state.text);
    label->setAccessibleName(state.text);
    label->setProperty("danger", state.danger);
    label->setStyleSheet(u"QLabel { color: %1; background: transparent; }"_s.arg(
        theme::hex(state.danger ? u"danger"_s : u"text_muted"_s)));
}

BackupScheduler::BackupScheduler(QWidget* window, QStatusBar* status)
    : QObject(window)
    , m_window(window)
    , m_status(status) {
    auto* timer = new QTimer(this);
    timer->setInterval(CHECK_EVERY_MS);
    connect(timer, &QTimer::timeout, this, [this] { check(); });
    timer->start();
    QTimer::singleShot(20 * 1000, this, [this] { check(); });
    if (m_status) {
        m_bar = new QProgressBar(m_status);
        m_bar->setObjectName(u"backupStatusBar"_s);
        m_bar->setAccessibleName(u"完整备份"_s);
        m_bar->setRange(0, 1000);
        m_bar->setMaximumWidth(180);
        m_bar->setTextVisible(false);
        m_cancel_button = action_button(m_status, u"cancelBackupButton"_s, u"取消备份"_s,
                                        theme::BTN_COMPACT, [this] {
                                            if (m_cancel)
                                                *m_cancel = true;
                                        });
        m_status->addPermanentWidget(m_bar);
        m_status->addPermanentWidget(m_cancel_button);
        m_status->hide();
    }
}

BackupScheduler::~BackupScheduler() {
    if (m_cancel)
        *m_cancel = true;
    m_future.waitForFinished(); // a cancelled backup removes its part quickly
}

void BackupScheduler::show_status(const QString& text) {
    if (!m_status)
        return;
    m_status->setVisible(!text.isEmpty());
    m_status->showMessage(text);
}

void BackupScheduler::check() {
    if (m_running || !dao::holds(Permission::SETTINGS_MANAGE))
        return;
    bool due = false;
    swallow("an unreadable schedule starts no backup", [&] {
        due = backup_schedule::daily_due(db::current_time()) &&
              full_backup::destination_problem(backup_schedule::choices().destination).isEmpty();
    });
    if (due)
        start_background();
}

void BackupScheduler::start_background() {
    m_running = true;
    m_cancel = std::make_shared<std::atomic<bool>>(false);
    const QString destination = backup_schedule::choices().destination;
    const auto result = std::make_shared<full_backup::Result>();
    const full_backup::OnProgress on_progress = relay(this, [this](const full_backup::Progress& p) {
        show_status(u"完整备份 · "_s + progress_text(p));
        if (m_bar)
            m_bar->setValue(
                static_cast<int>(p.bytes_done * 1000 / std::max<qint64>(1, p.bytes_total)));
    });
    auto* watcher = new QFutureWatcher<void>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, result, destination] {
        watcher->deleteLater();
        m_running = false;
        record(*result);
        if (!result->folder.isEmpty())
            audit_backup(*result);
        if (result->ok)
            thin_after(destination);
        show_status(result->ok || result->cancelled
                        ? QString()
                        : u"完整备份失败：%1"_s.arg(result->message.section(u'\n', 0, 0)));
        emit finished(result->ok);
    });
    const std::shared_ptr<std::atomic<bool>> cancel = m_cancel;
    m_future = QtConcurrent::run([destination, on_progress, cancel, result] {
        *result = full_backup::run(destination, {}, on_progress, cancel.get());
    });
    watcher->setFuture(m_future);
}

void BackupScheduler::before_exit() {
    if (m_running && m_cancel) {
        *m_cancel = true; // the foreground backup below takes its place
        m_future.waitForFinished();
    }
    bool wanted = false;
    swallow("an unreadable schedule starts no backup", [&] {
        const backup_schedule::Choices c = backup_schedule::choices();
        wanted = c.schedule == backup_schedule::ON_EXIT &&
                 dao::holds(Permission::SETTINGS_MANAGE) &&
                 full_backup::destination_problem(c.destination).isEmpty();
    });
    if (!wanted || !m_window)
        return;
    const QString destination = backup_schedule::choices().destination;
    full_backup::Result result;
    run_with_progress(
        m_window, u"完整备份"_s,
        [&](const full_backup::OnProgress& on_progress, const std::atomic<bool>* cancel) {
            result = full_backup::run(destination, {}, on_progress, cancel);
        });
    record(result);
    if (!result.folder.isEmpty())
        audit_backup(result);
    if (result.ok)
        thin_after(destination);
    else if (!result.cancelled)
        msg::error(m_window, u"备份失败"_s, result.message);
}

} // namespace ui
