#include "temp_data.h"

#include "auth.h"
#include "config.h"
#include "dao/dictionary.h"
#include "dao/patient_index.h"
#include "db.h"
#include "passwords.h"
#include "settings.h"

#include <QDir>
#include <QList>
#include <stdexcept>

namespace test_support {

using namespace Qt::Literals::StringLiterals;

TempDataDir::TempDataDir(bool init) {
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
    config::load_paths(m_dir.path());
    reset_caches();
    if (init)
        db::init_db();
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

namespace {
QList<std::function<void()>>& cache_resets() {
    static QList<std::function<void()>> resets;
    return resets;
}
} // namespace

void reset_caches() {
    settings::reload();
    dao::invalidate_dict_cache();
    dao::invalidate_patient_index();
    for (const auto& reset : cache_resets())
        reset();
}

bool on_reset_caches(std::function<void()> reset) {
    cache_resets().append(std::move(reset));
    return true;
}

void set_now(const QString& timestamp) {
    db::set_fixed_time(QDateTime::fromString(timestamp, u"yyyy-MM-dd HH:mm:ss"_s));
}

QString fixture(const QString& name) {
    return QDir(QString::fromUtf8(LUMERIS_TEST_DATA)).filePath(name);
}

} // namespace test_support
