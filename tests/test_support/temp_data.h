// A fresh temporary data folder per test: paths loaded, init_db run, clock and caches reset.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTemporaryDir>
#include <functional>
#include <memory>

namespace test_support {

class TempDataDir {
public:
    // The PBKDF2 iteration count while a test's data folder exists: cheap, and still a real
    // derivation, so stored values keep their scheme.
    static constexpr int TEST_ITERATIONS = 64;

    // With init = false only the folders exist (for tests that prepare a database file).
    explicit TempDataDir(bool init = true);
    ~TempDataDir();
    TempDataDir(const TempDataDir&) = delete;
    TempDataDir& operator=(const TempDataDir&) = delete;

    QString base() const { return m_dir.path(); }
    QString path(const QString& relative) const { return m_dir.filePath(relative); }

private:
    QTemporaryDir m_dir;
};

// Empties every process-wide cache (settings, dictionary options, and what a higher layer's
// support adds through on_reset_caches, such as the thumbnails).
void reset_caches();
// Adds a cache that reset_caches empties; returns true, for use in a static initializer.
bool on_reset_caches(std::function<void()> reset);

// Sets the clock to a fixed local time, "YYYY-MM-DD HH:MM:SS".
void set_now(const QString& timestamp);

// Path of a fixture file in tests/data.
QString fixture(const QString& name);

} // namespace test_support
