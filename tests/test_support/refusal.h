// What a service refused: the checks of the data layer's refusals.
#pragma once

#include <QString>
#include <functional>

namespace test_support {

// The message of the dao::Refusal that `action` throws; empty when it does not refuse (any
// other exception goes on to the caller).
QString refusal_of(const std::function<void()>& action);

} // namespace test_support
