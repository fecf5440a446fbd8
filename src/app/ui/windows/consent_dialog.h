// The signing of an informed-consent form: the dialog in which a template is chosen, the text
// generated and checked, the patient signs on the signature pad and the record is stored with
// its signature image. The consents page and the patient detail window open it through
// open_consent_form().
//
// A stored record is final: once create_consent() has run the dialog reports the record as
// saved and closes, whatever happens to the audit entry or the caller's refresh afterwards, so
// the same consent can never be saved twice.
#pragma once

#include "dao/audit.h"
#include "db.h"

#include <QDialog>
#include <QFrame>
#include <QImage>
#include <QPointF>
#include <QRect>
#include <QString>
#include <functional>
#include <optional>

class QComboBox;
class QLayout;
class QPushButton;
class QTextEdit;

namespace ui {

class SignatureCanvas;

// The pad a patient signs on with the mouse. Every stroke is drawn twice: smoothed on the
// screen and into an off-screen white RGB picture, which is what save() writes. A single
// click draws a dot, so a pad that saves a file always shows a mark.
class SignaturePad : public QFrame {
    Q_OBJECT
public:
    inline static constexpr int W = 620;
    inline static constexpr int H = 150;

    explicit SignaturePad(QWidget* parent, const QString& bg = QStringLiteral("card"));
    ~SignaturePad() override;

    // Wipes the strokes and shows the hint again.
    void clear();
    // Writes the picture as SIGN_DIR/<patient id>/<YYYYMMDDHHMMSS>.png (an existing file is
    // never replaced: a second save within the same second gets "_2", "_3", ...) and returns
    // the path relative to SIGN_DIR. Nothing is written and nothing returned while the pad
    // is untouched.
    std::optional<QString> save(qint64 patient_id);

    bool has_content() const { return m_has_content; }
    const QImage& picture() const { return m_picture; }
    QWidget* canvas() const;
    QPushButton* clear_button() const { return m_clear; }

private:
    friend class SignatureCanvas;
    void press(const QPointF& pos);
    void move_to(const QPointF& pos);
    void release();

    SignatureCanvas* m_canvas = nullptr;
    QPushButton* m_clear = nullptr;
    QImage m_picture; // the stored picture: RGB, white, strokes in #111111
    QImage m_screen;  // what the canvas shows: the same strokes, smoothed
    std::optional<QPointF> m_last;
    bool m_has_content = false;
};

// Size and place of the signing dialog on a screen of sw × sh pixels.
QRect consent_dialog_geometry(int sw, int sh);

class ConsentDialog : public QDialog {
    Q_OBJECT
public:
    ConsentDialog(QWidget* parent, const db::Row& patient, std::function<void()> on_saved,
                  const QString& default_project);
    ~ConsentDialog() override;

    // Renders the chosen template into the body, replacing what was there.
    void regenerate();
    // "保存签署": checks, stores and closes. False when nothing was stored.
    bool save();
    // "打印预览": the body text in a window of its own.
    QWidget* preview();

    QComboBox* template_box() const { return m_template; }
    QComboBox* project_box() const { return m_project; }
    QTextEdit* body() const { return m_body; }
    SignaturePad* pad() const { return m_pad; }
    // The id of the stored record once save() succeeded.
    std::optional<qint64> saved_id() const { return m_saved_id; }

    // Closing by any way (saved, "取消", Esc, the window's button) destroys the dialog.
    void done(int result) override;

private:
    // The title band with the actions, fixed so they stay reachable however long the text is.
    QWidget* build_head(const QString& name);
    QLayout* build_template_row();
    QLayout* build_body();
    QLayout* build_note();
    QLayout* build_pad();
    // The templates and projects on offer, the pre-filled project and the first text.
    void fill_choices(const QString& default_project);
    QString template_text(const QString& name) const;

    db::Row m_patient;
    std::function<void()> m_on_saved;
    std::optional<db::Row> m_user;
    QString m_operator;
    QComboBox* m_template = nullptr;
    QComboBox* m_project = nullptr;
    QTextEdit* m_body = nullptr;
    SignaturePad* m_pad = nullptr;
    std::optional<qint64> m_saved_id;
};

// The audit entry of a consent or template change that is already stored. Its failure cannot
// undo the change, so it shows as a warning "<done>，但操作留痕未能写入：…" and the caller
// goes on as after success.
void audit_stored_change(QWidget* parent, const QString& done, const dao::AuditEntry& entry);

// Opens the signing dialog for `patient` (modal, destroyed when closed) and returns it.
// `on_saved` runs after a record was stored; `default_project` pre-fills the project before
// the patient's project_needs.
ConsentDialog* open_consent_form(QWidget* parent, const db::Row& patient,
                                 std::function<void()> on_saved = {},
                                 const QString& default_project = {});

} // namespace ui
