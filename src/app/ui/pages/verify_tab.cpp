/*
 * Runs the record checks on a worker thread and shows their outcome in three panels. run() starts
 * the worker, which touches no widget: it writes its percentage to a shared atomic that a timer on
 * the GUI thread copies to the bar, and returns its findings through the future. When the watcher
 * reports the end, the constructor's handler enables the buttons, fills the panels, records a
 * completed run and refreshes the last-run line. Only one run exists at a time, because the
 * progress value, the cancel flag and the scope are shared by all runs.
 */
#include "ui/pages/verify_tab.h"

#include "auth.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/windows/daily_close_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <QtConcurrent>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// Detail lines a panel lists at most; the state line still counts them all.
constexpr int DETAIL_LIMIT = 500;

// Gives the outcome by a sign as well as by colour, and repeats the full text as the accessible
// name so that screen readers follow each change.
void set_state(QLabel* label, const QString& text, bool ok) {
    label->setText((ok ? u"✓ "_s : u"⚠ "_s) + text);
    label->setStyleSheet(theme::label_css(ok ? u"success"_s : u"danger"_s));
    label->setAccessibleName(label->text());
}

} // namespace

VerifyTab::VerifyTab(QWidget* parent)
    : QWidget(parent) {
    setObjectName(u"verifyTab"_s);
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(10, 10, 10, 10);
    col->setSpacing(12);
    col->addWidget(build_controls());
    auto* panels = new QHBoxLayout;
    panels->setSpacing(12);
    auto* chain_card = new Card(this, u"审计链"_s);
    chain_card->setObjectName(u"chainCard"_s);
    m_chain = build_panel(chain_card, u"chain"_s, u"审计链"_s);
    panels->addWidget(chain_card, 1);
    auto* consent_card = new Card(this, u"同意书"_s);
    consent_card->setObjectName(u"consentCard"_s);
    m_consents = build_panel(consent_card, u"consent"_s, u"同意书"_s);
    panels->addWidget(consent_card, 1);
    auto* ledger_card = new Card(this, u"储值账目"_s);
    ledger_card->setObjectName(u"ledgerCard"_s);
    m_ledger = build_panel(ledger_card, u"ledger"_s, u"储值账目"_s);
    panels->addWidget(ledger_card, 1);
    col->addLayout(panels, 1);

    m_poll = new QTimer(this);
    m_poll->setInterval(100);
    // The worker cannot set the bar itself, as widgets belong to the GUI thread; the timer reads
    // its latest percentage ten times a second.
    connect(m_poll, &QTimer::timeout, this, [this] { m_bar->setValue(m_progress->load()); });
    connect(&m_watcher, &QFutureWatcher<dao::RecordsCheck>::finished, this, [this] {
        // Comes before the guarded part, so the buttons are enabled again even if showing or
        // recording the result fails.
        set_running(false);
        guarded(this, u"数据核验"_s, [this] {
            const dao::RecordsCheck check = m_watcher.result();
            show_result(m_scope, check);
            // A cancelled or failed run is not recorded, so the last-run line keeps naming the
            // last completed one. The line is refreshed after recording so that it picks up the
            // new entry.
            if (!check.cancelled && check.error.isEmpty())
                dao::record_records_check(check, auth::session().user());
            show_last_run();
        });
    });
    show_last_run();
}

VerifyTab::~VerifyTab() {
    // The flag has to be set before waiting; otherwise closing the tab would block until the whole
    // check had run its course.
    m_cancel->store(true);
    m_watcher.waitForFinished();
}

QWidget* VerifyTab::build_controls() {
    auto* card = new Card(this, u"数据核验"_s);
    card->setObjectName(u"verifyCard"_s);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(14, 8, 14, 12);
    row->setSpacing(8);
    const auto button = [&](const QString& name, const QString& text, const QString& style,
                            Scope scope) {
        QPushButton* b = action_button(
            card, name, text, style, [this, scope] { run(scope); }, u"数据核验"_s);
        b->setAccessibleName(text);
        // Only the check buttons go into this list, which set_running() disables during a run. The
        // daily report button below is left out and stays usable.
        m_buttons.append(b);
        row->addWidget(b);
    };
    button(u"verifyAllButton"_s, u"全部核验"_s, theme::BTN_PRIMARY, Scope::All);
    button(u"verifyChainButton"_s, u"校验审计链"_s, theme::BTN_PLAIN, Scope::Chain);
    button(u"consentCheckButton"_s, u"校验同意书"_s, theme::BTN_PLAIN, Scope::Consents);
    button(u"reconcileButton"_s, u"核对储值账目"_s, theme::BTN_PLAIN, Scope::Ledger);
    QPushButton* close_report = action_button(
        card, u"dailyCloseButton"_s, u"日结报表"_s, theme::BTN_ACCENT,
        [this] { (new DailyCloseWindow(window()))->show(); }, u"日结报表"_s);
    close_report->setAccessibleName(close_report->text());
    row->addWidget(close_report);
    m_bar = new QProgressBar(card);
    m_bar->setObjectName(u"verifyProgress"_s);
    m_bar->setAccessibleName(u"核验进度"_s);
    // Matches the percentage the worker reports, which is passed to the bar without scaling.
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    m_bar->setFixedWidth(220);
    row->addSpacing(8);
    row->addWidget(m_bar);
    m_last_run = theme::plain_label(card, {}, u"text_muted"_s, theme::font(9));
    m_last_run->setObjectName(u"lastRunLabel"_s);
    m_last_run->setWordWrap(true);
    row->addWidget(m_last_run, 1);
    card->body()->addLayout(row);
    return card;
}

