// The patient form: the one modal form through which an archive is created or edited, with
// the identity-number auto-fill of gender, birth date and age, the refusal of a second
// archive for the same identity number and the question about a phone number another patient
// already has. It saves through the patient records service and writes no audit record: the
// caller does that in its save callback.
#pragma once

#include "db.h"
#include "ui/kit/widgets/form_dialog.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ui {

// Shown under the identity field, and asked before saving, for a number whose check
// character is wrong; such a number is still stored.
inline const QString ID_CARD_CHECK_WARNING =
    QStringLiteral("身份证号校验位不正确，请核对后再保存。");

// Whether `text` is an identity number whose check character is wrong (a text that is no
// number at all is not).
bool id_card_check_failed(const QString& text);
// Shows or clears the check-character warning under the form's identity field.
void show_id_card_warning(widgets::FormDialog& form);
// True when `id_card` may be saved: its check character is right, or the user said Yes to
// the question "身份证号校验".
bool confirm_id_card_check(QWidget* parent, const QString& id_card);

// Called after a successful save with the saved name.
using PatientSaved = std::function<void(const QString& name)>;

// The form's fields in form order; the keys are `patients` columns.
QList<widgets::Field> patient_form_fields();

// The form's values as the columns to write: `age` an integer when its trimmed text is all
// digits, otherwise null (so a negative age from a future birth date is stored as null);
// every other field its trimmed text, or null when that is empty.
db::FieldMap normalise_patient_values(const db::Row& values);

// Parses the form's identity field; with a result, gender, birth date and age are replaced by
// what the number says and the result is true. Without one nothing changes.
bool fill_from_id_card(widgets::FormDialog& form);

// Shows the form modally. `record` with an "id" edits that patient; without an id (nothing,
// or prefilled values) a new archive is created. Returns the saved values, or nothing when
// the user cancelled. A duplicate refused, or a duplicate question answered "否", reopens the
// form with everything typed.
// The operator is the signed-in user's real name. Database failures reach the caller.
std::optional<db::FieldMap> open_patient_form(QWidget* parent,
                                              const std::optional<db::Row>& record = std::nullopt,
                                              const PatientSaved& on_saved = {});

} // namespace ui
