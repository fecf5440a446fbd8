// The dialogs that work on the follow-up tasks of one patient: planning a batch of tasks from a
// treatment date and ticked nodes, adding or editing one task, completing a task with its
// result, and marking a task lost. Each writes its audit record for the signed-in user and then
// calls the caller's save callback; permission checks and confirmations are the caller's.
//
// Refusals of the input are warning boxes shown here, before anything is written; database
// failures reach the caller.
#pragma once

#include "db.h"
#include "ui/kit/widgets/form_dialog.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace ui {

using SaveCallback = std::function<void()>;

// The nodes a plan can be generated for: the active follow-up nodes in dictionary order,
// without "自定义" (which names no point in time).
QStringList generate_nodes();
// The nodes ticked when the plan dialog opens.
const QStringList& default_generate_nodes();
// A plan dialog's check field per node, ticked for the default nodes.
QList<widgets::Field> node_check_fields(const QStringList& nodes);
// The nodes whose check field is ticked in the dialog's `values`, in `nodes` order.
QStringList ticked_nodes(const QStringList& nodes, const db::Row& values);

// The projects offered for a patient's tasks: the projects of the patient's treatments, newest
// first, then the treatment projects of the dictionary; blanks skipped, each name once.
QStringList project_candidates(qint64 patient_id);

// "%s（%s）": the patient's name and archive number.
QString patient_line(const db::Row& patient);

// "生成智能随访计划". Returns the number of tasks generated (0 when nothing was generated).
int open_followup_generate(QWidget* parent, const db::Row& patient,
                           const SaveCallback& on_save = {});

// "新增随访任务" or, when `task` carries an id, "编辑随访任务". Returns the task's id, or
// nothing when cancelled.
std::optional<qint64> open_followup_form(QWidget* parent, const db::Row& patient,
                                         const std::optional<db::Row>& task = std::nullopt,
                                         const SaveCallback& on_save = {});

// "完成随访" for a task row that carries the patient's name as patient_name. Returns whether
// the task was completed (false when cancelled).
bool complete_followup(QWidget* parent, const db::Row& task, const SaveCallback& on_save = {});

// Marks a task (with patient_name) "已失联" at once, without a dialog of its own.
void mark_lost(QWidget* parent, const db::Row& task, const SaveCallback& on_save = {});

} // namespace ui
