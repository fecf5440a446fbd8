#include "dao/patient_index.h"

#include "pinyin.h"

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

// The keyword columns with the list order's keys, in table order: walking the list order's
// index instead costs a table lookup per patient, about twice the whole read, so the rows are
// put into the list order here (last_visit IS NULL, last_visit DESC, id DESC).
constexpr const char* SCAN_SQL =
    "SELECT id, last_visit, name, phone, archive_no, id_card, project_needs FROM patients";
constexpr int FIRST_KEYWORD = 2;
constexpr int KEYWORD_COLUMNS = 5;
constexpr int NAME_COLUMN = FIRST_KEYWORD; // the name, whose pinyin keys are kept too
constexpr const char* CHANGED_FUNCTION = "lumeris_patients_changed";
constexpr const char* TRIGGER_NAME = "lumeris_patient_index_insert";

struct Index {
    bool valid = false;
    sqlite3* handle = nullptr;
    qint64 data_version = -1;
    std::string text;               // per patient: five fields, each followed by '\0'
    std::vector<quint32> start;     // offset of each patient's first field in `text`
    std::vector<qint64> ids;        // in list order
    std::string keys;               // per patient: the pinyin keys of its name, each after '\0'
    std::vector<quint32> key_start; // offset of each patient's first key in `keys`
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

// The pinyin keys of a name: for every spelling and every character from which a search may
// start, the readings from there on ("lixiaochun", "xiaochun", "chun") and their initials
// ("lxc", "xc", "c"). A query matches a key it starts.
void append_name_keys(std::string& keys, const char* name) {
    for (const QList<std::string>& syllables : pinyin::spellings(QString::fromUtf8(name))) {
        for (qsizetype from = 0; from < syllables.size(); ++from) {
            keys.push_back('\0');
            for (qsizetype i = from; i < syllables.size(); ++i)
                keys.append(syllables[i]);
            keys.push_back('\0');
            for (qsizetype i = from; i < syllables.size(); ++i)
                keys.push_back(syllables[i].front());
        }
    }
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

// A patient's place in the list order: last_visit as SQLite orders a column's values (NULL,
// then numbers, then texts by their bytes, then blobs), then the id.
struct ListKey {
    int kind = 0; // 0 NULL, 1 number, 2 text, 3 blob
    double number = 0;
    std::string bytes;
    qint64 id = 0;
};

int kind_of(int type) {
    switch (type) {
    case SQLITE_NULL:
        return 0;
    case SQLITE_INTEGER:
    case SQLITE_FLOAT:
        return 1;
    case SQLITE_TEXT:
        return 2;
    default:
        return 3;
    }
}

// Whether `a` comes before `b` in the list: NULL last, the newest visit first, then the
// highest id.
bool listed_before(const ListKey& a, const ListKey& b) {
    if ((a.kind == 0) != (b.kind == 0))
        return b.kind == 0;
    if (a.kind != b.kind)
        return a.kind > b.kind;
    if (a.kind == 1 && a.number != b.number)
        return a.number > b.number;
    if (a.kind >= 2 && a.bytes != b.bytes)
        return a.bytes > b.bytes;
    return a.id > b.id;
}

void build(Index& ix, SQLite::Database& conn) {
    ix.text.clear();
    ix.start.clear();
    ix.ids.clear();
    ix.keys.clear();
    ix.key_start.clear();
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(conn.getHandle(), SCAN_SQL, -1, &st, nullptr) != SQLITE_OK)
        throw db::Error(QString::fromUtf8(sqlite3_errmsg(conn.getHandle())));
    std::vector<ListKey> keys;
    std::string fields;                  // in table order
    std::vector<quint32> field_start;    // in table order
    std::string name_keys;               // the names' pinyin keys, in table order
    std::vector<quint32> name_key_start; // in table order
    int rc;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        ListKey key;
        key.id = sqlite3_column_int64(st, 0);
        key.kind = kind_of(sqlite3_column_type(st, 1));
        if (key.kind == 1)
            key.number = sqlite3_column_double(st, 1);
        else if (key.kind >= 2)
            key.bytes.assign(static_cast<const char*>(sqlite3_column_blob(st, 1)),
                             std::size_t(sqlite3_column_bytes(st, 1)));
        keys.push_back(std::move(key));
        field_start.push_back(quint32(fields.size()));
        name_key_start.push_back(quint32(name_keys.size()));
        for (int c = FIRST_KEYWORD; c < FIRST_KEYWORD + KEYWORD_COLUMNS; ++c) {
            // LIKE reads a value as text and stops at its first NUL; NULL matches nothing and
            // is kept as an empty field.
            if (const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, c))) {
                fields.append(t, std::strlen(t));
                if (c == NAME_COLUMN)
                    append_name_keys(name_keys, t);
            }
            fields.push_back('\0');
        }
    }
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE)
        throw db::Error(QString::fromUtf8(sqlite3_errmsg(conn.getHandle())));
    std::vector<std::size_t> order(keys.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(),
              [&keys](std::size_t a, std::size_t b) { return listed_before(keys[a], keys[b]); });
    ix.text.reserve(fields.size());
    ix.start.reserve(order.size());
    ix.ids.reserve(order.size());
    for (const std::size_t i : order) {
        const std::size_t from = field_start[i];
        const std::size_t to = i + 1 < field_start.size() ? field_start[i + 1] : fields.size();
        ix.start.push_back(quint32(ix.text.size()));
        ix.ids.push_back(keys[i].id);
        ix.text.append(fields, from, to - from);
        const std::size_t keys_from = name_key_start[i];
        const std::size_t keys_to =
            i + 1 < name_key_start.size() ? name_key_start[i + 1] : name_keys.size();
        ix.key_start.push_back(quint32(ix.keys.size()));
        ix.keys.append(name_keys, keys_from, keys_to - keys_from);
    }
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

