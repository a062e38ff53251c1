#pragma once

#include <memory>

namespace CQ {

/// Gives T exactly one process-wide instance, handed out by shared pointer.
///
/// T derives from Shareton<T>; a T with a private constructor befriends
/// Shareton<T>. The instance is made with T's default constructor on the
/// first call of getInstance() (concurrent first calls make one instance)
/// and lives until the static owner is destroyed at process exit. After
/// that, getInstance() throws std::bad_weak_ptr.
///
/// Nothing here runs before main() unless a caller asks for an instance
/// during static initialisation; constructors of singletons must then start
/// no thread and touch no Qt object.
template <class T>
class Shareton : public std::enable_shared_from_this<T>
{
public:
    virtual ~Shareton() = default;

    static std::shared_ptr<T> getInstance()
    {
        // The weak reference is never destroyed, so a caller after the
        // owner has gone at exit (a thread still running, a later static's
        // destructor) gets std::bad_weak_ptr, not freed memory.
        static std::weak_ptr<T>& self = *new std::weak_ptr<T>();
        static const std::shared_ptr<T> owner = [] {
            std::shared_ptr<T> instance(new T);
            self = instance;
            return instance;
        }();
        (void)owner;
        return std::shared_ptr<T>(self);
    }

    /// getInstance(), or null once the static owner has gone at process exit:
    /// for callers that may run then (a destructor, a listener's removal)
    /// and must not throw.
    static std::shared_ptr<T> instanceIfAlive()
    {
        try {
            return getInstance();
        } catch (const std::bad_weak_ptr&) {
            return nullptr;
        }
    }

protected:
    Shareton() = default;
    Shareton(const Shareton&) = delete;
    Shareton& operator=(const Shareton&) = delete;
};

} // namespace CQ
