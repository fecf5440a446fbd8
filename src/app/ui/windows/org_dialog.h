// The organisation dialog: where an administrator changes the clinic's identity (name,
// subtitle, phone, address, report signature) that titles, headers and reports show.
#pragma once

#include <QStringList>
#include <functional>
#include <optional>

class QWidget;

namespace ui {

class Shell;

// Shows the form "机构信息" over `parent` and saves it. Returns the changed keys (empty when
// nothing changed), or nothing when cancelled. `app` (may be null) is used for the audit
// record; `on_saved` (may be empty) runs after a save that changed something.
std::optional<QStringList> open_org_dialog(QWidget* parent, Shell* app,
                                           const std::function<void()>& on_saved = {});

} // namespace ui
