// Field edits per second on a one-page draft with 1, 50 and 200 text fields:
// AnnotationImpl::setRect() (a history step that writes the whole document
// through DocumentManagerImpl::markDirty, records event 84 and broadcasts it)
// beside the storage work alone (DocumentsStorage::saveDocument of the same
// records with the edited field's new rectangle, plus one
// EventsStorage::addEvent of an 84). One thread; rounds alternate the two,
// so load from elsewhere on the machine hits both alike; each row gives the
// median rates and the median of the rounds' field/bare ratios (100 % means
// the model adds nothing to the storage's cost). Between rounds the events
// table is emptied and the history cleared, so neither grows across rounds.
//
// Usage: field_edit_bench [seconds per round, default 0.5] [rounds, default 7]

#include "BenchSupport.h"
#include "documents/Annotation.h"
#include "documents/AnnotationStoreImpl.h"
#include "documents/DocumentContentImpl.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentManagerImpl.h"
#include "files/manager/FileManager.h"
#include "records/AnnotationData.h"
#include "records/DocumentEvents.h"
#include "storage/DocumentsStorage.h"
#include "storage/EventsStorage.h"
#include "storage/Storage.h"
#include "support/KernelSessionFixture.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <vector>

namespace {

using CQ::Result;
using CQ::Bench::median;
using ID = CQ::Object::ID;
using PID = CQ::DocumentParticipant::ID;

constexpr std::int64_t kUserID = 42;

// The rectangle of the n-th edit: it moves every time.
CQ::Rect rectOf(std::uint64_t n)
{
    const double at = static_cast<double>(n % 64) / 128.0;
    return {at, 0.5 - at / 2, 0.125, 0.0625};
}

// A draft of the signed-in user with one page and `count` text fields of
// that user, written once.
std::shared_ptr<CQ::DocumentImpl> draftWithFields(int count)
{
    const auto document = CQ::DocumentImpl::create({});
    if (!document)
        throw std::runtime_error("no document");
    CQ::DocumentParticipant author;
    author.id = PID::fromUser(kUserID);
    author.role = CQ::DocumentParticipant::RoleAuthor;
    author.status = CQ::DocumentParticipant::StatusUnread;
    document->setAuthor(author);
    document->getContentImpl()->setPageCount(1);
    const auto store = document->getContentImpl()->getAnnotationStoreImpl();
    for (int i = 0; i < count; ++i) {
        ID id;
        if (store->createAnnotation(CQ::AnnotationData::TypeText, 0, author.id, rectOf(i), id) != Result::Ok)
            throw std::runtime_error("createAnnotation failed");
    }
    store->clear();
    if (CQ::DocumentManagerImpl::getInstance()->markDirty(document) != Result::Ok)
        throw std::runtime_error("markDirty failed");
    return document;
}

int run(const CQ::Bench::RoundOptions& options)
{
    CQ::Test::KernelSessionFixture kernel;
    kernel.openStorage();
    const auto files = CQ::FileManager::getInstance();
    files->setRootPath(kernel.config().dataFolder);
    const auto manager = CQ::DocumentManagerImpl::getInstance();
    manager->reset();
    const auto storage = CQ::Storage::getInstance();
    const auto documents = storage->documentsStorage();
    const auto events = storage->eventsStorage();
    if (!documents || !events)
        throw std::runtime_error("the storage is not open");

    std::printf("setRect on a one-page draft, one thread; median of %d rounds of %.2f s\n", options.rounds,
                options.duration.count());
    std::printf("%-8s %14s %14s %8s\n", "fields", "setRect/s", "bare/s", "ratio");
    for (const int count : {1, 50, 200}) {
        const auto document = draftWithFields(count);
        const auto store = document->getContentImpl()->getAnnotationStoreImpl();
        std::vector<ID> ids;
        if (store->getAnnotationIDsOnPage(0, ids) != Result::Ok ||
            ids.size() != static_cast<std::size_t>(count))
            throw std::runtime_error("the fields are not on the page");
        std::shared_ptr<CQ::Annotation> field;
        if (store->getAnnotation(ids.front(), field) != Result::Ok)
            throw std::runtime_error("getAnnotation failed");

        std::uint64_t edits = 0;
        const CQ::Bench::Exchange edit = [&] { return field->setRect(rectOf(++edits)) == Result::Ok; };

        CQ::DocumentsStorage::Records records = document->records();
        CQ::AnnotationData& record = records.annotations.at(0).at(ids.front());
        const CQ::Document::ID documentID = document->getID();
        std::uint64_t bareEdits = 0;
        const CQ::Bench::Exchange bare = [&] {
            record.rect = rectOf(++bareEdits);
            if (documents->saveDocument(records) != Result::Ok)
                return false;
            const CQ::DocumentAnnotationEventImpl event({0, 84}, documentID, ids.front(),
                                                        PID::fromUser(kUserID));
            return events->addEvent(event) > 0;
        };

        std::vector<double> fieldRates, bareRates, ratios;
        for (int round = 0; round < options.rounds; ++round) {
            fieldRates.push_back(CQ::Bench::measure(1, options.duration, edit));
            bareRates.push_back(CQ::Bench::measure(1, options.duration, bare));
            if (fieldRates.back() <= 0 || bareRates.back() <= 0) {
                std::printf("%-8d failed\n", count);
                return 1;
            }
            ratios.push_back(fieldRates.back() / bareRates.back());
            store->clear();
            if (events->trim(0) != Result::Ok)
                throw std::runtime_error("trim failed");
        }
        std::printf("%-8d %14.0f %14.0f %7.1f%%\n", count, median(fieldRates), median(bareRates),
                    100.0 * median(ratios));
    }
    manager->reset();
    files->reset();
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    CQ::Bench::RoundOptions options = CQ::Bench::roundOptions(argc, argv);
    if (argc <= 2)
        options.rounds = 7;
    return CQ::Bench::runReporting([&] { return run(options); });
}
