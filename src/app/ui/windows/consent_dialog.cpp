/*
 * Runs the signing of a consent form from the template choice to the stored record. The chosen
 * template and project are rendered into an editable body, and the text standing there at saving
 * time is what gets stored. Mouse strokes pass from the canvas to the pad, which draws them into
 * two pictures of equal size, one for the screen and one for the file. Saving keeps a fixed order:
 * length check, signature file, question about a missing signature, database record, audit entry,
 * caller's callback, closing. The signature file comes before the record because the record holds
 * its path.
 */
#include "ui/windows/consent_dialog.h"

#include "auth.h"
#include "config.h"
#include "consent_defaults.h"
#include "dao/audit.h"
#include "dao/consents.h"
#include "dao/dictionary.h"
#include "ui/kit/base.h"
#include "ui/kit/page_kit.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/kit/window_kit.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QTextBlockFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace {

// The stored signature picture is part of the consent record, not of the look: near-black strokes
// on white, whatever the theme, so that a printed or re-opened signature reads as it was written.
const QColor INK(u"#111111"_s);
const QString MIN_LENGTH_TITLE = u"内容过短"_s;
// Applied in save() to the trimmed body: 29 code points are refused, 30 pass.
constexpr int MIN_CONTENT = 30; // code points

// A new QImage holds uninitialised pixels, so the fill is what makes an unsigned area white
// instead of random.
QImage white_picture(int w, int h, QImage::Format format) {
    QImage image(w, h, format);
    image.fill(Qt::white);
    return image;
}

// Puts `text` into a body box with 3 px after each line, as every consent text shows.
void set_consent_text(QTextEdit* box, const QString& text) {
    // setPlainText() replaces the whole document, block formats included, so the spacing has to be
    // merged in again after each new text.
    box->setPlainText(text);
    QTextCursor cursor(box->document());
    cursor.select(QTextCursor::Document);
    QTextBlockFormat format;
    format.setBottomMargin(3);
    cursor.mergeBlockFormat(format);
    // Merging the format counts as a modification; clearing the flag here makes isModified() tell
    // of edits made after the text was put in.
    box->document()->setModified(false);
    box->moveCursor(QTextCursor::Start);
}

// A plain-text box on white with an inner space of `pad_x` × `pad_y` px.
QTextEdit* consent_text_box(QWidget* parent, const QString& name, int size, bool framed, int pad_x,
                            int pad_y) {
    // Rich text is refused so that pasted content arrives without its formatting, in keeping with
    // the plain text that save() and preview() read back.
    auto* box = new QTextEdit(parent);
    box->setObjectName(name);
    box->setAcceptRichText(false);
    box->setLineWrapMode(QTextEdit::WidgetWidth);
    box->setFont(theme::font(size));
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Qt adds a document margin of its own by default; at zero, the style sheet's padding alone
    // sets the inner space.
    box->document()->setDocumentMargin(0);
    // The style sheet takes vertical padding before horizontal, hence pad_y for %3 and pad_x for
    // %4: the signing body, called with 12 and 10, gets "10px 12px".
    box->setStyleSheet(
        u"QTextEdit { background: %5; color: %1; border: %2; padding: %3px %4px; }"_s.arg(
            theme::hex(u"text"_s), framed ? u"1px solid %1"_s.arg(theme::hex(u"border"_s)) : u"0"_s,
            QString::number(pad_y), QString::number(pad_x), theme::hex(u"card"_s)));
    return box;
}

// The first free name for a signature written at `stamp` in `folder`, created empty so that
// no other writer can take it in between.
QString reserve_signature_file(const QDir& folder, const QString& stamp, QFile& file) {
    // With the stamp 20240301101530 the names tried are 20240301101530.png, then
    // 20240301101530_2.png, then _3. NewOnly makes open() fail on an existing file, so testing and
    // taking a name are one step. On return `file` is still open for writing, and the caller
    // writes through that handle.
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? stamp + u".png"_s : u"%1_%2.png"_s.arg(stamp).arg(n);
        file.setFileName(folder.filePath(name));
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return name;
        // open() fails for two reasons. If the file exists, the name is taken and the next number
        // is tried; if it does not, the folder cannot be written and counting on would never end,
        // so the error is thrown.
        if (!file.exists())
            throw std::runtime_error(
                u"无法写入签名图片：%1"_s.arg(file.errorString()).toStdString());
    }
}

} // namespace

