#include "demo_data/random.h"

#include <cmath>
#include <numbers>

namespace demo_data {

double Random::random() {
    return static_cast<double>(m_engine() >> 11) * 0x1.0p-53;
}

qint64 Random::randint(qint64 low, qint64 high) {
    if (high <= low)
        return low;
    const std::uint64_t span = static_cast<std::uint64_t>(high - low) + 1;
    // Draws above the last whole multiple of the span are thrown away.
    const std::uint64_t limit = span == 0 ? 0 : (UINT64_MAX / span) * span;
    std::uint64_t x = m_engine();
    while (limit != 0 && x >= limit)
        x = m_engine();
    return low + static_cast<qint64>(x % span);
}

double Random::uniform(double low, double high) {
    return low + (high - low) * random();
}

double Random::gauss(double mu, double sigma) {
    if (m_has_spare) {
        m_has_spare = false;
        return mu + sigma * m_spare;
    }
    // 1 - random() lies in (0, 1], so the logarithm is finite.
    const double u1 = 1.0 - random();
    const double u2 = random();
    const double r = std::sqrt(-2.0 * std::log(u1));
    const double angle = 2.0 * std::numbers::pi * u2;
    m_spare = r * std::sin(angle);
    m_has_spare = true;
    return mu + sigma * r * std::cos(angle);
}

} // namespace demo_data
