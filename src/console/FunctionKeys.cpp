/*
 * Maps Qt's F1 to F6 key codes to console actions, and supplies the fixed byte lines those actions
 * put into the log. Each text is built once as a function-local static, so callers get references
 * that stay valid for the rest of the program and no copy is made per key press.
 */
#include "console/FunctionKeys.h"

#include <Qt>

namespace console {

FunctionKey functionKeyFor(int qtKey) {
    switch (qtKey) {
    case Qt::Key_F1:
        return FunctionKey::Help;
    case Qt::Key_F2:
        return FunctionKey::Version;
    case Qt::Key_F3:
        return FunctionKey::ToggleTracing;
    case Qt::Key_F4:
        return FunctionKey::ClearLog;
    case Qt::Key_F5:
        return FunctionKey::PrintBody;
    case Qt::Key_F6:
        return FunctionKey::DumpHeader;
    // Any other code, including every key besides F1 to F6, does nothing.
    default:
        return FunctionKey::None;
    }
}

// The wording, spelling included, is the one users of this tool know; keep
// it as it is.
const QList<QByteArray>& helpText() {
    // Each element becomes one log entry as it stands. The static is built on first use, and C++
    // makes that initialisation run once even across threads.
    static const QList<QByteArray> text = {
        "",
        "// On screen Help //",
        "",
        " Welcome to QUORVANE.",
        " This program helps testing quickly HTTP server post response.",
        " Every settings to be put as a text file. and easy to modify quickly ",
        "with notepad.",
        "",
        " Functions:",
        "   [ Dump Response ]",
        "       It helps writing response memory into a binary file.",
        "       Before it using , you have been take a response from server.",
        "       Normally it fixed to a named \"serverlog.txt\".",
        "       But you could be select a button [>] beside of [ Dump Response ],",
        "      it could be select file name by your chosen.",
        "      (overwriting same name warnning not be occurs, before selecting",
        "      file name, check it by uyourself!)",
        "",
        "   [ Save to log(text) ]",
        "       It helps writing current log screen texts into a simple text file.",
        "       It also using [>] button to save as different named.",
        "",
        "   [ Try to POST ]",
        "       It proceeds communicate posting to server.",
        "",
        " License issue:",
        "   Quorvane is free to use, to copy and to change, for any purpose.",
        "   It comes with no warranty of any kind: you use it at your own risk.",
        "   Post only to servers that you run or are allowed to test.",
        "",
        "   If you have any advice and bug report , please visit my blog.",
        // There is no web site: both lines point at what does exist.
        "   (English) the README.md that comes with the Quorvane source",
        "   (Korean)  no Korean page yet; the English README covers all",
        "",
        "   * thank you for using! *",
        "",
    };
    return text;
}

const QList<QByteArray>& versionText() {
    // Fixed bytes, apart from the QUORVANE_VERSION that main() prints for --version.
    static const QList<QByteArray> text = {
        "", "// VERSION CHECK //", "DATE : 2009-07-17", "Version 1.4.1", "",
    };
    return text;
}

const QList<QByteArray>& clearedText() {
    // Written after the log was emptied, so these two entries open the new log.
    static const QList<QByteArray> text = {
        "[CLIENT] log screen clean.",
        "[CLIENT] F1 for simple help on screen.",
    };
    return text;
}

QByteArray tracingText(bool tracingOn) {
    // QByteArrayLiteral builds each text at compile time; no allocation happens per toggle.
    return tracingOn ? QByteArrayLiteral("[CLIENT] set do tracing on.")
                     : QByteArrayLiteral("[CLIENT] set do tracing off.");
}

} // namespace console
