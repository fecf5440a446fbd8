/*
 * Carries one demo rebuild from the argument check to the exit code. The order matters: the paths
 * are loaded before the data folder is held, the hold comes before any work on the data, and the
 * connection is closed before the folder is released. Failures arrive as exceptions and are turned
 * into a message and a code, so the closing steps run after them too.
 */
#include "demo_data/program.h"

#include "config.h"
#include "dao/refusal.h"
#include "db.h"
#include "demo_data/demo_data.h"
#include "format.h"
#include "instance.h"

#include <QElapsedTimer>

namespace demo_data {

namespace {

const QString USAGE =
    u"用法：lumeris-demo（不带参数：备份数据库后重建演示数据，并输出统计 JSON）"_s;

// Expects a hold that was not taken. The holder is read only when locking did not fail outright,
// and another computer is named in preference to another user.
QString running_refusal(const instance::Hold& hold) {
    if (hold.outcome == instance::Hold::FAILED)
        return u"[拒绝] 无法锁定数据文件夹（%1），演示数据未生成，未做任何改动。"_s.arg(hold.error);
    const instance::Holder& h = hold.holder;
    if (h.program.contains(u"demo"_s, Qt::CaseInsensitive))
        return u"[拒绝] 另一次演示数据生成正在进行，未做任何改动。"_s;
    // Who runs it, where that is not this user here.
    const QString who = !h.this_host   ? u"（电脑“%1”）"_s.arg(h.host)
                        : !h.this_user ? u"（用户“%1”）"_s.arg(h.user)
                                       : QString();
    return u"[拒绝] 本系统%1正在使用这个数据文件夹，请先退出本系统再生成演示数据，未做任何改动。"_s
        .arg(who);
}

} // namespace

int run_program(const QStringList& arguments) {
    // Help counts only as the sole argument; together with others it is reported as unknown.
    if (arguments.size() == 1 &&
        (arguments.first() == u"-h"_s || arguments.first() == u"--help"_s)) {
        print_line(USAGE);
        return EXIT_OK;
    }
    if (!arguments.isEmpty()) {
        print_problem(u"未知参数：%1"_s.arg(arguments.join(u' ')));
        print_problem(USAGE);
        return EXIT_USAGE;
    }
    QElapsedTimer timer;
    timer.start();
    int code = EXIT_OK;
    try {
        if (!config::paths_loaded())
            config::load_paths();
        // Held for the run, so the desktop program cannot start on the folder meanwhile.
        const instance::Hold hold = instance::hold_data_folder();
        if (!hold.taken())
            throw RunStopped(running_refusal(hold));
        // A refused run has left by the throw above, which keeps its message that nothing was
        // changed true.
        db::remove_unfinished_copies();
        const Stats stats = generate(true, true);
        print_line(stats_json(stats));
    } catch (const RunStopped& e) {
        print_problem(e.message());
        code = EXIT_REFUSED;
    } catch (const db::Error& e) {
        print_problem(u"[错误] 数据库操作失败，演示数据未完整生成：%1"_s.arg(e.message()));
        code = EXIT_FAILED;
    } catch (const dao::Refusal& e) {
        print_problem(u"[错误] %1"_s.arg(e.message()));
        code = EXIT_FAILED;
    } catch (const std::exception& e) {
        print_problem(
            u"[错误] 数据目录不可用或无法写入：%1"_s.arg(QString::fromLocal8Bit(e.what())));
        code = EXIT_FAILED;
    }
    if (db::conn_open())
        db::close_conn();
    instance::release_data_folder();
    print_problem(u"[耗时] 用时 %1 秒"_s.arg(format::fixed(double(timer.nsecsElapsed()) / 1e9, 2)));
    return code;
}

} // namespace demo_data
