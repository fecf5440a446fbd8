/*
 * Routes message boxes, file pickers and desktop opening through one switch per seam: either the
 * real Qt dialog runs, or the request is served from an in-memory script. Each of the three
 * namespaces keeps its own script state, with queues filled beforehand by the testing functions
 * and consumed from the front. The two wrappers at the end run caller-supplied actions; guarded()
 * reports failures through the message boxes here, so those are scripted as well. Turning a mode
 * on or off does not clear its queues or records; that takes a reset.
 */
#include "ui/kit/seams.h"

#include "ui/kit/printing.h"

#include "dao/refusal.h"
#include "db.h"
#include "failures.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <deque>
#include <exception>

namespace ui {

using namespace Qt::Literals::StringLiterals;

namespace msg {

namespace {

// Two-way and three-way questions draw from separate queues, so a queued Choice is not used up by
// a yes/no question asked in between. Both kinds are recorded in the same shown list, in the order
// they were asked.
struct Script {
    bool on = false;
    std::deque<bool> answers;
    std::deque<Choice> choices;
    QList<testing::Shown> shown;
};

// Built at the first call and shared by the whole process, so a queue left filled by one test is
// still there for the next until reset().
Script& script() {
    static Script s;
    return s;
}

QMessageBox::Icon icon_of(Kind kind) {
    switch (kind) {
    case Kind::Info:
        return QMessageBox::Information;
    case Kind::Warning:
        return QMessageBox::Warning;
    case Kind::Error:
        return QMessageBox::Critical;
    case Kind::Question:
        return QMessageBox::Question;
    }
    // Reached only by a value outside the four enumerators. The switch has no default, which lets
    // a compiler warn when a new Kind is not handled.
    return QMessageBox::NoIcon;
}

// A box with the program's Chinese buttons; the toolkit would show English ones.
QMessageBox* make_box(QWidget* parent, Kind kind, const QString& title, const QString& text) {
    auto* box = new QMessageBox(parent);
    box->setIcon(icon_of(kind));
    box->setWindowTitle(title);
    box->setText(text);
    box->setWindowModality(Qt::ApplicationModal);
    // The callers read clickedButton() after exec() returns and then delete the box themselves. A
    // box that deleted itself on closing would leave them a dangling pointer.
    box->setAttribute(Qt::WA_DeleteOnClose, false);
    return box;
}

void show_plain(QWidget* parent, Kind kind, const QString& title, const QString& text) {
    if (script().on) {
        script().shown.append({kind, title, text});
        return;
    }
    QMessageBox* box = make_box(parent, kind, title, text);
    box->addButton(u"确定"_s, QMessageBox::AcceptRole);
    box->exec();
    delete box;
}

// With default_no the warning icon is used and Enter lands on the No button. Scripted mode ignores
// the flag: an empty queue answers false whichever button would have been the default.
bool ask(QWidget* parent, const QString& title, const QString& text, const QString& yes,
         const QString& no, bool default_no) {
    if (script().on) {
        script().shown.append({Kind::Question, title, text});
        if (script().answers.empty())
            return false;
        const bool answer = script().answers.front();
        script().answers.pop_front();
        return answer;
    }
    QMessageBox* box = make_box(parent, default_no ? Kind::Warning : Kind::Question, title, text);
    QPushButton* yes_button = box->addButton(yes, QMessageBox::YesRole);
    QPushButton* no_button = box->addButton(no, QMessageBox::NoRole);
    box->setDefaultButton(default_no ? no_button : yes_button);
    // Names the button that Esc or closing the window stands for, so dismissing the box counts as
    // No.
    box->setEscapeButton(no_button);
    box->exec();
    // Must be read before the box is deleted, since the box owns its buttons.
    const bool answer = box->clickedButton() == yes_button;
    delete box;
    return answer;
}

} // namespace

void info(QWidget* parent, const QString& title, const QString& text) {
    show_plain(parent, Kind::Info, title, text);
}

void warning(QWidget* parent, const QString& title, const QString& text) {
    show_plain(parent, Kind::Warning, title, text);
}

void error(QWidget* parent, const QString& title, const QString& text) {
    show_plain(parent, Kind::Error, title, text);
}

bool ask_yes_no(QWidget* parent, const QString& title, const QString& text, bool default_no) {
    return ask(parent, title, text, u"是"_s, u"否"_s, default_no);
}

bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text) {
    return ask(parent, title, text, u"确定"_s, u"取消"_s, false);
}

// Works like ask() but with three outcomes and its own queue; push_answer() has no effect here,
// push_choice() does.
Choice ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text) {
    if (script().on) {
        script().shown.append({Kind::Question, title, text});
        if (script().choices.empty())
            return Choice::Cancel;
        const Choice choice = script().choices.front();
        script().choices.pop_front();
        return choice;
    }
    QMessageBox* box = make_box(parent, Kind::Question, title, text);
    QPushButton* yes_button = box->addButton(u"是"_s, QMessageBox::YesRole);
    QPushButton* no_button = box->addButton(u"否"_s, QMessageBox::NoRole);
    QPushButton* cancel_button = box->addButton(u"取消"_s, QMessageBox::RejectRole);
    box->setDefaultButton(yes_button);
    box->setEscapeButton(cancel_button);
    box->exec();
    const QAbstractButton* clicked = box->clickedButton();
    // Cancel is the fallthrough: whatever is not clearly the Yes or No button leaves the caller's
    // state as it was asked about.
    const Choice choice = clicked == yes_button  ? Choice::Yes
                          : clicked == no_button ? Choice::No
                                                 : Choice::Cancel;
    delete box;
    return choice;
}

