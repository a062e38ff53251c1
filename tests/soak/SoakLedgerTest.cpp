// The soak's ledger: what a device reported as done must be there at the
// end unless something that followed may have undone it; what ended with an
// unknown outcome is allowed either way.
#include "soak/SoakLedger.h"

#include "records/Document.h"
#include "records/DocumentParticipant.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace CQ::Soak {
namespace {

using nlohmann::json;

// The same ids appear as text in the views: snapshot() writes 1001 as the author "u:1001" and the
// steps name 1002 as the participant "u:1002". A changed number has to be changed in those strings
// too, or steps and views no longer speak of the same account.
constexpr std::int64_t kAccount = 1001;
constexpr std::int64_t kSigner = 1002;
// Both the first word of most steps and the key of the one document in snapshot(), so a step and a
// view meet on it. A step that names "d2" instead is about a document the views do not hold.
const std::string kDoc = "d1";

// The arguments of one Ledger::record() call except the account, which ledgerOf() derives from the
// device. The steps are filled by position in braces, so the order of the members matters. A
// step's place in its vector is the order in which it is recorded.
struct Step
{
    // "a1" and "a2" are two devices of kAccount and "b" is the signer's. Whether two steps share a
    // device decides many cases, because a device's own older change excuses less than another
    // device's.
    const char* device;
    Outcome outcome;
    const char* verb;
    std::vector<std::string> words;
};

// The fresh device's view: one document with one field and one participant,
// contact x@example.test, the signature image "s1".
json snapshot(bool field, bool participant, bool contact, const std::string& name = "soak-1",
              const std::string& signature = "s1", const std::string& rect = "0.1 0.1 0.2 0.06",
              const std::string& value = "")
{
    // State 0 is the document before it is sent. inSigning() and inState() overwrite it, so a case
    // picks its state by wrapping the view rather than through another parameter here.
    json doc = {{"name", name},
                {"state", 0},
                {"author", "u:1001"},
                {"fields", json::object()},
                {"participants", json::object()}};
    // With the flag off, the key "f1" is absent altogether, which is how a lost or unplaced field
    // looks. No "image" key is set here either; the upload test adds one where a case needs it.
    if (field)
        doc["fields"]["f1"] = {{"rect", rect}, {"value", value}};
    // The status starts at 0, and authorView() overwrites it for the sign-off cases. Like the
    // field, a participant who is not there has no key at all.
    if (participant)
        doc["participants"]["u:1002"] = {{"role", 2}, {"status", 0}};
    // nlohmann::json turns a braced list into an object when each element is a pair that starts
    // with a string. So {{kDoc, doc}} becomes an object with the key "d1", not an array.
    json out = {{"user", kAccount},
                {"documents", {{kDoc, doc}}},
                {"contacts", json::object()},
                {"signature", signature},
                {"initials", ""}};
    // Contacts are keyed by address. The steps save this one as "X" while the view says "X Soak",
    // and the cases that allow the contact to be present still expect nothing missing, so they
    // turn on the address being there and not on the name.
    if (contact)
        out["contacts"]["x@example.test"] = "X Soak";
    return out;
}

// Splits at any run of whitespace, so an empty text gives no words at all, not one empty word.
// fieldStep() relies on this for content that is known to be empty.
std::vector<std::string> wordsOf(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        out.push_back(word);
    return out;
}

// A change of field f1 as a device reports it: its rectangle, then "=" and
// its content, or "-" when the content is not known.
Step fieldStep(const char* device, Outcome outcome, const char* verb, const std::string& rect,
               const char* content)
{
    // For r0 and the content "text 1" the result is d1 f1 0.1 0.1 0.2 0.06 = text 1, which is nine
    // words. The marker is at index 6 and the content starts at index 7, as long as the rectangle
    // has exactly four numbers.
    std::vector<std::string> words{kDoc, "f1"};
    for (const std::string& word : wordsOf(rect))
        words.push_back(word);
    // A null content and an empty one differ: nullptr gives "-", while "" gives "=" with nothing
    // after it, a field known to be empty. Killed fills pass nullptr, since what they wrote is not
    // known.
    words.push_back(content == nullptr ? "-" : "=");
    // The check has to stay, because building a std::string from a null pointer is undefined
    // behaviour.
    if (content != nullptr)
        for (const std::string& word : wordsOf(content))
            words.push_back(word);
    return {device, outcome, verb, words};
}

// The same view once the document was sent.
json inSigning(json view)
{
    // The view is taken by value, so the caller's copy stays as it was. The view must already hold
    // the document: operator[] on a non-const json creates missing keys, and a view from
    // noDocument() would gain a document made of nothing but a state.
    view["documents"][kDoc]["state"] = 1;
    return view;
}

// The same view with the document in `state`.
json inState(json view, int state)
{
    view["documents"][kDoc]["state"] = state;
    return view;
}

// The view with no document.
json noDocument(json view)
{
    // Only the documents go; contacts, signature and initials stay. A case that uses this view
    // therefore tests the loss of the document alone, unlike the views written out in full with
    // everything empty.
    view["documents"] = json::object();
    return view;
}

// One row of a table: the steps build a ledger, the ledger is asked about the view, and the answer
// is compared with the expected one. Rows are filled by position, so a new member belongs at the
// end or needs all rows changed.
struct Case
{
    // Printed when the row fails. The rows run in a loop within one test, so this text is what
    // tells them apart.
    const char* what;
    std::vector<Step> steps;
    json seen;
    // Whether the ledger must report something missing.
    bool missing;
};

// The ledger of `steps`; device "b" is the signer account's.
Ledger ledgerOf(const std::vector<Step>& steps)
{
    // A new ledger for each call, so no row sees the operations of another. Steps are recorded in
    // vector order, and swapping two of them can turn an allowed state into a loss.
    Ledger ledger;
    // The device is turned into a std::string before it is compared, since == on two const char*
    // would compare addresses and not text.
    for (const Step& step : steps)
        ledger.record(step.device, std::string(step.device) == "b" ? kSigner : kAccount, step.outcome,
                      step.verb, step.words);
    return ledger;
}

// Each case's ledger against its fresh device's view.
void expectMissing(const std::vector<Case>& cases)
{
    // EXPECT_EQ does not stop the loop, so one run reports every row that fails and not just the
    // first.
    for (const Case& test : cases) {
        // The question is asked for kAccount only. Steps of device "b" are recorded under kSigner,
        // so a row such as the signer filling a field when signing passes only if the ledger also
        // considers what other accounts did to the document.
        const auto found = ledgerOf(test.steps).missing("a-fresh", kAccount, test.seen);
        // Only whether anything was reported is compared, not how many texts or which. On a
        // failure the first text is added to the message; front() is reached only when the list is
        // not empty, as it must be.
        EXPECT_EQ(!found.empty(), test.missing)
            << test.what << (found.empty() ? std::string() : ": " + found.front());
    }
}

// The rows come in two blocks. Down to the removal of unknown outcome followed by a saving, each
// expects a report; from the done undoings on, each expects none. Many rows have a near twin in
// the other block that differs in one device or one outcome, and the pair marks where the rule
// changes.
TEST(SoakLedgerTest, DoneMustStayUnlessSomethingLaterMayHaveUndoneIt)
{
    const Step create{"a1", Outcome::Done, "create", {kDoc, "soak-1"}};
    // The same rectangle as the default in snapshot(), so a view built without one shows the field
    // where the placing put it. r1 and r2 differ from it and from each other, which lets a view
    // tell whose rectangle won.
    const std::string r0 = "0.1 0.1 0.2 0.06";
    const std::string r1 = "0.3 0.4 0.2 0.06";
    const std::string r2 = "0.5 0.5 0.2 0.06";
    const Step place = fieldStep("a1", Outcome::Done, "place", r0, "");
    // A move reports the whole field, content included. After a fill with "text 1", a move must
    // therefore carry "text 1" as well, which is why the row with a move after a fill builds its
    // own step.
    const Step move = fieldStep("a1", Outcome::Done, "move", r1, "");
    // This fill repeats r0, the rectangle from before the move. The row that moves the field first
    // and then fills it builds a fill with r1, because this one would name the old place.
    const Step fill = fieldStep("a1", Outcome::Done, "fill", r0, "text 1");
    // Participant, contact, name and signature stay at their defaults, so a row using this view
    // can differ from its steps only in the field's rectangle or content.
    const auto withField = [](const std::string& rect, const std::string& value) {
        return snapshot(true, true, true, "soak-1", "s1", rect, value);
    };
    const Step invite{"a1", Outcome::Done, "invite", {kDoc, "u:1002"}};
    const Step add{"a1", Outcome::Done, "contact-add", {"x@example.test", "X"}};
    const Step removeContact{"a1", Outcome::Done, "contact-remove", {"x@example.test"}};
    const Step archive{"a1", Outcome::Done, "archive", {kDoc}};
    // inState() takes an int and the view stores a number, so the enumerators are converted once
    // here.
    constexpr auto completed = static_cast<int>(Document::StateCompleted);
    constexpr auto archived = static_cast<int>(Document::StateArchived);
    // The order of recording is the order of arrival only within one device. Take place r0 and
    // move r1, both by a1: a view at r0 is a loss, since a1's own placing cannot arrive after its
    // move. Let a2 move to r2 before a1 moves to r1, and a view at r2 is allowed, since a2's
    // change may reach the server last. An unknown outcome works both ways: a delete killed while
    // it ran allows the document to be gone and also to be there, but it does not excuse a contact
    // saved after an unknown removal.
    const std::vector<Case> cases = {
        // Known outcomes stay strict.
        {"a placed field lost", {create, place}, snapshot(false, true, true), true},
        {"an invited participant lost", {create, invite}, snapshot(true, false, true), true},
        {"a saved contact lost", {create, add}, snapshot(true, true, false), true},
        {"a document lost",
         {create},
         json{{"user", kAccount},
              {"documents", json::object()},
              {"contacts", json::object()},
              {"signature", ""},
              {"initials", ""}},
         true},
        {"a name nobody gave", {create}, snapshot(true, true, true, "other"), true},
        {"a signature nobody set",
         {create, {"a1", Outcome::Done, "legal", {"signature", "s2"}}},
         snapshot(true, true, true, "soak-1", "s1"),
         true},
        {"a rename lost under the device's own older name",
         {create, {"a1", Outcome::Done, "rename", {kDoc, "other"}}},
         snapshot(true, true, true, "soak-1"),
         true},
        {"a signature change lost under the device's own older one",
         {create,
          {"a1", Outcome::Done, "legal", {"signature", "s1"}},
          {"a1", Outcome::Done, "legal", {"signature", "s2"}}},
         snapshot(true, true, true, "soak-1", "s1"),
         true},
        {"a participant uninvited is back",
         {create, invite, {"a1", Outcome::Done, "uninvite", {kDoc, "u:1002"}}},
         snapshot(true, true, true),
         true},
        {"a move lost under the field's placing", {create, place, move}, withField(r0, ""), true},
        {"a fill lost", {create, place, fill}, withField(r0, ""), true},
        {"a fill lost under the device's own older one",
         {create, place, fieldStep("a1", Outcome::Done, "fill", r0, "text 2"), fill},
         withField(r0, "text 2"),
         true},
        {"a move lost under the device's own older fill",
         {create, place, fill, fieldStep("a1", Outcome::Done, "move", r1, "text 1")},
         withField(r0, "text 1"),
         true},
        // The device that removed the participant saw them: the one
        // invitation there was had reached the server.
        {"a participant removed by another device than invited them is back",
         {create, invite, {"a2", Outcome::Done, "uninvite", {kDoc, "u:1002"}}},
         snapshot(true, true, true),
         true},
        {"a participant the device removed before it sent the document is back",
         {create,
          invite,
          {"a1", Outcome::Done, "uninvite", {kDoc, "u:1002"}},
          {"a1", Outcome::Done, "send", {kDoc}}},
         inSigning(snapshot(true, true, true)),
         true},
        {"a field placed after the same device's uninvite",
         {create, {"a1", Outcome::Done, "uninvite", {kDoc, "u:1002"}}, place},
         snapshot(false, false, true),
         true},
        {"a participant invited after the same device's uninvite",
         {create, {"a1", Outcome::Done, "uninvite", {kDoc, "u:1002"}}, invite},
         snapshot(true, false, true),
         true},
        {"a contact removed is back", {create, add, removeContact}, snapshot(true, true, true), true},
        {"a contact another device saved, removed, is back",
         {create, add, {"a2", Outcome::Done, "contact-remove", {"x@example.test"}}},
         snapshot(true, true, true),
         true},
        // Another device's saving of a contact that was there gives the same
        // record, which the removal takes away.
        {"a contact saved again by another device while it was there, removed, is back",
         {create, add, {"a2", Outcome::Done, "contact-add", {"x@example.test", "X"}}, removeContact},
         snapshot(true, true, true),
         true},
        {"an archived document not archived",
         {create, archive},
         inState(snapshot(true, true, true), completed),
         true},
        {"an archived document lost",
         {{"a1", Outcome::Unknown, "create", {kDoc, "soak-1"}}, archive},
         noDocument(snapshot(true, true, true)),
         true},
        {"a contact saved after a removal of unknown outcome",
         {create, {"a2", Outcome::Unknown, "contact-remove", {"x@example.test"}}, add},
         snapshot(true, true, false),
         true},
        // Done undoings.
        {"a field unplaced",
         {create, place, {"a2", Outcome::Done, "unplace", {kDoc, "f1"}}},
         snapshot(false, true, true),
         false},
        {"a contact removed later",
         {create, add, {"a2", Outcome::Done, "contact-remove", {"x@example.test"}}},
         snapshot(true, true, false),
         false},
        {"a contact removed, then saved again by another device",
         {create, add, removeContact, {"a2", Outcome::Done, "contact-add", {"x@example.test", "X"}}},
         snapshot(true, true, true),
         false},
        {"an archived document deleted",
         {create, archive, {"a2", Outcome::Done, "delete", {kDoc}}},
         noDocument(snapshot(true, true, true)),
         false},
        // A removal names the server's record the device saved: another
        // device's removal and saving since gave the address a new record.
        {"a contact removed with the record this device saved, after another device removed and saved it",
         {create,
          add,
          {"a2", Outcome::Done, "contact-remove", {"x@example.test"}},
          {"a2", Outcome::Done, "contact-add", {"x@example.test", "X"}},
          removeContact},
         snapshot(true, true, true),
         false},
        // Undoings of unknown outcome.
        {"a contact removal whose answer was lost twice",
         {create, add, {"a1", Outcome::Unknown, "contact-remove", {"x@example.test"}}},
         snapshot(true, true, true),
         false},
        {"a contact removed, then saved by an operation whose answer was lost",
         {create, add, removeContact, {"a2", Outcome::Unknown, "contact-add", {"x@example.test", "X"}}},
         snapshot(true, true, true),
         false},
        {"an archiving killed while it ran",
         {create, {"a1", Outcome::Unknown, "archive", {kDoc}}},
         inState(snapshot(true, true, true), completed),
         false},
        {"an archived document whose removal was killed while it ran",
         {create, archive, {"a1", Outcome::Unknown, "delete", {kDoc}}},
         noDocument(snapshot(true, true, true)),
         false},
        {"a removal killed while it ran",
         {create, place, {"a2", Outcome::Unknown, "delete", {kDoc}}},
         json{{"user", kAccount},
              {"documents", json::object()},
              {"contacts", json::object()},
              {"signature", ""},
              {"initials", ""}},
         false},
        {"an unplacing killed while it ran",
         {create, place, {"a1", Outcome::Unknown, "unplace", {kDoc, "f1"}}},
         snapshot(false, true, true),
         false},
        {"an uninvite killed while it ran",
         {create, place, invite, {"a1", Outcome::Unknown, "uninvite", {kDoc, "u:1002"}}},
         snapshot(false, false, true),
         false},
        {"a contact removal whose answer was lost",
         {create, add, {"a2", Outcome::Unknown, "contact-remove", {"x@example.test"}}},
         snapshot(true, true, false),
         false},
        {"a rename killed while it ran",
         {create, {"a2", Outcome::Unknown, "rename", {kDoc, "other"}}},
         snapshot(true, true, true, "other"),
         false},
        {"a signature change killed while it ran",
         {create,
          {"a1", Outcome::Done, "legal", {"signature", "s2"}},
          {"a1", Outcome::Unknown, "legal", {"signature", "s1"}}},
         snapshot(true, true, true),
         false},
        // Another device's uninvite may reach the server after a place.
        {"another device's older rename arriving last",
         {create,
          {"a1", Outcome::Done, "rename", {kDoc, "other"}},
          {"a2", Outcome::Done, "rename", {kDoc, "soak-1"}}},
         snapshot(true, true, true, "soak-1"),
         false},
        {"a later rename of unknown outcome",
         {create, {"a1", Outcome::Unknown, "rename", {kDoc, "other"}}},
         snapshot(true, true, true, "other"),
         false},
        {"an uninvited participant invited again by an operation killed while it ran",
         {create,
          invite,
          {"a1", Outcome::Done, "uninvite", {kDoc, "u:1002"}},
          {"a1", Outcome::Unknown, "invite", {kDoc, "u:1002"}}},
         snapshot(true, true, true),
         false},
        {"another device's invitation that may have been on its way when the participant was removed",
         {create,
          {"a1", Outcome::Done, "invite", {kDoc, "u:1002"}},
          {"a2", Outcome::Done, "invite", {kDoc, "u:1002"}},
          {"a2", Outcome::Done, "uninvite", {kDoc, "u:1002"}}},
         snapshot(true, true, true),
         false},
        // Another device's sending freezes the draft on the server.
        {"a participant removed from a draft another device had sent",
         {create,
          invite,
          {"a2", Outcome::Done, "send", {kDoc}},
          {"a1", Outcome::Done, "uninvite", {kDoc, "u:1002"}}},
         inSigning(snapshot(true, true, true)),
         false},
        {"a field placed on a draft another device sent before it heard of it",
         {create, {"a2", Outcome::Unknown, "send", {kDoc}}, place},
         snapshot(false, true, true),
         false},
        {"an uninvited participant invited again by another device",
         {create,
          {"a1", Outcome::Done, "uninvite", {kDoc, "u:1002"}},
          {"a2", Outcome::Done, "invite", {kDoc, "u:1002"}}},
         snapshot(true, true, true),
         false},
        {"an archived document archived",
         {create, archive},
         inState(snapshot(true, true, true), archived),
         false},
        {"a move and a fill as done",
         {create, place, move, fieldStep("a1", Outcome::Done, "fill", r1, "text 1")},
         withField(r1, "text 1"),
         false},
        {"another device's older move arriving last",
         {create, place, fieldStep("a2", Outcome::Done, "move", r2, ""), move},
         withField(r2, ""),
         false},
        {"another device's fill, with the field as it knew it, arriving after a move",
         {create, place, fieldStep("a2", Outcome::Done, "fill", r0, "text 1"), move},
         withField(r0, "text 1"),
         false},
        {"a move killed while it ran",
         {create, place, move, fieldStep("a1", Outcome::Unknown, "move", r2, "")},
         withField(r2, ""),
         false},
        {"a fill killed while it ran",
         {create, place, fill, fieldStep("a1", Outcome::Unknown, "fill", r0, nullptr)},
         withField(r0, "text 9"),
         false},
        {"a field the signer filled when signing",
         {create, place, fill, {"b", Outcome::Done, "sign", {kDoc}}},
         withField(r0, "text 9"),
         false},
        {"a field placed while another device's uninvite was on its way",
         {create, {"a2", Outcome::Done, "uninvite", {kDoc, "u:1002"}}, place},
         snapshot(false, false, true),
         false},
    };
    expectMissing(cases);
}

// The signer's view from the author's fresh device: the document in signing
// with the signer at `status`.
json authorView(int status)
{
    // Built on the view in signing with field, participant and contact present, so the signer's
    // status is the only thing that varies between the rows.
    json view = inSigning(snapshot(true, true, true));
    view["documents"][kDoc]["participants"]["u:1002"]["status"] = status;
    return view;
}

// A sign-off the signer's device reported done must show on the author's
// side, unless the author's devices took the signer off the document: the
// server refuses a sign-off that arrives after the removal, and an
// invitation that follows starts the signer afresh.
TEST(SoakLedgerTest, SignOffsStayUnlessTheSignerWasTakenOff)
{
    const Step create{"a1", Outcome::Done, "create", {kDoc, "soak-1"}};
    const Step invite{"a1", Outcome::Done, "invite", {kDoc, "u:1002"}};
    // Sent by a2 although a1 created and invited, so the rows also cover a draft that one device
    // prepared and another sent.
    const Step send{"a2", Outcome::Done, "send", {kDoc}};
    // Device "b" puts this step under kSigner, while the removals are under kAccount. The sign-off
    // check has to look at both accounts to find what excuses a missing status.
    const Step sign{"b", Outcome::Done, "sign", {kDoc}};
    const Step uninvite{"a1", Outcome::Done, "uninvite", {kDoc, "u:1002"}};
    // The two statuses the view can show here: "sent" is what a sign-off must leave behind, and
    // "unread" is what a signer shows who was invited afresh or whose sign-off got lost.
    constexpr int unread = DocumentParticipant::StatusUnread;
    constexpr int sent = DocumentParticipant::StatusSent;
    const std::vector<Case> cases = {
        {"a sign-off that arrived", {create, invite, send, sign}, authorView(sent), false},
        {"a sign-off lost", {create, invite, send, sign}, authorView(unread), true},
        {"a sign-off killed while it ran",
         {create, invite, send, {"b", Outcome::Unknown, "sign", {kDoc}}},
         authorView(unread),
         false},
        {"a sign-off after which the author took the signer off and invited them again",
         {create, invite, send, sign, uninvite, invite},
         authorView(unread),
         false},
        {"a sign-off made while the author's removal of the signer was on its way",
         {create, invite, send, uninvite, sign, invite},
         authorView(unread),
         false},
        {"a sign-off with a removal of the signer killed while it ran",
         {create, invite, send, sign, {"a2", Outcome::Unknown, "uninvite", {kDoc, "u:1002"}}, invite},
         authorView(unread),
         false},
        {"a sign-off lost while another participant was taken off",
         {create, invite, send, sign, {"a1", Outcome::Done, "uninvite", {kDoc, "e:guest3@example.test"}}},
         authorView(unread),
         true},
        {"a sign-off lost while the signer was taken off another document",
         {create, invite, send, sign, {"a1", Outcome::Done, "uninvite", {"d2", "u:1002"}}},
         authorView(unread),
         true},
    };
    // expectMissing() does not fit here: the view is the author's, but the operations in question
    // are the signer's, so missingSignOffs() is asked with kSigner.
    for (const Case& test : cases) {
        const Ledger ledger = ledgerOf(test.steps);
        const auto found = ledger.missingSignOffs("a-fresh", test.seen, kSigner);
        EXPECT_EQ(!found.empty(), test.missing)
            << test.what << (found.empty() ? std::string() : ": " + found.front());
    }
}

// A queued upload whose file was deleted on every side can never be
// delivered: the field that showed the file ends without an image unless
// another image may have replaced it, and the device that held the row
// dropped it with a log line and told its user, unless the document went.
TEST(SoakLedgerTest, AnUndeliverableUploadEndsDroppedTold)
{
    const Step create{"a1", Outcome::Done, "create", {kDoc, "soak-1"}};
    const std::string r0 = "0.1 0.1 0.2 0.06";
    const Step place = fieldStep("a1", Outcome::Done, "place", r0, "");
    // The content stays empty, as in the default view, because the words of a fill do not mention
    // an image. Rectangle and value then agree with the view, and only the image can cause a
    // report.
    const Step fill = fieldStep("a1", Outcome::Done, "fill", r0, "");
    const Step lose{"a1", Outcome::Done, "lose", {kDoc, "f1", "file1"}};
    // Adds the "image" key that snapshot() leaves out. The rows use three situations: "missing",
    // some image ("md5"), and no key at all, which is a field that does not know of an image.
    const auto showing = [](const std::string& image) {
        json view = snapshot(true, true, true);
        view["documents"][kDoc]["fields"]["f1"]["image"] = image;
        return view;
    };
    // The rows vary what may have replaced the lost image. A fill by a1 after the loss excuses
    // "md5", and so does an unknown fill by a2 before it, which may arrive later; a1's own earlier
    // fill does not. A view without the key is accepted after a2 moved f1, but reported when a1
    // made the move itself or when a2 moved f2.
    const std::vector<Case> fields = {
        {"the field shows no image", {create, place, fill, lose}, showing("missing"), false},
        {"the field shows an image", {create, place, fill, lose}, showing("md5"), true},
        {"the field shows an image the loss left no field for",
         {create, place, fill, {"a1", Outcome::Done, "lose", {kDoc, "-", "file1"}}},
         showing("md5"),
         false},
        {"a later fill of the field", {create, place, fill, lose, fill}, showing("md5"), false},
        {"a fill of unknown outcome by another device before it",
         {create, place, fieldStep("a2", Outcome::Unknown, "fill", r0, nullptr), fill, lose},
         showing("md5"),
         false},
        {"the signer signed the document",
         {create, place, fill, lose, {"b", Outcome::Done, "sign", {kDoc}}},
         showing("md5"),
         false},
        {"another device sent the draft",
         {create, place, fill, lose, {"a2", Outcome::Done, "send", {kDoc}}},
         inSigning(showing("md5")),
         false},
        {"the device's own earlier fill", {create, place, fill, fill, lose}, showing("md5"), true},
        // The field whole as the moving device had it: without the image
        // it had not heard of yet, or with an older one.
        {"another device's move of the field, without the image",
         {create, place, fill, lose, fieldStep("a2", Outcome::Done, "move", r0, "")},
         snapshot(true, true, true),
         false},
        {"another device's move of the field, with an older image",
         {create, place, fill, lose, fieldStep("a2", Outcome::Done, "move", r0, "")},
         showing("md5"),
         false},
        {"the device's own later move",
         {create, place, fill, lose, fieldStep("a1", Outcome::Done, "move", r0, "")},
         snapshot(true, true, true),
         true},
        {"another device's move of another field",
         {create,
          place,
          fill,
          lose,
          {"a2", Outcome::Done, "move", {kDoc, "f2", "0.1", "0.1", "0.2", "0.06", "="}}},
         snapshot(true, true, true),
         true},
    };
    expectMissing(fields);

    // Rows for the other half of the rule, which needs no view: untold() gets what a device's log
    // showed and returns a text for each loss that is not accounted for.
    struct Drop
    {
        const char* what;
        std::vector<Step> steps;
        const char* device;
        // The files the device's log shows dropped, each with whether the
        // user was told after it.
        std::map<std::string, bool> dropped;
        // An exact number, unlike the yes or no in Case, so a loss reported twice would fail the
        // row.
        std::size_t found;
    };
    // The same loss as above but recorded under kSigner. The author's removal of the signer is in
    // the other account's list, so untold() must look beyond the account of the device it is asked
    // about.
    const Step signerLoses{"b", Outcome::Done, "lose", {kDoc, "f1", "file1"}};
    // A loss is settled only by its own file with the flag true: {"file1", false} leaves one text,
    // and so does {"file2", true}, since file1 is not named. Asking about a2 gives none, because
    // a1 held the upload. With no log line at all, a perhaps deleted document or the signer's
    // removal still settles it, but the removal of another participant does not.
    const std::vector<Drop> drops = {
        {"dropped with a line and told", {create, lose}, "a1", {{"file1", true}}, 0},
        {"dropped with a line, never told", {create, lose}, "a1", {{"file1", false}}, 1},
        {"another file dropped", {create, lose}, "a1", {{"file2", true}}, 1},
        {"lost on another device", {create, lose}, "a2", {}, 0},
        {"the document removed, perhaps",
         {create, lose, {"a2", Outcome::Unknown, "delete", {kDoc}}},
         "a1",
         {},
         0},
        {"the signer's upload, the signer taken off by the author",
         {create, signerLoses, {"a1", Outcome::Done, "uninvite", {kDoc, "u:1002"}}},
         "b",
         {},
         0},
        {"the signer's upload, another participant taken off",
         {create, signerLoses, {"a1", Outcome::Done, "uninvite", {kDoc, "e:x@example.test"}}},
         "b",
         {{"file1", false}},
         1},
    };
    for (const Drop& test : drops) {
        const Ledger ledger = ledgerOf(test.steps);
        // Counts what was recorded, whatever became of it: it is 1 also where the document was
        // deleted later or where the device asked about lost nothing.
        EXPECT_EQ(ledger.lossCount(), 1) << test.what;
        const auto found = ledger.untold(test.device, test.dropped);
        EXPECT_EQ(found.size(), test.found)
            << test.what << (found.empty() ? std::string() : ": " + found.front());
    }
}

// The count runs over all accounts and devices. Of the three operations, the create is done and
// not counted, while the delete of account 1001 and the contact removal of account 1002 give 2.
TEST(SoakLedgerTest, CountsUnknownOutcomes)
{
    Ledger ledger;
    ledger.record("a1", kAccount, Outcome::Done, "create", {kDoc, "soak-1"});
    ledger.record("a1", kAccount, Outcome::Unknown, "delete", {kDoc});
    ledger.record("b", 1002, Outcome::Unknown, "contact-remove", {"x@example.test"});
    EXPECT_EQ(ledger.unknownCount(), 2);
}

} // namespace
} // namespace CQ::Soak
