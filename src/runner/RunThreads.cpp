/*
 * Runs queued tasks on kept threads that share one mutex and queue. start() wakes a waiting thread
 * when the free count covers every queued task, else makes a new thread. A task's release() counts
 * its thread free early, and serve() undoes that count once the task returns. stop() lets the
 * threads finish the queue, then joins them.
 */
#include "runner/RunThreads.h"

#include <QCoreApplication>

namespace runner {

thread_local bool RunThreads::released_ = false;

RunThreads& RunThreads::instance() {
    static RunThreads threads;
    return threads;
}

RunThreads::~RunThreads() {
    stop();
}

void RunThreads::start(std::function<void()> task) {
    std::unique_lock<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
    if (free_ >= tasks_.size()) {
        // Woken with the lock already free: a thread woken under it would
        // wake only to wait for it.
        lock.unlock();
        wake_.notify_one();
        return;
    }
    try {
        threads_.emplace_back([this] { serve(); });
    } catch (...) {
        // Without this, a task would stay queued with no thread made for it.
        tasks_.pop_back();
        throw;
    }
    if (!stopRegistered_ && QCoreApplication::instance()) {
        stopRegistered_ = true;
        qAddPostRoutine([] { instance().stop(); });
    }
}

void RunThreads::release() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++free_;
    released_ = true;
}

size_t RunThreads::threadCount() {
    std::lock_guard<std::mutex> lock(mutex_);
    return threads_.size();
}

void RunThreads::serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (!tasks_.empty()) {
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            task = nullptr;
            lock.lock();
            // released_ is per thread, so only a release made by this thread's task is undone
            // here.
            if (released_) {
                --free_;
                released_ = false;
            }
            continue;
        }
        // Checked only once the queue is empty, so queued tasks still run before a stop.
        if (stopping_)
            return;
        ++free_;
        wake_.wait(lock, [this] { return !tasks_.empty() || stopping_; });
        --free_;
    }
}

void RunThreads::stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
        threads.swap(threads_);
        stopRegistered_ = false;
    }
    wake_.notify_all();
    for (std::thread& thread : threads)
        thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    // Cleared after the joins, so a later start() can make threads again.
    stopping_ = false;
}

} // namespace runner
