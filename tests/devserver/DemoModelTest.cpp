// The development server's model over a real state folder: seeding, accounts,
// contacts, event logs and refusals.
#include "support/DemoModel.h"

#include "foundation/Crypto.h"
#include "protocol/ProtoConversions.h"
#include "protocol/ServerEventType.h"
#include "session/ServiceSettings.h"
#include "support/DemoRequests.h"
#include "support/DemoSeed.h"
#include "support/DemoState.h"
#include "support/FileServer.h"
#include "support/FileStoragePeer.h"
#include "support/RunProgram.h"
#include "support/TempFolder.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

namespace {

using CQ::Object;
using CQ::Test::DemoAccount;
using CQ::Test::DemoModel;
using CQ::Test::DemoState;
using CQ::Test::FileStoragePeer;
using CQ::Test::TempFolder;
using json = nlohmann::json;
namespace Crypto = CQ::Crypto;
namespace DemoSeed = CQ::Test::DemoSeed;
namespace DemoRequests = CQ::Test::DemoRequests;
using DemoRequests::request;

// Reads the whole file as raw bytes, with no newline translation. A file that cannot be opened
// gives an empty string and no error, because the stream iterator then equals its end at once. A
// caller that searches the result for something absent has to check first that it is not empty.
std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Gives the text of the first field of the asked type, in the document's own field order. A
// document without such a field gives an empty string, the same as a field whose text is empty, so
// callers compare with an expected text.
std::string fieldText(const corequill::Document& document, int type)
{
    for (const auto& field : document.fields()) {
        if (field.field_type() == type)
            return field.string_data();
    }
    return {};
}

// GoogleTest builds a new fixture object for each TEST_F, so each test starts with its own
// temporary folder and a newly seeded model. That is why tests may change passwords, archive the
// seed document or expect fixed record and event counts without undoing anything.
class DemoModelTest : public ::testing::Test
{
protected:
    DemoModelTest()
        : m_state(m_temp / "state", false)
        , m_model(m_state, m_storage)
    {}

    // "login" as a device; the session token, or empty when refused.
    std::string signIn(const std::string& login, const std::string& password,
                       const std::string& device = "device-a")
    {
        // The login goes through the same accountAction() entry point as the other JSON requests,
        // so signing in also exercises the password check. The device name is stored with what the
        // session does later: events carry it as their device_id.
        const DemoModel::JsonAnswer answer = m_model.accountAction(
            {{"action", "login"}, {"login", login}, {"password", password}, {"deviceid", device}});
        // Both codes have to be looked at: a wrong password is answered with HTTP status 200 and
        // 302 in the body. A body without a "response" member reads as 0 and so counts as refused.
        if (answer.httpStatus != 200 || answer.body.value("response", 0) != 200)
            return {};
        return answer.body.at("session").get<std::string>();
    }

    // The request is taken by value, so adding the session leaves the caller's object as it was
    // and the step tables below can pass their const requests. A "session" member already present
    // is replaced.
    DemoModel::JsonAnswer act(json request, const std::string& session)
    {
        request["session"] = session;
        return m_model.accountAction(request);
    }

    // The status the model gives the signer account's invitation to `document` in `session`.
    int inviteSigner(const Object::ID& document, const std::string& session)
    {
        // The status is copied out as an int within the same expression, because the answer it is
        // read from is a temporary that ends with the statement. The call needs a reply with at
        // least one invite status.
        return m_model.protocolRequest(DemoRequests::signerInvite(document, session))
            .reply.document_user_invite()
            .invite_statuses(0)
            .error_code();
    }

    // The text goes into the message as it is, without being parsed here, so a test decides
    // exactly what the server gets: a list of contacts, or "null", which the model accepts and
    // logs as a saving too.
    DemoModel::ProtocolAnswer saveContacts(const std::string& session, const std::string& text)
    {
        auto message = request(corequill::CQ_CONTACTS_UPDATE, session);
        message.mutable_contacts_update()->set_contacts(text);
        return m_model.protocolRequest(message);
    }

    // model.json once every change made so far is written.
    std::string storedModel()
    {
        // The model answers before its file is written, so reading without this flush could give
        // an older state. It is an EXPECT and not an ASSERT because an ASSERT returns without a
        // value, which does not compile in a function that returns a string.
        EXPECT_TRUE(m_model.flush());
        return fileBytes(m_state.modelPath());
    }

    // Keeps the log's order, which the paging test shows to be oldest first, so a comparison with
    // a vector checks the sequence of events as well as their kinds and number.
    std::vector<std::int64_t> typesOf(std::int64_t account) const
    {
        std::vector<std::int64_t> types;
        for (const auto& event : m_model.events(account))
            types.push_back(event.event_type());
        return types;
    }

    // The declaration order matters: members are built from top to bottom and destroyed in
    // reverse. The model refers to the state and the storage and may still write its last changes
    // as it goes away, so both, and the folder beneath them, have to outlive it.
    TempFolder m_temp;
    DemoState m_state;
    FileStoragePeer m_storage;
    DemoModel m_model;
};

TEST_F(DemoModelTest, SeededAccountsSignInOnlyWithTheirPassword)
{
    // The demo and signer accounts exist with their names; each signs in
    // with its own password only, and a wrong password and an unknown e-mail
    // get the same 302. No password is kept anywhere in the state folder.
    const auto demo = m_model.account(DemoModel::DemoUserID);
    // The address is asked for with a capital S and T, and the lookup still has to give the
    // account whose id is SignerUserID.
    const auto signer = m_model.accountByEmail("Signer@Tolvenard.test");
    ASSERT_TRUE(demo && signer);
    EXPECT_EQ(demo->email, DemoModel::DemoLogin);
    EXPECT_EQ(demo->firstName + " " + demo->lastName, "Demo User");
    EXPECT_EQ(signer->id, DemoModel::SignerUserID);
    EXPECT_EQ(signer->firstName + " " + signer->lastName, "Second Signer");
    // The password and pass phrase of the user pair stay empty in the model. What it holds is the
    // encrypted private key and its salt, and the next check shows that hashing the right password
    // with that salt is enough to open the key.
    EXPECT_TRUE(demo->user.password.empty() && demo->user.passPhrase.empty());
    EXPECT_TRUE(Crypto::checkPrivateKey(
        demo->user.privateKey, Crypto::hashPassword(DemoModel::DemoPassword, demo->user.privateKeySalt)));

    // One sign-in attempt and the code expected in the body. The HTTP status is not part of a
    // case, since refused attempts are answered with 200 there as well.
    struct Case
    {
        const char* login;
        const char* password;
        int response;
    };
    // The third row uses a password that is valid, but for the other account, so a check against
    // any known password would fail here. The fourth sends an empty password, which counts as a
    // wrong one (302), whereas a login with no password member at all is malformed and gets 400.
    const Case cases[] = {
        {DemoModel::DemoLogin, DemoModel::DemoPassword, 200},
        {DemoModel::SignerLogin, DemoModel::SignerPassword, 200},
        {DemoModel::DemoLogin, DemoModel::SignerPassword, 302},
        {DemoModel::DemoLogin, "", 302},
        {"nobody@tolvenard.test", DemoModel::DemoPassword, 302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.login) + " / " + c.password);
        const auto answer = m_model.accountAction(
            {{"action", "login"}, {"login", c.login}, {"password", c.password}, {"deviceid", "d"}});
        EXPECT_EQ(answer.httpStatus, 200);
        EXPECT_EQ(answer.body.value("response", 0), c.response);
        if (c.response == 200) {
            // The reply hands out this account's own user pair.
            const auto account = m_model.accountByEmail(c.login);
            // These members are read after a 200 only. The answer is const, and on a const json
            // object operator[] requires the key to exist; it does not add a null for a missing
            // one as it does on a non-const object.
            EXPECT_EQ(answer.body["cryptokeys"]["public_key"], account->user.publicKey);
            EXPECT_EQ(answer.body["userinfo"]["id"], account->id);
        }
    }

