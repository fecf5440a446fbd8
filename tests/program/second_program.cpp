// A second program on a test's data folder, as another copy of the desktop program would run
// beside the test: started by the tests with a mode and the base folder, it talks to them by
// lines on stdout and stdin.
//   backup-then-book BASE  backs up with its connection open, says "backed-up", waits for a
//                          line, books once, says "committed" and waits to be killed
#include "config.h"
#include "db.h"

#include <QCoreApplication>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

namespace {

void say(const char* line) {
    std::puts(line);
    std::fflush(stdout);
}

void wait_for_stdin_to_close() {
    char line[64];
    while (std::fgets(line, sizeof line, stdin)) {
    }
}

int backup_then_book() {
    db::backup_db();
    say("backed-up");
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    db::execute(u"INSERT INTO visits (patient_id, visit_date, doctor) VALUES (1, ?, ?)"_s,
                {u"2026-12-21"_s, u"备份后预约"_s});
    say("committed");
    wait_for_stdin_to_close();
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    config::load_paths(QString::fromLocal8Bit(argv[2]));
    const QByteArray mode(argv[1]);
    if (mode == "backup-then-book")
        return backup_then_book();
    return 2;
}
