/*
 * Empties the core caches by name, then runs the clear functions that higher layers have
 * registered, in the order they were added.
 */
#include "caches.h"

#include "dao/dictionary.h"
#include "dao/patient_index.h"
#include "settings.h"

#include <vector>

namespace caches {

namespace {

// Created on first use, so static initializers elsewhere can call add() before this file's own
// statics would be ready.
std::vector<std::function<void()>>& added() {
    static std::vector<std::function<void()>> clears;
    return clears;
}

} // namespace

bool add(std::function<void()> clear) {
    if (clear)
        added().push_back(std::move(clear));
    return true;
}

void clear_all() {
    settings::reload();
    dao::invalidate_dict_cache();
    dao::invalidate_patient_index();
    for (const auto& clear : added())
        clear();
}

} // namespace caches