    const std::string stored = storedModel();
    // Has to come before the two searches: an unreadable file gives an empty string, in which no
    // password would be found either, and the test would pass without having looked at anything.
    ASSERT_FALSE(stored.empty());
    EXPECT_EQ(stored.find(DemoModel::DemoPassword), std::string::npos);
    EXPECT_EQ(stored.find(DemoModel::SignerPassword), std::string::npos);
}

TEST_F(DemoModelTest, SeedDocumentIsTheDemoUsersOnePagePdf)
{
    // The seed document is visible to the demo account only; its key opens
    // with the demo account pair, its name with that key, and its PDF (held
    // in the state folder and the storage peer) decrypts to one page naming
    // the document.
    const Object::ID seed = m_model.seedDocument();
    // Comparing the whole vector checks that the seed document is listed and that it is the single
    // entry, which a search for its id would not show.
    EXPECT_EQ(m_model.documentsVisibleTo(DemoModel::DemoUserID), std::vector<Object::ID>{seed});
    EXPECT_TRUE(m_model.documentsVisibleTo(DemoModel::SignerUserID).empty());

    const auto document = m_model.document(seed);
    const auto demo = m_model.account(DemoModel::DemoUserID);
    ASSERT_TRUE(document && demo);
    // The document message itself carries no key. The content key is kept beside it in
    // wrappedKeys, one encrypted copy for each account id, and a client gets at it by decrypting
    // the copy of its own account.
    EXPECT_FALSE(document->message.has_encryption_key());
    std::string key;
    // An account has two key pairs. This one is the account pair, with its own pass phrase, and
    // not the user pair that the password opens. The content key lands in the last argument, and
    // everything below depends on it, hence the ASSERT.
    ASSERT_TRUE(Crypto::decryptWithPrivateKey(document->wrappedKeys.at(DemoModel::DemoUserID),
                                              demo->account.privateKey, demo->account.passPhrase, key));
    EXPECT_EQ(Crypto::decryptText(fieldText(document->message, corequill::PROPERTY_NAME), key),
              DemoModel::SeedDocumentName);

    Object::ID pdfFile;
    // Picks the file id out of the document's fields. There is no break, so with several PDF
    // fields the last one would be used; the seed document is expected to have one.
    for (const auto& field : document->message.fields()) {
        if (field.field_type() == corequill::CONTENT_PDF)
            pdfFile = CQ::idFromProto(field.file_id());
    }
    const auto encrypted = m_state.loadFile(pdfFile);
    ASSERT_TRUE(encrypted.has_value());
    // The same encrypted bytes have to lie in both places: the state folder, and the storage peer
    // under the path that storedPath() derives from the file id.
    EXPECT_EQ(m_storage.file(CQ::Test::FileServer::storedPath(pdfFile)), encrypted);
    const auto held = m_model.file(pdfFile);
    ASSERT_TRUE(held.has_value());
    // The recorded size is that of the encrypted bytes, not of the PDF inside. The cast brings the
    // unsigned size to the signed type of the record, so that both sides compare as the same type.
    EXPECT_EQ(held->size, static_cast<std::int64_t>(encrypted->size()));

    const std::string pdf = DemoSeed::decryptFile(*encrypted, key);
    // rfind with start position 0 can match at the very beginning only, so this is a prefix test:
    // "%PDF-1" gives 0, while "x%PDF-" gives npos instead of searching on.
    ASSERT_EQ(pdf.rfind("%PDF-", 0), 0u);
    // A key of 32 bytes that is not the document's has to give an empty result and not garbage. It
    // shows that the good result above came from the right key.
    EXPECT_TRUE(DemoSeed::decryptFile(*encrypted, std::string(32, 'x')).empty());
    const std::string path = m_temp / "welcome.pdf";
    // The stream is a temporary, so it is flushed and closed at the end of this statement. With a
    // named stream still open, qpdf could read a file that is not yet complete.
    std::ofstream(path, std::ios::binary) << pdf;
    const auto check = CQ::Test::runProgram({CQ::Test::qpdfProgram(), "--check", path});
    ASSERT_TRUE(check.has_value());
    EXPECT_EQ(check->exitCode, 0) << check->output;
    const auto pages = CQ::Test::runProgram({CQ::Test::qpdfProgram(), "--show-npages", path});
    ASSERT_TRUE(pages.has_value());
    EXPECT_EQ(pages->output, "1\n");
    // Page content in a PDF is usually compressed, so its words cannot be searched for in the
    // file's bytes. The --qdf form writes the streams uncompressed, and the title can then be
    // found as the operand of Tj, the operator that shows text.
    const auto expanded = CQ::Test::runProgram(
        {CQ::Test::qpdfProgram(), "--qdf", "--object-streams=disable", path, m_temp / "welcome-qdf.pdf"});
    ASSERT_TRUE(expanded.has_value());
    EXPECT_EQ(expanded->exitCode, 0) << expanded->output;
    EXPECT_NE(fileBytes(m_temp / "welcome-qdf.pdf").find("(Welcome to Tolvenard Quill) Tj"),
              std::string::npos);
}

TEST_F(DemoModelTest, PasswordChangeReplacesVerifierAndReencryptsTheSameKey)
{
    // A password change needs the current password; afterwards only the new
    // one signs in and it opens the same private key (same storage key).
    const std::string session = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword);
    ASSERT_FALSE(session.empty());
    // This is a snapshot of the account before the change. The checks at the end compare it with a
    // second one taken afterwards, so it must not follow the model's later changes.
    const auto before = m_model.account(DemoModel::DemoUserID);
    // The storage key is derived from the decrypted private key, so it tells whether two encrypted
    // forms hold the same key. It has to be computed now, as the old password no longer opens the
    // key after the change.
    const std::string storageKey = Crypto::deriveStorageKey(
        before->user.privateKey, Crypto::hashPassword(DemoModel::DemoPassword, before->user.privateKeySalt));
    ASSERT_FALSE(storageKey.empty());

    // Taken after the sign-in, so that anything the login itself stored is already in it and a
    // difference later can come from the refused change only.
    const std::string stored = storedModel();
    const auto wrong =
        act({{"action", "changeaccountpassword"}, {"password", "guess"}, {"newpassword", "n"}}, session);
    EXPECT_EQ(wrong.body.value("response", 0), 401);
    // The strings are compared inside EXPECT_TRUE, so a failure prints the short message and not
    // two complete models.
    EXPECT_TRUE(storedModel() == stored) << "model.json was written";

    const auto changed = act({{"action", "changeaccountpassword"},
                              {"password", DemoModel::DemoPassword},
                              {"newpassword", "new-secret"}},
                             session);
    EXPECT_EQ(changed.body.value("response", 0), 200);
    EXPECT_TRUE(signIn(DemoModel::DemoLogin, DemoModel::DemoPassword).empty());
    EXPECT_FALSE(signIn(DemoModel::DemoLogin, "new-secret").empty());

    const auto after = m_model.account(DemoModel::DemoUserID);
    // The salt stays, so the new hash differs from the old one through the password alone. The
    // verifier has to differ, and the storage key below has to be equal: data encrypted under it
    // remains readable after a password change.
    EXPECT_EQ(after->user.privateKeySalt, before->user.privateKeySalt);
    EXPECT_NE(after->loginVerifier, before->loginVerifier);
    EXPECT_EQ(Crypto::deriveStorageKey(after->user.privateKey,
                                       Crypto::hashPassword("new-secret", after->user.privateKeySalt)),
              storageKey);
    // The counterpart of the check above: the private key was really encrypted anew, so the hash
    // of the old password with the same salt no longer opens it.
    EXPECT_FALSE(Crypto::checkPrivateKey(
        after->user.privateKey, Crypto::hashPassword(DemoModel::DemoPassword, after->user.privateKeySalt)));
    EXPECT_EQ(storedModel().find("new-secret"), std::string::npos);
}

