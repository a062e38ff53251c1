#pragma once

#include <atomic>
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
        static const std::shared_ptr<T> owner = [] {
            std::shared_ptr<T> instance(new T);
            self() = instance;
            made().store(true, std::memory_order_release);
            return instance;
        }();
        (void)owner;
        return std::shared_ptr<T>(self());
    }

    /// getInstance(), or null once the static owner has gone at process exit:
    /// for callers that need the instance made and must not throw.
    static std::shared_ptr<T> getInstanceUnlessGone()
    {
        try {
            return getInstance();
        } catch (const std::bad_weak_ptr&) {
            return nullptr;
        }
    }

    /// The instance when one was made and still lives, else null. Never makes
    /// one: for callers that may run at process exit (a destructor, a
    /// listener's removal), when making a singleton nobody asked for before
    /// would start it among objects already destroyed.
    static std::shared_ptr<T> instanceIfAlive()
    {
        if (!made().load(std::memory_order_acquire))
            return nullptr;
        return self().lock();
    }

protected:
    Shareton() = default;
    Shareton(const Shareton&) = delete;
    Shareton& operator=(const Shareton&) = delete;

private:
    // The weak reference is never destroyed, so a caller after the owner
    // has gone at exit (a thread still running, a later static's destructor)
    // gets std::bad_weak_ptr, not freed memory. Written once, before made()
    // turns true; only read after that.
    static std::weak_ptr<T>& self()
    {
        static std::weak_ptr<T>& reference = *new std::weak_ptr<T>();
        return reference;
    }

    static std::atomic<bool>& made()
    {
        static std::atomic<bool> flag{false};
        return flag;
    }
};

} // namespace CQ
