#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace runner {

// The threads the runs work on, kept between runs. A new thread for each run
// cost little on average, but on a busy machine a new thread often waited a
// whole scheduler tick (about 4 ms) before it first ran, while a thread that
// waits for work is woken at once. A thread is made only when every kept one
// is at work, so one thread serves the window's runs one after the other.
// A run's thread counts as free from the moment the run has sent its end
// (release()), not only once its task has returned: the window may take
// that end and start the next run before the task is back, and that run
// must not make a second thread. It waits at most for the few steps the
// task has left.
// They end with the application object (or at exit, without one), once the
// work they were given is done.
class RunThreads {
public:
    static RunThreads& instance();
    ~RunThreads();

    // Throws std::system_error when a thread is needed and none can be made.
    void start(std::function<void()> task);
    // Called by a task, on its thread, once what is left of it is short and
    // waits for nothing: the thread counts as free from now on.
    void release();
    size_t threadCount();

private:
    RunThreads() = default;
    void serve();
    void stop();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    // The threads waiting for work, and those whose task has released them.
    size_t free_ = 0;
    // The task at work on this thread has released it.
    static thread_local bool released_;
    bool stopping_ = false;
    bool stopRegistered_ = false;
    std::vector<std::thread> threads_;
};

} // namespace runner
