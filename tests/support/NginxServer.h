#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// nginx from the system's packages, as a real server this project did not
// write, for end-to-end tests. It runs as the test user in the foreground
// with a config, logs, pid file and temp folders of its own in a temporary
// folder, listening on a free port of 127.0.0.1; the destructor stops it.
//
// What it serves (any method, the request body read and dropped):
//   /post    200 with postAnswer as the body
//   /old     307 to http://127.0.0.1:PORT/post
//   /login   307 to /whoami with a Set-Cookie of `cookie` (Path=/)
//   /whoami  200 with cookieAnswer when the request carried `cookie`, else
//            noCookieAnswer
//   others   404
// and refuses TRACE with 405, as nginx always does.
class NginxServer {
public:
    static constexpr const char* binary = "/usr/sbin/nginx";
    static constexpr const char* postAnswer = "posted to nginx\n";
    static constexpr const char* cookie = "quorvane_session=e2e-7f3a";
    static constexpr const char* cookieAnswer = "cookie came back\n";
    static constexpr const char* noCookieAnswer = "no cookie\n";

    // False when nginx is not installed: the test skips.
    static bool available();

    // Starts nginx and waits, bounded, until it accepts connections.
    NginxServer();
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool isRunning() const { return running_; }
    quint16 port() const { return port_; }
    // Why it is not running: nginx's own words and its error log.
    QString failure() const { return failure_; }

private:
    bool start();
    void stop();
    QByteArray config() const;

    QTemporaryDir dir_;
    QProcess process_;
    quint16 port_ = 0;
    bool running_ = false;
    QString failure_;
};
