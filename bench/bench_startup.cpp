// Start-up as the user waits for it: from starting the program to its login window on the
// screen, beside a minimal Qt window (bench/minimal_window.cpp) started the same way. Both run
// under the same X display (Xvfb in the benchmark runs), interleaved, and the time is taken
// from the process start to the moment the X server maps the program's first window. Each
// program is then ended. Prints the medians and their ratio.
//
//   xvfb-run -a bench_startup [--db FILE] [runs, default 10]
//
// The program runs as an installed copy would, from a temporary folder that holds a copy of
// the executable and its data folder: with --db a copy of that clinic database, else the
// database the first (untimed) start creates.
#include "workload.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#ifdef Q_OS_LINUX
#include <csignal>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

extern char** environ;
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

#ifdef Q_OS_LINUX

// Watches the X server for the first window a started program maps.
class MapWatch {
public:
    MapWatch() {
        m_conn = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_conn))
            return;
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_conn)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_conn, m_root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(m_conn);
        m_ok = true;
    }
    ~MapWatch() { xcb_disconnect(m_conn); }
    bool ok() const { return m_ok; }

    // Milliseconds from starting `program` until a top-level window is mapped; -1 when none
    // is within 20 s. The program is killed afterwards and reaped.
    double time_to_window(const QString& program) {
        drain();
        const QByteArray path = QFile::encodeName(program);
        char* child_argv[] = {const_cast<char*>(path.constData()), nullptr};
        const double start = now_ms();
        pid_t pid = 0;
        if (posix_spawn(&pid, path.constData(), nullptr, nullptr, child_argv, environ) != 0)
            return -1;
        double shown = -1;
        pollfd fd{xcb_get_file_descriptor(m_conn), POLLIN, 0};
        while (shown < 0 && now_ms() - start < 20000) {
            while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn)) {
                if ((event->response_type & ~0x80) == XCB_MAP_NOTIFY && shown < 0)
                    shown = now_ms() - start;
                free(event);
            }
            if (shown < 0)
                poll(&fd, 1, 50);
        }
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return shown;
    }

private:
    static double now_ms() {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
    }
    void drain() {
        while (xcb_generic_event_t* event = xcb_poll_for_event(m_conn))
            free(event);
    }

    xcb_connection_t* m_conn = nullptr;
    xcb_window_t m_root = 0;
    bool m_ok = false;
};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

#endif

} // namespace

int main(int argc, char** argv) {
    const bench::Args args = bench::parse_args(
        argc, argv, {.usage = "xvfb-run -a bench_startup [--db FILE] [runs]", .counts = 1});
    QCoreApplication app(argc, argv);
#ifdef Q_OS_LINUX
    const int runs = args.count(0, 10);
    const QString here = QCoreApplication::applicationDirPath();
    const QString minimal = QDir(here).filePath(u"minimal_window"_s);
    const QString built = QDir(here).filePath(u"../lumeris"_s);

    // An installed copy keeps its data beside itself.
    QTemporaryDir tmp;
    const QString program = QDir(tmp.path()).filePath(u"lumeris"_s);
    if (!QFile::copy(built, program)) {
        std::fprintf(stderr, "cannot copy %s\n", qPrintable(built));
        return 2;
    }
    QFile(program).setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (!args.db.isEmpty()) {
        QDir(tmp.path()).mkpath(u"data"_s);
        if (!QFile::copy(args.db, QDir(tmp.path()).filePath(u"data/patients.db"_s)))
            return 2;
        QFile(QDir(tmp.path()).filePath(u"data/patients.db"_s))
            .setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        std::printf("clinic: copy of %s\n", qPrintable(args.db));
    }

    MapWatch watch;
    if (!watch.ok()) {
        std::fprintf(stderr, "no X display: run under xvfb-run -a\n");
        return 2;
    }
    // One untimed start of each: the files in the page cache, the database created.
    watch.time_to_window(minimal);
    watch.time_to_window(program);
    std::vector<double> base, ours;
    for (int i = 0; i < runs; ++i) {
        base.push_back(watch.time_to_window(minimal));
        ours.push_back(watch.time_to_window(program));
    }
    const double b = median(base);
    const double o = median(ours);
    bench::print_figure(u"minimal Qt window, start to window (median of %1)"_s.arg(runs), b);
    bench::print_figure(u"start to login window (median of %1)"_s.arg(runs), o,
                        u"<= 2 x the minimal window"_s);
    std::printf("start to login window / minimal Qt window: %.2f (target <= 2.00)\n", o / b);
    return 0;
#else
    std::printf("bench_startup watches an X display; it runs on Linux only\n");
    return 0;
#endif
}
