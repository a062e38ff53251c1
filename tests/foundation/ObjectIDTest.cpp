#include "foundation/IDGenerator.h"
#include "foundation/MurmurHash2.h"
#include "foundation/Object.h"

#include <cstdint>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

using CQ::Object;
using ID = CQ::Object::ID;

static_assert(sizeof(ID) == 16);

namespace {

struct TextCase
{
    const char* text;
    ID expected;
};

// Texts that parse, and the identifier each one names.
const TextCase kParseCases[] = {
    {"", ID()},
    {"00000000000000000000000000000000", ID()},
    // The worked example: w0 = 1, w1 = 0xabcd, w2 = 0x10, w3 = 7.
    {"00000007000000100000abcd00000001", ID(1, 0xabcd, 0x10, 7)},
    {"00000007000000100000ABCD00000001", ID(1, 0xabcd, 0x10, 7)},
    {"FFFFFFFFeeeeeeeeDDDDDDDDcccccccc", ID(0xcccccccc, 0xdddddddd, 0xeeeeeeee, 0xffffffff)},
    // Inside a group, reading stops at the first non-hex character.
    {"0000zzzz12zz00000000000000000001", ID(1, 0, 0x12, 0)},
    {"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz", ID()},
    {"   1234        \t00000000abcdefgh", ID(0xabcdef, 0, 0, 0x1234)},
};

} // namespace

// Each text of the table parses to its identifier without error.
TEST(ObjectIDText, ParsesTableOfTexts)
{
    for (const auto& c : kParseCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ID::fromString(c.text), c.expected);
        ID out(9, 9, 9, 9);
        ID::fromString(c.text, out);
        EXPECT_EQ(out, c.expected);
    }
}

// Any length other than 0 or 32 is refused with the one message callers match.
TEST(ObjectIDText, RejectsWrongLengths)
{
    for (std::size_t length : {1u, 31u, 33u, 64u}) {
        SCOPED_TRACE(length);
        const std::string text(length, '0');
        try {
            (void)ID::fromString(text);
            ADD_FAILURE() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Invalid ID string length");
        }
    }
}

// The text form is lower case, zero-filled, w3 first, and round-trips.
TEST(ObjectIDText, FormatsAndRoundTrips)
{
    EXPECT_EQ(ID().toString(), std::string(32, '0'));
    EXPECT_EQ(ID(1, 0xabcd, 0x10, 7).toString(), "00000007000000100000abcd00000001");
    EXPECT_EQ(ID::fromString("00000007000000100000ABCD00000001").toString(),
              "00000007000000100000abcd00000001");

    const ID samples[] = {ID(), ID(1, 2, 3, 4), ID(0xffffffff, 0, 0xffffffff, 0x80000000),
                          ID(0x89abcdef, 0x01234567, 0xdeadbeef, 0xcafef00d)};
    for (const ID& id : samples) {
        EXPECT_EQ(ID::fromString(id.toString()), id);
        EXPECT_EQ(ID::fromHalves(id.high(), id.low()), id);
    }
}

// The text is the 16 hex digits of the low half followed by those of the high half.
TEST(ObjectIDText, TextMatchesProtocolHalves)
{
    const ID id(0x00000001, 0x0000abcd, 0x00000010, 0x00000007);
    EXPECT_EQ(id.high(), 0x0000abcd00000001ull);
    EXPECT_EQ(id.low(), 0x0000000700000010ull);
    char text[33];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(id.low()),
                  static_cast<unsigned long long>(id.high()));
    EXPECT_EQ(id.toString(), text);
}

// A group is read exactly as formatted hexadecimal extraction of an unsigned
// 32-bit number reads it, including the odd inputs other clients may have sent.
TEST(ObjectIDText, GroupReadingMatchesStreamExtraction)
{
    const char* groups[] = {"0000zzzz", "12zz0000", "ABCDEF01",  "  \t 1fZZ", "+1234567", "-0000001",
                            "-FFFFFFF", "0x1fzzzz", "0XAB0000",  "0xzzzzzz",  "        ", "zzzzzzzz",
                            "ffffffff", "00000000", "7\n000000", "-zzzzzzz",  "+ 123456", "0x0x1234"};
    for (const char* group : groups) {
        SCOPED_TRACE(group);
        std::istringstream stream{std::string(group)};
        std::uint32_t expected = 0;
        stream >> std::hex >> expected;
        const std::string text = std::string(24, '0') + group;
        EXPECT_EQ(ID::fromString(text).word(0), expected);
    }
}

// Order is by payload bytes, least significant byte of w0 first.
TEST(ObjectIDOrder, ComparesBytesInMemoryOrder)
{
    EXPECT_TRUE(ID(0x100, 0, 0, 0) < ID(0x1, 0, 0, 0));
    EXPECT_FALSE(ID(0x1, 0, 0, 0) < ID(0x100, 0, 0, 0));
    EXPECT_TRUE(ID(0, 1, 0, 0) < ID(1, 0, 0, 0)); // w0 decides before w1
    EXPECT_TRUE(ID(5, 5, 5, 0x01000000) < ID(5, 5, 5, 0x00000001));
    EXPECT_FALSE(ID(3, 4, 5, 6) < ID(3, 4, 5, 6));
    EXPECT_TRUE(ID(3, 4, 5, 6) == ID(3, 4, 5, 6));
    EXPECT_TRUE(ID(3, 4, 5, 6) != ID(3, 4, 5, 7));

    const std::set<ID> ordered{ID(0x1, 0, 0, 0), ID(0x100, 0, 0, 0), ID(0x2, 0, 0, 0)};
    const std::vector<ID> expected{ID(0x100, 0, 0, 0), ID(0x1, 0, 0, 0), ID(0x2, 0, 0, 0)};
    EXPECT_EQ(std::vector<ID>(ordered.begin(), ordered.end()), expected);
}