namespace testing {

void set_scripted(bool scripted) {
    script().on = scripted;
}
bool scripted() {
    return script().on;
}
void push_answer(bool yes) {
    script().answers.push_back(yes);
}
void push_choice(Choice choice) {
    script().choices.push_back(choice);
}
// Refers to the live list, not a snapshot: later boxes show up in it and reset() empties it. Copy
// it to compare before and after.
const QList<Shown>& shown() {
    return script().shown;
}
Shown last() {
    return script().shown.isEmpty() ? Shown{Kind::Info, {}, {}} : script().shown.last();
}

void reset() {
    script().answers.clear();
    script().choices.clear();
    script().shown.clear();
}

} // namespace testing

} // namespace msg

namespace files {

namespace {

// One queue entry is the result of one picker call, whichever picker asks. An empty list plays a
// cancelled dialog.
struct Script {
    bool on = false;
    std::deque<QStringList> answers;
};

Script& script() {
    static Script s;
    return s;
}

QStringList next_scripted() {
    if (script().answers.empty())
        return {};
    QStringList names = script().answers.front();
    script().answers.pop_front();
    return names;
}

// The whole list has already been taken from the queue, so with {a, b} queued a single-file picker
// returns a and b is gone; the next picker sees the next list.
QString first_of(const QStringList& names) {
    return names.isEmpty() ? QString() : names.first();
}

} // namespace

QStringList open_files(QWidget* parent, const QString& title, const QString& filter,
                       const QString& dir) {
    if (script().on)
        return next_scripted();
    // Qt takes the directory before the filter, the reverse of this function's own parameters.
    // Both are strings, so a mix-up would still compile.
    return QFileDialog::getOpenFileNames(parent, title, dir, filter);
}

QString open_file(QWidget* parent, const QString& title, const QString& filter,
                  const QString& dir) {
    if (script().on)
        return first_of(next_scripted());
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QString save_file(QWidget* parent, const QString& title, const QString& suggested_path,
                  const QString& filter) {
    if (script().on)
        return first_of(next_scripted());
    return QFileDialog::getSaveFileName(parent, title, suggested_path, filter);
}

QString pick_folder(QWidget* parent, const QString& title, const QString& dir) {
    if (script().on)
        return first_of(next_scripted());
    return QFileDialog::getExistingDirectory(parent, title, dir);
}

namespace testing {

void set_scripted(bool scripted) {
    script().on = scripted;
}
void push_files(const QStringList& names) {
    script().answers.push_back(names);
}
void reset() {
    script().answers.clear();
}

} // namespace testing

} // namespace files

namespace desktop {

namespace {

struct Script {
    bool on = false;
    QList<QUrl> opened;
};

Script& script() {
    static Script s;
    return s;
}

} // namespace

bool open_url(const QUrl& url) {
    if (script().on) {
        script().opened.append(url);
        return true;
    }
    return QDesktopServices::openUrl(url);
}

// Goes through open_url(), so in scripted mode a path is recorded as a file URL, and tests must
// compare with that form.
bool open_path(const QString& path) {
    return open_url(QUrl::fromLocalFile(path));
}

namespace testing {

void set_scripted(bool scripted) {
    script().on = scripted;
}
const QList<QUrl>& opened() {
    return script().opened;
}
void reset() {
    script().opened.clear();
}

} // namespace testing

} // namespace desktop

// The handlers are tried from top to bottom, so the specific types stand before std::exception,
// which would otherwise take any of them derived from it. A box is shown inside the handler, and
// false is returned only after the user has closed it.
bool guarded(QWidget* parent, const QString& title, const std::function<void()>& action) {
    const QString box_title = title.isEmpty() ? u"操作失败"_s : title;
    try {
        action();
        return true;
    } catch (const dao::Refusal& refusal) {
        msg::warning(parent, box_title, refusal.message());
    } catch (const db::Error& failure) {
        msg::error(parent, box_title, failure.user_message());
    } catch (const std::exception& failure) {
        // The bytes of what() are read as UTF-8, so messages thrown with Chinese text must be
        // encoded that way.
        msg::error(parent, box_title, QString::fromUtf8(failure.what()));
    } catch (...) {
        msg::error(parent, box_title, u"发生未知错误"_s);
    }
    return false;
}

void swallow(const char* why, const std::function<void()>& step) noexcept {
    failures::swallow(why, step);
}

// Nothing here switches back to the real dialogs; a caller that wants them must call each
// set_scripted(false) itself.
void script_all_seams() {
    msg::testing::set_scripted(true);
    msg::testing::reset();
    files::testing::set_scripted(true);
    files::testing::reset();
    desktop::testing::set_scripted(true);
    desktop::testing::reset();
    printing::testing::set_scripted(true);
    printing::testing::reset();
}

} // namespace ui
