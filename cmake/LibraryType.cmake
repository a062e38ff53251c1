# The kind of the project's libraries. The application links them as static
# libraries. The test trees (tools/run-tests.sh turns CQ_SHARED_TEST_LIBS on
# for both) build them as shared libraries, which every test program,
# benchmark and tool of the tree loads: each program then holds its own code
# only, where each used to carry a copy of the shell and the kernel (about
# 160 MB a program under the sanitizers, 23 GB a tree), and linking it takes
# a fraction of the time.
#
# What a process holds once stays once: every singleton, function-local
# static and registry lives in one shared library, so the libraries that the
# programs link are all shared, each linked into no other. Those that remain
# static are linked by programs only: the test bases over GoogleTest (whose
# static archive is the program's), and the system-events source, which its
# module keeps hidden inside. No third-party archive is linked into two of
# them: SQLCipher's makes a shared library of its own and protobuf is the
# system's shared library (cmake/Dependencies.cmake).
# The libraries that call OpenSSL name it (CQ::crypto, CQ::ssl).
#
# The application itself (Qt/TolvenardQuill), which some tests start, is
# linked in the test trees as in its own build: from static archives of the
# same objects (cq_static_form below), with protobuf's and SQLCipher's
# archives. Its start-up, its OpenSSL stubs (App/OpenSslOnDemand.S, which
# only the program itself can bind to) and its module rule stay those of the
# application; its export module, as the application's, keeps the floors it
# is built from apart from the program's (here: the shared libraries, which
# it loads with OpenSSL).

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
    cq_targets_under(targets "${dir}")
    foreach(target IN LISTS targets)
        get_target_property(type ${target} TYPE)
        if(type STREQUAL "SHARED_LIBRARY")
            set_target_properties(${target} PROPERTIES DEFINE_SYMBOL "")
        endif()
    endforeach()
endfunction()

# cq_static_form(<variable> <library>): sets <variable> to <library> as the
# application links it. Where the libraries are static, that is <library>
# itself. In the test trees it is a static archive of the very objects
# <library>'s shared library is built from (a thin archive: it names them,
# nothing is compiled or copied), over the static forms of what <library>
# links, so that the test tree's application is linked as the application
# is: its start-up, its OpenSSL stubs and its module rule stay those of the
# application, and the tests that start it test what ships. An imported
# library whose static form is another names it in its property
# CQ_STATIC_FORM (SQLCipher's archive and protobuf's, cmake/Dependencies.cmake).
function(cq_static_form variable library)
    if(CQ_SHARED_TEST_LIBS)
        _cq_static_form(form "${library}")
    else()
        set(form "${library}")
    endif()
    set(${variable} "${form}" PARENT_SCOPE)
endfunction()

function(_cq_static_form variable item)
    set(${variable} "${item}" PARENT_SCOPE)
    if(NOT TARGET "${item}")
        return()
    endif()
    get_target_property(target "${item}" ALIASED_TARGET)
    if(NOT target)
        set(target "${item}")
    endif()
    get_target_property(form ${target} CQ_STATIC_FORM)
    if(form)
        set(${variable} "${form}" PARENT_SCOPE)
        return()
    endif()
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    if(imported OR NOT type STREQUAL "SHARED_LIBRARY")
        return()
    endif()

    # The objects the library compiles, and those a command made for it (Qt's
    # big resources).
    get_target_property(made_objects ${target} SOURCES)
    list(FILTER made_objects INCLUDE REGEX "\\.o$")
    set(form ${target}_static)
    add_library(${form} STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${target}> ${made_objects})
    set_target_properties(${form} PROPERTIES STATIC_LIBRARY_OPTIONS --thin LINKER_LANGUAGE CXX)
    set_property(TARGET ${target} PROPERTY CQ_STATIC_FORM ${form})
    # Built with the library, so that the modules it opens are there too.
    add_dependencies(${form} ${target})
    foreach(property INCLUDE_DIRECTORIES SYSTEM_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS
                     COMPILE_FEATURES LINK_OPTIONS LINK_DIRECTORIES)
        get_target_property(value ${target} INTERFACE_${property})
        if(value)
            set_property(TARGET ${form} PROPERTY INTERFACE_${property} "${value}")
        endif()
    endforeach()

    # What it links, each in its static form; public stays public.
    get_target_property(public ${target} INTERFACE_LINK_LIBRARIES)
    get_target_property(linked ${target} LINK_LIBRARIES)
    if(NOT public)
        set(public)
    endif()
    if(NOT linked)
        set(linked)
    endif()
    set(public_forms)
    set(private_forms)
    foreach(library IN LISTS linked)
        _cq_static_form(library_form "${library}")
        if(library IN_LIST public)
            list(APPEND public_forms "${library_form}")
        else()
            list(APPEND private_forms "${library_form}")
        endif()
    endforeach()
    foreach(library IN LISTS public)
        if(NOT library IN_LIST linked)
            _cq_static_form(library_form "${library}")
            target_link_libraries(${form} INTERFACE "${library_form}")
        endif()
    endforeach()
    target_link_libraries(${form} PUBLIC ${public_forms} PRIVATE ${private_forms})
    set(${variable} "${form}" PARENT_SCOPE)
endfunction()

