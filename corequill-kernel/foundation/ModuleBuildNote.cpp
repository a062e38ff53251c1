// Compiled into every module of the program (cmake/SharedModules.cmake): the
// ELF note by which SharedModule tells, from the file alone and before any of
// the module's code runs, that the module comes from the same build as the
// program. The note's form is SharedModule's (foundation/SharedModule.h).
#include "foundation/BuildIdentity.h"

#include <cstdint>

// A module made to look like another build's (tests) gives its own.
#ifndef CQ_MODULE_NOTE_IDENTITY
#define CQ_MODULE_NOTE_IDENTITY CQ_BUILD_IDENTITY
#endif

namespace {

constexpr std::uint32_t padded(std::uint32_t size)
{
    return (size + 3U) & ~3U;
}

constexpr char NoteName[] = "CQBuild";
constexpr char Identity[] = CQ_MODULE_NOTE_IDENTITY;

// An ELF note: name size, description size, type, then the name and the
// description, each padded to four bytes.
struct BuildNote
{
    std::uint32_t nameSize;
    std::uint32_t descriptionSize;
    std::uint32_t type;
    char name[padded(sizeof(NoteName))];
    char description[padded(sizeof(Identity) - 1)];
};

template <std::size_t N>
constexpr BuildNote makeNote(const char (&identity)[N])
{
    BuildNote note{sizeof(NoteName), N - 1, 1, {}, {}};
    for (std::size_t i = 0; i < sizeof(NoteName); ++i)
        note.name[i] = NoteName[i];
    for (std::size_t i = 0; i + 1 < N; ++i)
        note.description[i] = identity[i];
    return note;
}

// Data only: reading it runs nothing. "used" keeps it through the link; the address
// sanitizer must not pad it (a note is exactly its bytes, aligned to four).
__attribute__((section(".note.cq.build"), used, aligned(4), no_sanitize("address")))
const BuildNote BuildNoteOfModule = makeNote(Identity);

} // namespace