// ---- SignaturePad ----

// The drawing surface: paints the screen picture (and the hint while the pad is empty) and
// hands the mouse to the pad.
class SignatureCanvas : public QWidget {
public:
    // The canvas keeps no strokes itself. It is a child of the pad, so the plain pointer to the
    // pad stays valid for the canvas's whole life.
    explicit SignatureCanvas(SignaturePad* pad)
        : QWidget(pad)
        , m_pad(pad) {
        setObjectName(u"signatureCanvas"_s);
        setAccessibleName(u"在此处签名"_s);
        // One pixel more on each side leaves room for the border: 622 × 152 around a picture of
        // 620 × 150. The picture therefore starts at (1, 1), and the mouse handlers subtract that
        // offset to get picture coordinates.
        setFixedSize(SignaturePad::W + 2, SignaturePad::H + 2);
        setCursor(Qt::CrossCursor);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.drawImage(1, 1, m_pad->m_screen);
        painter.setPen(theme::color(u"border"_s));
        // A one-pixel outline covers one pixel more than the rectangle's size, so width() - 1 puts
        // the right edge on column 621, the last of 622, just beside the picture.
        painter.drawRect(0, 0, width() - 1, height() - 1);
        if (!m_pad->m_has_content) {
            // The hint is painted on the widget and not into either picture, so it cannot end up
            // in the stored signature.
            painter.setPen(theme::color(theme::PROMPT_TEXT));
            painter.setFont(theme::font(13));
            painter.drawText(QRect(1, 1, SignaturePad::W, SignaturePad::H), Qt::AlignCenter,
                             u"在此处签名"_s);
        }
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            m_pad->press(event->position() - QPointF(1, 1));
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // In a move event button() is always NoButton; the held buttons have to be read from
        // buttons().
        if (event->buttons() & Qt::LeftButton)
            m_pad->move_to(event->position() - QPointF(1, 1));
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton)
            m_pad->release();
    }

private:
    SignaturePad* m_pad;
};

// Lays out the prompt and the clear button above the canvas. The button's action uses m_canvas,
// which does not exist yet when the action is connected, but it first runs on a click.
SignaturePad::SignaturePad(QWidget* parent, const QString& bg)
    : QFrame(parent) {
    setObjectName(u"signaturePad"_s);
    theme::paint_background(this, bg);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto* head = new QHBoxLayout;
    head->setContentsMargins(0, 0, 0, 0);
    head->addWidget(theme::plain_label(this, u"患者签字（请用鼠标在下方区域手写签名）"_s,
                                       u"text_muted"_s, 9, false));
    head->addStretch(1);
    m_clear = action_button(this, u"clearSignatureButton"_s, u"清除重签"_s, theme::BTN_COMPACT,
                            [this] { clear(); });
    head->addWidget(m_clear);
    layout->addLayout(head);
    m_canvas = new SignatureCanvas(this);
    layout->addWidget(m_canvas, 0, Qt::AlignLeft);
    // Creates both pictures, which are null until now. It must follow the creation of m_canvas,
    // because clear() ends by asking the canvas to repaint.
    clear();
}

SignaturePad::~SignaturePad() = default;

QWidget* SignaturePad::canvas() const {
    return m_canvas;
}

// Replaces both pictures together so that screen and file cannot differ. Dropping m_last also ends
// a stroke in progress: further moves draw nothing until the next press.
void SignaturePad::clear() {
    m_picture = white_picture(W, H, QImage::Format_RGB888);
    m_screen = white_picture(W, H, QImage::Format_RGB32);
    m_last.reset();
    m_has_content = false;
    m_canvas->update();
}

