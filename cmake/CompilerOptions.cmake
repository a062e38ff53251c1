# Warnings and sanitizers shared by every target of the project.
#
# Warnings live on an INTERFACE target that each of our targets links, so
# third-party code compiled here (easylogging++) is not held to them.
# Sanitizers apply to the whole build: mixing instrumented and plain
# translation units of one program hides findings. gcc leaves the check of
# floating-point to integer conversions out of "undefined"; it is named so
# that both compilers catch such casts.

add_library(cq_build_options INTERFACE)
add_library(CQ::build_options ALIAS cq_build_options)

target_compile_options(cq_build_options INTERFACE
    -Wall -Wextra -Wpedantic
    -Wnon-virtual-dtor -Woverloaded-virtual -Wformat=2
    -Wimplicit-fallthrough)

# Qt's logging macros (qCDebug(category) << ...) are variadic and called with
# no further argument, which clang's pedantic mode reports.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    target_compile_options(cq_build_options INTERFACE -Wno-gnu-zero-variadic-macro-arguments)
endif()

if(CQ_WERROR)
    target_compile_options(cq_build_options INTERFACE -Werror)
endif()

# lld links the large sanitizer-instrumented test programs several times
# faster than the default linker; it is used wherever the compiler finds it.
option(CQ_USE_LLD "Link with lld when the compiler can use it" ON)
if(CQ_USE_LLD)
    include(CheckLinkerFlag)
    check_linker_flag(CXX -fuse-ld=lld CQ_HAVE_LLD)
    if(CQ_HAVE_LLD)
        add_link_options(-fuse-ld=lld)
    endif()
endif()

if(CQ_SANITIZE)
    set(_cq_sanitize_flags
        -fsanitize=address,undefined,float-cast-overflow
        -fno-sanitize-recover=all
        -fno-omit-frame-pointer)
    add_compile_options(${_cq_sanitize_flags})
    add_link_options(-fsanitize=address,undefined,float-cast-overflow)
endif()

if(CQ_TSAN)
    if(CQ_SANITIZE)
        message(FATAL_ERROR "CQ_TSAN and CQ_SANITIZE cannot be combined")
    endif()
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    # asio's handler fences are not modelled by ThreadSanitizer; GCC warns
    # about them. Its scheduler hands handlers over under a mutex, which is
    # what the tool sees.
    if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
        add_compile_options(-Wno-tsan)
    endif()
    add_link_options(-fsanitize=thread)
endif()

# Coverage instrumentation for libFuzzer (tools/fuzz.sh): every translation
# unit of the project, so the fuzzers see into our libraries; only the fuzz
# binaries themselves link libFuzzer.
if(CQ_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(WARNING "CQ_FUZZ needs clang; only the corpus replay runners are built")
    elseif(NOT CQ_SANITIZE)
        message(FATAL_ERROR "CQ_FUZZ needs CQ_SANITIZE=ON (fuzzing without ASan/UBSan misses most faults)")
    else()
        add_compile_options(-fsanitize=fuzzer-no-link)
    endif()
endif()
