// The system page's "已删除档案" tab: the patients deleted with their whole record kept, each
// restorable by an administrator or purged for good after a second question. The archive
// itself and its audit records are the service's (dao/deleted_patients.h).
#pragma once

#include <QWidget>

class QLabel;

namespace widgets {
class DataTable;
}

namespace ui {

class DeletedArchivesTab : public QWidget {
    Q_OBJECT
public:
    explicit DeletedArchivesTab(QWidget* parent);
    ~DeletedArchivesTab() override;

    void reload();
    // The selected archive back into the patient list.
    void restore_selected();
    // The selected archive removed for good, after two questions.
    void purge_selected();

    widgets::DataTable* table() const { return m_table; }

private:
    widgets::DataTable* m_table = nullptr;
    QLabel* m_note = nullptr;
};

} // namespace ui
