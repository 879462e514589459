#pragma once

#include "app/MainWindow.h"
#include "support/FakeDialogs.h"

#include <QByteArray>
#include <QTemporaryDir>

// Presses "Try to POST" on the window and waits for the run to end; returns
// what the run added to the log.
QByteArray runPost(MainWindow& form);
// Turns tracing on or off with F3, as a user does; returns what F3 logged.
QByteArray setTracing(MainWindow& form, bool on);
// Makes the window hold this answer, by a POST answered 200 with these header
// lines (each ended by CR LF) and body by a loopback server. The setting
// files of that run live in a folder of their own; the path boxes and
// tracing are as before afterwards.
void holdAnswer(MainWindow& form, const QByteArray& headerLines, const QByteArray& body);

// A window ready for "Try to POST": its three setting files in a temporary
// folder, dialogs answered by FakeDialogs, the buttons enabled as after the
// start-up.
struct PostRunFixture {
    QTemporaryDir dir;
    FakeDialogs* dialogs = new FakeDialogs;
    MainWindow form{std::unique_ptr<DialogSeam>(dialogs)};

    PostRunFixture();

    // Writes a file in the temporary folder (qFatal on failure); its path.
    QString write(const QString& name, const QByteArray& bytes);
    // Writes the three setting files the window reads.
    void settings(const QByteArray& url, const QByteArray& headers = "",
                  const QByteArray& body = "");
    QByteArray run() { return runPost(form); }
    QByteArray setTracing(bool on) { return ::setTracing(form, on); }
    void hold(const QByteArray& headerLines, const QByteArray& body) {
        holdAnswer(form, headerLines, body);
    }
    // How many of the eight buttons are enabled.
    int enabledButtons() const;
    // Shows the window. Its start-up runs then and sets the default paths,
    // so the path boxes are pointed at the fixture's files again.
    void show();

private:
    void pointAtFiles();
};
