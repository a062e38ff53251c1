#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace CQ::SharedModule {

/// Opens one of the program's own shared modules at its first use and hands
/// out its entry point. A module carries the code over a library the program
/// needs only for some features (libcurl, say), so that the library is
/// loaded when the feature is first used, not at every start.
///
/// A module is opened only from the running program's own folder, by
/// absolute path (never through the dynamic loader's search), and only when
/// the folder and the file are trusted and the file carries the build note
/// of this very build:
/// - the folder and the module belong to the user running the program or to
///   root, and nobody else may write to them; the module is a file of the
///   folder (a symbolic link is followed only to another file of the same
///   folder);
/// - the note is an ELF note in the section ".note.cq.build", named
///   "CQBuild", type 1, whose description is the build identity drawn for the
///   build tree at configure time (foundation/BuildIdentity.h, written by
///   cmake/SharedModules.cmake; every module compiles
///   foundation/ModuleBuildNote.cpp). The identity tells one build from
///   another so that a stale module of an earlier build is never mixed with
///   this one; it is not a signature and proves nothing about who made the
///   file: anyone could copy it into a module of theirs, which is why only
///   files nobody else can write are looked at.
/// The note is read from the open file before it is handed to the loader,
/// and the loader maps that very file (through its open descriptor), so a
/// module of another build is refused before any code of it, its
/// constructors included, has run, and a file put in its place meanwhile is
/// never loaded. It is opened once per process and never closed; the
/// outcome of the first attempt holds for the rest of the run.
///
/// `fileName` is the module's file ("libcq_curl.so"), `entryName` the
/// function it exports with C linkage. Returns that function's address, or
/// null when the module cannot be opened or lacks the entry; then
/// `*failure` (when given) says why in words for the log and the user,
/// naming the module and the loader's own message, and the first failure is
/// logged once (component "modules"). Thread-safe; never throws.
[[nodiscard]] void* entry(const char* fileName, const char* entryName,
                          std::string* failure = nullptr) noexcept;

/// One module: its file ("libcq_curl.so"), the function it exports with C
/// linkage, `extern "C" const Table* <entry>()`, and the version of that
/// table, which changes whenever the table's shape does. The table's first
/// member, `version`, must equal it: a check of the table's shape beside the
/// build note, which alone tells a module of another build.
struct Module
{
    const char* file;
    const char* entry;
    std::uint32_t version;
};

/// Logs that `fileName` is of another build and says so in `*failure`.
void refuseBuild(const char* fileName, std::string* failure) noexcept;

/// The table of calls `module`'s entry returns. Null when the module cannot
/// be opened or is of another build, with the reason as for entry() (logged
/// once per module).
template <class Table>
[[nodiscard]] const Table* table(const Module& module, std::string* failure = nullptr) noexcept
{
    void* found = entry(module.file, module.entry, failure);
    if (!found)
        return nullptr;
    const Table* made = reinterpret_cast<const Table* (*)()>(found)();
    if (made && made->version == module.version)
        return made;
    refuseBuild(module.file, failure);
    return nullptr;
}

/// For the loader's own tests: opens `fileName` from `folder` as entry()
/// opens a module from the program's folder, every time anew and without
/// logging, and calls `beforeLoad` (when given) once the file has passed its
/// checks, just before the loader maps it.
[[nodiscard]] void* entryFrom(const std::string& folder, const char* fileName, const char* entryName,
                              std::string* failure, const std::function<void()>& beforeLoad = {});

/// The folder of the running program, without a trailing "/"; empty when it
/// cannot be told.
[[nodiscard]] std::string programFolder();

} // namespace CQ::SharedModule
