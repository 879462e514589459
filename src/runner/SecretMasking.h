#pragma once

#include <QByteArray>
#include <QList>

namespace runner {

// The log may be saved and shared, so secrets written in the setting files
// are shown as "***" there. What goes on the wire is not touched.

// The URL with a password written before the server name shown as "***".
QByteArray maskUrlPassword(const QByteArray& url);

// Header lines with the values of the fields that carry credentials
// (Authorization, Proxy-Authorization, Cookie) shown as "***" and their
// continuation lines left out: the same fields the client keeps from every
// server but the one an exchange started with.
QList<QByteArray> maskCredentialLines(const QList<QByteArray>& lines);

} // namespace runner
