// The factory consent templates: seeded into a new database and written back when the
// defaults are restored in the template editor. The texts use only the patient placeholders
// ({name} {gender} {age} {archive_no} {phone} {project} {date}); the doctor signs by hand.
#pragma once

#include <QList>
#include <QString>

namespace consent_defaults {

struct ConsentTemplate {
    QString name;
    QString content;
    QString remark;
};

// In seeding order (sort_order 1, 2, 3). Built once on first use.
const QList<ConsentTemplate>& DEFAULT_CONSENT_TEMPLATES();

// A placeholder the filler knows and the label the template editor offers it under.
struct Placeholder {
    QString key; // with its braces: "{name}"
    QString label;
};

// The nine placeholders in filling order: the patient's fields, then the project, the date,
// the organisation and the signing doctor.
const QList<Placeholder>& PLACEHOLDERS();

} // namespace consent_defaults
