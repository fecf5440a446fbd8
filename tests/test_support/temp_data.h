// A fresh temporary data folder per test: paths loaded, a new database in it, clock and caches
// reset. The new database is init_db's, made once per test program and copied into each folder,
// so a test case pays for a file copy, not for the seeding's many commits.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace test_support {

struct DataSetup {
    // False: only the folders exist (for tests that prepare a database file).
    bool init = true;
    // False: the new database without the sample archives of a first start (and their rows),
    // for tests that count their own patients.
    bool sample_patients = true;
};

// The setup of a folder whose tests count their own patients.
inline constexpr DataSetup NO_SAMPLE_PATIENTS = {.sample_patients = false};

class TempDataDir {
public:
    // The PBKDF2 iteration count while a test's data folder exists: cheap, and still a real
    // derivation, so stored values keep their scheme.
    static constexpr int TEST_ITERATIONS = 64;

    explicit TempDataDir(const DataSetup& setup = {});
    // With init = false only the folders exist.
    explicit TempDataDir(bool init)
        : TempDataDir(DataSetup{.init = init}) {}
    ~TempDataDir();
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    QString base() const { return m_dir.path(); }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
};

// Empties every process-wide cache, as a restore does (caches::clear_all).
void reset_caches();

// Sets the clock to a fixed local time, "YYYY-MM-DD HH:MM:SS".
void set_now(const QString& timestamp);

// Path of a fixture file in tests/data.
QString fixture(const QString& name);

} // namespace test_support