// Starts a stroke. From here on has_content() is true, the hint disappears and save() will write a
// file; only clear() takes that back.
void SignaturePad::press(const QPointF& pos) {
    m_has_content = true;
    m_last = pos;
    // A press alone leaves a dot, so the mark the patient made is what gets stored.
    QPainter screen(&m_screen);
    screen.setRenderHint(QPainter::Antialiasing);
    screen.setPen(QPen(INK, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    screen.drawPoint(pos);
    // The stored picture is drawn without antialiasing, so it holds pure ink and pure white with
    // no grey edges. Any change to the pen must be made for both painters, here and in move_to().
    QPainter stored(&m_picture);
    stored.setPen(QPen(INK, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    stored.drawPoint(pos);
    m_canvas->update();
}

// Joins the previous position to the new one. A press at (10, 10) followed by moves to (14, 12)
// and (20, 15) gives the segments (10, 10)–(14, 12) and (14, 12)–(20, 15); round caps close the
// joints. Without a press before it there is no start point and the move is ignored.
void SignaturePad::move_to(const QPointF& pos) {
    if (!m_last)
        return;
    QPainter screen(&m_screen);
    screen.setRenderHint(QPainter::Antialiasing);
    screen.setPen(QPen(INK, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    screen.drawLine(*m_last, pos);
    QPainter stored(&m_picture);
    stored.setPen(QPen(INK, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    stored.drawLine(*m_last, pos);
    // Must come after both lines, since each of them starts from the old point.
    m_last = pos;
    m_canvas->update();
}

void SignaturePad::release() {
    // Without this the next stroke's moves could be joined to the end of this one.
    m_last.reset();
}

// Keeps two outcomes apart: an untouched pad returns nullopt before the disk is touched, while a
// failure to create the folder or write the file throws. The strokes stay on the pad either way,
// so saving can be tried again.
std::optional<QString> SignaturePad::save(qint64 patient_id) {
    if (!m_has_content || m_picture.isNull())
        return std::nullopt;
    const QString folder_name = QString::number(patient_id);
    QDir folder(config::SIGN_DIR());
    // mkpath() also creates missing parent folders and succeeds when the folder is already there,
    // so a patient's second signature takes the same path as the first.
    if (!folder.mkpath(folder_name))
        throw std::runtime_error(
            u"无法创建签名目录：%1"_s.arg(folder.filePath(folder_name)).toStdString());
    folder.cd(folder_name);
    const QString stamp = db::current_time().toString(u"yyyyMMddHHmmss"_s);
    QFile file;
    const QString name = reserve_signature_file(folder, stamp, file);
    // Writes into the file that was reserved and is still open. On failure the reserved file is
    // removed again, so no empty or partial picture keeps the name.
    if (!m_picture.save(&file, "PNG")) {
        file.close();
        file.remove();
        throw std::runtime_error(u"无法写入签名图片：%1"_s.arg(file.fileName()).toStdString());
    }
    file.close();
    // Relative to the signature folder, with the platform's separators: for patient 42 on Windows,
    // 42\20240301101530.png. This string goes into the consent record as signature_path.
    return QDir::toNativeSeparators(folder_name + u'/' + name);
}

// ---- ConsentDialog ----

QRect consent_dialog_geometry(int sw, int sh) {
    // An unknown screen size falls back to 1400 × 900, which gives a dialog of 1000 × 780 at (200,
    // 40).
    if (sw <= 0 || sh <= 0) {
        sw = 1400;
        sh = 900;
    }
    // Leaves 120 px of the screen free, within fixed limits. A screen of 1920 × 1080 gives 1000 ×
    // 820 at (460, 110). One of 800 × 600 would leave 680 × 480, so the lower limits apply and
    // give 720 × 520 at (40, 20). Those limits equal the minimum size set in the constructor.
    const int width = std::min(1000, std::max(720, sw - 120));
    const int height = std::min(820, std::max(520, sh - 120));
    const int x = std::max(0, (sw - width) / 2);
    // Sits 20 px above the middle; the outer max keeps the top edge from going above the screen
    // when there is little room.
    const int y = std::max(0, (sh - height) / 2 - 20);
    return {x, y, width, height};
}

// Takes a copy of the patient row and reads the operator's name once, so the rendered text and the
// stored record name the same person.
ConsentDialog::ConsentDialog(QWidget* parent, const db::Row& patient,
                             std::function<void()> on_saved, const QString& default_project)
    : QDialog(parent)
    , m_patient(patient)
    , m_on_saved(std::move(on_saved)) {
    setObjectName(u"consentDialog"_s);
    make_tool_window(this, parent);
    setWindowModality(Qt::ApplicationModal);
    const auth::Session& session = auth::session();
    m_user = session.user();
    m_operator = session.operator_name();

    const QString name = patient.text(u"name"_s);
    setWindowTitle(u"签署知情同意书 - %1"_s.arg(name));
    setMinimumSize(720, 520);
    theme::paint_background(this, u"bg"_s);

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->addWidget(build_head(name));
    root->addLayout(build_template_row());
    // The body alone has a stretch factor, so extra height goes to the text while the other rows
    // keep theirs.
    root->addLayout(build_body(), 1);
    root->addLayout(build_note());
    root->addLayout(build_pad());
    // Has to follow all the build steps: it fills the two boxes and renders the first text into
    // m_body.
    fill_choices(default_project);

    const QRect screen = theme::screen_area(parent);
    setGeometry(consent_dialog_geometry(screen.width(), screen.height()));
}

QWidget* ConsentDialog::build_head(const QString& name) {
    const TitleBand title = title_band(this, u"consentHead"_s, 56, u"知情同意书签署"_s, 13, 14);
    QFrame* band = title.band;
    QHBoxLayout* head = title.row;
    head->setSpacing(10);
    QLabel* who = theme::plain_label(band, u"%1（%2）"_s.arg(name, m_patient.text(u"archive_no"_s)),
                                     theme::BAND_SUBTITLE, 10, false);
    who->setObjectName(u"consentPatient"_s);
    head->addWidget(who);
    head->addStretch(1);
    head->addWidget(action_button(band, u"previewButton"_s, u"打印预览"_s, theme::BTN_COMPACT,
                                  [this] { preview(); }));
    head->addWidget(action_button(band, u"cancelButton"_s, u"取消"_s, theme::BTN_COMPACT,
                                  [this] { reject(); }));
    auto* save_button = new QPushButton(u"保存签署"_s, band);
    save_button->setObjectName(u"saveButton"_s);
    save_button->setCursor(Qt::PointingHandCursor);
    theme::set_button_style(save_button, theme::BTN_COMPACT_PRIMARY);
    // save() lets failures to write the signature or the record out as exceptions, so the click
    // runs through guarded() with a title of its own.
    connect(save_button, &QPushButton::clicked, this,
            [this] { guarded(this, u"保存失败"_s, [this] { save(); }); });
    head->addWidget(save_button);
    return band;
}

// Returns a layout without a parent; the constructor's addLayout() takes ownership of it. The
// outer layout exists for the margins around the coloured panel. build_body(), build_note() and
// build_pad() return theirs in the same way.
QLayout* ConsentDialog::build_template_row() {
    auto* row_panel = new QFrame(this);
    row_panel->setObjectName(u"consentTemplateRow"_s);
    theme::paint_background(row_panel, u"card"_s);
    auto* row = new QHBoxLayout(row_panel);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(0);
    row->addWidget(theme::plain_label(row_panel, u"同意书模板："_s, u"text_muted"_s, 9, false));
    m_template = new QComboBox(row_panel);
    m_template->setObjectName(u"templateBox"_s);
    m_template->setAccessibleName(u"同意书模板"_s);
    m_template->setFont(theme::font(9));
    // The width is measured in characters of the box's own font, so the font has to be set first.
    m_template->setFixedWidth(theme::chars_wide(26, m_template->font()));
    row->addWidget(m_template);
    row->addWidget(theme::plain_label(row_panel, u"\u3000项目名称："_s, u"text_muted"_s, 9, false));
    m_project = new QComboBox(row_panel);
    m_project->setObjectName(u"projectBox"_s);
    m_project->setAccessibleName(u"项目名称"_s);
    // A project outside the list can be typed in. NoInsert keeps Enter from adding it to the list;
    // the typed text is still what currentText() returns.
    m_project->setEditable(true);
    m_project->setInsertPolicy(QComboBox::NoInsert);
    m_project->setFont(theme::font(9));
    m_project->setFixedWidth(theme::chars_wide(18, m_project->font()));
    row->addWidget(m_project);
    row->addSpacing(8);
    // A change of project does not touch the body by itself, unlike a change of template; this
    // button brings the new project into the text.
    row->addWidget(action_button(row_panel, u"regenerateButton"_s, u"重新生成正文"_s,
                                 theme::BTN_COMPACT, [this] { regenerate(); }));
    row->addSpacing(8);
    row->addWidget(theme::plain_label(row_panel, u"模板可在菜单栏「同意书」中维护"_s,
                                      u"text_light"_s, 8, false));
    row->addStretch(1);
    auto* row_wrap = new QHBoxLayout;
    row_wrap->setContentsMargins(12, 10, 12, 0);
    row_wrap->addWidget(row_panel);
    return row_wrap;
}

QLayout* ConsentDialog::build_body() {
    auto* body_card = new QFrame(this);
    body_card->setObjectName(u"consentBodyCard"_s);
    theme::paint_background(body_card, u"card"_s);
    auto* body_layout = new QVBoxLayout(body_card);
    body_layout->setContentsMargins(12, 9, 12, 10);
    // Left editable, so the text can be adapted to the patient by hand before saving.
    m_body = consent_text_box(body_card, u"consentBody"_s, 9, true, 12, 10);
    m_body->setAccessibleName(u"同意书正文"_s);
    body_layout->addWidget(m_body);
    auto* body_wrap = new QHBoxLayout;
    body_wrap->setContentsMargins(12, 8, 12, 0);
    body_wrap->addWidget(body_card);
    return body_wrap;
}

QLayout* ConsentDialog::build_note() {
    QLabel* note = theme::plain_label(
        this, u"保存后系统将留存正文与签名并记录操作人，可在「知情同意书」中调阅打印。"_s,
        u"text_muted"_s, 8, false);
    auto* note_wrap = new QHBoxLayout;
    note_wrap->setContentsMargins(12, 6, 12, 10);
    note_wrap->addWidget(note);
    return note_wrap;
}

QLayout* ConsentDialog::build_pad() {
    auto* pad_card = new QFrame(this);
    pad_card->setObjectName(u"signaturePanel"_s);
    // The selector ties the border to this one frame by its object name; a rule without it would
    // pass to the child widgets too.
    pad_card->setStyleSheet(u"#signaturePanel { background: %1; border: 1px solid %2; }"_s.arg(
        theme::hex(u"card"_s), theme::hex(u"border"_s)));
    auto* pad_layout = new QVBoxLayout(pad_card);
    pad_layout->setContentsMargins(12, 8, 12, 8);
    m_pad = new SignaturePad(pad_card);
    pad_layout->addWidget(m_pad);
    auto* pad_wrap = new QHBoxLayout;
    pad_wrap->setContentsMargins(12, 8, 12, 0);
    pad_wrap->addWidget(pad_card);
    return pad_wrap;
}

void ConsentDialog::fill_choices(const QString& default_project) {
    QStringList names = dao::list_consent_template_names();
    // The built-in names step in only when the database lists no template at all. template_text()
    // has the matching fallback for the contents.
    if (names.isEmpty()) {
        for (const auto& factory : consent_defaults::DEFAULT_CONSENT_TEMPLATES())
            names.append(factory.name);
    }
    m_template->addItems(names);
    m_template->setCurrentIndex(0);
    m_project->addItems(dao::get_option_values(u"treatment_project"_s));
    QString project = default_project;
    if (project.isEmpty())
        project = m_patient.text(u"project_needs"_s);
    // In an editable box this sets the text even if no entry matches. It must follow addItems(),
    // which can leave the first entry in the field; an empty project clears that again.
    m_project->setCurrentText(project);
    m_project->lineEdit()->setCursorPosition(0); // a long project reads from its start
    // Connected after the boxes are filled, so that filling them does not render a text before the
    // project is set. The first text therefore needs the explicit call below.
    connect(m_template, &QComboBox::currentIndexChanged, this,
            [this] { guarded(this, u"生成正文"_s, [this] { regenerate(); }); });
    regenerate();
}

ConsentDialog::~ConsentDialog() = default;

void ConsentDialog::done(int result) {
    // accept() and reject() both end here. deleteLater() waits for the event loop, so save() can
    // still return through the object after its accept().
    QDialog::done(result);
    if (testAttribute(Qt::WA_DeleteOnClose))
        deleteLater();
}

// A stored template with content wins. A missing or empty one falls back to the built-in template
// of the same name, and a name known to neither gives an empty string.
QString ConsentDialog::template_text(const QString& name) const {
    if (const auto tpl = dao::get_consent_template_by_name(name)) {
        const QString content = tpl->text(u"content"_s);
        if (!content.isEmpty())
            return content;
    }
    for (const auto& factory : consent_defaults::DEFAULT_CONSENT_TEMPLATES()) {
        if (factory.name == name)
            return factory.content;
    }
    return {};
}

// Discards any hand edits in the body, also when it is triggered by picking another template.
void ConsentDialog::regenerate() {
    const QString text = dao::render_consent_content(
        template_text(m_template->currentText()), m_patient,
        {.project = m_project->currentText().trimmed(), .op = m_operator});
    set_consent_text(m_body, text);
}

QWidget* ConsentDialog::preview() {
    const auto [window, layout] = new_tool_window(
        this,
        {.name = u"consentPreview"_s, .title = u"同意书预览"_s, .size = {720, 760}, .margin = 10});
    QTextEdit* box = consent_text_box(window, u"previewText"_s, 10, false, 24, 18);
    box->setReadOnly(true);
    // Copies the body as it stands now, hand edits included. Later edits do not reach a preview
    // that is already open.
    set_consent_text(box, m_body->toPlainText());
    layout->addWidget(box);
    window->show();
    return window;
}

bool ConsentDialog::save() {
    const QString content = m_body->toPlainText().trimmed();
    // Counts code points, not QString units: a rare Han character outside the basic plane takes
    // two units but counts once.
    if (content.toUcs4().size() < MIN_CONTENT) {
        msg::warning(this, MIN_LENGTH_TITLE, u"同意书正文内容不完整。"_s);
        return false;
    }
    const qint64 patient_id = m_patient.integer(u"id"_s);
    // An exception here leaves save() before create_consent() runs, so no record exists and the
    // dialog stays open with its text and strokes.
    const std::optional<QString> signature = m_pad->save(patient_id);
    if (!signature && !msg::ask_yes_no(this, u"未采集签名"_s,
                                       u"尚未采集患者手写签名（或当前环境无法保存图片）。\n"
                                       u"是否仍然保存同意书正文？"_s))
        return false;

    // Read once, so the record and the audit entry carry the same template name.
    const QString template_name = m_template->currentText();
    const qint64 id =
        dao::create_consent({{u"patient_id"_s, patient_id},
                             {u"template_name"_s, template_name},
                             {u"project_name"_s, m_project->currentText().trimmed()},
                             {u"content"_s, content},
                             {u"signature_path"_s, signature ? QVariant(*signature) : QVariant()},
                             {u"signed_date"_s, db::today()},
                             {u"operator"_s, m_operator}},
                            m_operator);
    // Set straight after the insert, so saved_id() is right even while the messages below are
    // open.
    m_saved_id = id;

    // From here on the consent is stored: nothing below may send the user back to save it
    // a second time.
    audit_stored_change(this, u"知情同意书已保存（编号 %1）"_s.arg(id),
                        {.action = u"签署同意书"_s,
                         .module = u"知情同意书"_s,
                         .target = m_patient.text(u"name"_s),
                         .detail = template_name});
    if (m_on_saved)
        swallow("the consent is stored; a caller that fails to refresh must not reopen it",
                m_on_saved);
    // Shown before accept(), while the dialog is still there to be its parent.
    msg::info(this, u"保存成功"_s, u"知情同意书已签署并留档（编号 %1）。"_s.arg(id));
    accept();
    return true;
}

// Catches everything, so callers may go on without a handler of their own. The error text is
// fetched inside the handler, while the exception is still current.
void audit_stored_change(QWidget* parent, const QString& done, const dao::AuditEntry& entry) {
    try {
        dao::add_audit(auth::session().user(), entry);
    } catch (...) {
        msg::warning(parent, u"留痕失败"_s,
                     u"%1，但操作留痕未能写入：%2"_s.arg(done, current_error_text()));
    }
}

ConsentDialog* open_consent_form(QWidget* parent, const db::Row& patient,
                                 std::function<void()> on_saved, const QString& default_project) {
    // show() does not block: the call returns with the dialog open, and the result arrives through
    // on_saved. The pointer must not be used after the dialog has closed.
    auto* dialog = new ConsentDialog(parent, patient, std::move(on_saved), default_project);
    dialog->show();
    return dialog;
}

} // namespace ui