namespace {

// The patients, in list order, whose part of a buffer holds a hit of the needle. A hit in the
// pinyin keys must start a key (follow its '\0').
class Finder {
public:
    Finder(std::string_view text, const std::vector<quint32>& start, std::string needle,
           bool key_start)
        : m_text(text)
        , m_start(start)
        , m_needle(std::move(needle))
        , m_key_start(key_start) {}

    // The first patient at or after `k` with a hit; npos when there is none.
    std::size_t next(std::size_t k) {
        if (m_found != UNSEARCHED && (m_found == std::string_view::npos || m_found >= k))
            return m_found;
        std::size_t from = k < m_start.size() ? m_start[k] : m_text.size();
        for (;;) {
            const std::size_t hit = m_text.find(m_needle, from);
            if (hit == std::string_view::npos)
                return m_found = hit;
            if (!m_key_start || m_text[hit - 1] == '\0') {
                const auto it = std::upper_bound(m_start.begin(), m_start.end(), quint32(hit));
                return m_found = std::size_t(it - m_start.begin()) - 1;
            }
            from = hit + 1;
        }
    }

private:
    static constexpr std::size_t UNSEARCHED = std::string_view::npos - 1;
    std::string_view m_text;
    const std::vector<quint32>& m_start;
    std::string m_needle;
    bool m_key_start;
    std::size_t m_found = UNSEARCHED;
};

// A keyword of punctuation, symbols and spaces alone names nobody.
bool names_something(const QString& keyword) {
    for (const QChar ch : keyword)
        if (ch.isLetterOrNumber() || ch.isHighSurrogate())
            return true;
    return false;
}

} // namespace

std::optional<QList<qint64>> keyword_matches(const QString& keyword, std::optional<int> limit,
                                             int offset) {
    std::string needle = keyword.toStdString();
    if (needle.empty() || needle.find('\0') != std::string::npos)
        return std::nullopt;
    if (!names_something(keyword))
        return QList<qint64>();
    fold_ascii(needle);
    try {
        const Index& ix = fresh_index();
        Finder literal(ix.text, ix.start, needle, false);
        const std::string spelled = pinyin::query(keyword);
        Finder by_pinyin(ix.keys, ix.key_start, spelled, true);
        QList<qint64> ids;
        // As in SQL: a negative limit is none, a negative offset none.
        offset = std::max(offset, 0);
        const qsizetype wanted = limit && *limit >= 0 ? qsizetype(offset) + *limit : -1;
        qsizetype skipped = 0;
        std::size_t k = 0;
        while (wanted < 0 || skipped + ids.size() < wanted) {
            // A needle holds no NUL, so a hit never spans two fields or keys.
            const std::size_t at = std::min(
                literal.next(k), spelled.empty() ? std::string_view::npos : by_pinyin.next(k));
            if (at == std::string_view::npos)
                break;
            if (skipped < offset)
                ++skipped;
            else
                ids.append(ix.ids[at]);
            k = at + 1;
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
