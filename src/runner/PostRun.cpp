// "Try to POST": the post run of the main window. It reads the setting files,
// drives the run's HTTP client and keeps the answer as the held response.

#include "app/Unit1.h"
#include "console/LogView.h"
#include "runner/FileError.h"
#include "runner/HttpClient.h"
#include "runner/SecretMasking.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTimer>

#include <atomic>
#include <limits>
#include <thread>

namespace {

QByteArray joinLines(const QList<QByteArray>& lines) {
    QByteArray text;
    for (const QByteArray& line : lines) {
        text += line;
        text += "\r\n";
    }
    return text;
}

} // namespace

void TMForm::BtnSendQuerryClick() {
    if (RunActive())
        return;
    DisableButtons();
    AddLog("[CLIENT] Load setting files...");

    // A setting file that opens but cannot be read ends the run with the
    // error box; the buttons still come back so the user can fix the file.
    bool loaded = false;
    QByteArray failedLoad;
    RunCommand([&] {
        if (!LoadURLFile())
            failedLoad = "[CLIENT] ERROR : failed to load URL file.";
        else if (!LoadHeaderFile())
            failedLoad = "[CLIENT] ERROR : failed to load HEADER file.";
        else if (!LoadBodyFile())
            failedLoad = "[CLIENT] ERROR : failed to load BODY file.";
        else
            loaded = true;
    });
    if (!loaded) {
        if (!failedLoad.isEmpty())
            AddLog(failedLoad);
        EnableButtons();
        return;
    }
    if (RequestURL.isEmpty()) {
        // All eight come back: the choosers are how the user fixes the URL file.
        AddLog("[CLIENT] ERROR : URL is null.");
        EnableButtons();
        return;
    }

    AddLog("");
    AddLog("[CLIENT] // -- Server req test -- //");
    AddLog("");
    AddLog("[CLIENT] Request server URL = " + runner::maskUrlPassword(RequestURL));
    AddLog("");

    runner::HttpClient client(ClientTimeouts, ClientLimits);
    ActiveClient = &client;
    const QByteArray url = RequestURL;

    if (DoTracing) {
        AddLog("[CLIENT] Tracing server URL ..");
        if (!RunBlocking([&] { return client.trace(url); }))
            AddLog("[CLIENT] ERROR : Failed to tracing server !");
        else
            PostAndHold(client);
    } else {
        PostAndHold(client);
    }

    ActiveClient = nullptr;
    EnableButtons();
    if (ClosePending)
        QTimer::singleShot(0, this, &QWidget::close);
}

void TMForm::PostAndHold(runner::HttpClient& client) {
    AddLog("[CLIENT] Setting HTTP object ...");
    AddLog("[CLIENT] set_HTTP_allow_cookie = true");
    client.AllowCookies = true;
    AddLog("[CLIENT] set_HTTP_handle_redirects = true");
    client.HandleRedirects = true;

    AddLog("[CLIENT] Creating post stream ...");
    QByteArray requestBody;
    QByteArray sink;
    AddLog("[CLIENT] setting request headers ...");
    ApplyRequestHeaders(client, RequestHeaders);
    AddLog("[CLIENT] Fill up request body ...");
    FillRequestBody(requestBody, RequestBody);

    AddLog("[CLIENT] Trying to post by HTTP object ..");
    const QByteArray url = RequestURL;
    if (!RunBlocking([&] { return client.post(url, requestBody, sink); })) {
        AddLog("[CLIENT] ERROR : Exception on HTTP post !!");
        return;
    }

    AddLog("");
    AddLog("[CLIENT] Raw header_");
    ResponseHeader = client.rawHeaders();
    AddLog(ResponseHeader);
    if (sink.isEmpty() && !client.bodyOverLimit()) {
        AddLog("[CLIENT] WARNNIG : response body size is 0 !");
        return;
    }
    AddLog("[CLIENT] Processing dump ...");
    DumpData.clear();
    DumpSize = 0;
    if (client.bodyOverLimit() || sink.size() > std::numeric_limits<qint32>::max()) {
        AddLog("[CLIENT] Warnning : dump failed to memory.");
        return;
    }
    // The received buffer becomes the held block as it is: no second copy.
    DumpSize = qint32(sink.size());
    DumpData = std::move(sink);
    AddLog("[CLIENT] dump success ( " + QByteArray::number(DumpSize) + " bytes)");
}

void TMForm::ApplyRequestHeaders(runner::HttpClient& client, const QList<QByteArray>& lines) {
    if (lines.isEmpty())
        return;
    AddLog("_properties_");
    AddLog(joinLines(runner::maskCredentialLines(lines)));
    client.CustomHeaders = lines;
}

void TMForm::FillRequestBody(QByteArray& buffer, const QByteArray& body) {
    AddLog("Adding body __");
    AddLog(body);
    buffer = body;
}

bool TMForm::RunBlocking(const std::function<bool()>& step) {
    mLogg->flush();
    bool result = false;
    std::atomic<bool> finished{false};
    QEventLoop loop;
    std::thread worker([&] {
        result = step();
        finished = true;
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    // Paints, timers and window-system events go on; clicks and keys stay
    // queued and are handled once the run is over.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    // The loop also ends when the application quits: stop the exchange then
    // rather than wait for the server.
    if (!finished && ActiveClient)
        ActiveClient->cancel();
    worker.join();
    return result;
}

void TMForm::closeEvent(QCloseEvent* event) {
    if (RunActive()) {
        // Stop the exchange at once; the window closes when the run has ended.
        ClosePending = true;
        ActiveClient->cancel();
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}
