#pragma once

#include <chrono>
#include <functional>

// Work for the main thread's event loop, now or after a delay, and work for a background pool.
// A QCoreApplication must exist.
namespace MainQueue {
void async(std::function<void()> work);
void after(std::chrono::milliseconds delay, std::function<void()> work);
} // namespace MainQueue

namespace BackgroundQueue {
void async(std::function<void()> work);
} // namespace BackgroundQueue
