// The widget layer's caches join the ones every test's fresh data folder empties.
#include "temp_data.h"
#include "ui/kit/thumbnails.h"

namespace {
const bool registered = test_support::on_reset_caches([] { ui::clear_thumb_cache(); });
} // namespace
