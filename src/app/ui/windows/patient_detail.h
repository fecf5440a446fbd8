// The patient detail window: one patient's whole record on one scrolling page — the header
// with identity, tags and key figures, the action bar, the fixed jump bar and the seven
// sections (basic information, visits, treatments, stored value, media, follow-ups,
// consents), each with its own actions — and the printed one-page summary.
//
// Every change made in the window ends with a refresh that re-reads the patient and every
// section and then tells the openers. One window per patient is open at a time ("patient:<id>"
// in the window registry); the windows belong to the signed-in session and end with it.
#pragma once

#include "export/export.h"

#include "config.h"
#include "dao/audit.h"
#include "dao/balance.h"
#include "db.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <optional>
#include <utility>

class QLabel;
class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace widgets {
class DataTable;
struct Column;
} // namespace widgets

namespace ui {

class BasePage;
class MediaGrid;
class ScrollableFrame;

struct DetailBlock {
    QString key;
    QString title;
};
// The text, or "-" when it is empty.
QString or_dash(const QString& text);
// The sections, top to bottom.
const QList<DetailBlock>& DETAIL_BLOCKS();
// The patient columns shown as badges in the header, left to right.
const QStringList& HEADER_TAG_FIELDS();
// The header figures (key, caption), left to right.
const QList<std::pair<QString, QString>>& HEADER_FIGURES();

// ---- pure pieces of the layout, for the tests ----

// The second header line: gender, "%s 岁" (without an age or with 0), phone and hometown,
// empty parts left out, joined by U+3000.
QString header_detail_line(const db::Row& patient);
// The avatar's character: the first character of the name, "?" for an empty name.
QString avatar_text(const QString& name);
// Visible rows of a section table: the row count, at least 2, at most 8.
int table_visible_rows(int rows);
// "共 %d %s", with the overflow note beyond 8 rows.
QString table_hint(int rows, const QString& unit);
// The stored-value hint: "共 %d 笔流水", the latest deduction and the overflow note.
QString ledger_hint(int rows, const QString& last_deduct);
// The jump bar's scroll fraction for a block whose top edge is at `top` in a body of
// `content_height`: (top − 8) / height, clamped to 0..1.
double jump_fraction(int top, int content_height);

// The printed summary's table ("项目", "内容"): the 16 fixed rows ("累计退款" after the sums
// when the account has refunds), the newest 8 treatments
// and the newest 10 ledger rows. `treatments` and `ledger` come newest first.
QList<std::pair<QString, QString>> summary_rows(const db::Row& patient, const db::Rows& treatments,
                                                const db::Rows& ledger,
                                                const dao::BalanceSummary& account);

class PatientDetailWindow : public QWidget {
    Q_OBJECT
public:
    // A tool window of the opener's window; `opener` (a page or any widget inside one) also
    // serves as the media grid's host page. Builds everything and loads it at once.
    PatientDetailWindow(QWidget* opener, const db::Row& patient,
                        std::function<void()> on_change = {});
    ~PatientDetailWindow() override;

    // Adds an opener's change callback; it runs only while `context` lives, so a closed page
    // is never called back.
    void add_change_callback(QObject* context, std::function<void()> on_change);

    // Re-reads the patient and every section, rebuilds the title, header and basic
    // information, then calls the openers back. A patient deleted meanwhile: the notice, and
    // the window closes.
    void refresh();
    // The header figures and the count line only (the media grid calls it after its changes).
    void update_figures();
    // Scrolls the body so that the block's top edge, less 8 pixels, comes to the top.
    void jump_to(const QString& key);

    // ---- actions (the buttons run these through guarded()) ----
    void edit_archive();
    void new_visit();
    void new_treatment();
    void view_treatment();
    void edit_treatment();
    void generate_for_treatment();
    void deduct_treatment();
    void delete_treatment();
    void recharge();
    void deduct();
    void reverse_ledger_row();
    void refund();
    void generate_plan();
    // "预约": books this patient in the appointment book.
    void book_appointment();
    void new_task();
    void complete_task();
    void mark_task_lost();
    void delete_task();
    void sign_consent();
    void view_consent();
    void delete_consent();
    // "对比": the before/after comparison of this patient's photos.
    void compare_photos();
    // Writes the summary PDF; its path, or empty when nothing was written.
    QString print_summary();
    // The same pages on paper, through the print preview.
    void print_summary_on_paper();
    exporter::PdfReport summary_report() const;

    // Closes the window without calling the openers back (the session ends).
    void close_silently();