TEST_F(DemoModelTest, RegisteredAccountSignsInAtOnce)
{
    // register_v2 makes a confirmed account that signs in; the same e-mail
    // again gets 310.
    const json registration = {{"action", "register_v2"},
                               {"login", "new@tolvenard.test"},
                               {"password", "new-password"},
                               {"firstname", "New"},
                               {"lastname", "Person"},
                               {"company", ""},
                               {"i_agree_terms_and_conditions", true}};
    // The same request is sent twice. The first makes the account, and the second is well formed
    // but meets an address already taken, so it is refused with 310 and not with 400.
    EXPECT_EQ(m_model.accountAction(registration).body.value("response", 0), 200);
    EXPECT_EQ(m_model.accountAction(registration).body.value("response", 0), 310);
    const auto account = m_model.accountByEmail("new@tolvenard.test");
    ASSERT_TRUE(account.has_value());
    // A fixed number can be expected because the state folder is new for each test and this is the
    // first registration after seeding. Seeding one more account would move it.
    EXPECT_EQ(account->id, 1003);
    EXPECT_FALSE(signIn("new@tolvenard.test", "new-password").empty());
}

TEST_F(DemoModelTest, AddressBookAddGetEditDelete)
{
    // The address book through its JSON actions: added contacts get record
    // numbers (a user's its account), edits and deletions by number, each
    // step seen by get_contacts.
    const std::string session = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword);
    // The lambda returns the list by value: auto drops the reference that operator[] gives into
    // the temporary answer, so the caller's copy stays valid after the answer is gone.
    const auto list = [&] {
        return act({{"action", "get_contacts"}, {"type", "native"}}, session).body["contacts"];
    };

    // The contacts form an object with the address as key, and the address is repeated as
    // "contact" inside. The request carries it as JSON text in a string (dump()), not as a nested
    // object; a text that does not parse is refused with 400.
    const json added = {
        {DemoModel::SignerLogin, {{"contact", DemoModel::SignerLogin}, {"firstname", "Sig"}}},
        {"friend@example.test", {{"contact", "friend@example.test"}, {"lastname", "Friend"}}}};
    const auto add =
        act({{"action", "add_contacts"}, {"type", "native"}, {"contacts", added.dump()}}, session);
    ASSERT_EQ(add.body.value("response", 0), 200);
    // The record numbers are given out by the server and are not predictable here, so they are
    // taken from the answer and used in the edit and the deletion below. The conversion throws,
    // and so fails the test, if an id is not a number.
    const std::uint64_t signerRecord = add.body["contacts"][DemoModel::SignerLogin]["id"];
    const std::uint64_t friendRecord = add.body["contacts"]["friend@example.test"]["id"];
    EXPECT_NE(signerRecord, friendRecord);
    // Adding again keeps the record.
    const auto again =
        act({{"action", "add_contacts"}, {"type", "native"}, {"contacts", added.dump()}}, session);
    EXPECT_EQ(again.body["contacts"][DemoModel::SignerLogin]["id"], signerRecord);

    // One step and the whole address book expected after it. The steps build on one another and
    // have to run in this order, since each expectation includes what the earlier steps left.
    struct Step
    {
        const char* name;
        json request;
        // contact -> {user_id, firstname, lastname} expected afterwards.
        std::map<std::string, std::tuple<std::int64_t, std::string, std::string>> book;
    };
    // The first step has a null request and just looks at the book that the additions above made.
    // A contact who is a user gets that account's id, another address gets 0. The edit sends the
    // first name "Good" under the friend's record number, and the deletion then names the signer's
    // record, so the friend alone is left.
    const Step steps[] = {
        {"added",
         json(),
         {{DemoModel::SignerLogin, {DemoModel::SignerUserID, "Sig", ""}},
          {"friend@example.test", {0, "", "Friend"}}}},
        {"edited",
         {{"action", "edit_contact"},
          {"contact", json{{"id", friendRecord},
                           {"contact", "friend@example.test"},
                           {"firstname", "Good"},
                           {"lastname", "Friend"}}
                          .dump()}},
         {{DemoModel::SignerLogin, {DemoModel::SignerUserID, "Sig", ""}},
          {"friend@example.test", {0, "Good", "Friend"}}}},
        {"deleted",
         {{"action", "delete_contacts"}, {"contacts", json::array({{{"id", signerRecord}}}).dump()}},
         {{"friend@example.test", {0, "Good", "Friend"}}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (!step.request.is_null()) {
            EXPECT_EQ(act(step.request, session).body.value("response", 0), 200);
        }
        // The answer's list is gathered into a map by address, so the comparison does not depend
        // on the order in which the server lists the contacts.
        std::map<std::string, std::tuple<std::int64_t, std::string, std::string>> book;
        for (const json& item : list())
            book[item["contact"]] = {item["user_id"], item["firstname"], item["lastname"]};
        EXPECT_EQ(book, step.book);
    }
    // The other account's book is its own.
    const std::string signer = signIn(DemoModel::SignerLogin, DemoModel::SignerPassword);
    EXPECT_TRUE(act({{"action", "get_contacts"}, {"type", "native"}}, signer).body["contacts"].empty());
}

TEST_F(DemoModelTest, AccountEventsReachTheCausersAccountOnly)
{
    // 120, 121 and 112 from one device of the demo account land in the demo
    // account's log (to be pushed to its other device, not the causer's),
    // never in the signer's.
    const std::string deviceA = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword, "device-a");
    const std::string deviceB = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword, "device-b");
    // The signer needs no token here, but signing in gives that account a live session. Its event
    // log still has to be empty at the end, although it had a device that could have been told.
    ASSERT_FALSE(signIn(DemoModel::SignerLogin, DemoModel::SignerPassword, "device-s").empty());
    ASSERT_FALSE(deviceA.empty() || deviceB.empty());

    const std::string contacts =
        R"([{"userid":0,"id":0,"firstname":"A","lastname":"B","company":"","email":"a@example.test","avatar":"","type":1}])";
    auto saved = saveContacts(deviceA, contacts);
    EXPECT_EQ(saved.reply.error_code(), 200);

    // This deletion names contacts by e-mail address in a JSON list, unlike the JSON action
    // delete_contacts, which names record numbers. It comes from the second device, so that the
    // log shows two different causers.
    auto removal = request(corequill::CQ_CONTACTS_DELETE, deviceB);
    removal.mutable_contacts_delete()->set_contacts(R"(["a@example.test"])");
    const auto removed = m_model.protocolRequest(removal);
    EXPECT_EQ(removed.reply.error_code(), 200);

    // A legals update has to name a file the server holds, since an unknown one is refused with
    // 404. The PDF of the seed document is a file that is there already, so its id serves as the
    // signature image; its content does not matter here.
    Object::ID image;
    const auto seed = m_model.document(m_model.seedDocument());
    ASSERT_TRUE(seed.has_value());
    for (const auto& field : seed->message.fields()) {
        if (field.field_type() == corequill::CONTENT_PDF)
            image = CQ::idFromProto(field.file_id());
    }
    auto legals = request(corequill::CQ_LEGALS_UPDATE, deviceA);
    legals.mutable_legals_update()->set_type(corequill::LEGALS_SIGNATURE);
    CQ::idToProto(image, *legals.mutable_legals_update()->mutable_file());
    const auto legalsSaved = m_model.protocolRequest(legals);
    EXPECT_EQ(legalsSaved.reply.error_code(), 200);

    // Comparing the complete list fixes three things at once: each of the three requests made one
    // event, the events are in the order of the requests, and the sign-ins before them made none.
    EXPECT_EQ(
        typesOf(DemoModel::DemoUserID),
        (std::vector<std::int64_t>{CQ::ServerEventType::ContactsSaved, CQ::ServerEventType::ContactsRemoved,
                                   CQ::ServerEventType::LegalsChanged}));
    EXPECT_TRUE(typesOf(DemoModel::SignerUserID).empty());

    const auto events = m_model.events(DemoModel::DemoUserID);
    // The event carries the contacts text exactly as the first device sent it, so the other device
    // gets the same JSON and not a version written anew by the server.
    EXPECT_EQ(events[0].field().string_data(), contacts);
    EXPECT_EQ(events[0].device_id(), "device-a");
    EXPECT_EQ(events[1].device_id(), "device-b");
    EXPECT_EQ(events[0].user_id(), DemoModel::DemoUserID);
    // Clients apply only events that name a document: an account's names the empty one.
    ASSERT_TRUE(events[0].has_document_id());
    EXPECT_TRUE(CQ::idFromProto(events[0].document_id()).isZero());
    EXPECT_EQ(events[2].field().field_type(), corequill::LEGALS_SIGNATURE);
    EXPECT_EQ(CQ::idFromProto(events[2].field().file_id()), image);
    EXPECT_EQ(events[2].user().user_id(), DemoModel::DemoUserID);

    // A published entry names the account to tell and the session that caused the event. With the
    // causer's token the sender can be left out when the event is pushed to the account's devices.
    ASSERT_EQ(saved.published.size(), 1u);
    EXPECT_EQ(saved.published[0].accountID, DemoModel::DemoUserID);
    EXPECT_EQ(saved.published[0].causerToken, deviceA);
    // Read after the removal, so its address book shows the result of both requests: the contact
    // was added by the saving and taken out again by the deletion.
    const auto demo = m_model.account(DemoModel::DemoUserID);
    // A session has two tokens, one for requests and one for receiving events. The event token of
    // the second device is looked up by its session token, because eventTokensOf() is asked to
    // leave out the first device's session and answers with event tokens.
    std::string deviceBEvents;
    for (const auto& session : m_model.sessions()) {
        if (session.sessionToken == deviceB)
            deviceBEvents = session.eventToken;
    }
    EXPECT_EQ(m_model.eventTokensOf(DemoModel::DemoUserID, deviceA), std::vector<std::string>{deviceBEvents});

    // The address book followed: added by 120, gone after 121.
    EXPECT_TRUE(demo->addressBook.empty());
}

