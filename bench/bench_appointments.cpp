// The appointment board: a week of 20 doctors with 2,000 bookings drawn into an image the size
// of a full-screen page, the day view drawn with the same bookings, and the conflict check a
// drag runs on every mouse move (against the day's bookings in memory), alone and with the
// mouse event that carries it. Prints the best and median of several runs; nothing is asserted.
//
//   bench_appointments [bookings] [doctors]        (default 2000 20)
#include "dao/appointments.h"
#include "ui/pages/appointment_views.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QRandomGenerator>
#include <QTextStream>
#include <algorithm>
#include <functional>

using namespace Qt::Literals::StringLiterals;

namespace {

QTextStream out(stdout);

struct Figures {
    double best = 0;
    double median = 0;
};

Figures measure(int runs, const std::function<void()>& step) {
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        step();
        times.append(double(t.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return {times.first(), times.at(times.size() / 2)};
}

void print(const QString& what, const Figures& f, const QString& unit = u"ms"_s) {
    out << what << u": best "_s << QString::number(f.best, 'f', 3) << u' ' << unit << u", median "_s
        << QString::number(f.median, 'f', 3) << u' ' << unit << Qt::endl;
}

QList<ui::BoardBooking> bookings(int count, const QStringList& doctors, int days) {
    QRandomGenerator random(20250310);
    const QStringList statuses = dao::APPT_STATUSES;
    QList<ui::BoardBooking> list;
    for (int i = 0; i < count; ++i) {
        const int duration = 15 * (1 + int(random.bounded(6)));
        const int start = 9 * 60 + 15 * int(random.bounded((12 * 60 - duration) / 15));
        list.append({.id = i + 1,
                     .version = 1,
                     .day = int(random.bounded(days)),
                     .start = start,
                     .duration = duration,
                     .doctor = doctors.at(int(random.bounded(doctors.size()))),
                     .room = u"治疗室%1"_s.arg(random.bounded(6)),
                     .status = statuses.at(int(random.bounded(statuses.size()))),
                     .patient = u"患者%1"_s.arg(i),
                     .label = u"患者%1 光子嫩肤"_s.arg(i)});
    }
    return list;
}

// Draws the whole board at `size` (at least its minimum size); `what` gets the size drawn.
Figures draw(ui::AppointmentBoard& board, const QSize& size, QString& what) {
    board.resize(size.expandedTo(board.minimumSize()));
    what += u" (%1 x %2)"_s.arg(board.width()).arg(board.height());
    QImage image(board.size(), QImage::Format_ARGB32_Premultiplied);
    return measure(15, [&] {
        QPainter p(&image);
        board.render(&p);
    });
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 2000;
    const int ndoctors = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 20;
    QStringList doctors;
    for (int i = 0; i < ndoctors; ++i)
        doctors.append(u"医生%1"_s.arg(i + 1));
    QStringList week;
    for (int i = 0; i < 7; ++i)
        week.append(u"03-%1 周%2"_s.arg(10 + i).arg(i + 1));
    const dao::OpeningHours hours;
    out << count << u" bookings, "_s << ndoctors << u" doctors, 09:00-21:00"_s << Qt::endl;

    ui::AppointmentBoard board;
    board.set_data(doctors, false, week, hours, bookings(count, doctors, 7));
    QString what = u"week view drawn"_s;
    Figures f = draw(board, {1860, 930}, what);
    print(what, f);

    const QList<ui::BoardBooking> typical = bookings(count / 7, doctors, 1);
    board.set_data(doctors, false, {u"03-10 周一"_s}, hours, typical);
    what = u"day view drawn, a seventh of the bookings"_s;
    f = draw(board, {1920, 0}, what);
    print(what, f);

    const QList<ui::BoardBooking> day = bookings(count, doctors, 1);
    board.set_data(doctors, false, {u"03-10 周一"_s}, hours, day);
    what = u"day view drawn, all bookings on one day"_s;
    f = draw(board, {1920, 0}, what);
    print(what, f);

    // A drag across the day: every move places the booking anew and checks it.
    const ui::BoardBooking& moving = day.first();
    QRandomGenerator random(7);
    constexpr int MOVES = 2000;
    const Figures check = measure(5, [&] {
        for (int i = 0; i < MOVES; ++i) {
            const ui::BoardPlace place{0, int(random.bounded(ndoctors)),
                                       9 * 60 + 15 * int(random.bounded(40)), moving.duration};
            board.conflict_of(board.placed(moving, place));
        }
    });
    print(u"conflict check per move (%1 moves)"_s.arg(MOVES),
          {check.best / MOVES * 1000, check.median / MOVES * 1000}, u"µs"_s);

    // The mouse events of a drag as the board receives them, each followed by drawing the
    // region it marked for repainting (the ghost's old and new places).
    const QRect from = board.block_rect(moving);
    const QPointF press(from.center().x(), from.top() + 2);
    QImage image(board.size(), QImage::Format_ARGB32_Premultiplied);
    const Figures moves = measure(200, [&] {
        static int step = 0;
        if (step % 50 == 0) {
            QMouseEvent down(QEvent::MouseButtonPress, press, press, Qt::LeftButton, Qt::LeftButton,
                             {});
            QApplication::sendEvent(&board, &down);
        }
        const QPointF to =
            QPointF(board.point_of(0, step % ndoctors, 9 * 60 + 15 * (step % 40))) + QPointF(5, 5);
        QMouseEvent move(QEvent::MouseMove, to, to, Qt::NoButton, Qt::LeftButton, {});
        QApplication::sendEvent(&board, &move);
        const QRect region = board.block_rect(moving).united(QRect(to.toPoint(), QSize(200, 200)));
        QPainter p(&image);
        board.render(&p, region.topLeft(), QRegion(region));
        ++step;
    });
    print(u"drag move: event, conflict check, ghost region drawn (all on one day)"_s, moves);
    return 0;
}
