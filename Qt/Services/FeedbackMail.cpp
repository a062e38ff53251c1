/*
 * Builds the text of a feedback e-mail and the mailto address that carries it. body() inserts its
 * values raw; url() does all the encoding.
 */
#include "Services/FeedbackMail.h"

#include <QByteArray>

namespace FeedbackMail {

QString body(const QString& osProduct, const QString& osVersion, const QString& appVersion,
             const QString& userEmail)
{
    // The values are concatenated, not filled in with arg(), so a "%1" inside one stays as it is.
    return QStringLiteral("Please share your answers on the following questions. We care about what you have "
                          "to say.\n\n"
                          "> 1. What do you like most about Tolvenard Quill?\n\n"
                          "> 2. What do you dislike most about Tolvenard Quill?\n\n"
                          "> 3. What is missing in Tolvenard Quill?\n\n"
                          "Anything else you would like us to know?") +
           QStringLiteral("\n\n\n\n\n") + QStringLiteral("OS version: ") + osProduct + QLatin1Char(' ') +
           osVersion + QLatin1Char('\n') + QStringLiteral("App version: ") + appVersion + QLatin1Char('\n') +
           QStringLiteral("Username: ") + userEmail + QLatin1Char('\n');
}

QUrl url(const QString& to, const QString& body)
{
    // Every value is percent-encoded whole ('&', '=', '+', '#' and line ends
    // included), so no text of the body or the address starts a parameter.
    const auto item = [](const char* key, const QString& value) {
        // For example, "a&b" becomes "a%26b"; other than ASCII text is encoded byte by byte from
        // its UTF-8 form, so the query is plain ASCII and fromLatin1() below loses nothing.
        return QByteArray(key) + '=' + QUrl::toPercentEncoding(value);
    };
    const QByteArray query =
        item("to", to) + '&' + item("subject", QString::fromUtf8(Subject)) + '&' + item("body", body);
    QUrl url(QStringLiteral("mailto:"));
    // The query is already encoded: StrictMode keeps "%26" as it stands, where DecodedMode would
    // turn it into "%2526".
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    return url;
}

} // namespace FeedbackMail
