// Suggestions over 10,000 stored contacts: the participants step's refresh
// beside the bare contacts query, for the empty query and for "ann".
//
//   bare:  Contacts::findContacts with the step's request;
//   model: the step's whole read (the same query, the author and the
//          document's two participants left out, the rows' texts) and the
//          list's one-reset refresh, old rows destroyed included;
//
// in alternating rounds on a keyed contacts file, medians printed with their
// ratio (target: model within 2x bare). The rows' debug lines are dropped:
// what the logger costs is not the model's work.
//
// Run from a build without sanitizers.
//
// Usage: suggestions_bench [rounds, default 9] [data folder base, default /dev/shm]

#include "BenchSession.h"
#include "BenchSupport.h"
#include "Models/SuggestionListModel.h"
#include "Models/SuggestionQuery.h"
#include "documents/DocumentImpl.h"
#include "documents/DocumentParticipantManagerImpl.h"
#include "records/DocumentParticipantManagerData.h"
#include "session/Contacts.h"
#include "storage/ContactsStorage.h"
#include "storage/Storage.h"
#include "support/KernelSessionFixture.h"
#include "support/RawDatabase.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <QCoreApplication>

namespace {

using CQ::Bench::median;
using PID = CQ::DocumentParticipant::ID;

constexpr std::int64_t kAuthor = 42;
constexpr int kContacts = 10000;
constexpr double kTarget = 2.0;

// One in three first names contains "ann", as do some last names.
const char* const kFirstNames[] = {"Anna",   "Boris", "Clara", "Joanne", "Dmitri", "Eva",
                                   "Hannah", "Farid", "Greta", "Ian",    "Julia",  "Marianne"};
const char* const kLastNames[] = {"Lee", "Brannigan", "Costa", "Novak", "Ortiz", "Schuster", "Tanner"};

// Contact `i`: a registered user (kind 1) or, every fifth, a person known by
// e-mail only; contact 3 is the author himself.
CQ::ContactInfo contact(int i)
{
    const auto n = static_cast<std::size_t>(i);
    const std::string email = "person" + std::to_string(i) + "@example.test";
    const bool byEmail = i % 5 == 4;
    const std::int64_t user = i == 3 ? kAuthor : 1000 + i;
    return CQ::ContactInfo(byEmail ? PID::fromEmail(email) : PID::fromUser(user), 0,
                           kFirstNames[n % std::size(kFirstNames)], kLastNames[n % std::size(kLastNames)],
                           "Acme", email,
                           i % 3 == 0 ? "https://example.test/a/" + std::to_string(i) + ".png" : "",
                           byEmail ? CQ::ContactInfo::AccountNotAUser : CQ::ContactInfo::AccountRegistered);
}

CQ::DocumentParticipant participant(const PID& id, std::int32_t role)
{
    CQ::DocumentParticipant p;
    p.id = id;
    p.role = role;
    p.status = CQ::DocumentParticipant::StatusUnread;
    return p;
}

double secondsSince(CQ::Bench::Clock::time_point start)
{
    return std::chrono::duration<double>(CQ::Bench::Clock::now() - start).count();
}

class Bench
{
public:
    Bench(CQ::Test::KernelSessionFixture& kernel, const std::string& base)
        : m_session(kernel, base, CQ::Test::rawStorageKey())
    {

        std::vector<CQ::ContactInfo> contacts;
        contacts.reserve(kContacts);
        for (int i = 0; i < kContacts; ++i)
            contacts.push_back(contact(i));
        const auto store = CQ::Storage::getInstance()->contactsStorage();
        if (!store || store->replaceAddressBook(contacts) != CQ::Result::Ok)
            throw std::runtime_error("the contacts were not stored");

        // A draft of the author's with contacts 0 (a signer) and 1 (an observer).
        m_document = CQ::DocumentImpl::create({});
        if (!m_document)
            throw std::runtime_error("no document");
        CQ::DocumentParticipantManagerData people;
        people.author = participant(PID::fromUser(kAuthor), CQ::DocumentParticipant::RoleAuthor);
        people.participants.push_back(participant(contacts[0].user, CQ::DocumentParticipant::RoleSigner));
        people.participants.push_back(participant(contacts[1].user, CQ::DocumentParticipant::RoleObserver));
        m_document->setAuthor(people.author);
        m_document->getParticipantManagerImpl()->setData(people);
        m_manager = m_document->getParticipantManager();
    }

    ~Bench()
    {
        m_manager.reset();
        m_document.reset();
    }

    Bench(const Bench&) = delete;
    Bench& operator=(const Bench&) = delete;

    struct Row
    {
        std::size_t found = 0;
        int suggested = 0;
        double bare = 0;
        double model = 0;
        double ratio = 0;
    };

    Row measure(const std::string& query, int rounds)
    {
        Row row;
        std::vector<double> bares, models, ratios;
        for (int round = 0; round < rounds; ++round) {
            auto start = CQ::Bench::Clock::now();
            const auto found = CQ::Contacts::getInstance()->findContacts(SuggestionQuery::request(query));
            bares.push_back(secondsSince(start));
            row.found = found.size();

            start = CQ::Bench::Clock::now();
            m_list.setSuggestions(SuggestionQuery::read(query, PID::fromUser(kAuthor), *m_manager));
            models.push_back(secondsSince(start));
            ratios.push_back(models.back() / bares.back());
            row.suggested = m_list.rowCount();
        }
        // The author and both participants match either query.
        if (row.found == 0 || static_cast<std::size_t>(row.suggested) + 3 != row.found)
            throw std::runtime_error("the suggestions and the bare query disagree for \"" + query + "\"");
        row.bare = median(bares);
        row.model = median(models);
        row.ratio = median(ratios);
        return row;
    }

private:
    CQ::Bench::BenchSession m_session;
    std::shared_ptr<CQ::DocumentImpl> m_document;
    std::shared_ptr<CQ::DocumentParticipantManager> m_manager;
    SuggestionListModel m_list;
};

void dropDebugLines(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    if (type != QtDebugMsg)
        std::fprintf(stderr, "%s\n", qPrintable(message));
}

int run(int rounds, const std::string& base)
{
    CQ::Test::KernelSessionFixture kernel;
    Bench bench(kernel, base);
    std::printf("\n%d contacts, keyed storage under %s (%s); median of %d alternating rounds\n\n", kContacts,
                base.c_str(), CQ::Bench::fileSystemOf(base).name.c_str(), rounds);
    std::printf("%-8s %7s %11s %9s %9s %8s %5s\n", "query", "found", "suggested", "bare ms", "model ms",
                "ratio", "ok");
    bool allMet = true;
    for (const char* query : {"", "ann"}) {
        const auto row = bench.measure(query, rounds);
        const bool met = row.ratio <= kTarget;
        allMet = allMet && met;
        std::printf("%-8s %7zu %11d %9.2f %9.2f %7.2fx %5s\n", (std::string("\"") + query + "\"").c_str(),
                    row.found, row.suggested, 1e3 * row.bare, 1e3 * row.model, row.ratio, met ? "ok" : "NO");
    }
    std::printf("(target: model within %.0fx bare)\n", kTarget);
    return allMet ? 0 : 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    qInstallMessageHandler(dropDebugLines);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    const std::string base = argc > 2 ? argv[2] : "/dev/shm";
    try {
        return run(rounds, base);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "suggestions_bench: %s\n", e.what());
        return 1;
    }
}
