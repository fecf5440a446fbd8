// The route table: page key -> page class. A page joins it by including its header here and
// putting `page_factory<Class>()` into its row; a row without a factory leads nowhere.
#include "ui/main_window.h"
#include "ui/page_announcement.h"
#include "ui/page_consent.h"
#include "ui/page_consent_tpl.h"
#include "ui/page_dashboard.h"
#include "ui/page_dict.h"
#include "ui/page_followup.h"
#include "ui/page_media.h"
#include "ui/page_patients.h"
#include "ui/page_stats.h"
#include "ui/page_system.h"
#include "ui/page_treatments.h"

namespace ui {

using namespace Qt::Literals::StringLiterals;

// Each row pairs a page key with a class name, a path and the factory that makes the page. The two
// texts are plain strings that the compiler doesn't compare with the template argument, so
// renaming a page class means changing the string and the factory in the same row by hand.
const QList<PageRoute>& PAGE_ROUTES() {
    // Built on the first call, when the initialiser runs exactly once even if several threads
    // arrive together. No other static object therefore has to exist before the table does.
    static const QList<PageRoute> routes = {
        {u"dashboard"_s, u"DashboardPage"_s, u"app/ui/page_dashboard"_s,
         page_factory<DashboardPage>()},
        {u"patients"_s, u"PatientsPage"_s, u"app/ui/page_patients"_s, page_factory<PatientsPage>()},
        {u"treatments"_s, u"TreatmentsPage"_s, u"app/ui/page_treatments"_s,
         page_factory<TreatmentsPage>()},
        {u"media"_s, u"MediaPage"_s, u"app/ui/page_media"_s, page_factory<MediaPage>()},
        {u"followups"_s, u"FollowupPage"_s, u"app/ui/page_followup"_s,
         page_factory<FollowupPage>()},
        {u"stats"_s, u"StatsPage"_s, u"app/ui/page_stats"_s, page_factory<StatsPage>()},
        {u"consents"_s, u"ConsentPage"_s, u"app/ui/page_consent"_s, page_factory<ConsentPage>()},
        {u"consent_tpl"_s, u"ConsentTemplatePage"_s, u"app/ui/page_consent_tpl"_s,
         page_factory<ConsentTemplatePage>()},
        {u"announcements"_s, u"AnnouncementPage"_s, u"app/ui/page_announcement"_s,
         page_factory<AnnouncementPage>()},
        {u"dicts"_s, u"DictPage"_s, u"app/ui/page_dict"_s, page_factory<DictPage>()},
        {u"system"_s, u"SystemPage"_s, u"app/ui/page_system"_s, page_factory<SystemPage>()},
    };
    // Returned by reference to the one static list, so callers may keep references to its rows
    // until the program ends.
    return routes;
}

} // namespace ui
