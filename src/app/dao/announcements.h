// Announcement plans (table announcements): marketing and health-education pushes that the
// staff plan and carry out by hand. Nothing is sent anywhere; rows are created and deleted,
// never edited. Nothing here writes audit records (the page does); database failures throw
// db::Error.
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

} // namespace dao
