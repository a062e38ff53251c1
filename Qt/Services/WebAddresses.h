#pragma once

#include <QString>
#include <QVariantMap>

class TLSettings;

/// The web and e-mail addresses the interface shows or opens, each from its
/// setting, or its default when the setting is empty. The defaults live in
/// WebAddresses.cpp and nowhere else.
struct WebAddresses
{
    /// "ACCOUNT_OFFICE_URL_KEY": where users manage their devices.
    QString accountOffice;
    /// "SUPPORT_EMAIL_KEY": the technical support's e-mail address.
    QString supportEmail;
    /// "PASSWORD_RECOVERY_URL_KEY": behind "Forgot password?".
    QString passwordRecovery;
    /// "AGE_CERTIFICATION_URL_KEY", "TERMS_URL_KEY", "PRIVACY_URL_KEY".
    QString ageCertification;
    QString termsAndConditions;
    QString privacyPolicy;
    /// "IMAGE_SERVICE_URL_KEY": the image provider's base; empty by default
    /// (the provider then sends nothing).
    QString imageService;

    [[nodiscard]] static WebAddresses fromSettings(const TLSettings& settings);
    /// The built-in defaults.
    [[nodiscard]] static WebAddresses defaults();
    /// For QML: the members above under their own names.
    [[nodiscard]] QVariantMap toVariantMap() const;
};
