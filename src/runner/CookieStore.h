#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <functional>
#include <memory>

class QUrl;

namespace runner {

// The cookies one client keeps for its lifetime: the Set-Cookie fields of an
// answer taken in, the Cookie line of a later request given out. The store is
// Qt Network's cookie jar, in a library of its own (libquorvane-cookies.so)
// that is loaded at the first client: Qt Network and the nine libraries it
// brings would otherwise be loaded before the window can show, and they are
// needed only once a run begins.
class CookieStore {
public:
    // Whether a cookie of this name and value may be kept.
    using Filter = std::function<bool(QByteArrayView name, QByteArrayView value)>;

    virtual ~CookieStore() = default;
    // Keeps the cookies the field values name, received from url, that pass the filter.
    virtual void take(const QUrl& url, const QList<QByteArray>& fieldValues,
                      const Filter& keep) = 0;
    // The "name=value; name=value" text of the cookies that go to url.
    virtual QByteArray cookieLine(const QUrl& url) const = 0;
};

// A new, empty store; null when the library cannot be loaded (a broken
// install: warned about once, and the client then keeps no cookies).
std::unique_ptr<CookieStore> makeCookieStore();

} // namespace runner

// What the library exports for makeCookieStore.
extern "C" runner::CookieStore* quorvane_make_cookie_store();