TEST_F(DemoModelTest, ASavingNamingARemovedRecordDoesNotBringItBack)
{
    // A device's saving names the record the address book gave the contact;
    // sent late (its first answer lost, say), after another device removed
    // that record, it must not add the address again as a new record. A
    // saving without a record number (the user's own name) still adds.
    const std::string deviceA = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword, "device-a");
    const std::string deviceB = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword, "device-b");
    ASSERT_FALSE(deviceA.empty() || deviceB.empty());
    const auto list = [&] {
        // Reduces the book to address and first name. The first name is enough to tell the
        // versions apart, since each saving below uses a different one: "Late", "Still" or "Own".
        std::map<std::string, std::string> book;
        const auto reply = act({{"action", "get_contacts"}, {"type", "native"}}, deviceA);
        for (const json& item : reply.body["contacts"])
            book[item["contact"]] = item["firstname"];
        return book;
    };
    const json added = {{"gone@example.test", {{"contact", "gone@example.test"}, {"firstname", "Gone"}}},
                        {"kept@example.test", {{"contact", "kept@example.test"}, {"firstname", "Kept"}}}};
    const auto add =
        act({{"action", "add_contacts"}, {"type", "native"}, {"contacts", added.dump()}}, deviceA);
    ASSERT_EQ(add.body.value("response", 0), 200);
    const std::uint64_t gone = add.body["contacts"]["gone@example.test"]["id"];
    const std::uint64_t kept = add.body["contacts"]["kept@example.test"]["id"];
    // Builds one entry as a device's saving has it. The record number is what decides the outcome:
    // the number of a removed record makes the entry be passed over, an existing one updates that
    // record, and 0 means that the device knows of no record, so a new one is made.
    const auto saving = [](const std::string& email, std::uint64_t record, const std::string& name) {
        return json{{"userid", 0},   {"id", record},   {"firstname", name}, {"lastname", ""},
                    {"company", ""}, {"email", email}, {"avatar", ""},      {"type", 7}};
    };

    auto removal = request(corequill::CQ_CONTACTS_DELETE, deviceB);
    removal.mutable_contacts_delete()->set_contacts(R"(["gone@example.test"])");
    ASSERT_EQ(m_model.protocolRequest(removal).reply.error_code(), 200);
    // Counted after the removal, whose own event is thus included, so that the checks below see
    // just what the savings add to the log.
    const std::size_t eventsBefore = m_model.events(DemoModel::DemoUserID).size();

    // Only the late saving of the removed record: nothing changes, nothing is told.
    EXPECT_EQ(saveContacts(deviceA, json::array({saving("gone@example.test", gone, "Late")}).dump())
                  .reply.error_code(),
              200);
    // The late saving is answered with 200 like any other, so the device does not send it again,
    // but the book keeps its one contact and the log does not grow.
    EXPECT_EQ(list(), (std::map<std::string, std::string>{{"kept@example.test", "Kept"}}));
    EXPECT_EQ(m_model.events(DemoModel::DemoUserID).size(), eventsBefore);

    // With a record still there and one without a number: those two are
    // saved, and the event tells only them.
    const json mixed =
        json::array({saving("gone@example.test", gone, "Late"), saving("kept@example.test", kept, "Still"),
                     saving("own@example.test", 0, "Own")});
    EXPECT_EQ(saveContacts(deviceA, mixed.dump()).reply.error_code(), 200);
    EXPECT_EQ(list(), (std::map<std::string, std::string>{{"kept@example.test", "Still"},
                                                          {"own@example.test", "Own"}}));
    const auto events = m_model.events(DemoModel::DemoUserID);
    // One message makes one event, however many contacts it saves. Three were sent, and the event
    // lists two: the entry for the removed record is left out, so the other devices do not bring
    // it back either. The two that remain keep the order in which they were sent.
    ASSERT_EQ(events.size(), eventsBefore + 1);
    const json told = json::parse(events.back().field().string_data());
    ASSERT_EQ(told.size(), 2U);
    EXPECT_EQ(told[0]["email"], "kept@example.test");
    EXPECT_EQ(told[1]["email"], "own@example.test");
}

