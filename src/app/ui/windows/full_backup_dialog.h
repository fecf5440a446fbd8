// The user's side of full backups: the command "完整备份" with its progress window (files,
// bytes, cancel) and result, the settings form (destination, schedule, thinning rule), the
// state line "上次完整备份：…", and the schedule: a daily backup in the background with its
// progress in the status line, or one at every sign-out and quit.
#pragma once

#include "full_backup.h"

#include <QDialog>
#include <QFuture>
#include <QObject>
#include <QPointer>
#include <atomic>
#include <functional>
#include <memory>

class QLabel;
class QProgressBar;
class QPushButton;
class QStatusBar;

namespace ui {

// "正在复制文件：120 / 2000 个，1.2 GB / 7.6 GB".
QString progress_text(const full_backup::Progress& p);

// The window of one long backup or restore. Closing it asks the work to stop; it goes when
// the work has ended.
class BackupProgress : public QDialog {
    Q_OBJECT
public:
    BackupProgress(QWidget* parent, const QString& title);
    ~BackupProgress() override;

    void set_progress(const full_backup::Progress& progress);
    const std::atomic<bool>* cancel_flag() const { return &m_cancel; }
    QProgressBar* bar() const { return m_bar; }
    QLabel* line() const { return m_line; }
    QPushButton* cancel_button() const { return m_cancel_button; }
    void request_cancel();

    void reject() override;

private:
    std::atomic<bool> m_cancel{false};
    QProgressBar* m_bar = nullptr;
    QLabel* m_line = nullptr;
    QPushButton* m_cancel_button = nullptr;
};

using Work = std::function<void(const full_backup::OnProgress&, const std::atomic<bool>*)>;
// Runs `work` on a worker thread while an application-modal progress window shows over
// `parent`; returns when the work has ended. `on_open` (tests) runs once the window shows.
void run_with_progress(QWidget* parent, const QString& title, const Work& work);
void set_progress_observer(std::function<void(BackupProgress&)> on_open);

// "完整备份": the right, a usable destination (the settings form first when there is none),
// the backup with its progress, its audit record, the thinning, the result box. True when a
// verified backup was written.
bool full_backup_now(QWidget* parent);
// "完整备份设置": the form; true when saved.
bool edit_backup_settings(QWidget* parent);

// The state line "上次完整备份：…", in `danger` when a backup is missing, stale or failed.
QLabel* backup_state_label(QWidget* parent, int size);
void show_backup_state(QLabel* label);

// Runs a backup when the schedule says so: daily in the background (checked every few
// minutes), and at a sign-out or quit in the foreground.
class BackupScheduler : public QObject {
    Q_OBJECT
public:
    BackupScheduler(QWidget* window, QStatusBar* status);
    ~BackupScheduler() override;

    // Starts the background backup if one is due and none is running.
    void check();
    bool running() const { return m_running; }
    // Before a sign-out or quit: with the "exit" schedule, the backup in its progress window.
    void before_exit();

signals:
    void finished(bool ok);

private:
    void start_background();
    void show_status(const QString& text);

    QPointer<QWidget> m_window;
    QPointer<QStatusBar> m_status;
    bool m_running = false;
    std::shared_ptr<std::atomic<bool>> m_cancel;
    QFuture<void> m_future;
    QPushButton* m_cancel_button = nullptr;
    QProgressBar* m_bar = nullptr;
};

} // namespace ui
