// A second program on a test's data folder, as another copy of the desktop program would run
// beside the test: started by the tests with a mode and the base folder, it talks to them by
// lines on stdout and stdin.
//   backup-then-book BASE  backs up with its connection open, says "backed-up", waits for a
//                          line, books once, says "committed" and waits to be killed
//   hold BASE              takes the data folder, says "held", keeps it until stdin closes
//   keep-opening BASE      tries to start on the folder again and again until killed; says
//                          "refused" at its first refusal and "booked" after every booking
//                          made once it got in
//   write-pairs BASE       on a plain connection of its own, commits pairs of rows (n, 0) and
//                          (n, 1) into table pairs until killed; says "writing" after 20
//   read-then-book BASE    on a plain connection of its own, reads the visits, says "ready",
//                          waits for a line, books once, says "booked" and ends
#include "config.h"
#include "db.h"
#include "instance.h"

#include <QCoreApplication>
#include <QThread>
#include <SQLiteCpp/SQLiteCpp.h>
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

// A connection as any other SQLite program opens one: not the program's own.
SQLite::Database plain_connection() {
    SQLite::Database c(config::DB_PATH().toStdString(), SQLite::OPEN_READWRITE);
    c.setBusyTimeout(10000);
    return c;
}

int write_pairs() {
    SQLite::Database c = plain_connection();
    SQLite::Statement first(c, "INSERT INTO pairs VALUES (?, 0)");
    SQLite::Statement second(c, "INSERT INTO pairs VALUES (?, 1)");
    for (int n = 0;; ++n) {
        SQLite::Transaction tx(c, SQLite::TransactionBehavior::IMMEDIATE);
        for (SQLite::Statement* st : {&first, &second}) {
            st->bind(1, n);
            st->exec();
            st->reset();
        }
        tx.commit();
        if (n == 19)
            say("writing");
    }
}

int read_then_book() {
    SQLite::Database c = plain_connection();
    c.execAndGet("SELECT COUNT(*) FROM visits");
    say("ready");
    char line[64];
    if (!std::fgets(line, sizeof line, stdin))
        return 1;
    c.exec(
        "INSERT INTO visits (patient_id, visit_date, doctor) VALUES (1, '2026-12-21', '预约51')");
    say("booked");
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
    if (mode == "hold")
        return hold();
    if (mode == "keep-opening")
        return keep_opening();
    if (mode == "write-pairs")
        return write_pairs();
    if (mode == "read-then-book")
        return read_then_book();
    return 2;
}
