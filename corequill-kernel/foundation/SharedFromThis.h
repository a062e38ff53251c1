#pragma once

#include <memory>

namespace CQ {

/// Base of objects (QObjects among them) that are owned by std::shared_ptr and
/// need to hand out further shared pointers to themselves, for instance to
/// register as a listener.
///
/// The weak self-reference is set when the object is first put into a
/// shared pointer. Asking for a shared pointer of an object that no shared
/// pointer owns throws std::bad_weak_ptr.
template <class T>
class SharedFromThis : public std::enable_shared_from_this<T>
{
public:
    virtual ~SharedFromThis() = default;

    std::shared_ptr<T> sharedFromThis() { return this->shared_from_this(); }
    std::shared_ptr<const T> sharedFromThis() const { return this->shared_from_this(); }
    std::weak_ptr<T> weakFromThis() noexcept { return this->weak_from_this(); }

protected:
    SharedFromThis() = default;
    SharedFromThis(const SharedFromThis&) noexcept
        : std::enable_shared_from_this<T>()
    {}
    SharedFromThis& operator=(const SharedFromThis&) noexcept { return *this; }
};

} // namespace CQ
