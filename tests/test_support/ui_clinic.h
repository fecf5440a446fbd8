// A clean clinic for widget tests: a fresh data folder at a fixed time, every box, form and
// patient picker scripted, and an account of a role signed in.
#pragma once

#include "test_support/temp_data.h"

#include <QString>

namespace test_support {

class Clinic {
public:
    Clinic(const QString& role, const QString& now);
    ~Clinic();
    Clinic(const Clinic&) = delete;
    Clinic& operator=(const Clinic&) = delete;

private:
    TempDataDir m_data;
};

} // namespace test_support
