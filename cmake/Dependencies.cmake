# Every third-party library the project builds on, as a target to link.
# All of them come from Debian packages (tools/setup-debian.sh installs them).

find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
# protobuf's static archive: the generated code must run on the runtime of the
# compiler that made it (its shared library changes its name with every
# release), and the shared library's 6,000 symbol relocations, 3,500 of them
# resolved before main(), came before every start's first window. The test
# trees' shared libraries take the shared library, of the same package as
# the compiler: the archive is built for programs only (its thread-local
# accesses cannot be relocated in a shared library), and one copy of its
# descriptor pool must serve every library of a process.
if(CQ_SHARED_TEST_LIBS)
    set(Protobuf_USE_STATIC_LIBS OFF)
else()
    set(Protobuf_USE_STATIC_LIBS ON)
endif()
find_package(Protobuf REQUIRED)   # provides protobuf_generate()
if(CQ_SHARED_TEST_LIBS)
    # The test tree's application links the archive all the same, as the
    # application does (cq_static_form, cmake/LibraryType.cmake).
    get_filename_component(_cq_protobuf_dir "${Protobuf_LIBRARY}" DIRECTORY)
    find_library(CQ_PROTOBUF_STATIC_LIBRARY NAMES libprotobuf.a PATHS "${_cq_protobuf_dir}" NO_DEFAULT_PATH REQUIRED)
    add_library(CQ::protobuf_archive INTERFACE IMPORTED)
    target_link_libraries(CQ::protobuf_archive INTERFACE "${CQ_PROTOBUF_STATIC_LIBRARY}" Threads::Threads)
    set_property(TARGET protobuf::libprotobuf PROPERTY CQ_STATIC_FORM CQ::protobuf_archive)
endif()
find_package(qpdf REQUIRED)
find_package(PNG REQUIRED)        # libpng: PNGs rewritten for libharu

# OpenSSL, as the project's libraries link it. In the test trees the shared
# libraries name it themselves: the application, whose stubs are its only way
# to OpenSSL until the first call there, links their static forms
# (cmake/LibraryType.cmake), and its export module loads the shared libraries
# with what they need.
add_library(CQ::crypto INTERFACE IMPORTED)
add_library(CQ::ssl INTERFACE IMPORTED)
target_link_libraries(CQ::crypto INTERFACE OpenSSL::Crypto)
target_link_libraries(CQ::ssl INTERFACE OpenSSL::SSL OpenSSL::Crypto)

# libcurl's header alone: the kernel includes it for libcurl's types and
# constants and calls the library through the curl module, the one target
# that links it (corequill-kernel/protocol/CMakeLists.txt).
add_library(CQ::curl_headers INTERFACE IMPORTED)
target_include_directories(CQ::curl_headers INTERFACE ${CURL_INCLUDE_DIRS})

# SQLCipher. Its static archive is linked on purpose: SQLCipher and the
# system libsqlite3 export the same unversioned sqlite3_* symbols, and a
# process that loads both can pair one engine's open with the other's key.
# The test trees' shared libraries take it through one shared library of its
# own, so that a process holds one engine, whose file systems are those
# registered with it: the archive whole, its references to itself bound
# within and those to the C library's streams made its own (it is compiled
# for programs, cmake/SqlCipherLibrary.c).
find_path(SQLCIPHER_INCLUDE_DIR sqlcipher/sqlite3.h REQUIRED)
find_library(SQLCIPHER_STATIC_LIBRARY NAMES libsqlcipher.a REQUIRED)
add_library(CQ::sqlcipher INTERFACE IMPORTED)
target_include_directories(CQ::sqlcipher INTERFACE "${SQLCIPHER_INCLUDE_DIR}")
target_compile_definitions(CQ::sqlcipher INTERFACE SQLITE_HAS_CODEC)
if(CQ_SHARED_TEST_LIBS)
    add_library(cq_sqlcipher SHARED "${CMAKE_CURRENT_LIST_DIR}/SqlCipherLibrary.c")
    target_link_libraries(cq_sqlcipher PRIVATE
        -Wl,--whole-archive "${SQLCIPHER_STATIC_LIBRARY}" -Wl,--no-whole-archive
        CQ::crypto ${CMAKE_DL_LIBS} Threads::Threads)
    target_link_options(cq_sqlcipher PRIVATE "LINKER:-Bsymbolic" "LINKER:--wrap=stdout" "LINKER:--wrap=stderr")
    target_link_libraries(CQ::sqlcipher INTERFACE cq_sqlcipher)
    # The test tree's application links the archive, as the application does.
    add_library(CQ::sqlcipher_archive INTERFACE IMPORTED)
    target_link_libraries(CQ::sqlcipher_archive INTERFACE
        "${SQLCIPHER_STATIC_LIBRARY}" OpenSSL::Crypto ${CMAKE_DL_LIBS} Threads::Threads)
    set_property(TARGET CQ::sqlcipher PROPERTY CQ_STATIC_FORM CQ::sqlcipher_archive)
