// Sign-in: how long the password check costs with the shipped PBKDF2 iteration count, for an
// account already on PBKDF2 and for one of the older scheme (checked, then stored anew), next
// to the older salted SHA-256 alone.
//
//   bench_auth [runs]
#include "auth.h"
#include "config.h"
#include "db.h"
#include "passwords.h"
#include "workload.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdio>

using namespace Qt::Literals::StringLiterals;

// Works on a new database in a temporary directory and takes no --db. The bare password check is
// timed first, then whole sign-ins of one account inserted for the purpose, so the difference
// shows what the sign-in adds to the hashing.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const bench::Args args =
        bench::parse_args(argc, argv, {.usage = "bench_auth [runs]", .takes_db = false});
    const int runs = args.count(0, 7);
    QTemporaryDir tmp;
    // The paths must point into the temporary directory before init_db runs, so that the database
    // is created there.
    config::load_paths(tmp.path());
    db::init_db();
    std::printf("PBKDF2-HMAC-SHA256, %d iterations, median of %d runs\n", passwords::iterations(),
                runs);

    const QString password = u"Clinic-2026!"_s;
    // Hashed once outside the timed step, so the figure holds the verification alone.
    const passwords::Stored stored = passwords::hash_new(password);
    bench::print_figure(u"password check, PBKDF2"_s,
                        bench::median_ms(
                            [&] {
                                // A failed check is reported because its time would not stand for
                                // a successful one.
                                if (!passwords::verify(password, stored.hash, stored.salt))
                                    std::printf("check failed\n");
                            },
                            runs),
                        u"100-300 ms"_s);

    const auto [hash, salt] = auth::hash_new_password(password);
    // The row is written directly with a hash from the current scheme, so the sign-ins that follow
    // have nothing to convert.
    db::insert(u"users"_s, {{u"username"_s, u"bench"_s},
                            {u"password_hash"_s, hash},
                            {u"salt"_s, salt},
                            {u"real_name"_s, u"测试"_s},
                            {u"role"_s, u"doctor"_s},
                            {u"is_active"_s, 1}});
    bench::print_figure(u"sign-in, account on PBKDF2"_s,
                        bench::median_ms(
                            [&] {
                                // A new session for each run keeps the state of an earlier sign-in
                                // out of the measurement. The first member of the returned pair
                                // tells whether the login succeeded.
                                auth::Session s;
                                if (!s.login(u"bench"_s, password).first)
                                    std::printf("sign-in failed\n");
                            },
                            runs),
                        u"100-300 ms"_s);

    // Each run puts the older value back, so every sign-in checks SHA-256 and rehashes.
    const QString old_salt = db::make_salt();
    // Computed once and reused, so making the older hash is not part of the sign-in figure.
    const QString old_hash = db::hash_password(password, old_salt);
    bench::print_figure(u"sign-in, older account rehashed"_s,
                        bench::median_ms(
                            [&] {
                                // This write falls inside the timed step, so the figure is the
                                // sign-in plus one small update.
                                db::execute(u"UPDATE users SET password_hash = ?, salt = ? "
                                            "WHERE username = 'bench'"_s,
                                            {old_hash, old_salt});
                                auth::Session s;
                                if (!s.login(u"bench"_s, password).first)
                                    std::printf("sign-in failed\n");
                            },
                            runs),
                        u"100-300 ms"_s);

    // The result is discarded on purpose, as only the time of the hash matters here.
    bench::print_figure(
        u"salted SHA-256 alone"_s,
        bench::median_ms([&] { (void)db::hash_password(password, old_salt); }, runs));
    return 0;
}
