#pragma once

// What the tests of one post run share: its setting files in a folder of
// their own, and the job run to its end with its reports taken as the window
// and the terminal runner take them.

#include "runner/PostRunJob.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTest>

#include <utility>

namespace jobtest {

// The three setting files of one run in a folder of their own.
struct Settings {
    QTemporaryDir dir;

    runner::RunInput input(const QByteArray& url, const QByteArray& headers = "",
                           const QByteArray& body = "") {
        runner::RunInput in;
        in.urlPath = write("url.txt", url);
        in.headerPath = write("headers.txt", headers);
        in.bodyPath = write("body.txt", body);
        return in;
    }
    QString write(const QString& name, const QByteArray& bytes) {
        QFile file(dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(name));
        return file.fileName();
    }
};

// A job run to its end: the entries it reported, in order, and its result.
struct Finished {
    QList<QByteArray> entries;
    runner::RunResult result;
};

// Listens to a job as the window does: with a receiver on this thread, so
// every report arrives queued here, never on the job's thread.
struct Listener : QObject {
    QList<QByteArray> entries;
    bool finished = false;

    explicit Listener(runner::PostRunJob& job) {
        connect(&job, &runner::PostRunJob::logEntry, this,
                [this](const QByteArray& entry) { entries.append(entry); });
        connect(&job, &runner::PostRunJob::finished, this, [this] { finished = true; });
    }
    bool waitForEnd() {
        return QTest::qWaitFor([this] { return finished; }, 30 * 1000);
    }
};

inline Finished runToEnd(runner::RunInput input) {
    runner::PostRunJob job(std::move(input));
    Listener listener(job);
    job.start();
    if (!listener.waitForEnd())
        qFatal("the job did not end");
    return {listener.entries, job.takeResult()};
}

} // namespace jobtest
