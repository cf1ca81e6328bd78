/*
 * A function-local mutex, shared by every caller, keeps each line whole.
 */
#include "common/console.h"

#include <iostream>
#include <mutex>

namespace gizlova {

void console_line(std::string_view text) {
    static std::mutex mutex;
    const std::lock_guard<std::mutex> lock(mutex);
    std::cout << text << std::endl;
}

}  // namespace gizlova
