// The consent template editor: the list of templates on the left (stopped ones greyed, used
// ones with their count), the editor of the selected template on the right, and the actions
// to save, add, copy, delete, reorder, preview and restore the factory templates.
//
// The changed mark compares the editor's four fields (name, state, remark, body) with the
// stored template, so it is set by any edit and cleared again by undoing it. Every action that
// would drop unsaved edits (picking another template, add, copy, move, restore) first asks
// whether to save them, drop them or stay.
#pragma once

#include "db.h"
#include "ui/kit/base.h"

#include <QList>
#include <QString>
#include <optional>

class QComboBox;
class QGridLayout;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;

namespace ui {

class Card;

// The list entry of a template row (with `usage`): the name, "（已停用）" for a stopped one,
// "\u3000已用%d" for an active one that records use.
QString template_entry_text(const db::Row& tpl);

// The body offered for a new template.
QString template_skeleton();

class ConsentTemplatePage : public BasePage {
    Q_OBJECT
public:
    static PageMeta meta();
    using BasePage::BasePage;
    ~ConsentTemplatePage() override;

    void build() override;
    // Rebuilds the list keeping the current template; failures are ignored.
    void refresh() override;

    // ---- actions (the buttons run these through guarded()) ----
    // "💾 保存模板"; without the success box when `quiet`. False when nothing was saved.
    bool save_template(bool quiet = false);
    void add_template();
    void duplicate_template();
    // Stores a new template, writes its audit record and selects it; a refusal is shown
    // under `refused_title` and nothing changes.
    struct NewTemplate {
        QString name, content, remark;
    };
    // Stores a new template (a copy of `copied_from` when given) and selects it.
    void add_and_select(const NewTemplate& tpl, const QString& refused_title,
                        const QString& copied_from = {});
    void discard_changes();
    void delete_template();
    void move_template(int delta);
    void restore_templates();
    QWidget* preview();
    // Inserts PLACEHOLDERS()[index] at the body's cursor.
    void insert_placeholder(int index);
    // Picks the list entry at `row` as a click would.
    void pick_row(int row);

    bool has_changes() const;
    std::optional<qint64> current_id() const { return m_current; }
    QListWidget* list() const { return m_list; }
    QLineEdit* name_input() const { return m_name; }
    QComboBox* state_box() const { return m_state; }
    QLineEdit* remark_input() const { return m_remark; }
    QPlainTextEdit* body() const { return m_body; }
    QLabel* changed_label() const { return m_changed; }
    QComboBox* placeholder_box() const { return m_placeholder; }

private:
    // The parts of the page, in the order build() lays them out.
    Card* build_list_card();
    QListWidget* build_template_list(QWidget* card);
    QHBoxLayout* build_list_tools(QWidget* card);
    Card* build_form_card();
    QGridLayout* build_fields(QWidget* card);
    QHBoxLayout* build_name_row(QWidget* card);
    QHBoxLayout* build_form_actions(QWidget* card);
    Card* build_body_card();
    QHBoxLayout* build_placeholder_bar(QWidget* card);
    QComboBox* build_placeholder_box(QWidget* card);
    QPlainTextEdit* build_body_input(QWidget* card);
    QLabel* build_placeholder_note();
    void watch_edits();

    struct Values {
        QString name;
        QString content;
        QString remark;
        bool active = true;
    };
    Values collected() const;
    void rebuild(bool keep);
    void load_template(qint64 id);
    void clear_editor();
    void update_mark();
    void select_current();
    // The current template read afresh, or nothing after the box that says why.
    std::optional<db::Row> current_template();
    // With unsaved edits: the three-way question. True to go on (saved or dropped).
    bool settle_changes();

    std::optional<qint64> m_current;
    std::optional<Values> m_stored;
    bool m_loading = false;
    QList<qint64> m_ids; // list row -> template id
    QString m_rename_note;

    QListWidget* m_list = nullptr;
    QLineEdit* m_name = nullptr;
    QComboBox* m_state = nullptr;
    QLineEdit* m_remark = nullptr;
    QPlainTextEdit* m_body = nullptr;
    QLabel* m_changed = nullptr;
    QComboBox* m_placeholder = nullptr;
};

} // namespace ui