else()
    target_link_libraries(CQ::sqlcipher INTERFACE
        "${SQLCIPHER_STATIC_LIBRARY}" OpenSSL::Crypto ${CMAKE_DL_LIBS} Threads::Threads)
endif()

# Standalone asio with OpenSSL.
find_path(ASIO_INCLUDE_DIR asio.hpp REQUIRED)
add_library(CQ::asio INTERFACE IMPORTED)
target_include_directories(CQ::asio INTERFACE "${ASIO_INCLUDE_DIR}")
target_compile_definitions(CQ::asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(CQ::asio INTERFACE CQ::ssl Threads::Threads)

# easylogging++ ships as a header and a source file; it is compiled once here,
# with the same defines for the library and for everything that includes it.
# Its storage is defined here, once a process (cmake/LibraryType.cmake).
find_file(EASYLOGGINGPP_SOURCE easylogging++.cc PATHS /usr/include REQUIRED NO_DEFAULT_PATH)
add_library(cq_easylogging ${CQ_LIBRARY_TYPE} EXCLUDE_FROM_ALL "${EASYLOGGINGPP_SOURCE}")
target_compile_definitions(cq_easylogging PUBLIC
    ELPP_THREAD_SAFE ELPP_NO_DEFAULT_LOG_FILE ELPP_NO_LOG_TO_FILE_DEFAULT ELPP_STL_LOGGING)
target_compile_definitions(cq_easylogging PRIVATE AUTO_INITIALIZE_EASYLOGGINGPP)
target_link_libraries(cq_easylogging PUBLIC Threads::Threads)
add_library(CQ::easylogging ALIAS cq_easylogging)

# qpdf's transitional smart-pointer mode: the modern API only.
add_library(CQ::qpdf INTERFACE IMPORTED)
target_link_libraries(CQ::qpdf INTERFACE qpdf::libqpdf)
target_compile_definitions(CQ::qpdf INTERFACE POINTERHOLDER_TRANSITION=4)

# libharu has neither a pkg-config nor a CMake file.
find_path(HPDF_INCLUDE_DIR hpdf.h REQUIRED)
find_library(HPDF_LIBRARY NAMES hpdf REQUIRED)
add_library(CQ::hpdf INTERFACE IMPORTED)
target_include_directories(CQ::hpdf INTERFACE "${HPDF_INCLUDE_DIR}")
target_link_libraries(CQ::hpdf INTERFACE "${HPDF_LIBRARY}")

# GNU FriBidi: the export draws right-to-left text in the order it shows.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FRIBIDI REQUIRED IMPORTED_TARGET fribidi)
add_library(CQ::fribidi INTERFACE IMPORTED)
target_link_libraries(CQ::fribidi INTERFACE PkgConfig::FRIBIDI)

# HarfBuzz: a text field's lines are shaped with it; its subsetter cuts the
# fonts the export embeds down to the glyphs drawn.
pkg_check_modules(HARFBUZZ REQUIRED IMPORTED_TARGET harfbuzz)
add_library(CQ::harfbuzz INTERFACE IMPORTED)
target_link_libraries(CQ::harfbuzz INTERFACE PkgConfig::HARFBUZZ)
pkg_check_modules(HARFBUZZ_SUBSET REQUIRED IMPORTED_TARGET harfbuzz-subset)
add_library(CQ::harfbuzz_subset INTERFACE IMPORTED)
target_link_libraries(CQ::harfbuzz_subset INTERFACE PkgConfig::HARFBUZZ_SUBSET)

# Qt, for the application side only; the kernel never links it.
find_package(Qt5 5.15 REQUIRED COMPONENTS
    Core Gui Widgets Network NetworkAuth Qml Quick QuickControls2 PrintSupport Concurrent Pdf)

# libsecret: the desktop keyring (Secret Service) for the remembered password.
# Its GLib headers must come before any Qt header in a source ("signals").
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
add_library(CQ::libsecret ALIAS PkgConfig::LIBSECRET)

if(CQ_BUILD_TESTS)
    find_package(GTest REQUIRED)
    find_package(Qt5 5.15 REQUIRED COMPONENTS Test QuickTest)
endif()
