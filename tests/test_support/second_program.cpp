/*
 * Drives a child process over line-based pipes: send writes to its input, the readers take whole
 * lines from its output, and each blocking wait is capped at 10 s.
 */
#include "second_program.h"

namespace test_support {

using namespace Qt::Literals::StringLiterals;

SecondProgram::SecondProgram(const QString& mode, const QString& base) {
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QString::fromUtf8(LUMERIS_TEST_PROGRAM), {mode, base});
    m_process.waitForStarted(10000);
}

SecondProgram::~SecondProgram() {
    kill();
}

QByteArray SecondProgram::next_line() {
    // The 10 s start afresh whenever output arrives that does not yet complete a line.
    while (!m_process.canReadLine())
        if (!m_process.waitForReadyRead(10000))
            return {};
    return m_process.readLine().trimmed();
}

QList<QByteArray> SecondProgram::lines_so_far() {
    // canReadLine sees only what QProcess has already buffered, so a zero wait first takes in
    // pending output without an event loop.
    m_process.waitForReadyRead(0);
    QList<QByteArray> lines;
    while (m_process.canReadLine())
        lines.append(m_process.readLine().trimmed());
    return lines;
}

void SecondProgram::send(const QByteArray& line) {
    m_process.write(line + '\n');
    m_process.waitForBytesWritten(10000);
}

void SecondProgram::close_input() {
    m_process.closeWriteChannel();
}

void SecondProgram::kill() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(10000);
}

bool SecondProgram::running() const {
    return m_process.state() == QProcess::Running;
}

} // namespace test_support
