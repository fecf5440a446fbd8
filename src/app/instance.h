// One program per data folder: the desktop program and the demo generator each hold an
// exclusive lock file in the data folder for their whole run, so no second copy ever opens the
// database beside them (a restore swapping the file would leave the other copy writing into the
// old one). A lock left by a program that has ended (killed, power cut) is taken over.
#pragma once

#include <QString>

namespace instance {

// Who holds the data folder, as far as its lock tells; a text is empty when unknown.
struct Holder {
    QString program; // the executable's name, e.g. "lumeris" or "lumeris-demo"
    QString user;
    QString host;
    bool this_host = true;
    bool this_user = true;
};

struct [[nodiscard]] Hold {
    enum Outcome { TAKEN, HELD, FAILED };
    Outcome outcome = FAILED;
    Holder holder; // when HELD
    QString error; // when FAILED: why the lock file could not be made
    bool taken() const { return outcome == TAKEN; }
};

// The lock file inside the data folder (config::load_paths() has run).
QString lock_path();

// Takes the data folder for this process until release_data_folder() or the process ends.
// Taking it again while this process holds it is a success; another folder's lock is given up
// first.
Hold hold_data_folder();
void release_data_folder();
bool holds_data_folder();

// What the desktop program says when it cannot start: "本系统已在这台电脑上运行，……", or
// naming the other user or computer.
QString start_refusal(const Hold& hold);

} // namespace instance
