#pragma once

#include <mutex>
#include <utility>

namespace CQ {

/// A value record guarded by its own mutex: the base from which the document
/// model's implementation classes keep their state.
///
/// The derived class reads and changes the record's fields directly while it
/// holds m_mutex. The mutex is recursive because the document model takes it
/// again from code that already holds it. The two setters replace the whole
/// record; neither records an undo step nor raises an event.
template <class T>
class Data
{
public:
    using Value = T;

    Data() = default;
    explicit Data(T value)
        : m_data(std::move(value))
    {}

    Data(const Data&) = delete;
    Data& operator=(const Data&) = delete;

    virtual ~Data()
    {
        // Let a setter or reader that still holds the mutex finish first.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
    }

    /// Replaces the record with a copy of `value`; the source is unchanged.
    virtual void setData(const T& value)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (&value != &m_data)
            m_data = value;
    }

    /// Replaces the record by moving from `value`; its containers and texts
    /// are left empty.
    virtual void setData(T&& value)
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (&value != &m_data)
            m_data = std::move(value);
    }

    /// A copy of the record, taken under the mutex.
    T data() const
    {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_data;
    }

protected:
    mutable std::recursive_mutex m_mutex;
    T m_data{};
};

} // namespace CQ
