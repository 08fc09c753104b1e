// Lets a test server's handler hold its reply until the test (or its teardown) opens the gate.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace lx_test {

struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    void release() {
        std::lock_guard<std::mutex> lock(m);
        open = true;
        cv.notify_all();
    }
    void wait(std::chrono::milliseconds limit) {
        std::unique_lock<std::mutex> lock(m);
        cv.wait_for(lock, limit, [&] { return open; });
    }
};

}  // namespace lx_test
