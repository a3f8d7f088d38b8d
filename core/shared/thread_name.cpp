#include "core/shared/thread_name.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>

namespace hush {

void nameThisThread(std::string_view name) {
    constexpr std::size_t kMaxName = 15;  // the kernel's limit, without the terminator
    char text[kMaxName + 1] = {};
    std::memcpy(text, name.data(), std::min(name.size(), kMaxName));
    ::pthread_setname_np(::pthread_self(), text);
}

}  // namespace hush
