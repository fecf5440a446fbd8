// The second program (tests/program) started on a test's data folder: another running copy of
// the desktop program beside the test. Killed when the object goes.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

namespace test_support {

class SecondProgram {
public:
    SecondProgram(const QString& mode, const QString& base);
    ~SecondProgram();
    SecondProgram(const SecondProgram&) = delete;
    SecondProgram& operator=(const SecondProgram&) = delete;

    // The next line it says, trimmed; empty when none comes within 10 s.
    QByteArray next_line();
    // Lines said so far without waiting.
    QList<QByteArray> lines_so_far();
    void send(const QByteArray& line);
    void close_input();
    // SIGKILL on POSIX: no clean-up of any kind runs in it.
    void kill();
    bool running() const;

private:
    QProcess m_process;
};

} // namespace test_support
