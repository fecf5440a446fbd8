// The dialogs of the appointment book: booking a patient (the form, with its questions for an
// early or past start and the service's refusals shown as warnings, the form staying open),
// the reason of a cancellation, and tomorrow's call list with its reminder texts, copied or
// exported and marked "已提醒" (an account that may not manage bookings only reads the list).
// The service checks the permission again and writes the records.
#pragma once

#include "db.h"

#include <QDialog>
#include <QString>
#include <optional>

class QWidget;

namespace widgets {
class DataTable;
}

namespace ui {

// What a new booking starts from; everything is optional. `minute`: after midnight.
struct AppointmentPreset {
    std::optional<db::Row> patient{};
    QString date{}; // YYYY-MM-DD, today when empty
    std::optional<int> minute{};
    QString doctor{};
    QString room{};
    QString project{};
    std::optional<qint64> followup_id{};
};

// Whether the user accepts `start` ("YYYY-MM-DD HH:mm") when it lies in the past or before
// opening: the booking form and a drag on the board ask the same questions. True when neither
// applies.
bool accept_start_time(QWidget* parent, const QString& start);

// "新增预约": picks the patient first when the preset has none. The new booking's id, or
// nothing when cancelled.
std::optional<qint64> open_appointment_form(QWidget* parent, const AppointmentPreset& preset = {});

// The cancellation reason ("取消预约"), or nothing when cancelled.
std::optional<QString> ask_cancel_reason(QWidget* parent);

// "预约设置": opening and closing hours and the reminder template. Whether they were saved.
bool open_appointment_settings(QWidget* parent);

// "明日提醒名单": tomorrow's bookings with phone, project, time and the reminder text.
class CallListDialog : public QDialog {
    Q_OBJECT
public:
    explicit CallListDialog(QWidget* parent);
    ~CallListDialog() override;

    void reload();
    // Copies every reminder (name, phone and text) to the clipboard and marks them reminded.
    // Both need appointment.manage: without it the "权限不足" box comes before anything else.
    void copy_all();
    // Writes the list as XLSX, then marks the rows reminded; the path written or empty.
    QString export_excel();

    widgets::DataTable* table() const { return m_table; }

private:
    void mark_all();

    widgets::DataTable* m_table = nullptr;
};

} // namespace ui
