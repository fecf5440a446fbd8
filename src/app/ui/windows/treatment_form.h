// The treatment form: the modal form in which one treatment of a patient is recorded or
// corrected, with its drop-downs from the dictionary and the staff accounts, the doctor and
// operator defaults of the signed-in user, the cost check, and for a new treatment the offer
// to register the matching visit. The form never books stored value and never plans
// follow-ups. It saves through the treatment actions, which check the right and write the
// audit record with the change.
#pragma once

#include "db.h"
#include "ui/kit/widgets/form_dialog.h"

#include <QList>
#include <QString>
#include <functional>
#include <optional>

class QWidget;

namespace ui {

// The display-only patient line at the top of the form: "name（archive no）gender  phone".
QString treatment_patient_line(const db::Row& patient);

// The field specs of the form, in form order (the patient line first, then the sections).
QList<widgets::Field> treatment_fields();

// Shows the form modally for a new treatment of `patient`, or for the given treatment when
// it carries an id, and saves it. A cost that is not a plain non-negative amount is refused
// with a warning and the form stays open with everything entered. After saving (and, for a
// new treatment, after the visit question) `on_saved` gets the treatment id. Returns the id,
// or nothing when cancelled. The signed-in session supplies the recorder and the defaults.
std::optional<qint64> open_treatment_form(QWidget* parent, const db::Row& patient,
                                          const std::optional<db::Row>& treatment = std::nullopt,
                                          const std::function<void(qint64)>& on_saved = {});

} // namespace ui
