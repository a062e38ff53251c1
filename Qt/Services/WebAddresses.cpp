/*
 * Supplies the interface's web and e-mail addresses by laying the stored settings over built-in
 * defaults. fromSettings() takes a full set from defaults(), asks the settings for each key and
 * keeps the default where the answer is empty; toVariantMap() hands the outcome to QML. The result
 * is a plain copy, so a later change of a setting shows only in a set made by a new fromSettings()
 * call.
 */
#include "Services/WebAddresses.h"

#include "Services/SettingsKeys.h"
#include "Services/TLSettings.h"

namespace {

// Empty counts as not set, so a setting cannot blank an address that has a default. A value of
// spaces alone is not empty and is used.
QString settingOr(const TLSettings& settings, const char* key, const QString& fallback)
{
    const QString value = settings.stringValue(QString::fromUtf8(key));
    return value.isEmpty() ? fallback : value;
}

} // namespace

WebAddresses WebAddresses::defaults()
{
    WebAddresses addresses;
    addresses.accountOffice = QStringLiteral("https://id.tolvenard.com/office");
    addresses.supportEmail = QStringLiteral("support@tolvenard.com");
    addresses.passwordRecovery = QStringLiteral("https://id.tolvenard.com/recover");
    addresses.ageCertification = QStringLiteral("https://tolvenard.com/legal/age");
    addresses.termsAndConditions = QStringLiteral("https://tolvenard.com/legal/terms");
    addresses.privacyPolicy = QStringLiteral("https://tolvenard.com/legal/privacy");
    // No default image service: the provider then sends no request at all.
    return addresses;
}

WebAddresses WebAddresses::fromSettings(const TLSettings& settings)
{
    const WebAddresses fallback = defaults();
    // Starts blank, so a new member needs its line here as well as in defaults() and
    // toVariantMap().
    WebAddresses addresses;
    addresses.accountOffice = settingOr(settings, SettingsKeys::AccountOfficeUrl, fallback.accountOffice);
    addresses.supportEmail = settingOr(settings, SettingsKeys::SupportEmail, fallback.supportEmail);
    addresses.passwordRecovery =
        settingOr(settings, SettingsKeys::PasswordRecoveryUrl, fallback.passwordRecovery);
    addresses.ageCertification =
        settingOr(settings, SettingsKeys::AgeCertificationUrl, fallback.ageCertification);
    addresses.termsAndConditions = settingOr(settings, SettingsKeys::TermsUrl, fallback.termsAndConditions);
    addresses.privacyPolicy = settingOr(settings, SettingsKeys::PrivacyUrl, fallback.privacyPolicy);
    // The fallback is itself empty, so without a setting the image service stays empty.
    addresses.imageService = settingOr(settings, SettingsKeys::ImageServiceUrl, fallback.imageService);
    return addresses;
}

QVariantMap WebAddresses::toVariantMap() const
{
    // QML looks the entries up by these texts; a misspelt or renamed one reads as undefined there
    // instead of failing to compile.
    return {
        {QStringLiteral("accountOffice"), accountOffice},
        {QStringLiteral("supportEmail"), supportEmail},
        {QStringLiteral("passwordRecovery"), passwordRecovery},
        {QStringLiteral("ageCertification"), ageCertification},
        {QStringLiteral("termsAndConditions"), termsAndConditions},
        {QStringLiteral("privacyPolicy"), privacyPolicy},
        {QStringLiteral("imageService"), imageService},
    };
}
