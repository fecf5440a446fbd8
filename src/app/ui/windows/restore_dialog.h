// The restore window: the backups of the backup folder with what each holds (probed
// read-only), the choice of one, the confirmation, and the restore through db::restore_db.
// It is non-modal and belongs to the signed-in session; the main window rebuilds itself
// through the done action after a successful restore.
#pragma once

#include "db.h"

#include <QFutureWatcher>
#include <QRect>
#include <QSize>
#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QPushButton;

namespace widgets {
class DataTable;
}

namespace ui {

class Shell;

inline constexpr int RESTORE_WINDOW_WIDTH = 980;
inline constexpr int RESTORE_WINDOW_HEIGHT = 640;
inline constexpr int RESTORE_WINDOW_MIN_WIDTH = 800;
inline constexpr int RESTORE_WINDOW_MIN_HEIGHT = 520;

// Size and place on a screen of `screen` size, centred over the parent window (or the
// screen, 20 px higher, when its position is unknown).
QRect restore_window_geometry(QSize screen, std::optional<QRect> parent);

// Empties the cache of probe results the listing keeps per backup file.
void clear_probe_cache();

// One list row per backup: time, size, file, path, kind ("db" or "full"), probing, ok, msg,
// the probe's counts (patients, visits, treatments, media, followups, consents, users) and
// last_audit; "—" in the counts of a backup that cannot be used. A file probed before with
// the same size and modification time (by this window or, in the backup folder, by the
// record beside it) is not probed again; restore_rows probes the others before it returns,
// listing_rows marks them "检查中…" for a probe in the background.
db::Rows restore_rows(const QList<db::BackupRecord>& backups);
db::Rows listing_rows(const QList<db::BackupRecord>& backups);
// The probe of a database backup or of a full backup's manifest.
db::ProbeResult probe_backup(const QString& path);
// Checks a backup this program has just written and keeps the result beside it, on a worker.
void record_probe_in_background(const QString& path);

// The detail line of a row: the counts of a usable one, the reason of an unusable one.
QString restore_detail(const db::Row& row);

class RestoreWindow : public QWidget {
    Q_OBJECT
public:
    RestoreWindow(QWidget* parent, Shell* app, std::function<void()> on_done);
    ~RestoreWindow() override;

    // Lists and probes the backups again, selects the first row.
    void refresh();
    // "恢复此备份" on the selected row.
    void restore_selected();
    void open_backup_dir();
    // "从其他位置选择…": a database backup or a full backup's manifest anywhere.
    void pick_elsewhere();
    // True while a row's probe is still running.
    bool probing() const;

    widgets::DataTable* table() const { return m_table; }
    QLabel* count_label() const { return m_count; }
    QLabel* detail_label() const { return m_detail; }
    QPushButton* restore_button() const { return m_restore; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_selection();
    void show_count();
    void probe_in_background(const QList<db::BackupRecord>& backups);
    void apply_probe(const db::BackupRecord& backup, const db::ProbeResult& result);
    void restore_full(const db::Row& row);
    void finish_restore(const QString& file, const QString& auto_name, const QString& done_text);

    Shell* m_app;
    std::function<void()> m_on_done;
    QLabel* m_note = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_detail = nullptr;
    widgets::DataTable* m_table = nullptr;
    QPushButton* m_restore = nullptr;
    QStringList m_elsewhere; // files picked from other places, newest pick first
    db::Rows m_rows;
    QFutureWatcher<db::ProbeResult>* m_probes = nullptr;
};

// Makes a backup of the live database with its audit record and tells the user where it went
// ("备份完成"), or shows "备份失败". Returns the backup's path, empty after a failure. The
// caller has checked the right.
QString backup_now(QWidget* parent);

// Shows the restore window ("restore" in the window registry) over `parent` with its list read
// anew: the open one when there is one, else a new one whose `on_done` runs after a successful
// restore, once the window has closed.
RestoreWindow* open_restore_dialog(QWidget* parent, Shell* app, std::function<void()> on_done);

// After a restore: empties every cache of the old data (caches::clear_all) and re-reads the
// signed-in account from the restored data. Returns why the account cannot stay signed in (missing,
// or disabled: it could not sign in to the restored data either), or nothing when the session now
// holds the restored account.
std::optional<QString> reopen_session_after_restore();

} // namespace ui
