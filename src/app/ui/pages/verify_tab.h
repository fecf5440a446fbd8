// The system page's data check: the audit chain, the sealed consents and the stored-value
// ledger checked on a worker thread with one progress bar, their results side by side and
// the time of the last run. Nothing found is mended here; each result names where to look.
#pragma once

#include "dao/verification.h"

#include <QFutureWatcher>
#include <QWidget>
#include <atomic>
#include <memory>

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTimer;

namespace ui {

class VerifyTab : public QWidget {
    Q_OBJECT
public:
    explicit VerifyTab(QWidget* parent = nullptr);
    ~VerifyTab() override;

    // Which checks a run covers.
    using Scope = dao::RecordsScope;
    // Starts a run unless one is running; the results fill in when it ends.
    void run(Scope scope);
    bool running() const;
    // Blocks until a running check has ended and its results are shown (for tests).
    void wait();

    QLabel* chain_status() const { return m_chain.status; }
    QLabel* ledger_status() const { return m_ledger.status; }
    QLabel* consent_status() const { return m_consents.status; }
    QLabel* last_run() const { return m_last_run; }

private:
    // One result column: a heading, the state line and the details.
    struct Panel {
        QLabel* status = nullptr;
        QListWidget* details = nullptr;
    };
    QWidget* build_controls();
    Panel build_panel(QWidget* parent, const QString& name, const QString& title);
    void show_result(Scope scope, const dao::RecordsCheck& check);
    void show_last_run();
    void set_running(bool on);

    Panel m_chain;
    Panel m_ledger;
    Panel m_consents;
    QLabel* m_last_run = nullptr;
    QProgressBar* m_bar = nullptr;
    QList<QPushButton*> m_buttons;
    QTimer* m_poll = nullptr;
    QFutureWatcher<dao::RecordsCheck> m_watcher;
    std::shared_ptr<std::atomic_int> m_progress = std::make_shared<std::atomic_int>(0);
    std::shared_ptr<std::atomic_bool> m_cancel = std::make_shared<std::atomic_bool>(false);
    Scope m_scope = Scope::All;
};

} // namespace ui
