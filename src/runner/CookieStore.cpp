#include "runner/CookieStore.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

#include <memory>

namespace runner {

namespace {

// Qt Network's cookie jar: its parsing of Set-Cookie and its rules of domain,
// path and expiry.
class QtCookieStore final : public CookieStore {
public:
    void take(const QUrl& url, const QList<QByteArray>& fieldValues, const Filter& keep) override {
        QList<QNetworkCookie> kept;
        for (const QByteArray& value : fieldValues) {
            for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(value)) {
                if (keep(cookie.name(), cookie.value()))
                    kept.append(cookie);
            }
        }
        if (kept.isEmpty())
            return;
        if (!jar_)
            jar_ = std::make_unique<QNetworkCookieJar>();
        jar_->setCookiesFromUrl(kept, url);
    }

    QByteArray cookieLine(const QUrl& url) const override {
        if (!jar_)
            return QByteArray();
        QList<QByteArray> pairs;
        for (const QNetworkCookie& cookie : jar_->cookiesForUrl(url))
            pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
        return pairs.join("; ");
    }

    bool isEmpty() const override { return !jar_; }

private:
    // Made with the first cookie: most runs get none, and a jar is an
    // object of its own for each run.
    std::unique_ptr<QNetworkCookieJar> jar_;
};

} // namespace

std::unique_ptr<CookieStore> makeCookieStore() {
    return std::make_unique<QtCookieStore>();
}

} // namespace runner
