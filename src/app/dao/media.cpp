#include "dao/media.h"

namespace dao {

using namespace Qt::Literals::StringLiterals;

qint64 count_media(std::optional<qint64> patient_id) {
    if (!patient_id || *patient_id == 0)
        return db::scalar(u"SELECT COUNT(*) FROM media"_s).toLongLong();
    return db::scalar(u"SELECT COUNT(*) FROM media WHERE patient_id = ?"_s, {*patient_id})
        .toLongLong();
}

} // namespace dao
