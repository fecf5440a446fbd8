// Announcement plans (table announcements): marketing and health-education pushes that the
// staff plan and carry out by hand. Nothing is sent anywhere; rows are created and deleted,
// never edited. The data functions write no audit record; the actions at the end, which the
// page calls, need a signed-in account (every one may plan) and record in the same
// transaction. Database failures throw db::Error.
#pragma once

#include "db.h"

#include <QString>

namespace dao {

// Inserts a plan from `fields` (`title`, `content`, `channel`, `target`, `status`; a null
// value is stored as NULL, an absent status takes the column default "草稿") with
// created_at = now and created_by = the creating user's display name. Other keys, including
// the two stamps, are refused with db::Error. Returns the new id.
qint64 create_announcement(const db::FieldMap& fields, const QString& creator = {});

// Every plan, all columns, newest first (by id descending).
db::Rows list_announcements();

// Deletes the plan; an unknown id changes nothing.
void delete_announcement(qint64 announcement_id);

// ---- actions of the signed-in account ----

// create_announcement created by the acting account, recorded "新建推送" in module "活动推送"
// (target the title).
qint64 plan_announcement(const db::FieldMap& fields);
// delete_announcement recorded "删除推送" (target the title); false when the plan was gone.
bool remove_announcement(qint64 announcement_id);

} // namespace dao
