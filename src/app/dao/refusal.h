// The error a data-access operation raises when it refuses a request; its text is the
// user-facing Chinese message that the page or dialog shows in its box.
#pragma once

#include <QString>
#include <stdexcept>

namespace dao {

class Refusal : public std::runtime_error {
public:
    explicit Refusal(const QString& message)
        : std::runtime_error(message.toStdString())
        , m_message(message) {}
    const QString& message() const { return m_message; }

private:
    QString m_message;
};

} // namespace dao
