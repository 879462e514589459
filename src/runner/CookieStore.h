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
// Qt Network's cookie jar, linked into the program; the client decides what
// it may keep (the filter) and how many fields of an answer it reads.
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
    // Nothing was ever kept: no request needs its URL worked out for cookies.
    virtual bool isEmpty() const = 0;
};

// A new, empty store.
std::unique_ptr<CookieStore> makeCookieStore();

} // namespace runner
