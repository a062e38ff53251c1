#pragma once

#include <QString>

/// Where the documents list reads the search field's text.
class SearchStringProvider
{
public:
    virtual ~SearchStringProvider() = default;
    [[nodiscard]] virtual QString searchString() const = 0;
    virtual void setSearchString(const QString& text) = 0;
};