TEST_F(DemoModelTest, EventListPagesOldestFirstAfterTheLastSeen)
{
    // Five events paged two at a time: each page holds the next events after
    // last_event_id, oldest first, and the page after the last is empty.
    const std::string session = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword);
    // Savings with the content "null" are the cheapest way to make events: each is accepted and
    // adds one entry to the log, so five requests give the five events the pages are cut from.
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(saveContacts(session, "null").reply.error_code(), 200);
    const auto all = m_model.events(DemoModel::DemoUserID);
    ASSERT_EQ(all.size(), 5u);

    std::vector<std::int64_t> seen;
    // Starting from 0 asks for the log from its beginning, since event ids are greater than that;
    // the check inside the loop would fail on an id of 0.
    std::int64_t last = 0;
    // Five events at two a page need three pages. The fourth request asks after the last event and
    // has to give an empty page with status 200, not an error.
    for (int page = 0; page < 4; ++page) {
        SCOPED_TRACE(page);
        auto list = request(corequill::CQ_EVENTS_LIST, session);
        list.mutable_events_list()->set_last_event_id(last);
        list.mutable_events_list()->set_events_limit(2);
        const auto reply = m_model.protocolRequest(list).reply;
        ASSERT_EQ(reply.error_code(), 200);
        const auto& events = reply.events_list().event_info_list();
        // The expected sizes are 2, 2, 1 and 0 for pages 0 to 3.
        EXPECT_EQ(events.size(), page < 2 ? 2 : page == 2 ? 1 : 0);
        for (const auto& event : events) {
            EXPECT_GT(event.event_id(), last);
            seen.push_back(event.event_id());
            // Moving the mark on within the loop does two jobs: the check above then demands
            // rising ids inside a page as well as across pages, and the next request starts after
            // the last event that was really received.
            last = event.event_id();
        }
    }
    std::vector<std::int64_t> expected;
    for (const auto& event : all)
        expected.push_back(event.event_id());
    // The sizes alone would not show an event given twice and another left out; comparing the
    // gathered ids with the whole log does.
    EXPECT_EQ(seen, expected);
}

TEST_F(DemoModelTest, RefusedRequestsChangeNothing)
{
    // Malformed requests get 400, unknown sessions 401 (account service) or
    // 503 (address book: the kernel renews and retries), missing objects
    // 404, a bad signature 401; none of them changes the model or rewrites
    // model.json.
    const std::string session = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword);
    // Both pictures of the model are taken after the sign-in, because that may itself change
    // something. From here on, each refused request is measured against them.
    const std::string stored = storedModel();
    const json model = m_model.toJson();
    // The current time, so that the unique token request below is fresh and is refused for its
    // signature and not for its age.
    const std::string timestamp = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count());
    const std::string tokenData = json{{"timestamp", timestamp}, {"user_id", 1001}}.dump();

    // The HTTP status and the code in the body are separate expectations. They are equal for many
    // refusals, but a well-formed request refused for its content, such as a taken address or a
    // wrong password, has 200 outside and 310 or 302 inside.
    struct Case
    {
        const char* name;
        json request;
        int httpStatus;
        int response;
    };
    // The rows name their session themselves, since some need an unknown one or none, and so they
    // go to accountAction() directly and not through act(). The row with the taken address leaves
    // out the company and still gets 310, so that member's absence does not make a registration
    // malformed.
    const Case cases[] = {
        {"login without password", {{"action", "login"}, {"login", DemoModel::DemoLogin}}, 400, 400},
        {"login with a number", {{"action", "login"}, {"login", 5}, {"password", "x"}}, 400, 400},
        {"unknown action", {{"action", "delete_everything"}, {"session", session}}, 404, 404},
        {"password change, unknown session",
         {{"action", "changeaccountpassword"},
          {"password", DemoModel::DemoPassword},
          {"newpassword", "n"},
          {"session", "s-0"}},
         401,
         401},
        {"password change, empty new one",
         {{"action", "changeaccountpassword"},
          {"password", DemoModel::DemoPassword},
          {"newpassword", ""},
          {"session", session}},
         400,
         400},
        {"names, unknown session",
         {{"action", "changeuserflname"},
          {"firstname", "A"},
          {"lastname", "B"},
          {"company", ""},
          {"session", "s-0"}},
         401,
         401},
        {"names, missing member",
         {{"action", "changeuserflname"}, {"firstname", "A"}, {"session", session}},
         400,
         400},
        {"contacts, unknown session", {{"action", "get_contacts"}, {"session", "s-0"}}, 503, 503},
        {"add, not JSON", {{"action", "add_contacts"}, {"contacts", "{"}, {"session", session}}, 400, 400},
        {"edit, unknown record",
         {{"action", "edit_contact"}, {"contact", R"({"id":77,"contact":"x@y"})"}, {"session", session}},
         404,
         404},
        {"delete, no ids",
         {{"action", "delete_contacts"}, {"contacts", R"([{"x":1}])"}, {"session", session}},
         400,
         400},
        {"public info, unknown user",
         {{"action", "getpublicuserinfo"}, {"userid", "999"}, {"session", session}},
         404,
         404},
        {"register, terms not accepted",
         {{"action", "register_v2"},
          {"login", "x@tolvenard.test"},
          {"password", "p"},
          {"firstname", "X"},
          {"lastname", "Y"},
          {"i_agree_terms_and_conditions", false}},
         400,
         400},
        {"register, existing e-mail",
         {{"action", "register_v2"},
          {"login", DemoModel::SignerLogin},
          {"password", "p"},
          {"firstname", "X"},
          {"lastname", "Y"},
          {"i_agree_terms_and_conditions", true}},
         200,
         310},
        {"register contact, not a user",
         {{"action", "register_contact"}, {"contact", "z@example.test"}, {"session", session}},
         404,
         404},
        {"unique token, bad signature",
         {{"action", "getuniquetoken"},
          {"data", tokenData},
          {"signature", std::string(64, '0')},
          {"timestamp", timestamp}},
         401,
         401},
        {"wrong password",
         {{"action", "login"}, {"login", DemoModel::DemoLogin}, {"password", "x"}, {"deviceid", "d"}},
         200,
         302},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answer = m_model.accountAction(c.request);
        EXPECT_EQ(answer.httpStatus, c.httpStatus);
        EXPECT_EQ(answer.body.value("response", 0), c.response);
        EXPECT_TRUE(answer.published.empty());
        // storedModel() flushes first, so a change that was made but still waited to be written
        // would show up here too.
        EXPECT_TRUE(storedModel() == stored) << "model.json was written";
        // The comparison in memory is needed besides the one of the file: a change that did not
        // mark the model as due for writing would leave the file as it was.
        EXPECT_TRUE(m_model.toJson() == model) << "the model changed";
    }

    struct ProtocolCase
    {
        const char* name;
        corequill::CoreQuillRequest request;
        int status;
    };
    auto unknownFile = request(corequill::CQ_LEGALS_UPDATE, session);
    unknownFile.mutable_legals_update()->set_type(corequill::LEGALS_SIGNATURE);
    // An id made up from four small numbers, which no file in the newly seeded model has. The rest
    // of the request is complete, so the missing file is what the 404 answers.
    CQ::idToProto(Object::ID(1, 2, 3, 4), *unknownFile.mutable_legals_update()->mutable_file());
    auto notJson = request(corequill::CQ_CONTACTS_UPDATE, session);
    notJson.mutable_contacts_update()->set_contacts("[{");
    auto objectDeletion = request(corequill::CQ_CONTACTS_DELETE, session);
    objectDeletion.mutable_contacts_delete()->set_contacts(R"({"a":1})");
    // The contents are the "null" that the paging test gets a 200 for, so the unknown session is
    // the one thing to refuse. The protocol answers it with 401, while the JSON address book
    // action answers 503 for the same cause.
    auto foreign = request(corequill::CQ_CONTACTS_UPDATE, "s-00");
    foreign.mutable_contacts_update()->set_contacts("null");
    // In the row without a body, the message type announces a legals update but the part that
    // belongs to it is not set. The model has to notice that and refuse with 400, rather than work
    // with the default values protobuf gives for an unset part.
    const ProtocolCase protocolCases[] = {
        {"legals, unknown file", unknownFile, 404},
        {"legals, no body", request(corequill::CQ_LEGALS_UPDATE, session), 400},
        {"contacts, not JSON", notJson, 400},
        {"contacts deletion, not a list", objectDeletion, 400},
        {"unknown session", foreign, 401},
    };
    for (const ProtocolCase& c : protocolCases) {
        SCOPED_TRACE(c.name);
        const auto answer = m_model.protocolRequest(c.request);
        EXPECT_EQ(answer.reply.error_code(), c.status);
        EXPECT_TRUE(answer.published.empty());
        EXPECT_TRUE(storedModel() == stored) << "model.json was written";
        EXPECT_TRUE(m_model.toJson() == model) << "the model changed";
    }
}

