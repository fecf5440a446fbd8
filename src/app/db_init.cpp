// Schema script and init_db: brings any database file to the current schema and seeds
// what must never be empty. Each step commits before the next one begins.
#include "config.h"
#include "consent_defaults.h"
#include "dao/audit_chain.h"
#include "db.h"

#include <QDate>
#include <SQLiteCpp/SQLiteCpp.h>

namespace db {

using namespace Qt::Literals::StringLiterals;

// The table text is a macro so that it can be joined at compile time with the neighbouring
// literals of SCHEMA and also run by itself in migrate_ledger_table, which keeps one definition
// for both. A column added here reaches only files where the table does not exist yet; an existing
// ledger needs an ALTER TABLE step, as migrate_ledger_reversals does for reverses_id.
#define LUMERIS_BALANCE_LOGS_TABLE                                                                 \
    "CREATE TABLE IF NOT EXISTS balance_logs (\n"                                                  \
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"                                                  \
    "    patient_id INTEGER NOT NULL REFERENCES patients(id) ON DELETE CASCADE,\n"                 \
    "    kind TEXT NOT NULL,\n"                                                                    \
    "    amount REAL NOT NULL DEFAULT 0,\n"                                                        \
    "    balance_after REAL NOT NULL DEFAULT 0,\n"                                                 \
    "    treatment_id INTEGER,\n"                                                                  \
    "    project_name TEXT,\n"                                                                     \
    "    method TEXT,\n"                                                                           \
    "    op_date TEXT,\n"                                                                          \
    "    note TEXT,\n"                                                                             \
    "    operator TEXT,\n"                                                                         \
    "    created_at TEXT,\n"                                                                       \
    "    created_by TEXT\n"                                                                        \
    ");\n"

