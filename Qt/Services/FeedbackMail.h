#pragma once

#include <QString>
#include <QUrl>

/// The feedback e-mail: its body, and the mailto address with every value
/// percent-encoded, so nothing in the body or the user's e-mail becomes a
/// parameter of its own.
namespace FeedbackMail {

inline constexpr const char* Subject = "My feedback about Tolvenard Quill";

[[nodiscard]] QString body(const QString& osProduct, const QString& osVersion, const QString& appVersion,
                           const QString& userEmail);
/// "mailto:?to=…&subject=…&body=…", each value QUrl::toPercentEncoding'd.
[[nodiscard]] QUrl url(const QString& to, const QString& body);

} // namespace FeedbackMail
