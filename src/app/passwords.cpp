/*
 * Makes and checks the stored form of passwords. A new value carries its own iteration count
 * beside the digest, so verify can recompute it after the setting has changed; the salt is stored
 * separately. Values without the prefix are legacy and are checked through db::hash_password.
 * needs_rehash tells when a value is behind the current setting.
 */
#include "passwords.h"

#include "db.h"

#include <QCryptographicHash>
#include <QPasswordDigestor>
#include <QRandomGenerator>
#include <algorithm>
#include <array>

namespace passwords {

using namespace Qt::Literals::StringLiterals;

namespace {

int& iteration_setting() {
    static int count = DEFAULT_ITERATIONS;
    return count;
}

// Sixteen bytes from the system's random source, written as 32 hex characters.
QString new_salt() {
    std::array<quint32, 4> words{};
    QRandomGenerator::system()->fillRange(words.data(), static_cast<qsizetype>(words.size()));
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(words.data()), sizeof(words)).toHex());
}

// The salt goes in as the bytes of its hex text, not decoded. Changing that, or the 32-byte
// length, would make existing values fail to verify.
QString derive(const QString& password, const QString& salt, int iterations) {
    return QString::fromLatin1(QPasswordDigestor::deriveKeyPbkdf2(QCryptographicHash::Sha256,
                                                                  password.toUtf8(), salt.toUtf8(),
                                                                  iterations, 32)
                                   .toHex());
}

// Counts a character outside the basic plane, such as an emoji, as one, where QString::size()
// would count two.
qsizetype code_points(const QString& text) {
    return text.toUcs4().size();
}

} // namespace

Stored hash_new(const QString& password) {
    const QString salt = new_salt();
    return {pbkdf2_value(password, salt, iterations()), salt};
}

QString pbkdf2_value(const QString& password, const QString& salt, int count) {
    return QString::fromLatin1(PBKDF2_PREFIX) + QString::number(count) + u'$' +
           derive(password, salt, count);
}

bool is_legacy(const QString& stored_hash) {
    return !stored_hash.startsWith(QLatin1StringView(PBKDF2_PREFIX));
}

// Only a lower count asks for a new hash: with a setting of 2000, a value made with 1000 does and
// one made with 3000 does not. An unreadable count reads as 0 and does too.
bool needs_rehash(const QString& stored_hash) {
    return is_legacy(stored_hash) || stored_hash.section(u'$', 1, 1).toInt() < iterations();
}

bool verify(const QString& password, const QString& stored_hash, const QString& salt) {
    if (is_legacy(stored_hash))
        return db::digest_equal(db::hash_password(password, salt), stored_hash);
    const QStringList parts = stored_hash.split(u'$');
    // The prefix brings the first "$", so a whole value splits into prefix, count and digest. Any
    // other shape fails the check instead of throwing.
    if (parts.size() != 3)
        return false;
    bool ok = false;
    const int count = parts.at(1).toInt(&ok);
    if (!ok || count < 1)
        return false;
    return db::digest_equal(derive(password, salt, count), parts.at(2));
}

int iterations() {
    return iteration_setting();
}

// Returns the first reason that applies, or an empty text when the password is acceptable. The old
// password is only compared as text here, not checked against a stored value.
QString change_refusal(const QString& username, const QString& old_password,
                       const QString& password) {
    if (code_points(password) < MIN_LENGTH)
        return u"新密码至少需要 %1 个字符。"_s.arg(MIN_LENGTH);
    if (password.compare(username, Qt::CaseInsensitive) == 0)
        return u"新密码不能与用户名相同。"_s;
    if (password == old_password)
        return u"新密码不能与原密码相同。"_s;
    return {};
}

namespace testing {
void set_iterations(int count) {
    // At least 1, since verify rejects a value whose count is lower.
    iteration_setting() = std::max(1, count);
}
} // namespace testing

} // namespace passwords
