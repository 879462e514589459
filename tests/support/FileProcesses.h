#pragma once

#include <QString>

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

    bool held() const { return Held; }

private:
    pid_t Child = -1;
    int ReleaseFd = -1;
    bool Held = false;
};
