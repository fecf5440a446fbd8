// Patients the clinic reaches out to, found in one query each and given a follow-up task in one
// step: the recall of a product batch (every treatment with a brand and / or batch number) and
// dormant stored value (a balance above an amount, no visit for a number of days). Creating the
// tasks checks the right "followup.manage", skips a patient who already has the task, and
// writes each task's audit record in the same transaction.
#pragma once

#include "db.h"

#include <QString>
#include <optional>

namespace dao {

// A batch query: brand and batch number, each applied when not blank (trimmed), matched from
// the start of the stored text (`exact`: the whole text). Both blank is refused.
struct BatchQuery {
    QString brand{};
    QString batch{};
    bool exact = false;
};

// The treatments of `query` whose patient exists, newest treatment first: id, patient_id,
// treat_date, project_name, doctor, operator, product_brand, batch_no, patient_name,
// archive_no and phone. Refusal "请输入产品品牌或批号" when both terms are blank.
db::Rows batch_treatments(const BatchQuery& query);

// The name of the recall task of `query`: "批次召回：<brand> <batch>" (blank terms left out).
QString recall_task_name(const BatchQuery& query);

// What a run of tasks did: tasks created, and patients skipped because they had one.
struct OutreachResult {
    int created = 0;
    int skipped = 0;
};

// One open task recall_task_name(query), planned today, for every patient batch_treatments
// lists, unless the patient has a task of that name already (in any state): a second run for
// the same batch creates nothing.
OutreachResult create_recall_tasks(const BatchQuery& query, const std::optional<db::Row>& user);

// Dormant stored value: balance above `min_balance` yuan and the last visit (none counts as
// dormant) more than `idle_days` days before today.
struct DormantQuery {
    double min_balance = 500;
    int idle_days = 180;
};

// The dormant patients, largest balance first, then id: id, name, archive_no, phone, balance,
// last_visit.
db::Rows dormant_balances(const DormantQuery& query);

// The task name of a dormant patient's follow-up.
inline const QString DORMANT_TASK = QStringLiteral("储值回访");

// One open task DORMANT_TASK, planned today, for every dormant patient without an open one.
OutreachResult create_dormant_tasks(const DormantQuery& query, const std::optional<db::Row>& user);

} // namespace dao