    // ---- state, for the tests ----
    qint64 patient_id() const { return m_patient_id; }
    const db::Row& patient() const { return m_patient; }
    widgets::DataTable* table(const QString& key) const { return m_tables.value(key); }
    QLabel* hint(const QString& key) const { return m_hints.value(key); }
    QWidget* section(const QString& key) const { return m_sections.value(key); }
    QLabel* figure(const QString& key) const { return m_figures.value(key); }
    QLabel* balance_figure(const QString& key) const { return m_balance_figures.value(key); }
    QLabel* count_line() const { return m_count_line; }
    QLabel* name_label() const { return m_name; }
    QLabel* detail_line() const { return m_detail; }
    QWidget* badge_row() const { return m_badges; }
    QWidget* info_content() const { return m_info; }
    ScrollableFrame* body() const { return m_body; }
    MediaGrid* media_grid() const { return m_media_grid; }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // A button of the action bar or of a section, shown only when the account holds
    // `permission` (none: always).
    struct Action {
        std::optional<config::Permission> permission;
        QString name;
        QString text;
        QString style;
        void (PatientDetailWindow::*run)();
    };
    QList<QPushButton*> buttons(const QList<Action>& actions);

    void build();
    QWidget* build_visit_section();
    QWidget* build_treat_section();
    QWidget* build_balance_section();
    QWidget* build_media_section();
    QWidget* build_follow_section();
    QWidget* build_appointment_section();
    QWidget* build_consent_section();
    QWidget* build_header();
    QWidget* build_action_bar();
    QWidget* build_jump_bar();
    QWidget* build_section(const QString& key, const QString& title,
                           const QList<QPushButton*>& buttons, QWidget* content);
    widgets::DataTable* build_table(const QString& key, const QList<widgets::Column>& columns,
                                    std::function<void(const db::Row&)> on_double = {});
    QWidget* build_balance_content();
    QPushButton* button(const QString& name, const QString& text, const QString& style,
                        std::function<void()> action);

    // Reads everything and fills the widgets; false when the patient is gone.
    bool load();
    void fill_identity();
    void fill_info();
    void fill_table(const QString& key, const db::Rows& rows, const QString& unit);
    void fill_balance();
    void notify_openers();

    // The selected row of a section, or nothing after the "请先在列表中选择…" box.
    std::optional<db::Row> selected(const QString& key, const QString& noun) const;
    // The selected treatment read afresh, or nothing (after the box).
    std::optional<db::Row> selected_treatment();
    std::optional<db::Row> selected_task();
    // A shown row read afresh, or nothing after the "已不存在" warning.
    std::optional<db::Row> fresh_treatment(const db::Row& row);
    std::optional<db::Row> fresh_task(const db::Row& row);
    void show_consent(const db::Row& row);
    // False, after the "权限不足" box, when the signed-in account lacks the permission.
    bool require(config::Permission permission, const QString& action);
    // The record of a print of this patient (audit_view), its target the patient's name.
    void audit(dao::AuditEntry entry);

    QPointer<BasePage> m_opener;
    qint64 m_patient_id = 0;
    db::Row m_patient;
    QList<std::pair<QPointer<QObject>, std::function<void()>>> m_callbacks;
    bool m_closing = false;

    db::Rows m_treatments;
    db::Rows m_followups;
    db::Rows m_ledger;
    db::Rows m_consents;
    dao::BalanceSummary m_account;

    QLabel* m_avatar = nullptr;
    QLabel* m_name = nullptr;
    QLabel* m_archive = nullptr;
    QLabel* m_detail = nullptr;
    QWidget* m_badges = nullptr;
    QHBoxLayout* m_badge_layout = nullptr;
    QHash<QString, QLabel*> m_figures;
    QLabel* m_count_line = nullptr;
    ScrollableFrame* m_body = nullptr;
    QWidget* m_info = nullptr;
    QVBoxLayout* m_info_holder = nullptr;
    QHash<QString, QWidget*> m_sections;
    QHash<QString, QLabel*> m_hints;
    QHash<QString, widgets::DataTable*> m_tables;
    QHash<QString, QLabel*> m_balance_figures;
    MediaGrid* m_media_grid = nullptr;
};

// The open detail window of a patient, or nullptr.
PatientDetailWindow* find_patient_detail(qint64 patient_id);
// Every open detail window.
QList<PatientDetailWindow*> patient_detail_windows();
// Opens the patient's detail window, or raises and refreshes the one already open (which then
// also calls this opener back). `on_change` runs only while `opener` lives.
PatientDetailWindow* show_patient_detail(QWidget* opener, const db::Row& patient,
                                         const std::function<void()>& on_change = {});
// The same for the lists' "open archive" actions: false when nothing was opened.
bool open_patient_detail(QWidget* parent, const db::Row& patient,
                         const std::function<void()>& on_change);
// Closes every detail window at once, without callbacks: the session that opened them ends.
void close_all_detail_windows();

} // namespace ui
