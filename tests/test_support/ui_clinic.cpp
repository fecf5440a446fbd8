/*
 * Scripts the dialogs over a fresh data folder and drops leftover form and picker scripts at both
 * ends.
 */
#include "test_support/ui_clinic.h"

#include "test_support/records.h"
#include "ui/kit/seams.h"
#include "ui/kit/widgets/form_dialog.h"
#include "ui/windows/patient_picker.h"

namespace test_support {

Clinic::Clinic(const QString& role, const QString& now) {
    ui::script_all_seams();
    widgets::form_testing::set_scripted(true);
    widgets::form_testing::reset();
    ui::picker_testing::set_scripted(true);
    ui::picker_testing::reset();
    set_now(now);
    // m_data was constructed before this body, so its database is already open here.
    sign_in(role);
}

Clinic::~Clinic() {
    widgets::form_testing::reset();
    ui::picker_testing::reset();
}

} // namespace test_support