// Each statement says IF NOT EXISTS, so the script can run at every start and leaves existing
// tables as they are. It therefore never adds a column to an old table: that takes a migration
// below. An index on such a later column must not stand here either, because on an old file the
// script would fail before the migration could add the column. The ON DELETE CASCADE clauses work
// only while SQLite's foreign_keys setting is on; visit_id and treatment_id carry no reference and
// keep their number when the row they point to goes.
const char* const SCHEMA =
    "CREATE TABLE IF NOT EXISTS users (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    username TEXT UNIQUE NOT NULL,\n"
    "    password_hash TEXT NOT NULL,\n"
    "    salt TEXT NOT NULL,\n"
    "    real_name TEXT NOT NULL,\n"
    "    role TEXT NOT NULL DEFAULT 'reception',\n"
    "    phone TEXT,\n"
    "    is_active INTEGER NOT NULL DEFAULT 1,\n"
    "    created_at TEXT,\n"
    "    last_login TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS patients (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    archive_no TEXT UNIQUE,\n"
    "    name TEXT NOT NULL,\n"
    "    gender TEXT,\n"
    "    birth_date TEXT,\n"
    "    age INTEGER,\n"
    "    id_card TEXT,\n"
    "    phone TEXT,\n"
    "    hometown TEXT,\n"
    "    address TEXT,\n"
    "    emergency_contact TEXT,\n"
    "    emergency_phone TEXT,\n"
    "    past_history TEXT,\n"
    "    allergy_history TEXT,\n"
    "    remark TEXT,\n"
    "    source_channel TEXT,\n"
    "    customer_type TEXT,\n"
    "    budget_level TEXT,\n"
    "    consume_habit TEXT,\n"
    "    pay_method TEXT,\n"
    "    skin_type TEXT,\n"
    "    skin_issue TEXT,\n"
    "    project_needs TEXT,\n"
    "    first_visit TEXT,\n"
    "    last_visit TEXT,\n"
    "    visit_count INTEGER NOT NULL DEFAULT 0,\n"
    "    balance REAL NOT NULL DEFAULT 0,\n"
    "    created_at TEXT,\n"
    "    created_by TEXT,\n"
    "    updated_at TEXT,\n"
    "    updated_by TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS visits (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    patient_id INTEGER NOT NULL REFERENCES patients(id) ON DELETE CASCADE,\n"
    "    visit_date TEXT,\n"
    "    visit_type TEXT,\n"
    "    department TEXT,\n"
    "    doctor TEXT,\n"
    "    chief_complaint TEXT,\n"
    "    diagnosis TEXT,\n"
    "    advice TEXT,\n"
    "    created_at TEXT,\n"
    "    created_by TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS treatments (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    patient_id INTEGER NOT NULL REFERENCES patients(id) ON DELETE CASCADE,\n"
    "    visit_id INTEGER,\n"
    "    treat_date TEXT,\n"
    "    category TEXT,\n"
    "    project_name TEXT,\n"
    "    device_model TEXT,\n"
    "    wavelength TEXT,\n"
    "    energy TEXT,\n"
    "    body_part TEXT,\n"
    "    duration TEXT,\n"
    "    intraop_reaction TEXT,\n"
    "    postop_status TEXT,\n"
    "    contraindication TEXT,\n"
    "    doctor TEXT,\n"
    "    operator TEXT,\n"
    "    product_brand TEXT,\n"
    "    batch_no TEXT,\n"
    "    dosage TEXT,\n"
    "    injection_site TEXT,\n"
    "    medication TEXT,\n"
    "    dressing TEXT,\n"
    "    procedure_steps TEXT,\n"
    "    disinfection TEXT,\n"
    "    infection_control TEXT,\n"
    "    pre_post_eval TEXT,\n"
    "    cost REAL NOT NULL DEFAULT 0,\n"
    "    notes TEXT,\n"
    "    created_at TEXT,\n"
    "    created_by TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS media (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    patient_id INTEGER NOT NULL REFERENCES patients(id) ON DELETE CASCADE,\n"
    "    treatment_id INTEGER,\n"
    "    category TEXT,\n"
    "    media_type TEXT,\n"
    "    file_path TEXT,\n"
    "    file_name TEXT,\n"
    "    description TEXT,\n"
    "    capture_date TEXT,\n"
    "    created_at TEXT,\n"
    "    created_by TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS followups (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    patient_id INTEGER NOT NULL REFERENCES patients(id) ON DELETE CASCADE,\n"
    "    treatment_id INTEGER,\n"
    "    project_name TEXT,\n"
    "    node_name TEXT,\n"
    "    plan_date TEXT,\n"
    "    method TEXT,\n"
    "    content TEXT,\n"
    "    status TEXT NOT NULL DEFAULT '待随访',\n"
    "    result TEXT,\n"
    "    completed_at TEXT,\n"
    "    completed_by TEXT,\n"
    "    created_at TEXT,\n"
    "    created_by TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS consents (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    patient_id INTEGER NOT NULL REFERENCES patients(id) ON DELETE CASCADE,\n"
    "    treatment_id INTEGER,\n"
    "    template_name TEXT,\n"
    "    project_name TEXT,\n"
    "    content TEXT,\n"
    "    signature_path TEXT,\n"
    "    signed_date TEXT,\n"
    "    operator TEXT,\n"
    "    created_at TEXT,\n"
    "    created_by TEXT\n"
    ");\n" LUMERIS_BALANCE_LOGS_TABLE "CREATE TABLE IF NOT EXISTS announcements (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    title TEXT,\n"
    "    content TEXT,\n"
    "    channel TEXT,\n"
    "    target TEXT,\n"
    "    status TEXT DEFAULT '草稿',\n"
    "    created_at TEXT,\n"
    "    created_by TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS audit_logs (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    user_id INTEGER,\n"
    "    username TEXT,\n"
    "    real_name TEXT,\n"
    "    role TEXT,\n"
    "    action TEXT,\n"
    "    module TEXT,\n"
    "    target TEXT,\n"
    "    detail TEXT,\n"
    "    created_at TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS dict_items (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    category TEXT NOT NULL,\n"
    "    value TEXT NOT NULL,\n"
    "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
    "    is_active INTEGER NOT NULL DEFAULT 1,\n"
    "    remark TEXT,\n"
    "    created_at TEXT,\n"
    "    updated_at TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS settings (\n"
    "    key TEXT PRIMARY KEY,\n"
    "    value TEXT,\n"
    "    updated_at TEXT\n"
    ");\n"
    "CREATE TABLE IF NOT EXISTS consent_templates (\n"
    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "    name TEXT NOT NULL,\n"
    "    content TEXT,\n"
    "    remark TEXT,\n"
    "    sort_order INTEGER NOT NULL DEFAULT 0,\n"
    "    is_active INTEGER NOT NULL DEFAULT 1,\n"
    "    created_at TEXT,\n"
    "    updated_at TEXT\n"
    ");\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_consent_tpl_name ON consent_templates(name);\n"
    "CREATE UNIQUE INDEX IF NOT EXISTS idx_dict_unique ON dict_items(category, value);\n"
    "CREATE INDEX IF NOT EXISTS idx_dict_category ON dict_items(category);\n"
    "CREATE INDEX IF NOT EXISTS idx_patients_phone ON patients(phone);\n"
    "CREATE INDEX IF NOT EXISTS idx_patients_name ON patients(name);\n"
    "CREATE INDEX IF NOT EXISTS idx_patients_archive ON patients(archive_no);\n"
    "CREATE INDEX IF NOT EXISTS idx_treatments_patient ON treatments(patient_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_treatments_date ON treatments(treat_date);\n"
    "CREATE INDEX IF NOT EXISTS idx_media_patient ON media(patient_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_followups_plan ON followups(plan_date);\n"
    "CREATE INDEX IF NOT EXISTS idx_followups_status_plan\n"
    "    ON followups(status, plan_date, patient_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_audit_created ON audit_logs(created_at);\n"
    "CREATE INDEX IF NOT EXISTS idx_audit_module ON audit_logs(module);\n"
    "CREATE INDEX IF NOT EXISTS idx_balance_patient ON balance_logs(patient_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_balance_date ON balance_logs(op_date);\n"
    "CREATE INDEX IF NOT EXISTS idx_balance_treatment ON balance_logs(treatment_id);\n"
    // The patient list's order, so that a page of it is read without sorting the archive.
    "CREATE INDEX IF NOT EXISTS idx_patients_list_order\n"
    "    ON patients(last_visit IS NULL, last_visit DESC, id DESC);\n"
    // A patient's record and a patient delete (its cascade) read these tables by patient;
    // without the indexes each scans the whole table.
    "CREATE INDEX IF NOT EXISTS idx_visits_patient ON visits(patient_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_followups_patient ON followups(patient_id);\n"
    "CREATE INDEX IF NOT EXISTS idx_consents_patient ON consents(patient_id);\n";

