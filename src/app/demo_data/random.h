// The demo generator's pseudo-random streams. The standard distributions give different
// sequences on different standard libraries, so every draw is made here from the raw output
// of std::mt19937_64, whose sequence the standard fixes: the same seed gives the same demo
// data set and the same pictures with every compiler.
#pragma once

#include <QList>
#include <QtGlobal>
#include <cstdint>
#include <random>
#include <utility>

namespace demo_data {

class Random {
public:
    explicit Random(std::uint64_t seed)
        : m_engine(seed) {}

    // The next raw 64 bits of the stream.
    std::uint64_t next() { return m_engine(); }
    // A real number in [0, 1) with 53 random bits.
    double random();
    // A whole number in [low, high], both included, without modulo bias; low when high < low.
    qint64 randint(qint64 low, qint64 high);
    // A real number between low and high.
    double uniform(double low, double high);
    // Normally distributed (Box-Muller; the second value of a pair is kept for the next call).
    double gauss(double mu, double sigma);

    template <typename T> const T& choice(const QList<T>& list) {
        return list.at(static_cast<qsizetype>(randint(0, list.size() - 1)));
    }

    // Fisher-Yates, from the last position down.
    template <typename T> void shuffle(QList<T>& list) {
        for (qsizetype i = list.size() - 1; i > 0; --i)
            list.swapItemsAt(i, static_cast<qsizetype>(randint(0, i)));
    }

    // `count` different entries (by position), in the order drawn.
    template <typename T> QList<T> sample(const QList<T>& list, qsizetype count) {
        QList<T> pool = list;
        QList<T> picked;
        for (qsizetype i = 0; i < count && !pool.isEmpty(); ++i)
            picked.append(pool.takeAt(static_cast<qsizetype>(randint(0, pool.size() - 1))));
        return picked;
    }

private:
    std::mt19937_64 m_engine;
    bool m_has_spare = false;
    double m_spare = 0.0;
};

} // namespace demo_data
