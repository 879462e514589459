#pragma once

#include <QString>

#include <csignal>
#include <sys/resource.h>
#include <sys/types.h>

// Descriptors open in this process; a file command must leave it as it found it.
qsizetype openDescriptors();

// Another process that holds a lock of the given kind (F_RDLCK or F_WRLCK) on
// a file until this object goes away. It takes a classic process lock, the
// kind most programs use.
class LockingProcess {
public:
    LockingProcess(const QString& path, short lockType);
    ~LockingProcess();
    LockingProcess(const LockingProcess&) = delete;
    LockingProcess& operator=(const LockingProcess&) = delete;

    bool held() const { return held_; }

private:
    pid_t child_ = -1;
    int releaseFd_ = -1;
    bool held_ = false;
};

// A disk that fills up after `bytes`, for this process while this object
// lives: a regular file cannot grow past that size, and the write that would
// take it past fails with EFBIG instead of the signal that ends a process.
// Pipes and terminals are not limited, so the test's own output still goes out.
// Given a handler, the signal calls it, in the middle of the failing write,
// before the write fails.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes, void (*atLimit)(int) = nullptr);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool held() const { return held_; }

private:
    struct rlimit old_ {};
    struct sigaction oldAction_ {};
    bool held_ = false;
};