// The end of a completed document: its author archives it for everyone, and
// a participant removes it from their own list only. Before, both were
// refused (403), so the author's other devices and the participant's own kept
// what the server never did.
TEST_F(DemoModelTest, ACompletedDocumentIsArchivedByItsAuthorOrRemovedByAParticipantForThemselves)
{
    const std::string demo = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword, "device-a");
    const std::string signer = signIn(DemoModel::SignerLogin, DemoModel::SignerPassword, "device-s");
    ASSERT_FALSE(demo.empty() || signer.empty());
    const Object::ID seed = m_model.seedDocument();
    // The signer has to be a participant before anything else: the second state change below is
    // the signer's, and the removal at the end is tested on a participant.
    ASSERT_EQ(inviteSigner(seed, demo), 200);
    // The request names the document and no target state. Which state comes next is the server's
    // decision, from the document's present state and who asks, so the same lambda drives the
    // document from its first state to the archive.
    const auto switchState = [&](const std::string& session) {
        auto next = request(corequill::CQ_DOCUMENT_SWITCH_STATE, session);
        CQ::idToProto(seed, *next.mutable_document_switch_state()->mutable_document_id());
        return m_model.protocolRequest(next);
    };
    // A deletion may name several documents and gets a status for each, so the result is read from
    // the entry of the one document sent and not from the reply's overall code.
    const auto remove = [&](const std::string& session) {
        auto removal = request(corequill::CQ_DOCUMENT_DELETE, session);
        CQ::idToProto(seed, *removal.mutable_document_delete()->add_document_id());
        const auto answer = m_model.protocolRequest(removal);
        return answer.reply.document_delete().documents(0).error_code();
    };
    // Asks as a device would, through the protocol and by type. An archived document moves from
    // the TYPE_DOCUMENT list to the TYPE_ARCHIVE list, so the type asked for matters to the
    // result.
    const auto listed = [&](const std::string& session, corequill::DocumentType type) {
        auto list = request(corequill::CQ_DOCUMENT_ID_LIST, session);
        list.mutable_document_id_list()->set_document_type(type);
        const auto reply = m_model.protocolRequest(list).reply;
        for (const auto& id : reply.document_id_list().document_id_list())
            if (CQ::idFromProto(id) == seed)
                return true;
        return false;
    };
    // Takes the model as an argument, so that the same question can be put to the fixture's model
    // and to the one read again from the folder.
    const auto seen = [&](DemoModel& model, std::int64_t account) {
        const auto ids = model.documentsVisibleTo(account);
        return std::find(ids.begin(), ids.end(), seed) != ids.end();
    };
    // The order is needed: the author's change comes first, and the signer's then brings the
    // document to STATE_COMPLETED, from which the author can archive it.
    ASSERT_EQ(switchState(demo).reply.error_code(), 200);
    ASSERT_EQ(switchState(signer).reply.document_switch_state().doc_state(), corequill::STATE_COMPLETED);

    // The author archives it: the state moves on for both accounts.
    const auto archived = switchState(demo);
    ASSERT_EQ(archived.reply.error_code(), 200);
    EXPECT_EQ(archived.reply.document_switch_state().doc_state(), corequill::STATE_ARCHIVED);
    EXPECT_EQ(m_model.document(seed)->message.state(), corequill::STATE_ARCHIVED);
    // Who is told is gathered in a set, so the check asks that both accounts are reached and
    // nobody else, without fixing the order or the number of events for each.
    std::set<std::int64_t> told;
    for (const auto& published : archived.published) {
        EXPECT_EQ(published.event.event_type(), CQ::ServerEventType::DocumentChanged);
        EXPECT_EQ(published.event.field().integer_data(), corequill::STATE_ARCHIVED);
        told.insert(published.accountID);
    }
    EXPECT_EQ(told, (std::set<std::int64_t>{DemoModel::DemoUserID, DemoModel::SignerUserID}));
    EXPECT_TRUE(listed(demo, corequill::TYPE_ARCHIVE));
    EXPECT_FALSE(listed(demo, corequill::TYPE_DOCUMENT));
    // Nothing comes after the archive.
    EXPECT_EQ(switchState(demo).reply.error_code(), 403);

    // The signer removes it: gone from the signer's list and events, kept for
    // the author, also after the model is read again from its state folder.
    const std::size_t demoEvents = m_model.events(DemoModel::DemoUserID).size();
    EXPECT_EQ(remove(signer), 200);
    EXPECT_FALSE(seen(m_model, DemoModel::SignerUserID));
    EXPECT_TRUE(seen(m_model, DemoModel::DemoUserID));
    EXPECT_FALSE(listed(signer, corequill::TYPE_ARCHIVE));
    EXPECT_TRUE(listed(demo, corequill::TYPE_ARCHIVE));
    EXPECT_EQ(m_model.events(DemoModel::SignerUserID).back().event_type(),
              CQ::ServerEventType::DocumentRemoved);
    EXPECT_EQ(m_model.events(DemoModel::DemoUserID).size(), demoEvents);
    // The model writes behind its answers: read it again once all is stored.
    ASSERT_TRUE(m_model.flush());
    // A second model over the same folder and storage, while the fixture's model is still alive.
    // It sees what has been written, which is why the flush before it is asserted: without it, the
    // removal might still be waiting to be stored.
    DemoModel reread(m_state, m_storage);
    EXPECT_FALSE(seen(reread, DemoModel::SignerUserID));
    EXPECT_TRUE(seen(reread, DemoModel::DemoUserID));
}

// A participant taken off a document takes its fields along, as every
// device applying the removal takes them: a field placed for it that a
// device had not seen before the removal would otherwise stay on the server
// (and on a fresh device) while the devices that saw it dropped it. Each is
// announced as deleted before the removal; the author's own fields stay.
TEST_F(DemoModelTest, ARemovedParticipantTakesItsFieldsAlong)
{
    const std::string demo = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword, "device-a");
    ASSERT_FALSE(demo.empty());
    const Object::ID seed = m_model.seedDocument();
    ASSERT_EQ(inviteSigner(seed, demo), 200);

    // The two fields are named after the account they are assigned to. Both are placed by the
    // author in one request, so what decides later is the assigned user and not who placed the
    // field.
    const Object::ID signers = Object::ID::generate();
    const Object::ID authors = Object::ID::generate();
    auto place = request(corequill::CQ_DOCUMENT_FIELD_UPDATE, demo);
    CQ::idToProto(seed, *place.mutable_document_field_update()->mutable_document_id());
    for (const auto& [id, owner] :
         {std::pair{signers, DemoModel::SignerUserID}, std::pair{authors, DemoModel::DemoUserID}}) {
        auto* field = place.mutable_document_field_update()->add_fields();
        CQ::idToProto(id, *field->mutable_field_id());
        field->set_field_type(corequill::ANNOTATION_TEXT);
        field->set_assigned_user_id(owner);
    }
    ASSERT_EQ(m_model.protocolRequest(place).reply.error_code(), 200);

    auto removal = request(corequill::CQ_DOCUMENT_USER_DELETE, demo);
    CQ::idToProto(seed, *removal.mutable_document_user_delete()->mutable_document_id());
    removal.mutable_document_user_delete()->add_user_id(DemoModel::SignerUserID);
    const auto removed = m_model.protocolRequest(removal);
    ASSERT_EQ(removed.reply.document_user_delete().delete_statuses(0).error_code(), 200);

    const auto stored = m_model.document(seed);
    ASSERT_TRUE(stored);
    // The ids are gathered into a set because the seed document has fields of its own, such as its
    // name and its PDF; the test asks about the two placed ones and ignores the others.
    std::set<Object::ID> held;
    for (const auto& field : stored->message.fields())
        held.insert(CQ::idFromProto(field.field_id()));
    EXPECT_EQ(held.count(signers), 0u);
    EXPECT_EQ(held.count(authors), 1u);
    std::vector<int> told;
    for (const auto& published : removed.published) {
        // The signer's account may be told as well, but the order that matters here is the one the
        // author's devices see, so other accounts' events are passed over.
        if (published.accountID != DemoModel::DemoUserID)
            continue;
        told.push_back(published.event.event_type());
        if (published.event.event_type() == CQ::ServerEventType::FieldDeleted) {
            EXPECT_EQ(CQ::idFromProto(published.event.field().field_id()), signers);
        }
    }
    // A vector keeps the order: the field's deletion has to come before the participant's removal.
    // The exact list also shows that there was a single field deletion, so the author's own field
    // was not announced.
    EXPECT_EQ(told,
              (std::vector<int>{CQ::ServerEventType::FieldDeleted, CQ::ServerEventType::ParticipantRemoved}));
}

