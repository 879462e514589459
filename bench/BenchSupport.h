#pragma once

// What the suites that talk HTTP share: a loopback server of the bench's own,
// memory figures from /proc, child processes, curl, medians.

#include "runner/PostRunJob.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <initializer_list>
#include <mutex>
#include <thread>
#include <vector>

namespace bench {

constexpr qint64 MiB = 1024 * 1024;

using Clock = std::chrono::steady_clock;

// Milliseconds between two points of the clock.
inline double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"); -1 if unreadable.
qint64 statusKiB(const char* field);
// Sets the process's peak (VmHWM) back to what it holds now, so a later peak
// belongs to what ran since. False where the kernel does not allow it.
bool resetPeak();
inline double mib(qint64 kib) {
    return double(kib) / 1024.0;
}

double median(std::vector<double> values);

// The word that ends a bound's line.
inline const char* verdict(bool holds) {
    return holds ? "holds" : "does not hold";
}

// A whole-number option of a suite, "--name N" with N above 0.
struct CountOption {
    const char* name;
    int* value;
};
// Takes the option at args[i] when it is one of `options` followed by a whole
// number above 0, and moves i onto that number; false otherwise.
bool takeCountOption(const QStringList& args, qsizetype& i,
                     std::initializer_list<CountOption> options);

struct ChildRun {
    bool ok = false;
    double wallSeconds = 0; // start to exit, as seen from here
    QByteArray output;
};
// Runs a program to its end; its standard error goes to ours.
ChildRun runChild(const QString& program, const QStringList& args);
// The figures a child printed, one "name value ..." per line.
QHash<QByteArray, double> figuresOf(const QByteArray& output);

// A child process timed whole by the system: start to exit, with the page
// faults and processor time it took (from wait4), and what it printed.
struct ProcessRun {
    bool ok = false;        // started and exited with 0
    double wallSeconds = 0; // spawn to exit
    double cpuSeconds = 0;  // user and system time
    long pageFaults = 0;    // minor and major
    QByteArray output;      // its standard output
};
// Starts `program` with `args` and our environment, where the entries of
// `environment` ("NAME=value") take the place of ours of the same name.
// Its standard output goes to `outFd` when that is not -1. The child's id,
// or -1 when it could not start.
// Its standard error goes to `errFd` likewise.
int spawnProcess(const QString& program, const QStringList& args,
                 const QStringList& environment = {}, int outFd = -1, int errFd = -1);
// Runs `program` as above to its end; its standard error goes to ours, or
// nowhere when `quiet`.
ProcessRun runProcess(const QString& program, const QStringList& args,
                      const QStringList& environment = {}, bool quiet = false);
// A program built beside this one.
QString siblingProgram(const char* name);

// curl's path, or empty (with one line saying so) when it is not installed.
QString findCurl(const char* suite);
// `curl -s -o /dev/null --data-binary @file url`, plus -w so that curl prints
// "time_total size_download".
QStringList curlPostArgs(const QString& bodyPath, const QString& url);
struct CurlRun {
    bool ok = false;
    double totalSeconds = 0; // curl's own time_total: the transfer
    double wallSeconds = 0;  // the whole command, reading the file included
    qint64 downloaded = 0;
};
CurlRun runCurl(const QString& curl, const QString& bodyPath, const QString& url);

// One post run's job without a window, as the window drives it: started from
// this thread, its entries taken here as they arrive, its result taken when
// finished() arrives. Times from making the job to holding its result.
struct JobRun {
    runner::RunResult result;
    double seconds = 0;
    qint64 entries = 0;
    Clock::time_point started;  // start() called
    Clock::time_point finished; // finished() taken on this thread
    // With stamps asked for: each entry's first bytes and when the job's
    // thread emitted it.
    std::vector<std::pair<QByteArray, Clock::time_point>> emitted;
};
JobRun runJob(runner::RunInput input, bool stampEntries = false);

// Writes a file; false on any failure.
bool writeFile(const QString& path, const QByteArray& bytes);

// Answers each request (a POST with a Content-Length body, or one without a
// body such as a TRACE), one connection at a time, with 200 and a body of a
// fixed size sent from one 1 MiB block over and over, so an answer costs it
// no memory. It reads the whole request body first. It notes when things
// happen, so a bench can tell a client's waits from its own.
class LoopbackServer {
public:
    explicit LoopbackServer(qint64 answerBytes);
    // Answers with these bytes as the body.
    explicit LoopbackServer(const QByteArray& answer);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    quint16 port() const { return port_; } // 0 when the server could not start
    QString url() const;
    // Holds each answer this long once the request is read: a slow service.
    void holdAnswers(int ms) { holdMs_ = ms; }

    enum class Step { Accepted, RequestRead, Answered, ClientClosed };
    struct Event {
        Step step;
        Clock::time_point at;
    };
    // The events since the last call, oldest first.
    std::vector<Event> takeEvents();

private:
    void listen();
    void serveLoop();
    void serve(int fd);
    void note(Step step);

    qint64 answerBytes_;
    std::atomic<int> holdMs_{0};
    QByteArray block_;
    int listenFd_ = -1;
    int stopFd_ = -1;
    quint16 port_ = 0;
    std::mutex eventsMutex_;
    std::vector<Event> events_;
    std::thread thread_;
};

} // namespace bench
