#include "support/NginxServer.h"

#include "support/TestSocket.h"

#include <QFile>
#include <QFileInfo>

namespace {

// How long nginx may take to start accepting, and to stop.
constexpr int startMs = 15000;
constexpr int stopMs = 5000;
// Another program may take the free port between our look and nginx's bind.
constexpr int startAttempts = 3;

} // namespace

bool NginxServer::available() {
    return QFileInfo(QString::fromLatin1(binary)).isExecutable();
}

NginxServer::NginxServer() {
    if (!available()) {
        failure_ = QStringLiteral("nginx is not installed");
        return;
    }
    if (!dir_.isValid()) {
        failure_ = QStringLiteral("no temporary folder: ") + dir_.errorString();
        return;
    }
    for (int attempt = 0; attempt < startAttempts && !running_; ++attempt)
        running_ = start();
}

NginxServer::~NginxServer() {
    stop();
}

bool NginxServer::start() {
    port_ = freeLoopbackPort();
    QFile file(dir_.filePath(QStringLiteral("nginx.conf")));
    if (port_ == 0 || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
        file.write(config()) < 0) {
        failure_ = QStringLiteral("cannot write the nginx config");
        return false;
    }
    file.close();

    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.setWorkingDirectory(dir_.path());
    // -e: the error log of the start-up, before the config is read.
    process_.start(QString::fromLatin1(binary),
                   {QStringLiteral("-p"), dir_.path(), QStringLiteral("-c"), file.fileName(),
                    QStringLiteral("-e"), dir_.filePath(QStringLiteral("error.log"))});
    if (!process_.waitForStarted(startMs)) {
        failure_ = QStringLiteral("nginx did not start: ") + process_.errorString();
        return false;
    }
    if (!waitUntilAccepting(process_, port_, startMs)) {
        QFile log(dir_.filePath(QStringLiteral("error.log")));
        log.open(QIODevice::ReadOnly);
        failure_ = QStringLiteral("nginx did not accept on port %1: %2 %3")
                       .arg(port_)
                       .arg(QString::fromLocal8Bit(process_.readAll()),
                            QString::fromLocal8Bit(log.readAll()));
        stop();
        return false;
    }
    return true;
}

void NginxServer::stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate(); // SIGTERM: nginx shuts down at once
    if (!process_.waitForFinished(stopMs)) {
        process_.kill();
        process_.waitForFinished(stopMs);
    }
}

QByteArray NginxServer::config() const {
    const QByteArray dir = dir_.path().toLocal8Bit();
    QByteArray text = R"(daemon off;
master_process off;
pid "@DIR@/nginx.pid";
error_log "@DIR@/error.log" info;
events {
    worker_connections 64;
}
http {
    access_log "@DIR@/access.log";
    client_body_temp_path "@DIR@/client_body";
    proxy_temp_path "@DIR@/proxy";
    fastcgi_temp_path "@DIR@/fastcgi";
    uwsgi_temp_path "@DIR@/uwsgi";
    scgi_temp_path "@DIR@/scgi";
    default_type text/plain;
    map $cookie_@COOKIE_NAME@ $whoami {
        "@COOKIE_VALUE@" "@COOKIE_ANSWER@";
        default "@NO_COOKIE_ANSWER@";
    }
    server {
        listen 127.0.0.1:@PORT@;
        location = /post {
            return 200 "@POST_ANSWER@";
        }
        location = /old {
            return 307 /post;
        }
        location = /login {
            add_header Set-Cookie "@COOKIE@; Path=/" always;
            return 307 /whoami;
        }
        location = /whoami {
            return 200 $whoami;
        }
        location / {
            return 404;
        }
    }
}
)";
    // nginx reads "\n" inside a quoted string as a line end.
    const auto quoted = [](const char* text) { return QByteArray(text).replace("\n", "\\n"); };
    const QByteArray cookieText = cookie;
    const qsizetype equals = cookieText.indexOf('=');
    text.replace("@DIR@", dir)
        .replace("@PORT@", QByteArray::number(port_))
        .replace("@POST_ANSWER@", quoted(postAnswer))
        .replace("@COOKIE_NAME@", cookieText.left(equals))
        .replace("@COOKIE_VALUE@", cookieText.mid(equals + 1))
        .replace("@COOKIE_ANSWER@", quoted(cookieAnswer))
        .replace("@NO_COOKIE_ANSWER@", quoted(noCookieAnswer))
        .replace("@COOKIE@", cookieText);
    return text;
}
