// A second program on a test's data folder, as another copy of the desktop program would run
// beside the test: started by the tests with a mode and the base folder, it talks to them by
// lines on stdout and stdin.
//   backup-then-book BASE  backs up with its connection open, says "backed-up", waits for a
//                          line, books once, says "committed" and waits to be killed
//   hold BASE              takes the data folder, says "held", keeps it until stdin closes
//   keep-opening BASE      tries to start on the folder again and again until killed; says
//                          "refused" at its first refusal and "booked" after every booking
//                          made once it got in
#include "config.h"
#include "db.h"
#include "instance.h"

#include <QCoreApplication>
#include <QThread>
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

int hold() {
    const instance::Hold h = instance::hold_data_folder();
    if (!h.taken()) {
        say("refused");
        return 1;
    }
    say("held");
    wait_for_stdin_to_close();
    return 0;
}

int keep_opening() {
    bool refused_once = false;
    for (;;) {
        const instance::Hold h = instance::hold_data_folder();
        if (!h.taken()) {
            if (!refused_once)
                say("refused");
            refused_once = true;
            QThread::msleep(1);
            continue;
        }
        db::init_db();
        db::execute(u"INSERT INTO visits (patient_id, visit_date, doctor) VALUES (1, ?, ?)"_s,
                    {u"2026-12-21"_s, u"第二个程序预约"_s});
        say("booked");
        db::close_conn();
        instance::release_data_folder();
    }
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
    if (mode == "hold")
        return hold();
    if (mode == "keep-opening")
        return keep_opening();
    return 2;
}
