// The windows of the clinic's outreach lists: "批次追溯" (every treatment with a product brand
// and / or batch number, and the recall task for each patient) and "沉睡储值" (balances above
// an amount with no visit for a number of days, and the call-back task for each). Both are one
// shape: the query inputs, a tool row (export, tasks), the list.
#pragma once

#include "dao/outreach.h"
#include "db.h"
#include "ui/kit/page_kit.h"

#include <QList>
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;

namespace widgets {
class DataTable;
}

namespace ui {

class FilterCard;

// What an outreach window lists and how it makes its tasks; the windows differ only here.
class OutreachWindow : public QWidget {
    Q_OBJECT
public:
    ~OutreachWindow() override;

    // Runs the query with the current inputs and fills the list.
    void run_query();
    // The XLSX of the listed rows through the export dialogue; the path written.
    QString export_excel();
    // Asks, then creates the tasks and says how many.
    void create_tasks();

    widgets::DataTable* table() const { return m_table; }
    QLabel* note() const { return m_note; }

protected:
    struct Spec {
        QString name;
        QString title;
        QString export_prefix; // file name and audit module of the export
        QString task_button;
        QList<widgets::Column> columns;
        QList<ExportColumn> export_columns;
    };
    explicit OutreachWindow(QWidget* parent);
    // Builds the widgets; run once after construction (it calls the subclass's parts).
    void build(const Spec& spec);

    virtual void add_inputs(FilterCard* card) = 0;
    virtual db::Rows query_rows() const = 0;
    // The question before the tasks are made, for `rows` rows.
    virtual QString task_question(qsizetype rows) const = 0;
    virtual dao::OutreachResult make_tasks() const = 0;
    virtual QString count_text(qsizetype rows) const = 0;

private:
    Spec m_spec;
    widgets::DataTable* m_table = nullptr;
    QLabel* m_note = nullptr;
};

class BatchRecallWindow : public OutreachWindow {
    Q_OBJECT
public:
    explicit BatchRecallWindow(QWidget* parent);
    ~BatchRecallWindow() override;

    dao::BatchQuery query() const;
    QLineEdit* brand_input() const { return m_brand; }
    QLineEdit* batch_input() const { return m_batch; }
    QComboBox* match_combo() const { return m_match; }

protected:
    void add_inputs(FilterCard* card) override;
    db::Rows query_rows() const override;
    QString task_question(qsizetype rows) const override;
    dao::OutreachResult make_tasks() const override;
    QString count_text(qsizetype rows) const override;

private:
    QLineEdit* m_brand = nullptr;
    QLineEdit* m_batch = nullptr;
    QComboBox* m_match = nullptr;
};

class DormantBalanceWindow : public OutreachWindow {
    Q_OBJECT
public:
    explicit DormantBalanceWindow(QWidget* parent);
    ~DormantBalanceWindow() override;

    // The inputs as a query; Refusal when they do not read as an amount and a day count.
    dao::DormantQuery query() const;
    QLineEdit* amount_input() const { return m_amount; }
    QLineEdit* days_input() const { return m_days; }

protected:
    void add_inputs(FilterCard* card) override;
    db::Rows query_rows() const override;
    QString task_question(qsizetype rows) const override;
    dao::OutreachResult make_tasks() const override;
    QString count_text(qsizetype rows) const override;

private:
    QLineEdit* m_amount = nullptr;
    QLineEdit* m_days = nullptr;
};

// Open the windows over `parent` (shown, raised); the window made.
BatchRecallWindow* open_batch_recall(QWidget* parent);
DormantBalanceWindow* open_dormant_balances(QWidget* parent);

} // namespace ui
