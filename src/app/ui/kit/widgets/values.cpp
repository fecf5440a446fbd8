/*
 * Turns a ValueSpec into option texts. A fixed list comes back as stored, while a named source or
 * a function is asked anew at each resolve_values call, so the lists follow their source.
 * resolve_named reads the small "dict:" and "staff" grammar, and resolve_values wraps it all so
 * that a failure ends as an empty list.
 */
#include "ui/kit/widgets/values.h"

#include "dao/dictionary.h"
#include "db.h"
#include "failures.h"

namespace widgets {

using namespace Qt::Literals::StringLiterals;

ValueSpec::ValueSpec(const QVariantList& items)
    : m_form(Form::Fixed)
    , m_items(texts_of(items)) {}

QStringList ValueSpec::texts_of(const QVariantList& items) {
    QStringList texts;
    texts.reserve(items.size());
    for (const QVariant& item : items)
        texts.append(db::value_text(item));
    return texts;
}

namespace {

QStringList resolve_named(const QString& named) {
    const QString spec = named.trimmed();
    if (spec.startsWith(u"dict:"_s))
        return dao::get_option_values(spec.mid(5).trimmed());
    if (spec == u"staff"_s)
        return dao::staff_names();
    if (spec.startsWith(u"staff:"_s)) {
        QStringList roles;
        // Empty parts are dropped: "staff: a,,b" gives the roles "a" and "b".
        for (const QString& role : spec.mid(6).split(u',')) {
            if (!role.trimmed().isEmpty())
                roles.append(role.trimmed());
        }
        return dao::staff_names(roles);
    }
    return {};
}

} // namespace

QStringList resolve_values(const ValueSpec& spec) noexcept {
    try {
        switch (spec.m_form) {
        case ValueSpec::Form::None:
            return {};
        case ValueSpec::Form::Fixed:
            return spec.m_items;
        case ValueSpec::Form::Named:
            return resolve_named(spec.m_named);
        case ValueSpec::Form::Function:
            return spec.m_source ? spec.m_source() : QStringList();
        }
    } catch (...) {
        // The function is noexcept, so an exception that got past this handler would end the
        // program.
        failures::log_current(
            "a broken dictionary or a failing provider must never keep a form from opening");
    }
    return {};
}

} // namespace widgets
