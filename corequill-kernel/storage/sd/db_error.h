#pragma once

#include <exception>
#include <string>
#include <utility>

namespace sd {

/// The one exception of the database wrapper: every failure that the wrapper
/// checks becomes a db_error carrying SQLite's message (or the wrapper's own
/// text). Storages catch it at their operation boundary.
class db_error : public std::exception
{
public:
    explicit db_error(std::string message)
        : m_message(std::move(message))
    {}
    ~db_error() override = default;

    const char* what() const noexcept override { return m_message.c_str(); }

private:
    std::string m_message;
};

} // namespace sd