VerifyTab::Panel VerifyTab::build_panel(QWidget* parent, const QString& name,
                                        const QString& title) {
    // The parent has to be a Card, since the cast result is used unchecked. The object names come
    // from the given name: chain yields chainStatus and chainDetails.
    auto* card = qobject_cast<Card*>(parent);
    Panel panel;
    panel.status = theme::plain_label(parent, u"尚未核验"_s, u"text_muted"_s, theme::font(10));
    panel.status->setObjectName(name + u"Status"_s);
    panel.status->setWordWrap(true);
    panel.status->setAccessibleName(title + u"：尚未核验"_s);
    panel.details = new QListWidget(parent);
    panel.details->setObjectName(name + u"Details"_s);
    panel.details->setAccessibleName(title + u"核验明细"_s);
    auto* box = new QVBoxLayout;
    box->setContentsMargins(14, 6, 14, 12);
    box->setSpacing(8);
    box->addWidget(panel.status);
    box->addWidget(panel.details, 1);
    card->body()->addLayout(box);
    return panel;
}

void VerifyTab::run(Scope scope) {
    // A second run would reset the progress and cancel values that the first is still using, so
    // the call is ignored.
    if (running())
        return;
    // Kept for the finished handler, which needs to know which panels the run was for. This and
    // the two resets have to come before the worker starts.
    m_scope = scope;
    m_progress->store(0);
    m_cancel->store(false);
    set_running(true);
    // The worker gets its own shared pointers and never this, so both atomics live as long as it
    // does.
    const auto progress = m_progress;
    const auto cancel = m_cancel;
    m_watcher.setFuture(QtConcurrent::run([scope, progress, cancel] {
        dao::RecordsCheck check;
        // Failures become text in the result, so they reach the finished handler like any other
        // outcome and appear in the panels.
        try {
            db::read_alone([&] {
                check = dao::verify_records(
                    scope, [progress](int percent) { progress->store(percent); }, cancel.get());
            });
        } catch (const db::Error& e) {
            check.error = e.user_message();
        } catch (const std::exception& e) {
            check.error = QString::fromUtf8(e.what());
        }
        return check;
    }));
}

bool VerifyTab::running() const {
    return m_watcher.isRunning();
}

// Waiting ends when the worker does, but the finished signal arrives as an event, so the results
// are shown only once the events have been processed.
void VerifyTab::wait() {
    m_watcher.waitForFinished();
    QCoreApplication::processEvents();
}

void VerifyTab::set_running(bool on) {
    for (QPushButton* b : m_buttons)
        b->setEnabled(!on);
    if (on) {
        m_bar->setValue(0);
        m_poll->start();
    } else {
        m_poll->stop();
        // The timer may have missed the last percentage, so the bar is filled here, whatever the
        // outcome of the run.
        m_bar->setValue(100);
    }
}

// Only the parts present in the result are shown; a panel the run did not cover keeps its earlier
// state and details.
void VerifyTab::show_result(Scope scope, const dao::RecordsCheck& check) {
    if (!check.error.isEmpty()) {
        // Every panel the run was for shows why it could not run.
        const Panel* only = scope == Scope::Chain      ? &m_chain
                            : scope == Scope::Consents ? &m_consents
                                                       : &m_ledger;
        // A failed run for the consents alone marks only that panel. For a run of everything the
        // first condition already holds, so the ledger default of the pointer above does not
        // matter.
        for (const Panel* panel : {&m_chain, &m_consents, &m_ledger})
            if (scope == Scope::All || panel == only)
                set_state(panel->status, check.summary(), false);
        return;
    }
    if (check.chain) {
        set_state(m_chain.status, check.chain->summary(), check.chain->ok);
        m_chain.details->clear();
        // An id of 0 means there is no particular record to point to, so no hint is added.
        if (!check.chain->ok && check.chain->bad_id != 0)
            m_chain.details->addItem(
                u"请在「操作留痕」中查看记录 #%1 前后的记录；如有备份，可与备份"
                "中的审计链比对。"_s.arg(check.chain->bad_id));
    }
    if (check.consents) {
        set_state(m_consents.status, check.consents->summary(), check.consents->ok());
        m_consents.details->clear();
        for (const QString& line : check.consents->changed.mid(0, DETAIL_LIMIT))
            m_consents.details->addItem(line);
    }
    if (check.ledger) {
        set_state(m_ledger.status, check.ledger->summary(), check.ledger->ok());
        m_ledger.details->clear();
        for (const dao::LedgerMismatch& m : check.ledger->mismatches.mid(0, DETAIL_LIMIT))
            m_ledger.details->addItem(m.text());
        // With 620 mismatches the list shows 500 and then one line saying that 120 more are not
        // listed.
        if (check.ledger->mismatches.size() > DETAIL_LIMIT)
            m_ledger.details->addItem(
                u"……另有 %1 处未列出"_s.arg(check.ledger->mismatches.size() - DETAIL_LIMIT));
    }
}

// Reads the stored record instead of the result at hand, so the line is also filled when the tab
// opens, before any check has run in it.
void VerifyTab::show_last_run() {
    const auto last = dao::last_records_check();
    m_last_run->setText(
        last ? u"上次核验：%1　%2"_s.arg(last->text(u"created_at"_s), last->text(u"detail"_s))
             : u"上次核验：尚未核验"_s);
    m_last_run->setAccessibleName(m_last_run->text());
}

} // namespace ui
