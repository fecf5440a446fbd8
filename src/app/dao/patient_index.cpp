#include "dao/patient_index.h"

#include <SQLiteCpp/SQLiteCpp.h>
#include <algorithm>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <string_view>
#include <vector>

namespace dao {

using namespace Qt::Literals::StringLiterals;

namespace {

// The list order of the patients page; the index idx_patients_list_order serves it.
constexpr const char* SCAN_SQL =
    "SELECT id, name, phone, archive_no, id_card, project_needs FROM patients "
    "ORDER BY last_visit IS NULL, last_visit DESC, id DESC";
constexpr int KEYWORD_COLUMNS = 5;
constexpr const char* CHANGED_FUNCTION = "lumeris_patients_changed";
constexpr const char* TRIGGER_NAME = "lumeris_patient_index_insert";

struct Index {
    bool valid = false;
    sqlite3* handle = nullptr;
    qint64 data_version = -1;
    std::string text;           // per patient: five fields, each followed by '\0'
    std::vector<quint32> start; // offset of each patient's first field in `text`
    std::vector<qint64> ids;    // in list order
};

Index& index() {
    static Index i;
    return i;
}

// SQLite's LIKE folds ASCII letters only.
void fold_ascii(std::string& s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = char(c - 'A' + 'a');
}

void patients_changed(sqlite3_context* context, int, sqlite3_value**) {
    index().valid = false;
    sqlite3_result_null(context);
}

qint64 data_version(SQLite::Database& conn) {
    SQLite::Statement st(conn, "PRAGMA data_version");
    return st.executeStep() ? st.getColumn(0).getInt64() : -1;
}

bool triggers_installed(SQLite::Database& conn) {
    SQLite::Statement st(conn, "SELECT 1 FROM sqlite_temp_master WHERE type = 'trigger' AND "
                               "name = ?");
    st.bind(1, TRIGGER_NAME);
    return st.executeStep();
}

// Temporary triggers live and die with the connection; they see every write of this
// connection to the columns the index holds or orders by.
void install_triggers(SQLite::Database& conn) {
    sqlite3_create_function_v2(conn.getHandle(), CHANGED_FUNCTION, 0, SQLITE_UTF8, nullptr,
                               &patients_changed, nullptr, nullptr, nullptr);
    conn.exec("CREATE TEMP TRIGGER IF NOT EXISTS lumeris_patient_index_update AFTER UPDATE OF "
              "name, phone, archive_no, id_card, project_needs, last_visit ON main.patients "
              "BEGIN SELECT lumeris_patients_changed(); END;"
              "CREATE TEMP TRIGGER IF NOT EXISTS lumeris_patient_index_delete AFTER DELETE ON "
              "main.patients BEGIN SELECT lumeris_patients_changed(); END;"
              "CREATE TEMP TRIGGER IF NOT EXISTS lumeris_patient_index_insert AFTER INSERT ON "
              "main.patients BEGIN SELECT lumeris_patients_changed(); END;");
}

void build(Index& ix, SQLite::Database& conn) {
    ix.text.clear();
    ix.start.clear();
    ix.ids.clear();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn.getHandle(), SCAN_SQL, -1, &st, nullptr) != SQLITE_OK)
        throw db::Error(QString::fromUtf8(sqlite3_errmsg(conn.getHandle())));
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ix.start.push_back(quint32(ix.text.size()));
        ix.ids.push_back(sqlite3_column_int64(st, 0));
        for (int c = 1; c <= KEYWORD_COLUMNS; ++c) {
            // LIKE reads a value as text and stops at its first NUL; NULL matches nothing and
            // is kept as an empty field.
            if (const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c)))
                ix.text.append(t, std::strlen(t));
            ix.text.push_back('\0');
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throw db::Error(QString::fromUtf8(sqlite3_errmsg(conn.getHandle())));
    fold_ascii(ix.text);
}

Index& fresh_index() {
    SQLite::Database& conn = db::get_conn();
    Index& ix = index();
    const qint64 version = data_version(conn);
    if (ix.handle != conn.getHandle() || !triggers_installed(conn)) {
        install_triggers(conn);
        ix.valid = false;
    }
    if (!ix.valid || version != ix.data_version) {
        ix.valid = false;
        build(ix, conn);
        ix.handle = conn.getHandle();
        ix.data_version = version;
        ix.valid = true;
    }
    return ix;
}

} // namespace

std::optional<QList<qint64>> keyword_matches(const QString& keyword, std::optional<int> limit,
                                             int offset) {
    std::string needle = keyword.toStdString();
    if (needle.empty() || needle.find('\0') != std::string::npos)
        return std::nullopt;
    fold_ascii(needle);
    try {
        const Index& ix = fresh_index();
        const std::string_view text(ix.text);
        QList<qint64> ids;
        // As in SQL: a negative limit is none, a negative offset none.
        offset = std::max(offset, 0);
        const qsizetype wanted = limit && *limit >= 0 ? qsizetype(offset) + *limit : -1;
        qsizetype skipped = 0;
        std::size_t from = 0;
        while (wanted < 0 || skipped + ids.size() < wanted) {
            const std::size_t hit = text.find(needle, from);
            if (hit == std::string_view::npos)
                break;
            // The patient whose fields hold the hit; a needle holds no NUL, so a hit never
            // spans two fields.
            const auto it = std::upper_bound(ix.start.begin(), ix.start.end(), quint32(hit));
            const std::size_t k = std::size_t(it - ix.start.begin()) - 1;
            if (skipped < offset)
                ++skipped;
            else
                ids.append(ix.ids[k]);
            from = k + 1 < ix.start.size() ? ix.start[k + 1] : text.size();
        }
        return ids;
    } catch (const SQLite::Exception& e) {
        throw db::Error(QString::fromUtf8(e.what()));
    }
}

void invalidate_patient_index() {
    index().valid = false;
}

} // namespace dao