// Known answers of 32-bit MurmurHash2, from the Apache Commons Codec test
// vectors (seed 0x71b4954d), covering every tail length.
TEST(MurmurHash2, MatchesKnownAnswers)
{
    struct Vector
    {
        std::vector<unsigned char> input;
        std::uint32_t hash;
    };
    const Vector vectors[] = {
        {{0xed, 0x53, 0xc4, 0xa5, 0x3b, 0x1b, 0xbd, 0xc2, 0x52, 0x7d, 0xc3, 0xef, 0x53, 0x5f, 0xae, 0x3b},
         0xd92e493e},
        {{0x21, 0x65, 0x59, 0x4e, 0xd8, 0x12, 0xf9, 0x05, 0x80, 0xe9, 0x1e, 0xed, 0xe4, 0x56, 0xbb},
         0x8b50903b},
        {{0x2b, 0x02, 0xb1, 0xd0, 0x3d, 0xce, 0x31, 0x3d, 0x97, 0xc4, 0x91, 0x0d, 0xf7, 0x17}, 0xc3372a7b},
        {{0x8e, 0xa7, 0x9a, 0x02, 0xe8, 0xb9, 0x6a, 0xda, 0x92, 0xad, 0xe9, 0x2d, 0x21}, 0x48f07e9e},
        {{0x7e}, 0xa7da1996},
        {{}, 0xfe776c70},
    };
    for (const auto& v : vectors) {
        SCOPED_TRACE(v.input.size());
        EXPECT_EQ(CQ::murmurHash2(v.input.data(), v.input.size(), 0x71b4954du), v.hash);
    }
}

namespace {

struct FixedClock
{
    std::int64_t* seconds;
    std::int64_t operator()() const { return *seconds; }
};

} // namespace

// After seeding, identifiers differ only in w0, which rises by one; w2 is the
// device hash and w3 the user word.
TEST(ObjectIDGenerator, GeneratesRunningNumbersAfterSeeding)
{
    std::int64_t now = 0x12345678;
    CQ::IDGenerator generator(FixedClock{&now});
    const std::string device = "device-0001";
    generator.seed(42, device);

    const ID first = generator.generate();
    const ID second = generator.generate();
    EXPECT_EQ(first.word(0), 0u);
    EXPECT_EQ(second.word(0), 1u);
    EXPECT_EQ(first.word(1), second.word(1));
    EXPECT_EQ(first.word(1) >> 16, 0x5678u); // low 16 bits of the time, in the upper half
    EXPECT_EQ(first.word(2), CQ::murmurHash2(device.data(), device.size(), CQ::IDGenerator::DeviceHashSeed));
    EXPECT_EQ(first.word(3), 42u);
    EXPECT_EQ(first.toString().substr(0, 24), second.toString().substr(0, 24));
    EXPECT_NE(first.toString().substr(24), second.toString().substr(24));

    // A later log-in of the same user on the same device restarts w0 and
    // takes a new w1; w2 and w3 stay.
    now += 3;
    generator.seed(42, device);
    const ID again = generator.generate();
    EXPECT_EQ(again.word(0), 0u);
    EXPECT_NE(again.word(1), first.word(1));
    EXPECT_EQ(again.word(2), first.word(2));
    EXPECT_EQ(again.word(3), first.word(3));
}

// Log-ins within the same second still get different random halves.
TEST(ObjectIDGenerator, RandomHalfIsNotTimeSeeded)
{
    std::int64_t now = 1000;
    std::set<std::uint32_t> words;
    for (int i = 0; i < 16; ++i) {
        CQ::IDGenerator generator(FixedClock{&now});
        generator.seed(1, "device");
        words.insert(generator.generate().word(1));
    }
    // 16 draws of 16 random bits: all equal with probability 2^-240.
    EXPECT_GT(words.size(), 1u);
}

// An unseeded generator never hands out the zero identifier ("no object"),
// and two unseeded generators do not collide.
TEST(ObjectIDGenerator, NeverZeroBeforeSeeding)
{
    CQ::IDGenerator generator;
    const ID first = generator.generate();
    EXPECT_FALSE(first.isZero());
    EXPECT_NE(first.word(1), 0u);
    EXPECT_EQ(generator.generate().word(0), first.word(0) + 1);

    // Four fresh generators give the same first identifier only if all their
    // 16 random bits collide.
    std::set<ID> firsts;
    for (int i = 0; i < 4; ++i)
        firsts.insert(CQ::IDGenerator().generate());
    EXPECT_GT(firsts.size(), 1u);
}

// The process-wide generator is safe to use from many threads at once.
TEST(ObjectIDGenerator, ConcurrentGenerationGivesUniqueIdentifiers)
{
    Object::ID::seedGenerator(7, "concurrent-device");
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    std::vector<std::vector<ID>> made(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&made, t] {
            for (int i = 0; i < kPerThread; ++i)
                made[t].push_back(Object::ID::generate());
        });
    }
    for (auto& thread : threads)
        thread.join();
    std::set<ID> all;
    for (const auto& ids : made)
        all.insert(ids.begin(), ids.end());
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
    EXPECT_EQ(all.count(ID()), 0u);
}
