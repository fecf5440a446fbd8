// Option lists of drop-downs: a value spec names where the options come from (a fixed list,
// a dictionary category, the staff accounts or a function) and resolve_values turns it into
// texts. Forms and the filter drop-downs of the pages share it, so every list of the program
// follows the dictionary the same way.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <concepts>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <utility>

namespace widgets {

class ValueSpec {
public:
    using Source = std::function<QStringList()>;

    // No options.
    ValueSpec() = default;
    // "dict:<category>" (active values of a dictionary category), "staff" (all active
    // accounts) or "staff:<role>,<role>" (those roles only). Any other text names nothing.
    ValueSpec(const QString& named)
        : m_form(Form::Named)
        , m_named(named) {}
    ValueSpec(const QStringList& items)
        : m_form(Form::Fixed)
        , m_items(items) {}
    ValueSpec(std::initializer_list<QString> items)
        : m_form(Form::Fixed)
        , m_items(items) {}
    // Each item shows as its text (numbers as numbers print).
    ValueSpec(const QVariantList& items);
    // A function without arguments, called each time the options are resolved; it may return
    // a QStringList or a QVariantList.
    // The formatter in use mangles requires-clauses; this one is laid out by hand.
    // clang-format off
    template <class F>
        requires std::invocable<F&> &&
                 (std::convertible_to<std::invoke_result_t<F&>, QStringList> ||
                  std::convertible_to<std::invoke_result_t<F&>, QVariantList>) &&
                 (!std::convertible_to<F, QString>)
    ValueSpec(F function) : m_form(Form::Function) {
        // clang-format on
        if constexpr (std::convertible_to<std::invoke_result_t<F&>, QStringList>)
            m_source = [f = std::move(function)]() mutable { return QStringList(f()); };
        else
            m_source = [f = std::move(function)]() mutable { return texts_of(QVariantList(f())); };
    }

    bool is_empty() const { return m_form == Form::None; }

private:
    friend QStringList resolve_values(const ValueSpec& spec) noexcept;
    static QStringList texts_of(const QVariantList& items);

    enum class Form { None, Fixed, Named, Function };
    Form m_form = Form::None;
    QStringList m_items;
    QString m_named;
    Source m_source;
};

// The options of a value spec as texts, in their order. Never fails: when the dictionary, the
// account list or the function fails, the list is empty and the form still opens.
QStringList resolve_values(const ValueSpec& spec) noexcept;

} // namespace widgets
