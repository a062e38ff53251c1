# The kind of the project's libraries. The application links them as static
# libraries. The test trees (tools/run-tests.sh turns CQ_SHARED_TEST_LIBS on)
# build them as shared libraries, which every test program, benchmark and
# tool of the tree loads: each program then holds its own code only, where
# each used to carry a copy of the shell and the kernel (about 160 MB a
# program under the sanitizers, 23 GB a tree), and linking it takes a
# fraction of the time.
#
# What a process holds once stays once: every singleton, function-local
# static and registry lives in one shared library, so the libraries that the
# programs link are all shared, each linked into no other. Those that remain
# static are linked by programs only: the test bases over GoogleTest (whose
# static archive is the program's), and the system-events source, which its
# module keeps hidden inside. No third-party archive is linked into two of
# them: SQLCipher's makes a shared library of its own and protobuf is the
# system's shared library (cmake/Dependencies.cmake).
# OpenSSL is left to the program that links the libraries, as the static
# libraries left it (CQ::crypto, CQ::ssl): the application's own stubs
# (App/OpenSslOnDemand.S) still open it at its first call.

option(CQ_SHARED_TEST_LIBS "Build the project's libraries as shared libraries (the test trees)" OFF)
if(CQ_SHARED_TEST_LIBS)
    set(CQ_LIBRARY_TYPE SHARED)
else()
    set(CQ_LIBRARY_TYPE STATIC)
endif()

# cq_library_objects_as_static([<dir>]): every shared library defined in <dir>
# (default: the whole project) and below is compiled with the flags of its
# static form (no <target>_EXPORTS definition), so that trees of either kind
# share their compiler cache. Called once at the end of the top-level file.
function(cq_library_objects_as_static)
    set(dir "${PROJECT_SOURCE_DIR}")
    if(ARGC GREATER 0)
        set(dir "${ARGV0}")
    endif()
    get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "SHARED_LIBRARY")
            set_target_properties(${target} PROPERTIES DEFINE_SYMBOL "")
        endif()
    endforeach()
    get_property(subdirectories DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
    foreach(subdirectory IN LISTS subdirectories)
        cq_library_objects_as_static("${subdirectory}")
    endforeach()
endfunction()
