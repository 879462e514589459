// The cookie store's library (libquorvane-cookies.so): Qt Network's cookie
// jar behind runner::CookieStore. Only this file links Qt Network.

#include "runner/CookieStore.h"

#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QUrl>

namespace {

// Puts Qt's cookie jar behind runner::CookieStore: take() stores the cookies found in answer field
// values, and cookieLine() builds the Cookie value for a later request to a URL.
class QtCookieStore final : public runner::CookieStore {
public:
    void take(const QUrl& url, const QList<QByteArray>& fieldValues, const Filter& keep) override {
        QList<QNetworkCookie> kept;
        for (const QByteArray& value : fieldValues) {
            for (const QNetworkCookie& cookie : QNetworkCookie::parseCookies(value)) {
                // Only cookies the caller's filter accepts by name and value reach the jar, which
                // then files them against `url`.
                if (keep(cookie.name(), cookie.value()))
                    kept.append(cookie);
            }
        }
        if (!kept.isEmpty())
            jar_.setCookiesFromUrl(kept, url);
    }

    QByteArray cookieLine(const QUrl& url) const override {
        QList<QByteArray> pairs;
        for (const QNetworkCookie& cookie : jar_.cookiesForUrl(url))
            pairs.append(cookie.toRawForm(QNetworkCookie::NameAndValueOnly));
        // Name=value pairs only, joined as in "a=1; b=2"; no matching cookie gives an empty line.
        return pairs.join("; ");
    }

private:
    QNetworkCookieJar jar_;
};

} // namespace

// C linkage keeps the factory's symbol name plain, so it can be looked up in the library; each
// call makes a new store with new.
extern "C" Q_DECL_EXPORT runner::CookieStore* quorvane_make_cookie_store() {
    return new QtCookieStore;
}
