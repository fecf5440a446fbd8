/*
 * Runs outside programs and hands back what they print. run_tool is the base: it starts the
 * program directly or passes it to the relay, and the PDF and workbook readers build on it through
 * tool_text and python_json. Failures end the process through qFatal, so a caller gets output only
 * after exit code 0 and needs no error handling.
 */
#include "read_back.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QThread>
#include <QUuid>
#include <QtGlobal>

namespace test_support {

using namespace Qt::Literals::StringLiterals;

namespace {

// Under Wine the Linux tools cannot be started from the Windows program; the test runner then
// names a relay folder where a Linux-side helper runs them. A request is a JSON file with the
// program and its arguments (Windows paths, which the helper translates); the answer is the
// tool's output and, last, a file with its exit code.
QByteArray run_through_relay(const QString& relay, const QString& program,
                             const QStringList& args) {
    const QDir dir(relay);
    // A fresh id ties the request to its .code, .out and .err files, so test programs sharing the
    // folder do not pick up each other's answers.
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // QSaveFile gives the file its final name only on commit, so the helper cannot see a
    // half-written request.
    QSaveFile request(dir.filePath(id + u".request"_s));
    if (!request.open(QIODevice::WriteOnly))
        qFatal("the relay folder %s cannot be written", qUtf8Printable(relay));
    request.write(QJsonDocument(QJsonObject{{u"program"_s, program},
                                            {u"args"_s, QJsonArray::fromStringList(args)}})
                      .toJson());
    if (!request.commit())
        qFatal("the relay request for %s was not written", qUtf8Printable(program));
    QFile code(dir.filePath(id + u".code"_s));
    const QDeadlineTimer deadline(120000);
    // The .code file is the signal that the answer is complete; it has to be written after .out
    // and .err, or the reads below could get partial output.
    while (!code.exists()) {
        if (deadline.hasExpired())
            qFatal("%s did not finish in time on the relay", qUtf8Printable(program));
        QThread::msleep(20);
    }
    QFile out(dir.filePath(id + u".out"_s));
    QFile err(dir.filePath(id + u".err"_s));
    if (!code.open(QIODevice::ReadOnly) || !out.open(QIODevice::ReadOnly) ||
        !err.open(QIODevice::ReadOnly))
        qFatal("the relay answer for %s cannot be read", qUtf8Printable(program));
    const int exit_code = code.readAll().trimmed().toInt();
    const QByteArray output = out.readAll();
    if (exit_code != 0)
        qFatal("%s failed (exit code %d):\n%s", qUtf8Printable(program), exit_code,
               err.readAll().constData());
    // Reached only on success; after a failure the answer files stay in the folder.
    for (QFile* f : {&code, &out, &err})
        f->remove();
    return output;
}

} // namespace

QByteArray run_tool(const QString& program, const QStringList& args) {
    const QString relay = qEnvironmentVariable("LUMERIS_TOOL_RELAY");
    if (!relay.isEmpty())
        return run_through_relay(relay, program, args);
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted(30000))
        qFatal("%s did not start: %s", qUtf8Printable(program), qUtf8Printable(p.errorString()));
    // Waiting also collects the program's output, so a long text does not block it on a full pipe.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        qFatal("%s did not finish in time", qUtf8Printable(program));
    }
    // The exit code means something only after a normal exit, so a crash is tested for separately.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qFatal("%s failed (exit code %d):\n%s", qUtf8Printable(program), p.exitCode(),
               p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

QString tool_text(const QString& program, const QStringList& args) {
    return QString::fromUtf8(run_tool(program, args));
}

QJsonDocument python_json(const QString& script, const QStringList& args) {
    // With -c, Python puts "-c" in sys.argv[0], so args start at sys.argv[1].
    const QByteArray out = run_tool(u"/usr/bin/python3"_s, QStringList{u"-c"_s, script} + args);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(out, &error);
    if (error.error != QJsonParseError::NoError)
        qFatal("the script printed no JSON (%s):\n%s", qUtf8Printable(error.errorString()),
               out.left(2000).constData());
    return doc;
}

QJsonArray xlsx_rows(const QString& path, EmptyCells empty) {
    // Only cells that openpyxl reads as None are replaced; a 0 stays 0. The workbook is loaded
    // without data_only, so a formula comes back as its text, not its result.
    const QString script = uR"(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).active
blank = sys.argv[2] == "blank"
print(json.dumps([[("" if blank and c is None else c) for c in r]
                  for r in ws.iter_rows(values_only=True)], ensure_ascii=False))
)"_s;
    return python_json(script, {path, empty == EmptyCells::Blank ? u"blank"_s : u"null"_s}).array();
}

QString pdf_text(const QString& path, PdfText mode) {
    // The final "-" makes pdftotext write to standard output instead of a file beside the PDF.
    return tool_text(u"pdftotext"_s,
                     {mode == PdfText::Raw ? u"-raw"_s : u"-layout"_s, path, u"-"_s});
}

int pdf_pages(const QString& path) {
    for (const QString& line : tool_text(u"pdfinfo"_s, {path}).split(u'\n')) {
        if (line.startsWith(u"Pages:"_s))
            return line.mid(6).trimmed().toInt();
    }
    // No page line was found; -1 cannot be mistaken for a real count.
    return -1;
}

} // namespace test_support