namespace {

// The trailing space is part of the match: a name that merely begins with the same two letters is
// left alone.
const QString LEGACY_BRAND_PREFIX = u"QV "_s;
// Stored as created_by on the sample patients and their visits, in place of a user.
const QString SEED_AUTHOR = u"系统初始化"_s;

// Callers only test the result for being above zero, so it serves a COUNT(*) as well as a SELECT
// EXISTS, which yields 0 or 1.
qint64 count(const QString& sql, const Args& args = {}) {
    return scalar(sql, args).toLongLong();
}

// Hands the whole script to SQLite, which runs the statements in turn. No transaction is opened
// here, so a failure part way keeps the tables already made, and the next start passes over them
// through IF NOT EXISTS.
void run_schema() {
    get_conn().exec(SCHEMA);
}

// Fills the users table only while it is empty. One account of any kind is enough to stop it, so a
// seed account that was renamed, disabled or deleted does not come back at the next start.
void seed_accounts() {
    if (count(u"SELECT COUNT(*) FROM users"_s) > 0)
        return;
    // The accounts are committed together. If only some of them were stored, the count above would
    // be non-zero at the next start and the rest would never be added.
    Transaction tx;
    for (const config::SeedAccount& a : config::SEED_ACCOUNTS) {
        // The same salt must go into the hash and into the row, since a password can be checked
        // later only by hashing it again with the stored salt.
        const QString salt = make_salt();
        execute(u"INSERT INTO users (username, password_hash, salt, real_name, role, phone, "
                "is_active, created_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?)"_s,
                {a.username, hash_password(a.initial_password, salt), salt, a.real_name, a.role,
                 a.phone, now()});
    }
    tx.commit();
}

// Works per key instead of testing for an empty table: key is the primary key, so OR IGNORE drops
// the insert where a value is already stored. A user's setting is kept, while a default added to
// the list later still reaches old databases. A key that was deleted gets its default back at the
// next start.
void seed_settings() {
    Transaction tx;
    for (const auto& [key, value] : config::SETTINGS_DEFAULTS)
        execute(u"INSERT OR IGNORE INTO settings (key, value, updated_at) VALUES (?, ?, ?)"_s,
                {key, value, now()});
    tx.commit();
}

// Drops the logo_text setting and cuts the old brand prefix from two others. It runs at every
// start, and a value without the prefix is passed over, so later runs normally change nothing. It
// follows seed_settings, so logo_text ends up absent even if a default had just put it there.
void migrate_brand() {
    Transaction tx;
    execute(u"DELETE FROM settings WHERE key = 'logo_text'"_s);
    for (const QString& key : {u"org_name"_s, u"report_sign"_s}) {
        const auto row = query_one(u"SELECT value FROM settings WHERE key = ?"_s, {key});
        if (!row)
            continue;
        const QString old = row->text(u"value"_s);
        if (old.isEmpty() || !old.startsWith(LEGACY_BRAND_PREFIX))
            continue;
        // The prefix is three characters long and any further blanks are skipped one by one: "QV
        // Clinic" with two spaces leaves " Clinic" after the cut, then i stops at 1 and the result
        // is "Clinic".
        QString rest = old.mid(LEGACY_BRAND_PREFIX.size());
        qsizetype i = 0;
        while (i < rest.size() && rest.at(i).isSpace())
            ++i;
        rest = rest.mid(i);
        // A value made of the prefix and blanks alone would become empty, so it keeps its old text
        // instead of leaving the organisation or the report signature without a name.
        if (!rest.isEmpty() && rest != old)
            execute(u"UPDATE settings SET value = ?, updated_at = ? WHERE key = ?"_s,
                    {rest, now(), key});
    }
    tx.commit();
}

// The migrations read the real table, not the cached column list of the field-map writers.
bool table_has_column(const QString& table, const QString& column) {
    try {
        for (const Row& r : query(u"PRAGMA table_info(%1)"_s.arg(table)))
            if (r.text(u"name"_s) == column)
                return true;
    } catch (const Error&) {
    }
    return false;
}

// New files have the column from SCHEMA and return at once. On an old file SQLite accepts a NOT
// NULL column only with a non-null default, and existing patients then read as balance 0.
void migrate_balance_column() {
    if (table_has_column(u"patients"_s, u"balance"_s))
        return;
    execute(u"ALTER TABLE patients ADD COLUMN balance REAL NOT NULL DEFAULT 0"_s);
}

// Gives treatments their own doctor and, on the one occasion the column is added, fills it from
// the visit each treatment belongs to.
void migrate_doctor_column() {
    if (!table_has_column(u"treatments"_s, u"doctor"_s)) {
        // The new column and its filling must commit as one. If the column were stored without the
        // copied names, table_has_column would answer true at the next start and the copy would
        // never be made.
        Transaction tx;
        execute(u"ALTER TABLE treatments ADD COLUMN doctor TEXT"_s);
        // Only treatments whose visit exists and names a doctor are touched. A treatment with
        // visit_id 7 takes the name from visit 7; if that visit is gone, or its doctor is null or
        // empty, the treatment's doctor stays null and never becomes an empty string.
        execute(u"UPDATE treatments SET doctor = (SELECT v.doctor FROM visits v "
                "WHERE v.id = treatments.visit_id) "
                "WHERE visit_id IS NOT NULL AND EXISTS (SELECT 1 FROM visits v "
                "WHERE v.id = treatments.visit_id AND v.doctor IS NOT NULL AND v.doctor <> '')"_s);
        tx.commit();
    }
    // Stands outside the condition because new files have the column from SCHEMA but still lack
    // the index. It cannot move into SCHEMA, which runs before the column is added to an old file.
    execute(u"CREATE INDEX IF NOT EXISTS idx_treatments_doctor ON treatments(doctor)"_s);
}

// Indexes of the statistics: each lets a figure read a small index in its own order instead
// of sorting or scanning the table (the grouped counts walk the group column with the period
// column beside it). They change no result.
void add_statistics_indexes() {
    // Must run after migrate_doctor_column, because idx_treatments_staff names treatments.doctor.
    // That index starts with treat_date to narrow the period and carries the other four columns
    // along, so a query that uses only these five is answered without reading the table rows.
    get_conn().exec(
        "CREATE INDEX IF NOT EXISTS idx_patients_created ON patients(created_at);\n"
        "CREATE INDEX IF NOT EXISTS idx_patients_age ON patients(age);\n"
        "CREATE INDEX IF NOT EXISTS idx_patients_visit_count ON patients(visit_count);\n"
        "CREATE INDEX IF NOT EXISTS idx_patients_last_visit ON patients(last_visit);\n"
        "CREATE INDEX IF NOT EXISTS idx_patients_source ON patients(source_channel);\n"
        "CREATE INDEX IF NOT EXISTS idx_patients_customer_type ON patients(customer_type);\n"
        "CREATE INDEX IF NOT EXISTS idx_patients_budget ON patients(budget_level);\n"
        "CREATE INDEX IF NOT EXISTS idx_patients_skin_type ON patients(skin_type);\n"
        "CREATE INDEX IF NOT EXISTS idx_patients_skin_issue ON patients(skin_issue);\n"
        "CREATE INDEX IF NOT EXISTS idx_visits_date ON visits(visit_date);\n"
        "CREATE INDEX IF NOT EXISTS idx_visits_diagnosis ON visits(diagnosis, visit_date);\n"
        "CREATE INDEX IF NOT EXISTS idx_treatments_project\n"
        "    ON treatments(project_name, treat_date, cost);\n"
        "CREATE INDEX IF NOT EXISTS idx_treatments_category ON treatments(category, treat_date);\n"
        "CREATE INDEX IF NOT EXISTS idx_treatments_body_part ON treatments(body_part, "
        "treat_date);\n"
        "CREATE INDEX IF NOT EXISTS idx_treatments_device ON treatments(device_model, "
        "treat_date);\n"
        "CREATE INDEX IF NOT EXISTS idx_treatments_brand ON treatments(product_brand, "
        "treat_date);\n"
        "CREATE INDEX IF NOT EXISTS idx_followups_completed ON followups(completed_at);\n"
        "CREATE INDEX IF NOT EXISTS idx_treatments_staff\n"
        "    ON treatments(treat_date, doctor, operator, patient_id, cost);\n");
}

// An account whose password an administrator has reset asks its user for a new one at the
// next sign-in.
void migrate_password_change_column() {
    // SCHEMA does not hold this column, so new files get it here too. The seed accounts are
    // already inserted by then, and like all existing accounts they take the default 0. For the
    // same reason the INSERT in seed_accounts must not name the column.
    if (table_has_column(u"users"_s, u"must_change_password"_s))
        return;
    execute(u"ALTER TABLE users ADD COLUMN must_change_password INTEGER NOT NULL DEFAULT 0"_s);
}

// The staff workload counts each person's completed follow-ups of a period: with status,
// completion time and person in one index that count reads the index alone.
void add_workload_index() {
    // The column order matters: status is compared for equality and completed_at for a range, so
    // both narrow the search, while completed_by comes last because it is only read out.
    get_conn().exec("CREATE INDEX IF NOT EXISTS idx_followups_done_by "
                    "ON followups(status, completed_at, completed_by)");
}

// The batch recall finds a product's treatments by brand and batch number, or by the batch
// number alone; both read an index range instead of every treatment. They change no result.
void add_batch_indexes() {
    // The second index is needed because SQLite can seek in the first only when the leading
    // column, the brand, is given; a batch number alone would find no range in it.
    get_conn().exec("CREATE INDEX IF NOT EXISTS idx_treatments_brand_batch\n"
                    "    ON treatments(product_brand, batch_no);\n"
                    "CREATE INDEX IF NOT EXISTS idx_treatments_batch ON treatments(batch_no);\n");
}

// Where run_schema has made the table already, this does nothing. It has to stay ahead of
// migrate_ledger_reversals, which alters the table.
void migrate_ledger_table() {
    get_conn().exec(LUMERIS_BALANCE_LOGS_TABLE);
}

// A reversal row names the row it undoes; the unique index lets each row be reversed once.
void migrate_ledger_reversals() {
    // The column is nullable and has no default, so existing rows and ordinary new ones hold null.
    // SQLite treats nulls in a unique index as different from each other, so any number of those
    // rows may coexist, while a second row with reverses_id 12 is refused by the database itself.
    if (!table_has_column(u"balance_logs"_s, u"reverses_id"_s))
        execute(u"ALTER TABLE balance_logs ADD COLUMN reverses_id INTEGER"_s);
    // Created outside the condition, so that a run that stopped after adding the column still gets
    // its index at the next start.
    execute(
        u"CREATE UNIQUE INDEX IF NOT EXISTS idx_balance_reverses ON balance_logs(reverses_id)"_s);
}

// The marks of closed days, each with the figures the day had when it was closed.
void migrate_daily_closes() {
    // With day as the primary key there is at most one mark for each day, and a plain second
    // insert for the same day fails.
    execute(u"CREATE TABLE IF NOT EXISTS daily_closes (\n"
            "    day TEXT PRIMARY KEY,\n"
            "    figures TEXT NOT NULL,\n"
            "    closed_at TEXT NOT NULL,\n"
            "    closed_by TEXT\n"
            ")"_s);
}

// The seal of a signed consent and the version counter of its template; records signed before
// stay unsealed.
void migrate_consent_seals() {
    // Templates already in the file start as version 1. Those of a new file do too:
    // seed_consent_templates runs later and does not name the column, so the default applies.
    if (!table_has_column(u"consent_templates"_s, u"version"_s))
        execute(u"ALTER TABLE consent_templates ADD COLUMN version INTEGER NOT NULL DEFAULT 1"_s);
    // All five are added without NOT NULL or a default, so a consent signed earlier reads null in
    // each of them, which is how an unsealed record can be told apart.
    const QList<std::pair<QString, QString>> columns = {{u"content_hash"_s, u"TEXT"_s},
                                                        {u"template_version"_s, u"INTEGER"_s},
                                                        {u"signature_png"_s, u"BLOB"_s},
                                                        {u"signature_hash"_s, u"TEXT"_s},
                                                        {u"seal"_s, u"TEXT"_s}};
    // Every column is tested by itself, so a run that stopped between two of them goes on with the
    // missing ones at the next start. Names and types cannot be bound as parameters and are put
    // into the text from the list above.
    for (const auto& [name, type] : columns)
        if (!table_has_column(u"consents"_s, name))
            execute(u"ALTER TABLE consents ADD COLUMN %1 %2"_s.arg(name, type));
}

// The appointment book, added after the first release: created on old databases too.
void migrate_appointments_table() {
    // Only patient_id is a real reference: deleting the patient removes the appointments, while
    // followup_id and visit_id are bare numbers that outlive their rows. start_at is text, so the
    // two indexes sort it by characters; that equals time order only if every value is written in
    // the same year-first, zero-padded form.
    get_conn().exec("CREATE TABLE IF NOT EXISTS appointments (\n"
                    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                    "    patient_id INTEGER NOT NULL REFERENCES patients(id) ON DELETE CASCADE,\n"
                    "    doctor TEXT,\n"
                    "    room TEXT,\n"
                    "    project_name TEXT,\n"
                    "    start_at TEXT NOT NULL,\n"
                    "    duration INTEGER NOT NULL,\n"
                    "    status TEXT NOT NULL DEFAULT '已预约',\n"
                    "    note TEXT,\n"
                    "    cancel_reason TEXT,\n"
                    "    followup_id INTEGER,\n"
                    "    visit_id INTEGER,\n"
                    "    reminded_at TEXT,\n"
                    "    version INTEGER NOT NULL DEFAULT 1,\n"
                    "    created_at TEXT,\n"
                    "    created_by TEXT,\n"
                    "    updated_at TEXT,\n"
                    "    updated_by TEXT\n"
                    ");\n"
                    "CREATE INDEX IF NOT EXISTS idx_appointments_start ON appointments(start_at);\n"
                    "CREATE INDEX IF NOT EXISTS idx_appointments_patient\n"
                    "    ON appointments(patient_id, start_at);\n");
}

// The stored view of a before/after comparison, one row per ordered pair of photos: the two
// points marked on each (pixels of the upright photo; null until marked), the mode, the overlay's
// opacity and the split view's divider. The rows go with either photo and with the patient, so a
// deleted patient's archive keeps them.
void migrate_media_comparisons() {
    // The pair index makes the order count: photos 5 and 9 may have one row as (5, 9) and another
    // as (9, 5), but not two rows of either. It leads with the first photo, so it cannot help find
    // rows by the second; the separate index on second_media_id keeps the cascade of a photo
    // delete from scanning the table.
    get_conn().exec("CREATE TABLE IF NOT EXISTS media_comparisons (\n"
                    "    id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
                    "    patient_id INTEGER NOT NULL REFERENCES patients(id) ON DELETE CASCADE,\n"
                    "    first_media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,\n"
                    "    second_media_id INTEGER NOT NULL REFERENCES media(id) ON DELETE CASCADE,\n"
                    "    first_x1 REAL, first_y1 REAL, first_x2 REAL, first_y2 REAL,\n"
                    "    second_x1 REAL, second_y1 REAL, second_x2 REAL, second_y2 REAL,\n"
                    "    mode TEXT NOT NULL DEFAULT 'side',\n"
                    "    opacity REAL NOT NULL DEFAULT 0.5,\n"
                    "    divider REAL NOT NULL DEFAULT 0.5,\n"
                    "    updated_at TEXT,\n"
                    "    updated_by TEXT\n"
                    ");\n"
                    "CREATE UNIQUE INDEX IF NOT EXISTS idx_media_comparisons_pair\n"
                    "    ON media_comparisons(first_media_id, second_media_id);\n"
                    "CREATE INDEX IF NOT EXISTS idx_media_comparisons_second\n"
                    "    ON media_comparisons(second_media_id);\n"
                    "CREATE INDEX IF NOT EXISTS idx_media_comparisons_patient\n"
                    "    ON media_comparisons(patient_id);\n");
}

// Seeds per category, so a category added to the configuration later receives its defaults in an
// old database as well, while one that already has entries is left as its users shaped it.
void seed_dictionary() {
    // Covers all categories, since a category stored with only part of its values would count as
    // filled at the next start.
    Transaction tx;
    const QString stamp = now();
    for (const config::DictMeta& meta : config::DICT_CATEGORIES) {
        // Switched-off entries count too: a category whose items are all inactive is not filled
        // again, but one whose rows were all deleted is.
        if (count(u"SELECT COUNT(*) FROM dict_items WHERE category = ?"_s, {meta.key}) > 0)
            continue;
        // Numbering restarts in each category, and the increment comes before use, so the first
        // value gets sort_order 1. A value listed twice in one category would break the unique
        // index on category and value and stop the seeding.
        int order = 0;
        for (const QString& value : meta.defaults)
            execute(u"INSERT INTO dict_items (category, value, sort_order, is_active, created_at, "
                    "updated_at) VALUES (?, ?, ?, 1, ?, ?)"_s,
                    {meta.key, value, ++order, stamp, stamp});
    }
    tx.commit();
}

// Tests the table as a whole, unlike the dictionary: a single template left keeps the defaults
// out, so templates the user deleted stay deleted and a default added later does not reach a
// database already in use.
void seed_consent_templates() {
    if (count(u"SELECT COUNT(*) FROM consent_templates"_s) > 0)
        return;
    // One commit for the full set, because a partial one would pass the test above as complete.
    // Names must differ within the list, since consent_templates has a unique index on name.
    Transaction tx;
    const QString stamp = now();
    int order = 0;
    for (const auto& t : consent_defaults::DEFAULT_CONSENT_TEMPLATES())
        execute(u"INSERT INTO consent_templates (name, content, remark, sort_order, is_active, "
                "created_at, updated_at) VALUES (?, ?, ?, ?, 1, ?, ?)"_s,
                {t.name, t.content, t.remark, ++order, stamp, stamp});
    tx.commit();
}

// An 18-character identity number for a sample patient: area, birth date, sequence whose
// last digit carries the gender (odd = male), and the check character.
QString sample_id_card(const QString& area, const QDate& birth, int seq) {
    // The body must come to exactly 17 digits: 6 for the area, 8 for the date and 3 for the
    // zero-padded sequence, so 24 becomes "024". A shorter area or an invalid date would make the
    // loop below read past the end, and a sequence above 999 would make the number too long.
    const QString body =
        area + birth.toString(u"yyyyMMdd"_s) + u"%1"_s.arg(seq, 3, 10, QChar(u'0'));
    // Each digit is multiplied by the weight at its position and the products are added. For area
    // 000000, born 2000-01-01, sequence 1, only four digits are not zero: 2*2 + 1*9 + 1*5 + 1*2 =
    // 20.
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    int sum = 0;
    for (int i = 0; i < 17; ++i)
        sum += body.at(i).digitValue() * weights[i];
    // The remainder, 0 to 10, picks one of eleven characters: 20 % 11 = 9 gives '3'. Remainder 2
    // gives 'X', which is why the finished number has to be kept as text.
    return body + u"10X98765432"_s.at(sum % 11);
}

// The samples below fill this by position, so the field order is part of their meaning: two
// neighbouring strings swapped would still compile and end up in the wrong columns. area and seq
// feed only the identity number, and seq has to agree with gender: 24 and 46 for the women, 37 for
// the man.
struct SamplePatient {
    QString name, gender;
    int age;
    QString phone, hometown, area;
    int seq;
    QString emergency_contact, emergency_phone;
    QString past, allergy, source, customer, budget, habit, pay, skin_type, skin_issue, needs;
};

// Adds three patients with one visit each while the patients table is empty. If every patient is
// deleted later, the samples appear again at the next start.
void seed_sample_patients() {
    // Whether any patient exists, without counting a large archive at every start.
    if (count(u"SELECT EXISTS (SELECT 1 FROM patients)"_s) > 0)
        return;
    const QList<SamplePatient> samples = {
        {u"林晓雯"_s, u"女"_s, 32, u"13912345601"_s, u"浙江杭州"_s, u"330106"_s, 24, u"林建国"_s,
         u"13912345611"_s, u"无特殊"_s, u"青霉素过敏"_s, u"小红书"_s, u"老客"_s, u"高预算"_s,
         u"项目打包型"_s, u"储值客户"_s, u"混合性"_s, u"色素沉着"_s, u"激光祛斑、水光补水"_s},
        {u"陈志远"_s, u"男"_s, 28, u"13912345602"_s, u"江苏南京"_s, u"320102"_s, 37, u"陈敏"_s,
         u"13912345612"_s, u"痤疮史5年"_s, u"无"_s, u"大众点评"_s, u"新客"_s, u"中等预算"_s,
         u"单次体验型"_s, u"单次现金/线上团购"_s, u"油性"_s, u"痤疮/痘印"_s,
         u"控油祛痘、痘印修复"_s},
        {u"赵雅琴"_s, u"女"_s, 41, u"13912345603"_s, u"上海"_s, u"310104"_s, 46, u"赵鹏"_s,
         u"13912345613"_s, u"无"_s, u"无"_s, u"老客转介绍"_s, u"高复购客"_s, u"VIP/储值客户"_s,
         u"愿意做联合治疗"_s, u"储值客户"_s, u"干性"_s, u"皱纹/松弛"_s, u"热玛吉、注射除皱"_s},
    };
    // Reads the doctor's present name, which may have been changed since the account was seeded.
    // If no account has that username, the name comes from the second entry of SEED_ACCOUNTS, so
    // the order of that list matters here.
    const auto doctor =
        query_one(u"SELECT real_name FROM users WHERE username = 'doctor' ORDER BY id LIMIT 1"_s);
    const QString doctor_name =
        doctor ? doctor->text(u"real_name"_s) : config::SEED_ACCOUNTS.at(1).real_name;
    const QString day = today();
    const QString stamp = now();
    // The date is parsed back from the text of today(), so birth dates, archive numbers and visit
    // days all rest on one reading of the day. The text has to be in yyyy-MM-dd form; otherwise
    // the date is invalid, its formatted parts are empty and the identity number cannot be built.
    const QDate date = QDate::fromString(day, u"yyyy-MM-dd"_s);
    const QString compact = date.toString(u"yyyyMMdd"_s);

    // Patients and visits are committed together; a single stored patient would be enough to keep
    // the remaining samples out for good.
    Transaction tx;
    int seq = 0;
    // The shift by 100 days keeps the stored age true on the day of seeding: for age 32 on
    // 2025-06-15 the birth date is 1993-03-07, so the 32nd birthday has passed and the 33rd is
    // still ahead.
    for (const SamplePatient& s : samples) {
        // Born 100 days before the birthday that gives this age today.
        const QDate birth = date.addYears(-s.age).addDays(-100);
        // Gives, for example, P20250615001 for the first sample of that day. archive_no is unique,
        // and counting from 1 cannot clash because the table was found empty.
        const QString archive = u"P%1%2"_s.arg(compact, u"%1"_s.arg(++seq, 3, 10, QChar(u'0')));
        // The returned row id links the visit below to this patient, so the patient has to be
        // inserted first. first_visit, last_visit and visit_count 1 are written by hand to match
        // that single visit; if the number or the day of the sample visits changes, these have to
        // change too. balance is not named and takes its default 0.
        const qint64 id =
            insert(u"patients"_s, {{u"archive_no"_s, archive},
                                   {u"name"_s, s.name},
                                   {u"gender"_s, s.gender},
                                   {u"birth_date"_s, birth.toString(u"yyyy-MM-dd"_s)},
                                   {u"age"_s, s.age},
                                   {u"id_card"_s, sample_id_card(s.area, birth, s.seq)},
                                   {u"phone"_s, s.phone},
                                   {u"hometown"_s, s.hometown},
                                   {u"emergency_contact"_s, s.emergency_contact},
                                   {u"emergency_phone"_s, s.emergency_phone},
                                   {u"past_history"_s, s.past},
                                   {u"allergy_history"_s, s.allergy},
                                   {u"source_channel"_s, s.source},
                                   {u"customer_type"_s, s.customer},
                                   {u"budget_level"_s, s.budget},
                                   {u"consume_habit"_s, s.habit},
                                   {u"pay_method"_s, s.pay},
                                   {u"skin_type"_s, s.skin_type},
                                   {u"skin_issue"_s, s.skin_issue},
                                   {u"project_needs"_s, s.needs},
                                   {u"first_visit"_s, day},
                                   {u"last_visit"_s, day},
                                   {u"visit_count"_s, 1},
                                   {u"created_at"_s, stamp},
                                   {u"created_by"_s, SEED_AUTHOR}});
        insert(u"visits"_s, {{u"patient_id"_s, id},
                             {u"visit_date"_s, day},
                             {u"visit_type"_s, u"初诊"_s},
                             {u"department"_s, u"皮肤科"_s},
                             {u"doctor"_s, doctor_name},
                             {u"chief_complaint"_s, u"面部色沉伴毛孔粗大"_s},
                             {u"diagnosis"_s, u"色素沉着"_s},
                             {u"advice"_s, u"建议激光治疗并加强补水"_s},
                             {u"created_at"_s, stamp},
                             {u"created_by"_s, SEED_AUTHOR}});
    }
    tx.commit();
}

} // namespace

// Runs at every start on new and old files alike: each step shown checks what is already there, so
// after a failure the next start picks up where the last one stopped. The order carries
// dependencies: tables come before the steps that alter them, the doctor column before the
// statistics indexes, the template version before the template seeds, and the accounts before the
// sample patients, whose visits take the doctor's name from users. A new step belongs after
// everything whose tables or columns it uses.
void init_db() {
    try {
        run_schema();
        seed_accounts();
        seed_settings();
        migrate_brand();
        migrate_balance_column();
        migrate_doctor_column();
        migrate_ledger_table();
        dao::migrate_audit_chain();
        migrate_ledger_reversals();
        migrate_password_change_column();
        migrate_daily_closes();
        add_statistics_indexes();
        add_workload_index();
        add_batch_indexes();
        migrate_appointments_table();
        migrate_consent_seals();
        migrate_media_comparisons();
        seed_dictionary();
        seed_consent_templates();
        seed_sample_patients();
    } catch (const SQLite::Exception& e) {
        // The steps that call exec on the connection directly raise SQLiteCpp's own exception;
        // turning it into Error here lets callers deal with a failed start through the one type of
        // this module, with SQLite's message kept as the text.
        throw Error(QString::fromUtf8(e.what()));
    }
}

} // namespace db
