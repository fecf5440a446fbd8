// The patient picker: the small modal dialog every module opens when an action first needs a
// patient to be chosen. It searches by one keyword (name, phone, archive number, identity
// number or project needs) and hands back the chosen patient read afresh.
#pragma once

#include "db.h"

#include <QDialog>
#include <QString>
#include <functional>
#include <optional>

class QLineEdit;

namespace widgets {
class DataTable;
}

namespace ui {

class PatientPicker : public QDialog {
    Q_OBJECT
public:
    inline static constexpr int WIDTH = 720;
    inline static constexpr int HEIGHT = 520;
    inline static constexpr int SEARCH_LIMIT = 300;

    // Searches once at once, so it opens on the most recently seen patients.
    PatientPicker(QWidget* parent, const QString& title);
    ~PatientPicker() override;

    // Runs the keyword search (trimmed) into the list.
    void search();
    // Chooses the selected row: reads it afresh, keeps it and closes. Nothing selected (or the
    // archive gone meanwhile) does nothing.
    void choose_selected();

    const std::optional<db::Row>& chosen() const { return m_chosen; }
    QLineEdit* keyword_input() const { return m_keyword; }
    widgets::DataTable* table() const { return m_table; }

private:
    void choose(const db::Row& row);

    QLineEdit* m_keyword = nullptr;
    widgets::DataTable* m_table = nullptr;
    std::optional<db::Row> m_chosen;
};

// Shows the picker modally; the chosen patient, or nothing when it was closed without a
// choice. Callers pass their own title ("选择就诊患者", "选择签署患者", ...).
std::optional<db::Row> pick_patient(QWidget* parent,
                                    const QString& title = QStringLiteral("选择患者"));

namespace picker_testing {
// Tests drive the picker without an event loop: in scripted mode pick_patient() calls the
// next queued driver with the dialog built and returns what it chose; with no driver queued
// nothing is chosen.
using Driver = std::function<void(PatientPicker& picker)>;
void set_scripted(bool scripted);
void push_driver(Driver driver);
void reset();
} // namespace picker_testing

} // namespace ui
