#pragma once

#include <string_view>

namespace hush {

// Names the calling thread, so that top -H, gdb, perf and scripts/client-cost tell our threads
// apart. The kernel keeps at most 15 characters; a longer name is cut to fit.
void nameThisThread(std::string_view name);

}  // namespace hush
