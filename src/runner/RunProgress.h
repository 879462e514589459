#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QMutex>

#include <atomic>

namespace runner {

// What a post run is waiting for, for the window to show while it works:
// the step, the server, how long the step has taken and how many bytes of
// answers it has received. The run's thread writes it; any thread reads it.
class RunProgress {
public:
    enum class Stage { Load, Trace, Post };

    struct Snapshot {
        Stage stage = Stage::Load;
        QByteArray server; // host:port, or empty while the files are read
        qint64 elapsedMs = 0;
        qint64 received = 0;
    };

    RunProgress() { since_.start(); }

    // A new step starts: its clock and its byte count start from zero.
    void enter(Stage stage, const QByteArray& server) {
        const QMutexLocker lock(&mutex_);
        stage_ = stage;
        server_ = server;
        since_.restart();
        received_.store(0, std::memory_order_relaxed);
    }
    // The client adds every byte it reads here.
    std::atomic<qint64>* receivedCounter() { return &received_; }

    Snapshot snapshot() const {
        const QMutexLocker lock(&mutex_);
        return {stage_, server_, since_.elapsed(), received_.load(std::memory_order_relaxed)};
    }

private:
    mutable QMutex mutex_;
    Stage stage_ = Stage::Load;
    QByteArray server_;
    QElapsedTimer since_;
    std::atomic<qint64> received_{0};
};

} // namespace runner
