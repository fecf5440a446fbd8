// The process-wide caches of what was read from the data folder (settings, dictionary options,
// the patient keyword index, and whatever a higher layer keeps, such as the thumbnails), and the
// one call that empties all of them: after a restore the data under them is another clinic's,
// and every test's fresh data folder starts without them.
#pragma once

#include <functional>

namespace caches {

// Joins a cache of a higher layer: `clear` empties it. The core's own caches are always
// emptied; a layer adds its own when it first fills it (a cache never filled needs no clearing).
// Returns true, for use in a static initializer.
bool add(std::function<void()> clear);

// Empties every cache: the core's and each one added.
void clear_all();

} // namespace caches
