/*
 * Turns a thrown dao::Refusal into its message; a blank message looks like no refusal.
 */
#include "test_support/refusal.h"

#include "dao/refusal.h"

namespace test_support {

QString refusal_of(const std::function<void()>& action) {
    try {
        action();
    } catch (const dao::Refusal& refusal) {
        return refusal.message();
    }
    return {};
}

} // namespace test_support
