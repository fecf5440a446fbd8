// The program's only ways to talk to the person at the screen outside its own windows:
// message boxes, file pickers and handing a file or address to the desktop. Each has a
// scripted mode for tests, in which nothing is shown, answers come from a queue and every
// request is recorded, so modal flows run headless.
//
// guarded() is the one place where an exception escaping a UI action becomes a box, and
// swallow() the one place where a side step is allowed to fail silently.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QWidget;

namespace ui {

namespace msg {

enum class Kind { Info, Warning, Error, Question };

void info(QWidget* parent, const QString& title, const QString& text);
void warning(QWidget* parent, const QString& title, const QString& text);
void error(QWidget* parent, const QString& title, const QString& text);
// "是" / "否". With default_no the No button has the focus and the warning icon is shown:
// for questions whose Yes destroys something.
bool ask_yes_no(QWidget* parent, const QString& title, const QString& text,
                bool default_no = false);
// "确定" / "取消"; true for OK.
bool ask_ok_cancel(QWidget* parent, const QString& title, const QString& text);
// "是" / "否" / "取消": for unsaved edits (save them, drop them, or stay). Esc cancels.
enum class Choice { Yes, No, Cancel };
Choice ask_yes_no_cancel(QWidget* parent, const QString& title, const QString& text);

namespace testing {
struct Shown {
    Kind kind;
    QString title;
    QString text;
};
// In scripted mode no box appears; questions take the next queued answer (No when the queue
// is empty) and every box is recorded.
void set_scripted(bool scripted);
bool scripted();
void push_answer(bool yes);
// The next answer of ask_yes_no_cancel (Cancel when the queue is empty).
void push_choice(Choice choice);
const QList<Shown>& shown();
// The last box shown, or an empty record.
Shown last();
// Clears the record and the queue (the mode stays).
void reset();
} // namespace testing

} // namespace msg

namespace files {

// Names of existing files; empty when cancelled. `filter` uses the toolkit's syntax
// ("图片 (*.jpg *.png);;所有文件 (*)").
QStringList open_files(QWidget* parent, const QString& title, const QString& filter,
                       const QString& dir = {});
QString open_file(QWidget* parent, const QString& title, const QString& filter,
                  const QString& dir = {});
// A name to write to; empty when cancelled.
QString save_file(QWidget* parent, const QString& title, const QString& suggested_path,
                  const QString& filter);
QString pick_folder(QWidget* parent, const QString& title, const QString& dir = {});

namespace testing {
// In scripted mode each picker takes the next queued list (nothing when the queue is empty);
// single-file pickers take its first name.
void set_scripted(bool scripted);
void push_files(const QStringList& names);
void reset();
} // namespace testing

} // namespace files

namespace desktop {

// Opens a file or folder with the desktop's default application; false when the desktop
// refused.
bool open_path(const QString& path);
bool open_url(const QUrl& url);

namespace testing {
// In scripted mode nothing is opened; the requests are recorded and succeed.
void set_scripted(bool scripted);
const QList<QUrl>& opened();
void reset();
} // namespace testing

} // namespace desktop

// Runs a UI action. A refusal shows its message in a warning box titled `title`; any other
// exception shows an error box titled `title` ("操作失败" when empty) with its text (for a
// database error its answer for the user, db::Error::user_message). Returns
// whether the action ran to its end. Every slot that can fail goes through here, so no
// exception ever reaches the event loop.
bool guarded(QWidget* parent, const QString& title, const std::function<void()>& action);

// Runs a step that must not stop the action around it (an audit entry after the fact,
// refreshing another page, opening a folder). `why` documents at the call site why its
// failure may be ignored; the failure is logged with it and otherwise dropped.
void swallow(const char* why, const std::function<void()>& step) noexcept;

// Puts every seam into scripted mode and clears their records: for tests.
void script_all_seams();

} // namespace ui
