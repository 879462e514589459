// Plays every golden exchange in tests/data through the real window against
// the loopback test servers: the bytes each server receives must match
// exactly, and the log and the held response must come out as written.

#include "app/MainWindow.h"
#include "console/LogView.h"
#include "support/GoldenExchange.h"
#include "support/LoopbackServer.h"
#include "support/PostRunFixture.h"

#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Each data file from GoldenExchange::dataFiles becomes one row. golden loads it with the ports of
// two LoopbackServer instances and plays its runs in order through one window. For each run it
// writes the three setting files to the paths the form's boxes hold, sets tracing, queues canned
// replies and runs. It then compares only the requests each server received during that run, the
// log text the run added, the response header and the dump. Helpers let a run's expected log be an
// ordered selection of the log's lines rather than all of them.
void writeSetting(const QString& path, const GoldenSettingFile& file) {
    // Removing first means a setting absent from this run does not keep the previous run's file.
    QFile::remove(path);
    if (!file.present)
        return;
    QFile out(path);
    // A short write counts as a failure, and qFatal stops the whole test run, because a
    // half-written setting would make every comparison meaningless.
    if (!out.open(QIODevice::WriteOnly) || out.write(file.bytes) != file.bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The log's lines: CR LF ends each; a lone CR or LF stays inside its line.
QList<QByteArray> logLines(const QByteArray& log) {
    // For a log of a, CR LF, b, CR LF, this yields a, b and a final empty entry; whatever follows
    // the last CR LF is always the last entry.
    QList<QByteArray> lines;
    qsizetype start = 0;
    for (qsizetype end; (end = log.indexOf("\r\n", start)) >= 0; start = end + 2)
        lines.append(log.mid(start, end - start));
    lines.append(log.mid(start));
    return lines;
}

// Are `expected` lines found in `lines` in this order (others may stand between)?
QString missingLine(const QList<QByteArray>& lines, const QList<QByteArray>& expected) {
    // Each match moves past itself, so the lines must appear in order, and a line expected twice
    // must occur twice. The result is the first expected line not found, or a null QString when
    // every line is found.
    qsizetype at = 0;
    for (const QByteArray& line : expected) {
        while (at < lines.size() && lines[at] != line)
            ++at;
        if (at == lines.size())
            return QString::fromLatin1(line);
        ++at;
    }
    return QString();
}

} // namespace

class TestExchanges : public QObject {
    Q_OBJECT

private slots:
    void golden_data();
    void golden();
};

void TestExchanges::golden_data() {
    QTest::addColumn<QString>("path");
    const QStringList files = GoldenExchange::dataFiles();
    // An empty data folder fails the case instead of quietly testing nothing.
    QVERIFY(!files.isEmpty());
    for (const QString& path : files)
        QTest::newRow(qPrintable(QFileInfo(path).completeBaseName())) << path;
}

void TestExchanges::golden() {
    QFETCH(QString, path);
    LoopbackServer servers[2];
    QVERIFY(servers[0].isListening() && servers[1].isListening());
    GoldenExchange exchange;
    QString error;
    QVERIFY2(GoldenExchange::load(path, servers[0].port(), servers[1].port(), exchange, error),
             qPrintable(error));

    PostRunFixture f;
    MainWindow& form = f.form;
    runner::HttpTimeouts timeouts;
    timeouts.idleReadMs = 10 * 1000; // a broken case fails instead of hanging
    timeouts.discardMs = 2 * 1000;
    // The limits are set once per row and hold for every run of the exchange.
    form.setClientLimits(timeouts, {});

    for (qsizetype r = 0; r < exchange.runs.size(); ++r) {
        const GoldenRun& run = exchange.runs[r];
        const QString where = QStringLiteral("run %1: ").arg(r + 1);
        writeSetting(form.urlPathBox()->text(), run.url);
        writeSetting(form.headerPathBox()->text(), run.headers);
        writeSetting(form.bodyPathBox()->text(), run.body);
        f.setTracing(run.tracing);
        // Request counts are taken before replies are queued, so that mid() below yields only this
        // run's requests.
        qsizetype seen[2];
        for (int s = 0; s < 2; ++s) {
            seen[s] = servers[s].requests().size();
            for (const CannedReply& reply : run.servers[s].replies)
                servers[s].addReply(reply);
        }

        QVERIFY(form.sendButton()->isEnabled());
        const QByteArray added = f.run();
        // The form must come back ready to send, since the next run of the exchange presses send
        // again.
        QVERIFY2(form.sendButton()->isEnabled(), qPrintable(where + "buttons not back"));

        for (int s = 0; s < 2; ++s) {
            const QList<QByteArray> got = servers[s].requests().mid(seen[s]);
            const QList<QByteArray>& want = run.servers[s].requests;
            QVERIFY2(got.size() == want.size(),
                     qPrintable(where + QStringLiteral("server %1 saw %2 requests, expected %3")
                                            .arg(s + 1)
                                            .arg(got.size())
                                            .arg(want.size())));
            for (qsizetype i = 0; i < want.size(); ++i)
                QCOMPARE(got[i], want[i]);
        }
        if (run.log) {
            // Only the log text added by this run is searched.
            const QString missing = missingLine(logLines(added), *run.log);
            QVERIFY2(missing.isNull(), qPrintable(where + "log lacks (in order): " + missing +
                                                  "\nlog:\n" + QString::fromLatin1(added)));
        }
        if (run.header)
            QCOMPARE(form.responseHeader(), *run.header);
        if (run.dump) {
            QCOMPARE(qint64(form.dumpSize()), run.dumpSize());
            QCOMPARE(form.dumpData(), *run.dump);
        }
    }
    // Checked once, after all runs, so that a stray connection from any run fails the row.
    for (int s = 0; s < 2; ++s)
        QCOMPARE(servers[s].unexpectedConnections(), 0);
}

QTEST_MAIN(TestExchanges)
#include "tst_exchanges.moc"
