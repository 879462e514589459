#pragma once

#include "app/Unit1.h"
#include "support/FakeDialogs.h"

#include <QByteArray>
#include <QTemporaryDir>

// A window ready for "Try to POST": its three setting files in a temporary
// folder, dialogs answered by FakeDialogs, the buttons enabled as after the
// first activation.
struct PostRunFixture {
    QTemporaryDir dir;
    FakeDialogs* dialogs = new FakeDialogs;
    TMForm form{std::unique_ptr<DialogSeam>(dialogs)};

    PostRunFixture();

    // Writes a file in the temporary folder (qFatal on failure); its path.
    QString write(const QString& name, const QByteArray& bytes);
    // Writes the three setting files the window reads.
    void settings(const QByteArray& url, const QByteArray& headers = "",
                  const QByteArray& body = "");
    // Presses "Try to POST"; returns what the run added to the log.
    QByteArray run();
    // How many of the eight buttons are enabled.
    int enabledButtons() const;
};
