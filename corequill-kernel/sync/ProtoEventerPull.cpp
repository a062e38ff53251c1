#include "protocol/ProtoConversions.h"
#include "protocol/operations/ProtoKernel.h"
#include "records/KernelEvents.h"
#include "session/LegalsStorageImpl.h"
#include "sync/ProtoEventer.h"
#include "sync/ProtoEventerDetail.h"

#include <cstddef>
#include <system_error>
#include <thread>

namespace CQ {

using EventerDetail::signedInOwner;

namespace {

// Joins the threads it was given when it goes, whatever way the scope ends.
class ThreadJoiner
{
public:
    explicit ThreadJoiner(std::thread (&threads)[2]) noexcept
        : m_threads(threads)
    {}
    ~ThreadJoiner()
    {
        for (std::thread& thread : m_threads) {
            if (thread.joinable())
                thread.join();
        }
    }
    ThreadJoiner(const ThreadJoiner&) = delete;
    ThreadJoiner& operator=(const ThreadJoiner&) = delete;

private:
    std::thread (&m_threads)[2];
};

} // namespace

bool ProtoEventer::pullLegals()
{
    try {
        if (isStopping())
            return false;
        const auto list = ProtoKernel::getInstance()->legalsList();
        if (list.empty())
            return false;

        // Index 0: initials, 1: signature. The list may name a type more
        // than once; its last entry is the current image.
        Object::ID fileIDs[2];
        bool found[2] = {false, false};
        for (auto entry = list.rbegin(); entry != list.rend(); ++entry) {
            const std::size_t index = entry->type() == corequill::LEGALS_INITIALS    ? 0
                                      : entry->type() == corequill::LEGALS_SIGNATURE ? 1
                                                                                     : 2;
            if (index < 2 && !found[index]) {
                found[index] = true;
                fileIDs[index] = idFromProto(entry->file());
            }
        }

        std::thread threads[2];
        const ThreadJoiner joiner(threads);
        for (std::size_t index = 0; index < 2; ++index) {
            if (fileIDs[index].isZero() || isStopping())
                continue;
            const bool signature = index == 1;
            const Object::ID fileID = fileIDs[index];
            try {
                threads[index] = std::thread([this, index, signature, fileID] {
                    m_legalsThreadIDs[index].store(std::this_thread::get_id());
                    try {
                        pullLegalsImage(signature, fileID);
                    } catch (...) {
                        // The image stays as it was; the next pull tries again.
                    }
                    m_legalsThreadIDs[index].store(std::thread::id());
                });
            } catch (const std::system_error&) {
                // No thread to spare: this image waits for the next pull.
            }
        }
        return true;
    } catch (...) {
        // The kernel gone at process exit, or out of memory.
        return false;
    }
}

void ProtoEventer::pullLegalsImage(bool signature, const Object::ID& fileID)
{
    if (isStopping())
        return;
    const auto owner = signedInOwner();
    if (!owner || !ProtoKernel::getInstance()->downloadFileIfMissing(*owner, fileID))
        return;
    const auto store = LegalsStorageImpl::getInstance();
    const Result result =
        signature ? store->setSignatureFileIDs(fileID, {}) : store->setInitialsFileIDs(fileID, {});
    // Identifiers the store holds already come back Rejected: nothing changed,
    // nothing to announce.
    if (result != Result::Ok)
        return;
    broadcast(LegalsEventImpl(
        {0, signature ? LegalsStorageImpl::SignatureEvent : LegalsStorageImpl::InitialsEvent}));
}

} // namespace CQ
