// Places of the data folder and the factory tables.
#include "config.h"
#include "test_support/temp_data.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

// Checks where the program keeps its data and what its built-in tables hold. The folder tests
// build throwaway directories, hand them to config and look at the paths that come back and at
// what is left on disk. load_paths sets the folders that DATA_DIR, DB_PATH and the like report, so
// it has to run before they are read. The table tests read the constants directly and need no
// setup.
class TestConfig : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void writable_install_folder_is_the_base();
    void readonly_install_folder_falls_back_to_user_folder();
    void existing_data_folder_is_kept();
    void rights_line_data();
    void rights_line();
    void dictionary_tables();
    void dict_location();
};

void TestConfig::writable_install_folder_is_the_base() {
    QTemporaryDir install;
    QCOMPARE(config::installed_base_dir(install.path()), QDir::cleanPath(install.path()));
    // Finding out whether the folder is writable must leave no trace in it.
    QVERIFY(!QFileInfo::exists(QDir(install.path()).filePath(u".write_probe"_s)));

    // A probe left behind by an interrupted start does not send the data elsewhere.
    QFile leftover(QDir(install.path()).filePath(u".write_probe"_s));
    // Opening for writing creates the file, so the next call meets a probe that is already there
    // and has to clear it away.
    QVERIFY(leftover.open(QIODevice::WriteOnly));
    leftover.close();
    QCOMPARE(config::installed_base_dir(install.path()), QDir::cleanPath(install.path()));
    QVERIFY(!leftover.exists());
}

void TestConfig::readonly_install_folder_falls_back_to_user_folder() {
    QTemporaryDir install, local;
    QFile::setPermissions(install.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    // Taken while the write bit is still off: true here means the account can write in spite of
    // it.
    const bool writable = QFileInfo(install.path()).isWritable(); // root ignores permissions
    const QByteArray saved = qgetenv("LOCALAPPDATA");
    // With LOCALAPPDATA empty the fallback is a folder under the user's home.
    qputenv("LOCALAPPDATA", QByteArray());
    QCOMPARE(config::installed_base_dir(u"/proc/no-such-folder"_s),
             QDir(QDir::homePath()).filePath(u"Lumeris"_s));
    qputenv("LOCALAPPDATA", local.path().toUtf8());
    const QString base = config::installed_base_dir(install.path());
    // Environment and permissions go back before base is compared, because a failed QCOMPARE or a
    // QSKIP leaves the function at once.
    qputenv("LOCALAPPDATA", saved);
    QFile::setPermissions(install.path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // For such an account the install folder is a valid answer, so the comparison below would fail
    // without cause.
    if (writable)
        QSKIP("running with rights that ignore folder permissions");
    QCOMPARE(base, QDir(local.path()).filePath(u"Lumeris"_s));
    QVERIFY(!QFileInfo::exists(QDir(install.path()).filePath(u".write_probe"_s)));
}

void TestConfig::existing_data_folder_is_kept() {
    QTemporaryDir base;
    QDir(base.path()).mkpath(u"data/media/P1"_s);
    QFile f(QDir(base.path()).filePath(u"data/media/P1/a.jpg"_s));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.close();
    config::load_paths(base.path());
    QCOMPARE(config::DATA_DIR(), QDir(base.path()).filePath(u"data"_s));
    QCOMPARE(config::DB_PATH(), QDir(base.path()).filePath(u"data/patients.db"_s));
    QVERIFY(QFileInfo::exists(QDir(base.path()).filePath(u"data/media/P1/a.jpg"_s)));
    // Loading makes the signature folder, but the backup folder must not appear yet.
    QVERIFY(QDir(config::SIGN_DIR()).exists());
    QVERIFY(!QDir(config::BACKUP_DIR()).exists());
}

void TestConfig::rights_line_data() {
    QTest::addColumn<int>("year");
    QTest::addColumn<QString>("text");
    QTest::newRow("same year") << 2024 << u"© 2024 Corvanta 版权所有"_s;
    // The range runs from 2024 to the year passed in; for 2024 itself the single year stands
    // alone.
    QTest::newRow("span") << 2026 << u"© 2024–2026 Corvanta 版权所有"_s;
}

void TestConfig::rights_line() {
    QFETCH(int, year);
    QFETCH(QString, text);
    QCOMPARE(config::rights_line(year), text);
}

void TestConfig::dictionary_tables() {
    QCOMPARE(config::DICT_CATEGORIES.size(), 33);
    qsizetype values = 0;
    QSet<QString> keys;
    for (const config::DictMeta& m : config::DICT_CATEGORIES) {
        values += m.defaults.size();
        keys.insert(m.key);
        QVERIFY2(config::DICT_GROUP_ORDER.contains(m.group), qPrintable(m.key));
        // A set drops duplicates, so equal sizes mean no default value occurs twice within its
        // category.
        QCOMPARE(QSet<QString>(m.defaults.begin(), m.defaults.end()).size(), m.defaults.size());
    }
    // The sum over all categories: adding or removing one default value means changing this number
    // too.
    QCOMPARE(values, 259);
    QCOMPARE(keys.size(), 33);
    QCOMPARE(config::FOLLOWUP_STATUS.first(), u"待随访"_s);
    QCOMPARE(config::ANNOUNCE_STATUS.first(), u"草稿"_s);
    // A copy that callers may change.
    auto copy = config::dict_categories();
    // Emptying the copy must not reach the shared table, whose first category still has its 3
    // defaults.
    copy.first().defaults.clear();
    QCOMPARE(config::DICT_CATEGORIES.first().defaults.size(), 3);
}

void TestConfig::dict_location() {
    QCOMPARE(config::dict_location(*config::find_category(u"source_channel"_s)),
             u"患者档案 · 来源渠道"_s);
    QCOMPARE(config::dict_location(*config::find_category(u"payment_channel"_s)),
             u"储值流水 · 收款渠道"_s);
    // With the last two members empty there is no label to show, so the table name from usage
    // stands in front of the category name.
    config::DictMeta unlabelled{u"k"_s, u"名称"_s, u"基础信息"_s, {u"dict_items"_s, u"value"_s},
                                {},     {}};
    QCOMPARE(config::dict_location(unlabelled), u"dict_items · 名称"_s);
    unlabelled.usage = {};
    QCOMPARE(config::dict_location(unlabelled), QString());
    QVERIFY(!config::find_category(u"nope"_s));
}

QTEST_GUILESS_MAIN(TestConfig)
#include "test_config.moc"
