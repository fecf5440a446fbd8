// Stored passwords: the key derivation of new and changed passwords, the check of a typed
// password against either stored scheme, and the rules a new password must meet.
//
// A stored value names its scheme: "pbkdf2_sha256$<iterations>$<64 hex digits>" is
// PBKDF2-HMAC-SHA256 of the password with the account's salt; a bare 64-digit value is the
// older salted SHA-256 of db::hash_password, which still verifies so that databases and
// backups from before sign in, and is replaced at that sign-in.
#pragma once

#include <QString>

namespace passwords {

inline constexpr auto PBKDF2_PREFIX = "pbkdf2_sha256$";
// About 0.15-0.25 s per sign-in on a current desktop with Qt's PBKDF2 (bench_auth
// measures it); stored values carry their count, so raising it later keeps old values valid.
inline constexpr int DEFAULT_ITERATIONS = 120'000;
inline constexpr int MIN_LENGTH = 8;

struct Stored {
    QString hash;
    QString salt;
};

// The PBKDF2 value of `password` with a fresh 16-byte salt, at the current iteration count.
Stored hash_new(const QString& password);
// "pbkdf2_sha256$<iterations>$<hex>" of `password` and `salt`.
QString pbkdf2_value(const QString& password, const QString& salt, int iterations);
// Whether `password` with `salt` gives the stored value, in either scheme; the digests are
// compared in constant time. A value of neither form never verifies.
bool verify(const QString& password, const QString& stored_hash, const QString& salt);
// Whether the stored value is of the older salted SHA-256 scheme.
bool is_legacy(const QString& stored_hash);
// Whether a value that verified should be stored anew: the older scheme, or fewer PBKDF2
// iterations than new values get.
bool needs_rehash(const QString& stored_hash);

// The iteration count new values get: DEFAULT_ITERATIONS unless a test lowered it.
int iterations();

// Why `password` cannot become the new password of `username` whose current one is
// `old_password`, or empty when it can: at least MIN_LENGTH characters, not the user name,
// not the current password.
QString change_refusal(const QString& username, const QString& old_password,
                       const QString& password);

// Tests that sign in many times hash with few iterations; the program never calls this.
namespace testing {
void set_iterations(int iterations);
} // namespace testing

} // namespace passwords
