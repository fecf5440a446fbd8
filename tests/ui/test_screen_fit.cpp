// Small screens: the placement rule every window follows, and the windows that ask for more
// than a 1366 × 768 or a 1280 × 720 screen holds (the patient detail window, the detail views,
// the forms) opening inside its available area.
#include "treatment_fixture.h"
#include "ui/kit/screen_fit.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/layout.h"
#include "ui/windows/detail_views.h"
#include "ui/windows/patient_detail.h"
#include "ui/windows/treatment_form.h"

#include <QScrollBar>
#include <QTest>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace treatment_fixture;

namespace {

// The available areas of the two small screens: the task bar takes 40 px.
const QRect SCREEN_1366(0, 0, 1366, 728);
const QRect SCREEN_1280(0, 0, 1280, 680);

// QRect::contains counts shared edges as inside, so a window that fills the area exactly passes. A
// null rectangle is never contained, so a window that was not measured fails.
bool inside(const QRect& window, const QRect& area) {
    return area.contains(window);
}

} // namespace

class TestScreenFit : public QObject {
    Q_OBJECT

private slots:
    // Installed once for the whole run, before the first window is shown.
    void initTestCase() { ui::keep_windows_on_screen(); }
    void cleanup() {
        // The simulated area is shared state that outlives a test, so it is removed after every
        // data row and cannot shape the windows of the next one.
        theme::testing::set_screen_area(std::nullopt);
        shell_fixture::flush();
    }

    void placement_data() {
        QTest::addColumn<QRect>("at");
        QTest::addColumn<QSize>("minimum");
        QTest::addColumn<QRect>("area");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("fits: left as it is")
            << QRect(100, 100, 800, 500) << QSize(0, 0) << SCREEN_1366 << QRect(100, 100, 800, 500);
        // 63 + 1240 = 1303 is within 1366, so x stays. The height 820 is cut to 728, and the top
        // moves from -46 to 0.
        QTest::newRow("detail window on 1366x768") << QRect(63, -46, 1240, 820) << QSize(1080, 640)
                                                   << SCREEN_1366 << QRect(63, 0, 1240, 728);
        // 20 + 1240 = 1260 still fits in 1280. With the height cut to the full 680, a top at 30
        // would push the bottom out, so y becomes 0.
        QTest::newRow("detail window on 1280x720") << QRect(20, 30, 1240, 820) << QSize(1080, 640)
                                                   << SCREEN_1280 << QRect(20, 0, 1240, 680);
        // The area wins over the minimum: 1300 is asked for, 1280 is given. Vertically 10 + 600 =
        // 610 fits in 680 and nothing changes.
        QTest::newRow("wider than the screen") << QRect(-30, 10, 1400, 600) << QSize(1300, 500)
                                               << SCREEN_1280 << QRect(0, 10, 1280, 600);
        // The size fits, so the window is only moved: x = 1366 - 800 = 566 and y = 728 - 500 =
        // 228.
        QTest::newRow("off the right and bottom edges") << QRect(1000, 600, 800, 500) << QSize(0, 0)
                                                        << SCREEN_1366 << QRect(566, 228, 800, 500);
        QTest::newRow("screen smaller than every minimum")
            << QRect(0, 0, 1240, 820) << QSize(1080, 640) << QRect(0, 0, 800, 560)
            << QRect(0, 0, 800, 560);
        // The area need not start at 0: the window is moved to its left edge at 1920 and keeps its
        // size.
        QTest::newRow("second screen to the right")
            << QRect(0, 0, 400, 300) << QSize(0, 0) << QRect(1920, 0, 1366, 728)
            << QRect(1920, 0, 400, 300);
    }

    void placement() {
        QFETCH(QRect, at);
        QFETCH(QSize, minimum);
        QFETCH(QRect, area);
        QFETCH(QRect, expected);
        const QRect fitted = ui::fit_to_area(at, minimum, area);
        QCOMPARE(fitted, expected);
        QVERIFY(inside(fitted, area));
        // The minimum is cut for each side on its own: 1300 x 500 on the 1280 x 680 area becomes
        // 1280 x 500. A larger minimum would force the window back out of the area.
        QCOMPARE(ui::fitting_minimum(minimum, area), minimum.boundedTo(area.size()));
    }

    void windows_open_inside_small_screens_data() {
        QTest::addColumn<QRect>("area");
        QTest::newRow("1366x768") << SCREEN_1366;
        QTest::newRow("1280x720") << SCREEN_1280;
        QTest::newRow("smaller than every minimum") << QRect(0, 0, 960, 540);
    }

    void windows_open_inside_small_screens() {
        QFETCH(QRect, area);
        Clinic clinic;
        // Set before any window is built, because the windows take their place from this area.
        theme::testing::set_screen_area(area);
        const qint64 pid = make_patient(u"王丽"_s, 2, 300);
        // Twelve treatments make the sections longer than the small areas can show, which the
        // scroll bar check below needs.
        for (int i = 0; i < 12; ++i)
            make_treatment(pid, u"皮秒祛斑"_s, 680);

        // The detail window: the area's size at most, its body scrolling.
        auto detail = std::make_unique<ui::PatientDetailWindow>(nullptr, patient_row(pid));
        detail->show();
        // frameGeometry includes the title bar and borders, so the whole window has to fit and not
        // only its content. On failure the message gives the actual position and size.
        QVERIFY2(inside(detail->frameGeometry(), area),
                 qPrintable(u"%1,%2 %3x%4"_s.arg(
                     QString::number(detail->x()), QString::number(detail->y()),
                     QString::number(detail->width()), QString::number(detail->height()))));
        QVERIFY(detail->height() <= area.height());
        auto* body = detail->findChild<ui::ScrollableFrame*>();
        QVERIFY(body);
        QVERIFY(body->bar_shown()); // the sections do not fit: they scroll

        // The treatment detail view (820 x 700) and the consent detail (760 x 820).
        QPointer<QWidget> view = ui::show_treatment_detail(
            nullptr, dao::get_treatment(make_treatment(pid, u"水光"_s, 980)).value());
        QVERIFY(inside(view->frameGeometry(), area));
        // Only three columns are filled in; the consent view has to open with no more than these.
        db::Row consent;
        consent.append(u"template_name"_s, u"知情同意书"_s);
        consent.append(u"content"_s, u"正文"_s);
        consent.append(u"patient_name"_s, u"王丽"_s);
        QPointer<QWidget> signed_form = ui::show_consent_detail(nullptr, consent);
        QVERIFY(inside(signed_form->frameGeometry(), area));

        // The treatment form (a form of 17 fields) scrolls inside the area.
        QRect form_at;
        bool scrolls = false;
        // The driver receives the form while open_treatment_form is running, so the form is
        // measured there and the results are carried out by reference. If the driver never ran,
        // the null rectangle and the false flag would fail the checks below.
        widgets::form_testing::push_driver([&](widgets::FormDialog& form) {
            form_at = form.frameGeometry();
            auto* scroll = form.findChild<ui::ScrollableFrame*>(u"formScroll"_s);
            scrolls = scroll && scroll->bar_shown();
        });
        ui::open_treatment_form(nullptr, patient_row(pid));
        QVERIFY(inside(form_at, area));
        QVERIFY(scrolls);
        // Deleting through the QPointer does no harm if a view is already gone, because the
        // pointer is then null.
        delete view.data();
        delete signed_form.data();
    }
};

QTEST_MAIN(TestScreenFit)
#include "test_screen_fit.moc"