// A change of participants adds one the document never had, as a
// creation's participants come, but does not bring back one taken off it:
// that would list them with no content key. Only an invitation does, and
// the model read back from its file still knows who was taken off.
TEST_F(DemoModelTest, AChangeDoesNotBringBackARemovedParticipant)
{
    const Object::ID seed = m_model.seedDocument();
    // Not an address but a marker: where a name equals it, the lambdas below refer to the signer
    // account by user id, and any other text is taken as an e-mail address. One loop can thus
    // cover a participant with an account and one without.
    const std::string signer = "u";
    // The message comes by value because one user is added to it here. Since it holds that single
    // user, the first status in the reply is the one for the person asked about.
    const auto ask = [&](DemoModel& model, corequill::CoreQuillRequest message, const std::string& who) {
        auto* user = message.mutable_document_user_update()->add_user();
        if (who == signer)
            user->set_user_id(DemoModel::SignerUserID);
        else
            user->set_email(who);
        user->set_role(corequill::Role_Signer);
        user->set_color(7);
        return model.protocolRequest(message).reply.document_user_update().update_statuses(0).error_code();
    };
    // The model and the session are both arguments, as they belong together: the last part of the
    // test asks a second model, with a session opened there.
    const auto change = [&](DemoModel& model, const std::string& session, const std::string& who) {
        auto update = request(corequill::CQ_DOCUMENT_USER_UPDATE, session);
        CQ::idToProto(seed, *update.mutable_document_user_update()->mutable_document_id());
        return ask(model, update, who);
    };
    // The participant entries are matched as they are stored, by user id for the signer and by
    // address for the other, the same way the requests name them.
    const auto listed = [&](DemoModel& model, const std::string& who) {
        const auto stored = model.document(seed);
        for (const auto& entry : stored->message.participants()) {
            if (who == signer ? entry.user_id() == DemoModel::SignerUserID : entry.email() == who)
                return true;
        }
        return false;
    };
    const std::string demo = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword);
    ASSERT_FALSE(demo.empty());
    const auto removeParticipant = [&](const std::string& who) {
        auto removal = request(corequill::CQ_DOCUMENT_USER_DELETE, demo);
        CQ::idToProto(seed, *removal.mutable_document_user_delete()->mutable_document_id());
        if (who == signer)
            removal.mutable_document_user_delete()->add_user_id(DemoModel::SignerUserID);
        else
            removal.mutable_document_user_delete()->add_email(who);
        return m_model.protocolRequest(removal).reply.document_user_delete().delete_statuses(0).error_code();
    };

    // The address is new to the document, so a change adds it. After its removal in the loop
    // below, the very same request gets 404: the answer depends on whether the document once had
    // the person.
    EXPECT_EQ(change(m_model, demo, "new@example.test"), 200);
    EXPECT_TRUE(listed(m_model, "new@example.test"));
    ASSERT_EQ(inviteSigner(seed, demo), 200);
    // The signer, brought in by an invitation, and the address, added by a change, are treated
    // alike: after the removal a change gets 404 and leaves them off the list.
    for (const std::string& who : {signer, std::string("new@example.test")}) {
        ASSERT_EQ(removeParticipant(who), 200) << who;
        EXPECT_EQ(change(m_model, demo, who), 404) << who;
        EXPECT_FALSE(listed(m_model, who)) << who;
    }
    ASSERT_EQ(inviteSigner(seed, demo), 200);
    EXPECT_EQ(change(m_model, demo, signer), 200);
    EXPECT_TRUE(listed(m_model, signer));
    // The invitation brought the signer's wrapped content key along, so the account is listed and
    // can also open the document. Being listed by a change alone would not give it that key.
    EXPECT_EQ(m_model.document(seed)->wrappedKeys.count(DemoModel::SignerUserID), 1u);

    // The signer is on the document again through the second invitation, so it has to be removed
    // once more before the model is written and read back. The e-mail address is still off from
    // the loop.
    ASSERT_EQ(removeParticipant(signer), 200);
    ASSERT_TRUE(m_model.flush());
    DemoModel reread(m_state, m_storage);
    // The login is written out here because the fixture's signIn() talks to m_model, and the
    // session has to be one that the second model knows.
    const DemoModel::JsonAnswer login = reread.accountAction({{"action", "login"},
                                                              {"login", DemoModel::DemoLogin},
                                                              {"password", DemoModel::DemoPassword},
                                                              {"deviceid", "device-b"}});
    ASSERT_EQ(login.body.value("response", 0), 200);
    const std::string session = login.body.at("session").get<std::string>();
    EXPECT_EQ(change(reread, session, signer), 404);
    EXPECT_EQ(change(reread, session, "new@example.test"), 404);
    EXPECT_FALSE(listed(reread, signer));
}

