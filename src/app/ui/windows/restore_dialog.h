// The restore window: the backups of the backup folder with what each holds (probed
// read-only), the choice of one, the confirmation, and the restore through db::restore_db.
// It is non-modal and belongs to the signed-in session; the main window rebuilds itself
// through the done action after a successful restore.
#pragma once

#include "db.h"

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

// One list row per backup: time, size, file, path, ok, msg, the probe's counts (patients,
// visits, treatments, media, followups, consents, users) and last_audit; "—" in the counts
// of a backup that cannot be used. A file probed before with the same size and modification
// time is not probed again.
db::Rows restore_rows(const QList<db::BackupRecord>& backups);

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

    widgets::DataTable* table() const { return m_table; }
    QLabel* count_label() const { return m_count; }
    QLabel* detail_label() const { return m_detail; }
    QPushButton* restore_button() const { return m_restore; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void show_selection();

    Shell* m_app;
    std::function<void()> m_on_done;
    QLabel* m_note = nullptr;
    QLabel* m_count = nullptr;
    QLabel* m_detail = nullptr;
    widgets::DataTable* m_table = nullptr;
    QPushButton* m_restore = nullptr;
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
