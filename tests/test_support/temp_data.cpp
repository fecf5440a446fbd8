#include "temp_data.h"

#include "auth.h"
#include "caches.h"
#include "config.h"
#include "db.h"
#include "passwords.h"
#include "settings.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <stdexcept>

namespace test_support {

using namespace Qt::Literals::StringLiterals;

namespace {

// init_db's database, made once per program for each choice of sample patients, in a folder
// that lives as long as the program.
QString seeded_database(bool sample_patients) {
    static QTemporaryDir seeds;
    static QHash<bool, QString> made;
    if (const auto it = made.constFind(sample_patients); it != made.constEnd())
        return *it;
    if (!seeds.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    const QString base = seeds.filePath(sample_patients ? u"samples"_s : u"no_samples"_s);
    config::load_paths(base);
    db::init_db();
    if (!sample_patients)
        db::execute(u"DELETE FROM patients"_s);
    // The closing checkpoint leaves the database file complete on its own.
    db::close_conn();
    reset_caches();
    return *made.insert(sample_patients, config::DB_PATH());
}

} // namespace

TempDataDir::TempDataDir(const DataSetup& setup) {
    if (!m_dir.isValid())
        throw std::runtime_error("cannot create a temporary folder");
    // Tests sign in and set passwords many times; the shipped count would cost 0.2 s each.
    passwords::testing::set_iterations(TEST_ITERATIONS);
    db::close_conn();
    db::reset_clock();
    db::set_file_copier({});
    db::set_file_renamer({});
    db::set_busy_timeout(5000);
    auth::session().set_user(std::nullopt);
    const QString seeded = setup.init ? seeded_database(setup.sample_patients) : QString();
    config::load_paths(m_dir.path());
    reset_caches();
    if (seeded.isEmpty())
        return;
    if (!QFile::copy(seeded, config::DB_PATH()))
        throw std::runtime_error("cannot copy the seeded database");
    // Open, as init_db leaves it.
    db::get_conn();
}

TempDataDir::~TempDataDir() {
    db::close_conn();
    db::reset_clock();
    db::set_file_copier({});
    db::set_file_renamer({});
    db::set_busy_timeout(5000);
    auth::session().set_user(std::nullopt);
    reset_caches();
}

void reset_caches() {
    caches::clear_all();
}

void set_now(const QString& timestamp) {
    db::set_fixed_time(QDateTime::fromString(timestamp, u"yyyy-MM-dd HH:mm:ss"_s));
}

QString fixture(const QString& name) {
    return QDir(QString::fromUtf8(LUMERIS_TEST_DATA)).filePath(name);
}

} // namespace test_support
