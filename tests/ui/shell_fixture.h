// Shared pieces of the shell's widget tests: accounts of every role, stand-in pages on every
// route, and a signed-in root window with its main window.
#pragma once

#include "auth.h"
#include "config.h"
#include "db.h"
#include "test_support/records.h"
#include "test_support/temp_data.h"
#include "test_support/ui_support.h"
#include "ui/kit/base.h"
#include "ui/kit/seams.h"
#include "ui/shell/bootstrap.h"
#include "ui/shell/main_window.h"
#include "ui/shell/reminder_bell.h"

#include <QApplication>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QStringList>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>
#include <utility>

namespace shell_fixture {

using namespace Qt::Literals::StringLiterals;

// Runs the deferred deletions the shell uses for every window it tears down.
inline void flush() {
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

using test_support::audit_count;
using test_support::sign_in;

// What a stand-in page does and what happened to it.
struct FakeInfo {
    ui::PageMeta meta;
    bool fail_build = false;
    bool fail_refresh = false;
    int width = 0; // natural width; 0: the frame's own
    int builds = 0;
    int refreshes = 0;
    QStringList commands;
};

inline QHash<int, FakeInfo>& fakes() {
    static QHash<int, FakeInfo> table;
    return table;
}

template <int N> class FakePage : public ui::BasePage {
public:
    static ui::PageMeta meta() { return fakes()[N].meta; }
    using BasePage::BasePage;

    void build() override {
        FakeInfo& info = fakes()[N];
        ++info.builds;
        auto* col = new QVBoxLayout(this);
        col->addWidget(new QLabel(info.meta.title, this));
        if (info.fail_build)
            throw std::runtime_error("build broke");
    }
    void refresh() override {
        FakeInfo& info = fakes()[N];
        ++info.refreshes;
        if (info.fail_refresh)
            throw db::Error(u"disk I/O error"_s);
    }
    bool handle_command(const QString& command) override {
        fakes()[N].commands << command;
        return true;
    }
    QSize sizeHint() const override {
        const int w = fakes()[N].width;
        return w > 0 ? QSize(w, 300) : BasePage::sizeHint();
    }
};

// Route keys with the permission of each real page class, in route order.
inline const QList<std::pair<QString, QString>> ROUTE_KEYS = {
    {u"dashboard"_s, {}},
    {u"patients"_s, u"patient.view"_s},
    {u"treatments"_s, u"treatment.view"_s},
    {u"media"_s, u"media.view"_s},
    {u"followups"_s, u"followup.view"_s},
    {u"stats"_s, u"stats.view"_s},
    {u"consents"_s, u"consent.manage"_s},
    {u"consent_tpl"_s, u"consent.manage"_s},
    {u"announcements"_s, {}},
    {u"dicts"_s, u"dict.manage"_s},
    {u"system"_s, u"user.manage"_s},
};

inline int fake_index(const QString& key) {
    for (int i = 0; i < ROUTE_KEYS.size(); ++i) {
        if (ROUTE_KEYS.at(i).first == key)
            return i;
    }
    return -1;
}

inline FakeInfo& fake(const QString& key) {
    return fakes()[fake_index(key)];
}

// Puts a stand-in page on every route; its title is "<key> 页" and its subtitle "<key>".
inline void install_fake_routes() {
    fakes().clear();
    for (int i = 0; i < ROUTE_KEYS.size(); ++i) {
        const auto& [key, permission] = ROUTE_KEYS.at(i);
        fakes()[i].meta = ui::PageMeta{key + u" 页"_s, key, permission};
    }
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (ui::testing::set_route(ROUTE_KEYS.at(int(I)).first, ui::page_factory<FakePage<int(I)>>()),
         ...);
    }
    (std::make_index_sequence<11>{});
}

// A fresh data folder, scripted boxes, stand-in pages, an account of `role` signed in and the
// main window built in a shown root window.
class Shell {
public:
    explicit Shell(const QString& role, bool routes = true) {
        ui::script_all_seams();
        if (routes)
            install_fake_routes();
        sign_in(role);
        m_root = new ui::RootWindow;
        m_root->resize(1280, 800);
        ui::bootstrap::on_login_success(m_root);
        flush();
    }
    ~Shell() {
        delete m_root.data();
        flush();
        ui::testing::clear_routes();
        ui::set_reminder_source({});
        fakes().clear();
    }
    Shell(const Shell&) = delete;
    Shell& operator=(const Shell&) = delete;

    ui::RootWindow* root() const { return m_root.data(); }
    ui::MainWindow* main() const {
        return m_root ? qobject_cast<ui::MainWindow*>(m_root->centralWidget()) : nullptr;
    }

private:
    test_support::TempDataDir m_data;
    QPointer<ui::RootWindow> m_root;
};

} // namespace shell_fixture
