#pragma once
#include <chrono>
#include <functional>
#include <thread>

namespace qeltest {

// Polls pred for up to limit (a generous deadline, never a timing assertion); true as soon as it holds.
inline bool Eventually(const std::function<bool()>& pred,
                       std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace qeltest