// Where the protocol leaves the answer open, the answer modes give the
// other answer a server may give: a creation sent again is answered 408
// (it exists already) and changes nothing; a change naming someone taken
// off the document adds them again, told as an addition. Off, the model's
// own answers stand (a 200 as the first time, a 404).
TEST_F(DemoModelTest, AnswerModesGiveTheOtherAnswerAServerMayGive)
{
    using CQ::Test::AnswerMode;
    const std::string demo = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword);
    ASSERT_FALSE(demo.empty());
    // One id is generated once and used by each call of create(), so the second and third calls
    // are repetitions of the same creation and not new documents.
    const Object::ID created = Object::ID::generate();
    const auto create = [&] {
        auto message = request(corequill::CQ_DOCUMENT_CREATE, demo);
        CQ::idToProto(created, *message.mutable_document_create()->mutable_document_id());
        message.mutable_document_create()->set_encryption_key("wrapped");
        message.mutable_document_create()->set_document_type(corequill::TYPE_DOCUMENT);
        return m_model.protocolRequest(message);
    };
    const Object::ID seed = m_model.seedDocument();
    // The same change is sent before and after the modes are switched on, so the different
    // answers, 404 and then 200, come from the mode and not from the request.
    const auto change = [&] {
        auto update = request(corequill::CQ_DOCUMENT_USER_UPDATE, demo);
        CQ::idToProto(seed, *update.mutable_document_user_update()->mutable_document_id());
        auto* user = update.mutable_document_user_update()->add_user();
        user->set_user_id(DemoModel::SignerUserID);
        user->set_role(corequill::Role_Signer);
        return m_model.protocolRequest(update);
    };
    const auto listed = [&] {
        const auto stored = m_model.document(seed);
        for (const auto& entry : stored->message.participants()) {
            if (entry.user_id() == DemoModel::SignerUserID)
                return true;
        }
        return false;
    };

    const auto first = create();
    ASSERT_EQ(first.reply.error_code(), 200);
    // The share id is made by the first creation and kept for comparison: a repetition that made
    // the document anew could be told by a different one.
    const std::string shareID = first.reply.document_create().share_id();
    ASSERT_FALSE(shareID.empty());
    ASSERT_EQ(inviteSigner(seed, demo), 200);
    // Puts the signer into the state the second mode is about: invited once, then taken off the
    // document. Without the invitation, the change below would name someone the document never
    // had, and be accepted in either mode.
    auto removal = request(corequill::CQ_DOCUMENT_USER_DELETE, demo);
    CQ::idToProto(seed, *removal.mutable_document_user_delete()->mutable_document_id());
    removal.mutable_document_user_delete()->add_user_id(DemoModel::SignerUserID);
    ASSERT_EQ(m_model.protocolRequest(removal).reply.document_user_delete().delete_statuses(0).error_code(),
              200);

    const auto again = create();
    EXPECT_EQ(again.reply.error_code(), 200);
    EXPECT_EQ(again.reply.document_create().share_id(), shareID);
    EXPECT_EQ(change().reply.document_user_update().update_statuses(0).error_code(), 404);
    EXPECT_FALSE(listed());

    // Both modes are set in one call and concern different requests: the first the repeated
    // creation, the second the change of participants. The event count that follows is taken
    // before the repetition, which must not add to the log.
    m_model.setAnswerModes({AnswerMode::RepeatedCreationPending, AnswerMode::UpdateAddsRemovedParticipant});
    const auto eventsBefore = m_model.events(DemoModel::DemoUserID).size();
    const auto pending = create();
    EXPECT_EQ(pending.reply.error_code(), 408);
    EXPECT_TRUE(pending.published.empty());
    EXPECT_EQ(m_model.document(created)->message.share_id(), shareID);
    EXPECT_EQ(m_model.events(DemoModel::DemoUserID).size(), eventsBefore);

    const auto added = change();
    EXPECT_EQ(added.reply.document_user_update().update_statuses(0).error_code(), 200);
    EXPECT_TRUE(listed());
    ASSERT_FALSE(added.published.empty());
    // The other devices did not have this person any more, so they have to be told of an addition;
    // an event about a change would concern a participant they do not know.
    EXPECT_EQ(added.published.front().event.event_type(), CQ::ServerEventType::ParticipantAdded);
}

// A server may number priorities itself, in order of invitation whatever
// the role: an observer invited before a signer ranks below it, and a
// client's change of a participant leaves the number. Off, the model takes
// the priority a change sends.
TEST_F(DemoModelTest, PrioritiesByInvitationNumberEveryoneInOrderOfInvitation)
{
    using CQ::Test::AnswerMode;
    const std::string demo = signIn(DemoModel::DemoLogin, DemoModel::DemoPassword);
    ASSERT_FALSE(demo.empty());
    const Object::ID seed = m_model.seedDocument();
    // With a user id of 0, the participant is looked up by address. The result is optional so that
    // someone not listed is told apart from someone with priority 0, which is the value expected
    // at the end.
    const auto priorityOf = [&](std::int64_t userID,
                                const std::string& email) -> std::optional<std::int32_t> {
        const auto stored = m_model.document(seed);
        for (const auto& entry : stored->message.participants()) {
            if (userID != 0 ? entry.user_id() == userID : entry.email() == email)
                return entry.priority();
        }
        return std::nullopt;
    };
    const auto change = [&](std::int32_t priority) {
        auto update = request(corequill::CQ_DOCUMENT_USER_UPDATE, demo);
        CQ::idToProto(seed, *update.mutable_document_user_update()->mutable_document_id());
        auto* user = update.mutable_document_user_update()->add_user();
        user->set_user_id(DemoModel::SignerUserID);
        user->set_role(corequill::Role_Signer);
        user->set_priority(priority);
        return m_model.protocolRequest(update);
    };
    const std::string watcher = "watcher@example.test";
    auto invite = request(corequill::CQ_DOCUMENT_USER_INVITE, demo);
    CQ::idToProto(seed, *invite.mutable_document_user_invite()->mutable_document_id());
    auto* observer = invite.mutable_document_user_invite()->add_users();
    observer->set_email(watcher);
    observer->set_user_role(corequill::Role_Observe);
    observer->set_encryption_key("plain-for-the-watcher");

    // The mode has to be on before the invitations, since it is then that the numbers are given
    // out.
    m_model.setAnswerModes({AnswerMode::InvitationOrderPriorities});
    // Finds the highest priority in use before anyone is invited. If that is 1, for example, the
    // watcher has to get 2 and the signer 3. Working from the present maximum keeps the test free
    // of what the seed document starts with.
    std::int32_t last = 0;
    const auto before = m_model.document(seed);
    for (const auto& entry : before->message.participants())
        last = std::max(last, entry.priority());
    ASSERT_EQ(m_model.protocolRequest(invite).reply.document_user_invite().invite_statuses(0).error_code(),
              200);
    ASSERT_EQ(inviteSigner(seed, demo), 200);
    EXPECT_EQ(priorityOf(0, watcher), last + 1);
    EXPECT_EQ(priorityOf(DemoModel::SignerUserID, {}), last + 2);

    // The client asks for priority 0. The change as a whole is accepted with 200, but the number
    // given at the invitation stays.
    const auto kept = change(0);
    EXPECT_EQ(kept.reply.document_user_update().update_statuses(0).error_code(), 200);
    EXPECT_EQ(priorityOf(DemoModel::SignerUserID, {}), last + 2);
    ASSERT_FALSE(kept.published.empty());
    // The event has to tell the number the server kept and not the 0 that was sent, or the other
    // devices would show an order different from the server's.
    EXPECT_EQ(kept.published.front().event.user().priority(), last + 2);

    // An empty set turns the mode off again. The same change with priority 0, which had no effect
    // on the number a moment ago, is now taken as sent.
    m_model.setAnswerModes({});
    EXPECT_EQ(change(0).reply.document_user_update().update_statuses(0).error_code(), 200);
    EXPECT_EQ(priorityOf(DemoModel::SignerUserID, {}), 0);
}

TEST_F(DemoModelTest, UniqueTokenNeedsSignatureFreshTimeAndUser)
{
    // A unique token needs the data signed with the service's key, a time
    // within ten minutes of ours and an existing user.
    const auto ask = [this](std::int64_t userID, std::int64_t skew) {
        const std::int64_t time = std::chrono::duration_cast<std::chrono::seconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count() +
                                  skew;
        // The data is turned into text once, and this same string is both sent and signed. The
        // signature covers the exact bytes, so a second text with other spacing or member order
        // would not match it.
        const std::string data = json{{"timestamp", std::to_string(time)}, {"user_id", userID}}.dump();
        return m_model.accountAction(
            {{"action", "getuniquetoken"},
             {"data", data},
             {"timestamp", std::to_string(time)},
             {"signature", Crypto::hmacSha256Hex(data, CQ::ServiceSettings::defaults().uniqueTokenKey)}});
    };
    const auto granted = ask(DemoModel::SignerUserID, 0);
    EXPECT_EQ(granted.body.value("response", 0), 200);
    // rfind from position 0 returning 0 means that the token begins with "ut-". An answer without
    // a token gives an empty string and fails here.
    EXPECT_EQ(granted.body.value("token", std::string()).rfind("ut-", 0), 0u);
    // An hour behind is well outside the ten minutes allowed, so it is refused with 401 although
    // the signature fits. The last request is signed and fresh but names a user that does not
    // exist, which gives 404.
    EXPECT_EQ(ask(DemoModel::SignerUserID, -3600).body.value("response", 0), 401);
    EXPECT_EQ(ask(4242, 0).body.value("response", 0), 404);
}

} // namespace
