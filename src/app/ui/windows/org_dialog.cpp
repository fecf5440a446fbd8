#include "ui/windows/org_dialog.h"

#include "auth.h"
#include "config.h"
#include "dao/audit.h"
#include "settings.h"
#include "ui/kit/seams.h"
#include "ui/kit/theme.h"
#include "ui/kit/widgets/form_dialog.h"

#include <QLabel>

namespace ui {

using namespace Qt::Literals::StringLiterals;
using widgets::Field;
using widgets::Kind;

namespace {

QList<Field> org_fields() {
    QList<Field> fields;
    for (const config::OrgField& f : config::ORG_FIELDS) {
        // The name's emptiness is judged by the dialog itself, so that a name of blanks gets
        // its own message; the form only marks the field.
        fields.append({f.key, f.label, Kind::Entry, {.colspan = f.colspan, .hint = f.hint}});
    }
    return fields;
}

// The red mark of a required field, on a field whose check the dialog makes itself.
void mark_required(widgets::FormDialog& form) {
    for (const config::OrgField& f : config::ORG_FIELDS) {
        if (!f.required)
            continue;
        if (auto* label = form.findChild<QLabel*>(u"label_%1"_s.arg(f.key))) {
            label->setTextFormat(Qt::RichText);
            label->setText(u"%1<span style=\"color: %2;\"> *</span>"_s.arg(
                f.label.toHtmlEscaped(), theme::hex(u"danger"_s)));
        }
    }
}

} // namespace

std::optional<QStringList> open_org_dialog(QWidget* parent, Shell* app,
                                           const std::function<void()>& on_saved) {
    db::Row data;
    for (const auto& [key, value] : settings::all())
        data.append(key, value);
    widgets::FormDialog form(parent, u"机构信息"_s, org_fields(),
                             {.data = data, .cols = 2, .width = 720});
    mark_required(form);

    settings::Items items;
    for (;;) {
        const std::optional<db::Row> values = form.run();
        if (!values)
            return std::nullopt;
        items.clear();
        for (const config::OrgField& f : config::ORG_FIELDS)
            items.append({f.key, values->text(f.key)});
        if (!items.first().second.trimmed().isEmpty())
            break;
        // The form reopens with everything typed still in it.
        msg::warning(&form, u"必填项"_s, u"机构名称不能为空。"_s);
    }

    const QStringList changed = settings::save(items);
    if (changed.isEmpty()) {
        msg::info(parent, u"未修改"_s, u"机构信息没有任何变化。"_s);
        return changed;
    }
    if (app) {
        swallow("the identity is saved; a missing trail entry must not undo that", [&] {
            dao::add_audit(auth::session().user(), {.action = u"修改机构信息"_s,
                                                    .module = u"系统设置"_s,
                                                    .target = items.first().second,
                                                    .detail = u"变更 %1 项"_s.arg(changed.size())});
        });
    }
    if (on_saved)
        on_saved();
    msg::info(parent, u"已保存"_s, u"机构信息已更新，登录页、侧边栏与报表抬头将同步显示新名称。"_s);
    return changed;
}

} // namespace ui
